#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_util.h"

#include "cache/cache_data.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_controller.h"
#include "tools/image_util.h"
#include "utils/emotion/emotion_util.h"
#include "utils/rich_editor_markers.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImageReader>
#include <QTextBlock>
#include <QTextDocument>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <vector>

namespace {

namespace QM = RichEditorMarkers;

// Display height above which a picture is shown smaller.
constexpr double kQuillTallHeight = 120;
constexpr double kQuillSmallEmoticon = 24;
constexpr double kQuillBigEmoticon = 96;

QString quillStripFileScheme(QString path) {
  return path.remove(QStringLiteral("file://"));
}

// The emoticon's picture as a JPEG of side x side, made once per key: none when
// the picture has no bytes (the token stays as its characters), the empty
// source when its bytes do not decode.
std::optional<QString> quillResizedEmoticon(const QString& location,
                                            double side,
                                            const QString& key) {
  QFile file(location.startsWith(QLatin1String("assets/")) ? QStringLiteral(":/") + location
                                                           : quillStripFileScheme(location));
  if (!file.open(QIODevice::ReadOnly))
    return std::nullopt;
  return ImageUtil::resizeImage(file.readAll(), side, side, key).value_or(QString());
}

// Token text of the document range [from, to).
QString quillTokenText(const QuillController& c, int from, int to) {
  const QTextDocument* doc = c.document();
  QString out;
  for (int i = from; i < to; ++i) {
    const QChar ch = doc->characterAt(i);
    if (ch == QChar::ParagraphSeparator) {
      out += QLatin1Char('\n');
    } else if (ch == QChar::ObjectReplacementCharacter) {
      EditorObject o;
      if (c.objectAt(i, &o))
        out += o.token;
    } else {
      out += ch;
      if (QM::isMarker(ch))
        out += ch;
    }
  }
  return out;
}

// The end offset of every line break of a text, in order.
std::vector<int> quillBreakEnds(const QString& text) {
  std::vector<int> ends;
  const int n = static_cast<int>(text.size());
  for (int i = 0; i < n; ++i) {
    const char16_t u = text[i].unicode();
    if (u == u'\r' && i + 1 < n && text[i + 1] == QLatin1Char('\n')) {
      ends.push_back(i + 2);
      ++i;
    } else if (u == u'\n' || u == u'\r' || u == u'\u2028') {
      ends.push_back(i + 1);
    }
  }
  return ends;
}

}  // namespace

QString QuillUtil::getExclueEndReturnString(const QuillController& c) {
  QString t = c.plainText();
  if (t.endsWith(QLatin1Char('\n')))
    t.chop(1);
  return t;
}

bool QuillUtil::textfieldisEmpty(const QuillController& c) {
  return c.plainLength() <= 1;
}

QString QuillUtil::getSendText(const QuillController& c) {
  return quillTokenText(c, 0, c.plainLength() - 1) + QLatin1Char('\n');
}

QString QuillUtil::getSelectionText(const QuillController& c) {
  const int a = c.baseOffset();
  const int b = c.extentOffset();
  return quillTokenText(c, std::min(a, b), std::max(a, b));
}

QString QuillUtil::formatReal(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  QString s = QString::fromLatin1(buf, r.ptr - buf);
  if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')) &&
      !s.contains(QLatin1Char('n')))
    s += QStringLiteral(".0");
  return s;
}

QString QuillUtil::imageStyle(double width, double height) {
  return QStringLiteral("quillImageWidth: ") + formatReal(width) +
         QStringLiteral("; quillImageHeight: ") + formatReal(height) +
         QStringLiteral("; quillImageMargin: 0; quillImageAlignment: bottomCenter");
}

QString QuillUtil::imageKey(const QString& path, std::int64_t width, std::int64_t height) {
  const QString md5 =
      QString::fromLatin1(QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Md5).toHex());
  return md5 + QChar(QM::imageSeparator) + QString::number(width) + QLatin1Char('x') +
         QString::number(height);
}

