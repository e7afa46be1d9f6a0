#include "utils/chat_text_helper.h"

#include "cache/cache_data.h"
#include "generated/l10n.h"
#include "tools/file_util.h"
#include "utils/emotion/emotion_util.h"
#include "utils/link_pattern.h"
#include "utils/log.h"
#include "utils/rich_editor_markers.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <nlohmann/json.hpp>

#include <stdexcept>

std::map<std::int64_t, QString> ChatTextHelper::defalutMsg;

namespace {

using nlohmann::json;

constexpr qsizetype kMarkupMinParsedLength = 21;
constexpr int kMarkupMaxEmoticonBuffer = 128;

// The element pattern. The optional backslash before each opening quote is
// captured so that an escaped element gives the same type and value as the
// unescaped form (the greedy value would otherwise keep the backslash of its
// closing quote). "." of the element's tail stops at any line terminator.
const QRegularExpression& markupElementPattern() {
  static const QRegularExpression re(QStringLiteral(
      R"re(\[obj type=(\\?)"([^"]*)\\?" value=(\\?)"([^"]*)\\?"([^\n\r\x{2028}\x{2029}]*?)\])re"));
  return re;
}

struct MarkupElement {
  QString type;
  QString value;
  QString extra;
};

QString markupUnescapedGroup(const QRegularExpressionMatch& m, int backslashGroup, int group) {
  QString v = m.captured(group);
  if (!m.captured(backslashGroup).isEmpty() && v.endsWith(QLatin1Char('\\')))
    v.chop(1);
  return v;
}

MarkupElement markupElementOf(const QRegularExpressionMatch& m) {
  return {markupUnescapedGroup(m, 1, 2), markupUnescapedGroup(m, 3, 4), m.captured(5)};
}

std::vector<QString> markupGraphemes(const QString& s) {
  std::vector<QString> out;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  qsizetype from = 0;
  for (qsizetype to = finder.toNextBoundary(); to != -1; to = finder.toNextBoundary()) {
    if (to > from)
      out.push_back(s.mid(from, to - from));
    from = to;
  }
  if (from < s.size())
    out.push_back(s.mid(from));
  return out;
}

bool markupIsDecimal(const QString& s) {
  if (s.isEmpty() || s.size() > 9)
    return false;
  for (const QChar c : s) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9'))
      return false;
  }
  return true;
}

// "<md5>≠<w>x<h>": the size, 0 and 0 unless both are decimal integers.
std::pair<std::int64_t, std::int64_t> markupSizeOfImageKey(const QString& key) {
  const qsizetype sep = key.indexOf(QChar(RichEditorMarkers::imageSeparator));
  if (sep < 0)
    return {0, 0};
  const QString size = key.mid(sep + 1);
  const qsizetype x = size.indexOf(QLatin1Char('x'));
  if (x < 0)
    return {0, 0};
  const QString w = size.left(x);
  const QString h = size.mid(x + 1);
  if (!markupIsDecimal(w) || !markupIsDecimal(h))
    return {0, 0};
  return {w.toLongLong(), h.toLongLong()};
}

// The picture element of a pasted image's key, or "" when it cannot be resolved.
QString markupImageElementOfKey(const QString& key) {
  const auto it = CacheData::pasteImageCache.find(key);
  const QString value = it == CacheData::pasteImageCache.end() ? QString() : it->second;
  const auto [width, height] = markupSizeOfImageKey(key);
  if (value.startsWith(QStringLiteral("http")))
    return ChatTextHelper::textToImgHtml(value, width, height);
  if (!value.isEmpty()) {
    const QString path = FileUtil::getRealFilePath(value);
    if (FileUtil::checkIfFileExists(path))
      return ChatTextHelper::textToImgHtml(path, width, height);
  }
  return QString();
}

// The card fields the preview of an extended card needs; throws when one is
// missing or of the wrong kind.
struct MarkupCardPreview {
  std::string title;
  bool showas667 = false;
  std::string reacturl;
};

MarkupCardPreview markupCardPreviewOf(const QString& extendInfo) {
  const json j = json::parse(extendInfo.toStdString());
  if (!j.is_object())
    throw std::runtime_error("extendInfo is not an object");
  MarkupCardPreview card;
  const auto title = j.find("title");
  if (title == j.end() || !title->is_string())
    throw std::runtime_error("\"title\" is not text");
  card.title = title->get<std::string>();
  const auto show = j.find("showas667");
  if (show != j.end() && show->is_boolean())
    card.showas667 = show->get<bool>();
  else if (show != j.end() && show->is_string())
    card.showas667 = show->get<std::string>() == "667";
  else
    throw std::runtime_error("\"showas667\" is not a boolean");
  const auto react = j.find("reacturl");
  if (react == j.end() || !react->is_string())
    throw std::runtime_error("\"reacturl\" is not text");
  card.reacturl = react->get<std::string>();
  return card;
}

}  // namespace

// ---- TextPart ----

TextPart::TextPart(const QString& type, const QString& value) {
  entries_.emplace_back(QStringLiteral("type"), type);
  entries_.emplace_back(QStringLiteral("value"), value);
}

QString TextPart::value(const QString& key) const {
  for (const auto& [k, v] : entries_) {
    if (k == key)
      return v;
  }
  return QString();
}

bool TextPart::has(const QString& key) const {
  for (const auto& e : entries_) {
    if (e.first == key)
      return true;
  }
  return false;
}

void TextPart::set(const QString& key, const QString& value) {
  for (auto& e : entries_) {
    if (e.first == key) {
      e.second = value;
      return;
    }
  }
  entries_.emplace_back(key, value);
}

// ---- parsing ----

TextParts ChatTextHelper::analysis(const QString& text) {
  const QString kText = QStringLiteral("text");
  if (text.size() < kMarkupMinParsedLength)
    return {TextPart(kText, text)};
  TextParts parts;
  qsizetype last = 0;
  bool found = false;
  auto it = markupElementPattern().globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    found = true;
    if (m.capturedStart() > last)
      parts.emplace_back(kText, text.mid(last, m.capturedStart() - last));
    const MarkupElement e = markupElementOf(m);
    TextPart part(e.type, e.value);
    if (!e.extra.isEmpty()) {
      part.set(QStringLiteral("extra"), e.extra);
      for (const QString& piece : e.extra.split(QLatin1Char(' '))) {
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        if (eq >= 0 && !piece.endsWith(QLatin1Char('=')))
          part.set(piece.left(eq), piece.mid(eq + 1));
      }
    }
    parts.push_back(std::move(part));
    last = m.capturedEnd();
  }
  if (!found)
    return {TextPart(kText, text)};
  if (last < text.size()) {
    QString rest = text.mid(last);
    if (rest.endsWith(QLatin1Char('\n')))
      rest.append(QLatin1Char(' '));
    parts.emplace_back(kText, rest);
  }
  return parts;
}

// ---- previews ----

void ChatTextHelper::_initDefaultMap() {
  const S s = S::current();
  defalutMsg = {
      {3, s.common_text_photo()},
      {30, s.common_text_sticker()},
      {5, s.common_text_file()},
      {32, s.common_text_videomsg()},
      {2, s.common_text_voice()},
      {10, s.common_text_shake()},
      {16, s.common_text_location()},
      {-1, s.common_text_recall()},
      {257, s.common_text_meetinginvite()},
      {64, s.common_text_sourcecode()},
  };
}

QString ChatTextHelper::showContentByMsgType(const QString& content,
                                             const QString& extendInfo,
                                             std::int64_t type) {
  if (defalutMsg.empty())
    _initDefaultMap();
  if (type == 15)
    return content;
  QString text;
  if (type == 1 || type == 12) {
    text = replaceSpecialChar(content);
  } else {
    const auto it = defalutMsg.find(type);
    text = it == defalutMsg.end() ? content : it->second;
  }
  if (type != 666 && type != 667)
    return text;
  if (extendInfo.isEmpty())
    return text;
  try {
    const MarkupCardPreview card = markupCardPreviewOf(extendInfo);
    if (!card.showas667 && card.reacturl.empty())
      return S::current().common_text_transpond();
    return card.title.empty() ? text : QString::fromStdString(card.title);
  } catch (const std::exception& e) {
    Log::d(QStringLiteral("showContentByMsgType: ") + QString::fromUtf8(e.what()));
    return text;
  }
}

QString ChatTextHelper::recordHitText(const QString& content,
                                      const QString& extendInfo,
                                      std::int64_t type) {
  const QString preview = showContentByMsgType(content, extendInfo, type);
  if (type != 5)
    return preview;
  // The file's body: its extension data, else (as sent) its content.
  for (const QString* body : {&extendInfo, &content}) {
    const json j = json::parse(body->toStdString(), nullptr, false);
    if (!j.is_object())
      continue;
    const auto name = j.find("FileName");
    if (name != j.end() && name->is_string() && !name->get<std::string>().empty())
      return preview + QLatin1Char(' ') + QString::fromStdString(name->get<std::string>());
  }
  return preview;
}