EditorObject QuillUtil::imageObject(const QString& key, const QString& token) {
  EditorObject o;
  o.kind = EditorObjectKind::image;
  o.token = token;
  const auto cached = CacheData::pasteImageCache.find(key);
  const bool hasPath = cached != CacheData::pasteImageCache.end();
  std::optional<double> ratio;
  std::optional<double> width;
  double height = kQuillTallHeight;
  const qsizetype sep = key.indexOf(QChar(QM::imageSeparator));
  if (sep >= 0) {
    const QString size = key.mid(sep + 1);
    const qsizetype x = size.indexOf(QLatin1Char('x'));
    if (!size.isEmpty() && x >= 0) {
      const double w = size.left(x).toDouble();
      const double h = size.mid(x + 1).toDouble();
      width = w;
      height = h;
      if (h != 0)
        ratio = w / h;
    }
  }
  const bool tall = height > kQuillTallHeight;
  if (tall)
    height = kQuillTallHeight;
  if (!hasPath) {
    o.width = 0;
    o.height = 0;
    CacheData::resizeImageOriginPath[QString()] = token;
    return o;
  }
  o.source = quillStripFileScheme(cached->second);
  if (!width || !ratio || *width <= 0 || *ratio <= 0 || height <= 0) {
    ratio.reset();
    const QSize s = QImageReader(o.source).size();
    if (s.isValid() && s.height() > 0)
      ratio = double(s.width()) / double(s.height());
  }
  double w = width.value_or(0);
  if (ratio)
    w = height * *ratio;
  o.width = w;
  o.height = height;
  if (w != 0 && tall)
    o.style = imageStyle(w, height);
  CacheData::resizeImageOriginPath[o.source] = token;
  return o;
}

std::optional<EditorObject> QuillUtil::emoticonObject(const QString& inner, const QString& token) {
  EditorObject o;
  o.kind = EditorObjectKind::emoticon;
  o.token = token;
  if (inner.contains(QLatin1String("isBig")) || inner.contains(QLatin1String("isSmall"))) {
    const double side =
        inner.contains(QLatin1String("isBig")) ? kQuillBigEmoticon : kQuillSmallEmoticon;
    const QString location = inner.section(QChar(QM::emotionSeparator), 0, 0);
    // Remote stickers are drawn from a local copy only; the token still
    // travels unchanged.
    if (location.startsWith(QLatin1String("http"))) {
      o.source = QString();
    } else {
      const std::optional<QString> resized = quillResizedEmoticon(location, side, location);
      if (!resized)
        return std::nullopt;
      o.source = *resized;
    }
    o.width = o.height = side;
    CacheData::resizeImageOriginPath[o.source] = token;
    return o;
  }
  const QStringList parts = inner.split(QChar(QM::emotionSeparator));
  if (parts.size() != 2 || parts[1].isEmpty())
    return std::nullopt;
  const auto entity = EmotionUtil::getEmotionByShortCut(parts[1], parts[0]);
  if (!entity || !entity->fileFixed.startsWith(QLatin1String("assets/emotion")))
    return std::nullopt;
  const std::optional<QString> resized =
      quillResizedEmoticon(entity->fileFixed, kQuillSmallEmoticon, inner);
  if (!resized)
    return std::nullopt;
  o.source = *resized;
  o.width = o.height = kQuillSmallEmoticon;
  CacheData::resizeImageOriginPath[o.source] = token;
  return o;
}

int QuillUtil::insertTokenText(QuillController& c, int offset, const QString& tokenText) {
  const int before = c.plainLength();
  int at = std::clamp(offset, 0, before - 1);
  QString literal;
  const auto flush = [&] {
    if (literal.isEmpty())
      return;
    c.insertText(at, literal);
    at += static_cast<int>(literal.size());
    literal.clear();
  };
  for (const auto& seg : QM::split(tokenText)) {
    if (seg.kind == QM::Segment::Kind::Text) {
      literal += seg.text;
      continue;
    }
    std::optional<EditorObject> o;
    if (seg.kind == QM::Segment::Kind::Image)
      o = imageObject(seg.text, seg.raw);
    else
      o = emoticonObject(seg.text, seg.raw);
    if (!o) {
      literal += seg.raw;
      continue;
    }
    flush();
    c.insertObject(at, *o);
    ++at;
  }
  flush();
  return c.plainLength() - before;
}

void QuillUtil::insertContent(QuillController& c, const QString& tokenText) {
  c.beginEdit();
  const int base = c.baseOffset();
  const int extent = c.extentOffset();
  const int lo = std::min(base, extent);
  const int hi = std::max(base, extent);
  if (hi > lo)
    c.replaceText(lo, hi, QString());
  const int grown = insertTokenText(c, lo, tokenText);
  c.setCursor(lo + grown);
  c.endEdit();
}