QString ChatTextHelper::replaceSpecialChar(const QString& text) {
  if (text.size() < kMarkupMinParsedLength)
    return text;
  QString working = text;
  auto it = markupElementPattern().globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    const MarkupElement e = markupElementOf(m);
    QString replacement;
    if (e.type == QStringLiteral("image"))
      replacement = S::current().common_text_photo();
    else if (e.type == QStringLiteral("emoticon"))
      replacement = S::current().common_text_sticker();
    else if (e.type == QStringLiteral("url") && !e.value.isEmpty())
      replacement = e.value;
    else
      continue;
    working.replace(m.captured(0), replacement);
  }
  return working;
}

// ---- writing ----

QString ChatTextHelper::textToImgHtml(const QString& path,
                                      const QString& width,
                                      const QString& height) {
  if (path.isEmpty())
    return QString();
  return QStringLiteral("[obj type=\"image\" value=\"") + path + QStringLiteral("\" width=") +
         width + QStringLiteral(" height=") + height + QLatin1Char(']');
}

QString ChatTextHelper::textToImgHtml(const QString& path,
                                      std::int64_t width,
                                      std::int64_t height) {
  return textToImgHtml(path, QString::number(width), QString::number(height));
}

QString ChatTextHelper::textToHtml(const QString& text) {
  namespace M = RichEditorMarkers;

  // Pass 1: links.
  QString linked;
  qsizetype last = 0;
  for (const LinkPattern::Link& l : LinkPattern::find(text, LinkPattern::Case::typed)) {
    linked += text.mid(last, l.start - last);
    linked += QStringLiteral("[obj type=\"url\" value=\"") + text.mid(l.start, l.length) +
              QStringLiteral("\"]");
    last = l.start + l.length;
  }
  linked += text.mid(last);

  // Pass 2: tokens, one user-perceived character at a time.
  const std::vector<QString> chars = markupGraphemes(linked);
  QString out;
  out.reserve(linked.size());
  bool inEmoticon = false;
  bool afterSeparator = false;
  bool inImage = false;
  qsizetype emoticonStart = 0;
  qsizetype imageStart = 0;
  QString package, shortCut, imageKey;
  int packageLength = 0, shortCutLength = 0;
  const auto endEmoticon = [&] {
    inEmoticon = afterSeparator = false;
    package.clear();
    shortCut.clear();
    packageLength = shortCutLength = 0;
  };

  for (std::size_t i = 0; i < chars.size(); ++i) {
    const QString& g = chars[i];
    const bool single = g.size() == 1;
    const auto is = [&](char16_t marker) { return single && g[0] == QChar(marker); };
    out += g;

    if (inEmoticon) {
      if (is(M::emotionSeparator)) {
        afterSeparator = true;
        continue;
      }
      if (is(M::emotionEndFlag)) {
        if (shortCutLength >= 2 && EmotionUtil::isExistsEmotion(shortCut, package)) {
          out.truncate(emoticonStart);
          out += QStringLiteral("[obj type=\"emoticon\" value=\"[") + shortCut +
                 QStringLiteral("]\" width=") + package + QStringLiteral(" height=0]");
        }
        // The writer never puts a marker inside a token, so this end marker
        // ends the token whether or not it became an element; an unknown one
        // stays as its characters and takes nothing after it along.
        endEmoticon();
        continue;
      }
      if (afterSeparator) {
        shortCut += g;
        ++shortCutLength;
      } else {
        package += g;
        ++packageLength;
      }
      if (packageLength >= kMarkupMaxEmoticonBuffer || shortCutLength >= kMarkupMaxEmoticonBuffer)
        endEmoticon();
      continue;
    }

    if (inImage) {
      if (is(M::imageEndFlag)) {
        const QString element = markupImageElementOfKey(imageKey);
        if (!element.isEmpty()) {
          out.truncate(imageStart);
          out += element;
        }
        inImage = false;
        imageKey.clear();
      } else {
        imageKey += g;
      }
      continue;
    }

    // Outside a token a doubled marker is that one character.
    if (single && M::isMarker(g[0]) && i + 1 < chars.size() && chars[i + 1] == g) {
      ++i;
      continue;
    }
    if (is(M::emotionStartFlag)) {
      inEmoticon = true;
      emoticonStart = out.size() - 1;
    } else if (is(M::imageStartFlag)) {
      inImage = true;
      imageStart = out.size() - 1;
    }
  }
  return out;
}