Json QuillUtil::toDelta(const QuillController& c) {
  Json ops = Json::array();
  QString run;
  const auto flush = [&] {
    if (!run.isEmpty())
      ops.push_back(Json{{"insert", run.toStdString()}});
    run.clear();
  };
  const QTextDocument* doc = c.document();
  const int n = c.plainLength() - 1;
  for (int i = 0; i < n; ++i) {
    const QChar ch = doc->characterAt(i);
    if (ch == QChar::ParagraphSeparator) {
      run += QLatin1Char('\n');
      continue;
    }
    EditorObject o;
    if (ch == QChar::ObjectReplacementCharacter && c.objectAt(i, &o)) {
      flush();
      Json op{{"insert", {{"image", o.source.toStdString()}}}};
      Json attributes = Json::object();
      if (!o.style.isEmpty())
        attributes["style"] = o.style.toStdString();
      attributes["token"] = o.token.toStdString();
      op["attributes"] = attributes;
      ops.push_back(op);
      continue;
    }
    if (ch != QChar::ObjectReplacementCharacter)
      run += ch;
  }
  run += QLatin1Char('\n');
  flush();
  return ops;
}

void QuillUtil::fromDelta(QuillController& c, const Json& delta) {
  c.clear();
  if (!delta.is_array())
    return;
  c.beginEdit();
  int at = 0;
  for (const Json& op : delta) {
    if (!op.is_object())
      continue;
    const auto insert = op.find("insert");
    if (insert == op.end())
      continue;
    if (insert->is_string()) {
      const QString text = QString::fromStdString(insert->get<std::string>());
      c.insertText(at, text);
      at += static_cast<int>(text.size());
      continue;
    }
    if (!insert->is_object())
      continue;
    const auto image = insert->find("image");
    if (image == insert->end() || !image->is_string())
      continue;
    QString token;
    QString style;
    if (const auto attrs = op.find("attributes"); attrs != op.end() && attrs->is_object()) {
      if (const auto t = attrs->find("token"); t != attrs->end() && t->is_string())
        token = QString::fromStdString(t->get<std::string>());
      if (const auto s = attrs->find("style"); s != attrs->end() && s->is_string())
        style = QString::fromStdString(s->get<std::string>());
    }
    // An object is made again from its token; one without a token keeps
    // its source and style.
    const auto segs = QM::split(token);
    if (segs.size() == 1 && segs[0].kind != QM::Segment::Kind::Text) {
      at += insertTokenText(c, at, token);
      continue;
    }
    EditorObject o;
    o.source = QString::fromStdString(image->get<std::string>());
    o.style = style;
    o.token = token;
    c.insertObject(at, o);
    ++at;
  }
  // The document's own final line break stands for the delta's last "\n".
  const int last = c.plainLength() - 2;
  if (last >= 0 && c.document()->characterAt(last) == QChar::ParagraphSeparator)
    c.replaceText(last, last + 1, QString());
  c.setCursor(0);
  c.endEdit();
}

std::optional<int> QuillUtil::_getLineStartOffset(int line, const QString& text) {
  if (line < 0)
    return std::nullopt;
  if (line == 0)
    return 0;
  const auto ends = quillBreakEnds(text);
  if (static_cast<int>(ends.size()) < line)
    return std::nullopt;
  return ends[line - 1];
}

int QuillUtil::_getLineEndOffset(int line, const QString& text) {
  const auto ends = quillBreakEnds(text);
  if (line >= 0 && line < static_cast<int>(ends.size()))
    return ends[line];
  return static_cast<int>(text.size());
}

std::optional<int> QuillUtil::_getLineLength(int line, const QString& text) {
  const auto start = _getLineStartOffset(line, text);
  if (!start)
    return std::nullopt;
  return _getLineEndOffset(line, text) - *start;
}

int QuillUtil::_getTotalLineCount(const QString& text) {
  return static_cast<int>(quillBreakEnds(text).size()) - 1;
}

int QuillUtil::_getLineAtOffset(int offset, const QString& text) {
  const auto ends = quillBreakEnds(text);
  return static_cast<int>(
      std::count_if(ends.begin(), ends.end(), [offset](int e) { return e <= offset; }));
}

void QuillUtil::moveCursorToOffsetLine(int delta, QuillController& c) {
  const QString text = c.plainText();
  const int caret = c.extentOffset();
  const int current = _getLineAtOffset(caret, text);
  const int target = current + delta;
  if (target > _getTotalLineCount(text))
    return;
  const auto start = _getLineStartOffset(target, text);
  const auto length = _getLineLength(target, text);
  const auto currentStart = _getLineStartOffset(current, text);
  if (!start || !length || !currentStart)
    return;
  const int column = caret - *currentStart;
  c.setCursor(std::min(*start + column, *start + *length - 1));
}

void QuillUtil::insertReturnStringAtSelection(QuillController& c) {
  const int lo = std::min(c.baseOffset(), c.extentOffset());
  const int hi = std::max(c.baseOffset(), c.extentOffset());
  c.replaceText(lo, hi, QStringLiteral("\n"));
  c.setCursor(lo + 1);
}
