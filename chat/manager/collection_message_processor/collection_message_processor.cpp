#include "manager/collection_message_processor/collection_message_processor.h"

#include "models/dbmodel/message_file_model.h"
#include "models/dbmodel/message_video_model.h"
#include "module/message_list/bubble_text_object.h"
#include "module/message_list/list_bubbles.h"
#include "utils/chat_text_helper.h"
#include "utils/jid_parse_util.h"
#include "utils/local_file_policy.h"
#include "utils/log.h"
#include "widgets/emoji_runs.h"
#include "widgets/load_image.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QPainter>
#include <QRegion>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

QString toString(CollectionMessagePageType type) {
  return type == CollectionMessagePageType::LIST
             ? QStringLiteral("CollectionMessagePageType.LIST")
             : QStringLiteral("CollectionMessagePageType.DETAIL");
}

namespace {

QString cmpQ(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

QFont cmpFont(const QWidget* view, int px) {
  QFont f = view ? view->font() : QFont();
  f.setPixelSize(px);
  return f;
}

// Lays `text` out in `width`, at most `maxLines` lines (0: no limit), the last
// one cut with an ellipsis; returns the height, drawing when `p` is given.
int cmpLines(QPainter* p,
             const QFont& font,
             const QString& text,
             const QPoint& at,
             int width,
             int maxLines) {
  const QFontMetrics fm(font);
  int y = 0;
  int lines = 0;
  const QStringList paragraphs = text.split(QLatin1Char('\n'));
  for (int pi = 0; pi < paragraphs.size(); ++pi) {
    QTextLayout layout(paragraphs[pi], font);
    layout.beginLayout();
    QList<QTextLine> made;
    for (;;) {
      QTextLine line = layout.createLine();
      if (!line.isValid())
        break;
      line.setLineWidth(width);
      made.push_back(line);
    }
    layout.endLayout();
    for (int li = 0; li < made.size(); ++li) {
      const bool last = maxLines > 0 && lines + 1 == maxLines;
      const bool more = li + 1 < made.size() || pi + 1 < paragraphs.size();
      if (p) {
        QString piece = paragraphs[pi].mid(made[li].textStart(), made[li].textLength());
        if (last && more)
          piece = emoji_runs::elided(
              font, paragraphs[pi].mid(made[li].textStart()) + QStringLiteral("…"), width);
        emoji_runs::draw(*p, QRect(at.x(), at.y() + y, width, fm.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, piece);
      }
      y += fm.height();
      ++lines;
      if (last)
        return y;
    }
  }
  return y;
}

Json cmpObject(const std::string& text) {
  Json j = Json::parse(text, nullptr, false);
  if (!j.is_object())
    throw std::runtime_error("not a JSON object");
  return j;
}

std::string cmpCardText(const CollectionMessage& m) {
  const std::string ext = m.extendInfo.value_or(std::string());
  return ext.empty() ? m.content.value_or(std::string()) : ext;
}

const QColor kCmpGrey(0x99, 0x99, 0x99);

}  // namespace

QSize CollectionMessageBaseProcessor::guardedSize(const CollectionMessage& m,
                                                  int width,
                                                  CollectionMessagePageType page) const {
  try {
    return measure(m, width, page);
  } catch (const std::exception&) {
    const QFont f = cmpFont(nullptr, 14);
    const int lines = page == CollectionMessagePageType::LIST ? 2 : 0;
    return QSize(width, cmpLines(nullptr, f, cmpQ(m.content), {}, width, lines));
  }
}

void CollectionMessageBaseProcessor::guardedDraw(QPainter* p,
                                                 const CollectionMessage& m,
                                                 const QRect& box,
                                                 CollectionMessagePageType page,
                                                 const QWidget* view) const {
  try {
    p->save();
    renderMessage(p, m, box, page, view);
    p->restore();
  } catch (const std::exception& e) {
    p->restore();
    Log::w((page == CollectionMessagePageType::LIST
                ? QStringLiteral("绘制消息过程异常收藏列表 e:")
                : QStringLiteral("绘制消息过程异常收藏详情 e:")) +
           QString::fromUtf8(e.what()) + QStringLiteral("， content:") + cmpQ(m.content) +
           QStringLiteral(", ext:") + cmpQ(m.extendInfo));
    p->setFont(cmpFont(view, 14));
    p->setPen(view ? view->palette().color(QPalette::WindowText) : QColor(Qt::black));
    cmpLines(p, p->font(), cmpQ(m.content), box.topLeft(), box.width(),
             page == CollectionMessagePageType::LIST ? 2 : 0);
  }
}

QSize CollectionMessageBaseProcessor::listSize(const CollectionMessage& m, int width) const {
  return guardedSize(m, std::min(width, kListWidth), CollectionMessagePageType::LIST);
}

void CollectionMessageBaseProcessor::buildView(QPainter* p,
                                               const CollectionMessage& m,
                                               const QRect& rect,
                                               const QWidget* view) const {
  const QRect box(rect.topLeft(), QSize(std::min(rect.width(), kListWidth), rect.height()));
  guardedDraw(p, m, box, CollectionMessagePageType::LIST, view);
}

QSize CollectionMessageBaseProcessor::detailSize(const CollectionMessage& m, int width) const {
  return guardedSize(m, width, CollectionMessagePageType::DETAIL);
}

void CollectionMessageBaseProcessor::buildDetailView(QPainter* p,
                                                     const CollectionMessage& m,
                                                     const QRect& rect,
                                                     const QWidget* view) const {
  guardedDraw(p, m, rect, CollectionMessagePageType::DETAIL, view);
}

// --- text ---

QString TextCollectionMessageProcessor::assembledText(const CollectionMessage& m,
                                                      CollectionMessagePageType page) {
  const QString content = cmpQ(m.content);
  const TextParts parts = ChatTextHelper::analysis(content);
  QString out;
  for (const TextPart& part : parts) {
    const QString kind = part.type();
    if (kind == QLatin1String("text")) {
      out += part.value();
    } else if (kind == QLatin1String("url")) {
      out += part.value() + QLatin1Char(' ');
    } else if (kind == QLatin1String("image")) {
      // The picture itself is drawn by the special-text builder, which the
      // painted list does not have: it shows as its line.
      if (page == CollectionMessagePageType::LIST && parts.size() > 1)
        out += QStringLiteral("\n[图片]");
      else
        out += QStringLiteral("[图片]");
    } else if (kind == QLatin1String("emoticon")) {
      if (!part.value().isEmpty())
        out += QStringLiteral("[表情]");
    } else {
      out += part.value();
    }
  }
  return out;
}

QSize TextCollectionMessageProcessor::pictureSize(const TextPart& part,
                                                  CollectionMessagePageType page) {
  const auto side = [&part](const char* key) {
    const QString k = QString::fromLatin1(key);
    if (!part.has(k))
      return 150;
    bool ok = false;
    const double v = part.value(k).toDouble(&ok);
    return ok ? int(std::lround(v)) : 0;
  };
  int w = side("width"), h = side("height");
  if (page == CollectionMessagePageType::LIST) {
    if (h > 137) {
      const double f = double(h) / 137.0;
      w = int(w / f);
      h = int(h / f);
    }
  } else if (w > 300 && w >= h) {
    const double f = double(w) / 300.0;
    w = int(w / f);
    h = int(h / f);
  } else if (h > 300 && h >= w) {
    const double f = double(h) / 300.0;
    w = int(w / f);
    h = int(h / f);
  }
  return QSize(w, h);
}

QString TextCollectionMessageProcessor::pictureSource(const TextPart& part) {
  const QString value = part.value();
  // A path from a favourite counts only inside the client's own folders.
  if (auto own = LocalFilePolicy::usableLocalFile(value, 0, std::string()))
    return *own;
  return JidParseUtil::fillUrlWithNavconfig(value);
}

std::unique_ptr<QTextDocument> TextCollectionMessageProcessor::document(
    const CollectionMessage& m,
    CollectionMessagePageType page,
    int width) {
  auto doc = std::make_unique<QTextDocument>();
  doc->setDefaultFont(cmpFont(nullptr, 14));
  doc->setDocumentMargin(0);
  BubbleTextObject::install(doc.get());
  QTextCursor cur(doc.get());
  // Emoji in colour as in the bubble.
  const auto text = [&cur](const QString& t) { emoji_runs::insert(cur, t, QTextCharFormat()); };
  const TextParts& parts = m.contentItems;
  if (parts.empty())
    text(cmpQ(m.content));
  for (const TextPart& part : parts) {
    const QString kind = part.type();
    if (kind == QLatin1String("url")) {
      text(part.value() + QLatin1Char(' '));
    } else if (kind == QLatin1String("image")) {
      if (page == CollectionMessagePageType::LIST && parts.size() > 1)
        cur.insertText(QStringLiteral("\n[图片]"));
      else
        BubbleTextObject::insertPicture(cur, pictureSource(part), pictureSize(part, page));
    } else if (kind == QLatin1String("emoticon")) {
      if (part.value().isEmpty())
        continue;
      const ListBubbles::Emoticon e = ListBubbles::emoticon(part);
      if (e.kind == ListBubbles::Emoticon::Kind::picture)
        BubbleTextObject::insertEmoticon(cur, part.value(), e.source, e.big);
      else if (e.kind == ListBubbles::Emoticon::Kind::text)
        text(part.value());
    } else {
      text(part.value());
    }
  }
  doc->setTextWidth(width);
  return doc;
}

int TextCollectionMessageProcessor::shownHeight(const QTextDocument& doc,
                                                CollectionMessagePageType page) {
  QAbstractTextDocumentLayout* layout = doc.documentLayout();
  if (page == CollectionMessagePageType::DETAIL)
    return int(std::ceil(layout->documentSize().height()));
  // Two lines at most.
  int lines = 0;
  qreal bottom = 0;
  for (QTextBlock b = doc.begin(); b.isValid() && lines < 2; b = b.next()) {
    const QRectF box = layout->blockBoundingRect(b);
    const QTextLayout* tl = b.layout();
    for (int i = 0; tl && i < tl->lineCount() && lines < 2; ++i, ++lines)
      bottom = box.top() + tl->lineAt(i).rect().bottom();
  }
  return int(std::ceil(bottom));
}

std::optional<TextCollectionMessageProcessor::ListCut> TextCollectionMessageProcessor::listCut(
    const QTextDocument& doc) {
  QAbstractTextDocumentLayout* layout = doc.documentLayout();
  int lines = 0;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    const QTextLayout* tl = b.layout();
    const int count = tl ? tl->lineCount() : 0;
    if (lines + count < 2) {
      lines += count;
      continue;
    }
    const int last = 1 - lines;  // the second line's index in this block
    if (last + 1 >= count && !b.next().isValid())
      return std::nullopt;  // the text ends on the second line
    const QTextLine line = tl->lineAt(last);
    const QPointF origin = layout->blockBoundingRect(b).topLeft();
    const qreal ellipsis = QFontMetricsF(doc.defaultFont()).horizontalAdvance(QStringLiteral("…"));
    const qreal room = doc.textWidth() - ellipsis;
    qreal x = line.naturalTextWidth();
    if (x > room) {
      // The last whole character (or picture) that leaves room for "…".
      int at = line.xToCursor(room, QTextLine::CursorBetweenCharacters);
      while (at > line.textStart() && line.cursorToX(at) > room)
        --at;
      x = line.cursorToX(at);
    }
    return ListCut{line.rect().translated(origin), origin.y() + line.y() + line.ascent(),
                   std::max<qreal>(0, x)};
  }
  return std::nullopt;
}

std::optional<QString> TextCollectionMessageProcessor::pictureAt(const CollectionMessage& m,
                                                                 CollectionMessagePageType page,
                                                                 int width,
                                                                 QPoint pos) {
  const auto doc = document(m, page, width);
  if (pos.y() > shownHeight(*doc, page))
    return std::nullopt;
  const auto picture = BubbleTextObject::pictureAt(*doc, pos);
  if (!picture)
    return std::nullopt;
  return picture->source;
}

QSize TextCollectionMessageProcessor::measure(const CollectionMessage& m,
                                              int width,
                                              CollectionMessagePageType page) const {
  return QSize(width, shownHeight(*document(m, page, width), page));
}

void TextCollectionMessageProcessor::renderMessage(QPainter* p,
                                                   const CollectionMessage& m,
                                                   const QRect& rect,
                                                   CollectionMessagePageType page,
                                                   const QWidget* view) const {
  const auto doc = document(m, page, rect.width());
  const QRect shown(0, 0, rect.width(), shownHeight(*doc, page));
  p->translate(rect.topLeft());
  const QColor ink = view ? view->palette().color(QPalette::WindowText) : QColor(Qt::black);
  QAbstractTextDocumentLayout::PaintContext ctx;
  ctx.clip = shown;
  ctx.palette.setColor(QPalette::Text, ink);
  std::optional<ListCut> found;
  if (page == CollectionMessagePageType::LIST)
    found = listCut(*doc);
  const bool isCut = found.has_value();
  const ListCut cut = found.value_or(ListCut{});
  QRegion clip(shown);
  if (isCut)
    clip -=
        QRectF(cut.x, cut.line.top(), rect.width() - cut.x + 1, cut.line.height()).toAlignedRect();
  p->save();
  p->setClipRegion(clip, Qt::IntersectClip);
  doc->documentLayout()->draw(p, ctx);
  p->restore();
  if (!isCut)
    return;
  // A text cut at two lines ends with an ellipsis.
  p->setClipRect(shown, Qt::IntersectClip);
  p->setFont(doc->defaultFont());
  p->setPen(ink);
  p->drawText(QPointF(cut.x, cut.baseline), QStringLiteral("…"));
}

// --- file ---

FileCollectionMessageProcessor::RightArea FileCollectionMessageProcessor::rightArea(
    double p,
    const QString& localFilePath) {
  if (p == 0.0)
    return RightArea::Download;
  if (p > 0.0 && p < 100.0 && localFilePath.isEmpty())
    return RightArea::Percent;
  if (p == 100.0 && !localFilePath.isEmpty())
    return RightArea::Open;
  return RightArea::Empty;
}

QString FileCollectionMessageProcessor::percentText(double p) {
  // Printed as a real number: 45 shows as "45.0".
  QString n = QString::number(p, 'g', 15);
  if (!n.contains(QLatin1Char('.')) && !n.contains(QLatin1Char('e')))
    n += QStringLiteral(".0");
  return n + QLatin1Char('%');
}

QSize FileCollectionMessageProcessor::measure(const CollectionMessage&,
                                              int width,
                                              CollectionMessagePageType) const {
  return QSize(width, 62);
}

void FileCollectionMessageProcessor::renderMessage(QPainter* p,
                                                   const CollectionMessage& m,
                                                   const QRect& rect,
                                                   CollectionMessagePageType page,
                                                   const QWidget* view) const {
  MessageFileModel file;
  file.fromJson(cmpObject(cmpCardText(m)));
  const QString name = cmpQ(file.fileName);
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  const QString ext = dot >= 0 ? name.mid(dot + 1) : name;
  const double progress = m.progress.value_or(0.0);
  const QString local = cmpQ(file.localFilePath);
  const int right = page == CollectionMessagePageType::LIST ? 50 : 0;
  const QRect icon(rect.right() - right - 42, rect.top() + 10, 42, 42);
  const int textW = std::max(40, icon.left() - rect.left() - 10);
  p->setPen(view ? view->palette().color(QPalette::WindowText) : QColor(Qt::black));
  const QFont nameFont = cmpFont(view, 14);
  p->setFont(nameFont);
  const int nameH = cmpLines(p, nameFont, name, rect.topLeft() + QPoint(0, 4), textW, 2);
  p->setFont(cmpFont(view, 12));
  p->setPen(kCmpGrey);
  p->drawText(QRect(rect.left(), rect.top() + 6 + nameH, textW, 16), Qt::AlignLeft,
              cmpQ(file.fileSize));
  if (page == CollectionMessagePageType::DETAIL && progress > 0 && local.isEmpty()) {
    const QRect bar(rect.left(), rect.bottom() - 5, textW, 5);
    p->fillRect(bar, QColor(0xE5, 0xE5, 0xE5));
    p->fillRect(QRect(bar.topLeft(), QSize(int(bar.width() * progress / 100.0), 5)),
                QColor(0x1E, 0x90, 0xFF));
  }
  // The type icon: a tile with the extension.
  p->setPen(Qt::NoPen);
  p->setBrush(QColor(0x4A, 0x90, 0xE2));
  p->drawRoundedRect(icon, 4, 4);
  p->setPen(Qt::white);
  p->setFont(cmpFont(view, 11));
  p->drawText(icon, Qt::AlignCenter, ext.left(4).toUpper());
  if (right == 0)
    return;
  const QRect area(rect.right() - right + 1, rect.top(), right, rect.height());
  p->setPen(kCmpGrey);
  p->setFont(cmpFont(view, 13));
  switch (rightArea(progress, local)) {
    case RightArea::Download:
      p->drawText(area, Qt::AlignCenter, QStringLiteral("⤓"));
      break;
    case RightArea::Percent:
      p->drawText(area, Qt::AlignCenter, percentText(progress));
      break;
    case RightArea::Open:
      p->drawText(area, Qt::AlignCenter, QStringLiteral("↗"));
      break;
    case RightArea::Empty:
      break;
  }
}

// --- video ---

const MessageVideoModel& VideoCollectionMessageProcessor::videoOf(const CollectionMessage& m) {
  if (!m.videoModel)
    throw std::runtime_error("no video description");
  return *m.videoModel;
}

QSizeF VideoCollectionMessageProcessor::thumbnailSize(const CollectionMessage& m) {
  const MessageVideoModel& video = videoOf(m);
  bool okW = false, okH = false;
  const int w = cmpQ(video.width).toInt(&okW);
  const int h = cmpQ(video.height).toInt(&okH);
  if (!okW || !okH)
    throw std::runtime_error("video size is not a whole number");
  const double ratio = (w != 0 && h != 0) ? double(w) / double(h) : 0.75;
  return QSizeF(ratio * 137.0, 137.0);
}

VideoCollectionMessageProcessor::Overlay VideoCollectionMessageProcessor::overlay(
    const MessageVideoModel& video) {
  if (!cmpQ(video.localVideoOutPath).isEmpty())
    return Overlay::Play;
  if (video.progress >= 1)
    return Overlay::Percent;
  return video.progress == 0 ? Overlay::Download : Overlay::None;
}

QSize VideoCollectionMessageProcessor::measure(const CollectionMessage& m,
                                               int,
                                               CollectionMessagePageType) const {
  return thumbnailSize(m).toSize();
}

void VideoCollectionMessageProcessor::renderMessage(QPainter* p,
                                                    const CollectionMessage& m,
                                                    const QRect& rect,
                                                    CollectionMessagePageType,
                                                    const QWidget* view) const {
  const QSizeF size = thumbnailSize(m);
  const MessageVideoModel& video = videoOf(m);
  const QRectF thumb(rect.topLeft(), size);
  // The thumbnail from the file server, cropped to fill; dark while it loads.
  const QString address = JidParseUtil::fillUrlWithNavconfig(cmpQ(video.thumbUrl));
  const bool remote =
      !cmpQ(video.thumbUrl).isEmpty() && (address.startsWith(QLatin1String("https://")) ||
                                          address.startsWith(QLatin1String("http://")));
  const QImage picture = remote ? BubblePictures::instance().image(address) : QImage();
  if (picture.isNull())
    p->fillRect(thumb, QColor(0x33, 0x33, 0x33));
  else
    p->drawImage(thumb.topLeft(),
                 load_image::compose(picture, thumb.size().toSize(), BoxFit::cover, 0));
  const Overlay shown = overlay(video);
  if (shown == Overlay::Play || shown == Overlay::Download) {
    // The button's round ground keeps it readable on any picture.
    p->setPen(Qt::NoPen);
    p->setBrush(QColor(0, 0, 0, 97));
    p->setRenderHint(QPainter::Antialiasing);
    p->drawEllipse(thumb.center(), 20, 20);
  }
  p->setPen(Qt::white);
  switch (shown) {
    case Overlay::Play:
      p->setFont(cmpFont(view, 24));
      p->drawText(thumb, Qt::AlignCenter, QStringLiteral("▶"));
      break;
    case Overlay::Download:
      p->setFont(cmpFont(view, 24));
      p->drawText(thumb, Qt::AlignCenter, QStringLiteral("⤓"));
      break;
    case Overlay::Percent:
      p->setFont(cmpFont(view, 16));
      p->drawText(thumb, Qt::AlignCenter, QString::number(video.progress) + QLatin1Char('%'));
      break;
    case Overlay::None:
      break;
  }
}

// --- code ---

QSize CodeCollectionMessageProcessor::measure(const CollectionMessage&,
                                              int width,
                                              CollectionMessagePageType) const {
  return QSize(width, 56);
}

void CodeCollectionMessageProcessor::renderMessage(QPainter* p,
                                                   const CollectionMessage& m,
                                                   const QRect& rect,
                                                   CollectionMessagePageType,
                                                   const QWidget* view) const {
  const QRect icon(rect.left(), rect.top() + 4, 48, 48);
  p->setPen(Qt::NoPen);
  p->setBrush(QColor(0x2B, 0x2B, 0x2B));
  p->drawRoundedRect(icon, 4, 4);
  p->setPen(Qt::white);
  p->setFont(cmpFont(view, 14));
  p->drawText(icon, Qt::AlignCenter, QStringLiteral("</>"));
  const int x = icon.right() + 10;
  const int w = std::max(40, rect.right() - x);
  p->setPen(view ? view->palette().color(QPalette::WindowText) : QColor(Qt::black));
  p->drawText(QRect(x, rect.top() + 4, w, 18), Qt::AlignLeft, QStringLiteral("[代码段]"));
  p->setPen(kCmpGrey);
  p->setFont(cmpFont(view, 12));
  cmpLines(p, p->font(), cmpQ(m.content), QPoint(x, rect.top() + 24), w, 2);
}

// --- extended card ---

ExtendCollectionMessageProcessor::Card ExtendCollectionMessageProcessor::cardOf(
    const CollectionMessage& m) {
  const Json card = cmpObject(cmpCardText(m));
  const auto text = [&](const char* key) {
    const auto it = card.find(key);
    return it != card.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                               : QString();
  };
  const auto flag = [&](const char* key) {
    const auto it = card.find(key);
    return it != card.end() && it->is_boolean() && it->get<bool>();
  };
  Card c;
  c.title = text("title");
  c.img = text("img");
  c.linkStyle = flag("showas667") || m.type.value_or(1) == 667;
  const bool newStyle = flag("isNewTranspond");
  if (!newStyle || c.linkStyle) {
    c.summary = text("desc");
  } else {
    QString desc = text("descTranspond");
    const Json lines =
        Json::parse(desc.isEmpty() ? std::string("[]") : desc.toStdString(), nullptr, false);
    QStringList out;
    if (lines.is_array())
      for (const auto& l : lines)
        out << (l.is_string() ? QString::fromStdString(l.get<std::string>())
                              : QString::fromStdString(l.dump()));
    c.summary = out.join(QLatin1Char('\n'));
  }
  return c;
}

QSize ExtendCollectionMessageProcessor::measure(const CollectionMessage& m,
                                                int width,
                                                CollectionMessagePageType) const {
  const Card c = cardOf(m);
  const int w = std::min(width, 400);
  const QFontMetrics fm(cmpFont(nullptr, 14));
  const int titleLines = c.title.isEmpty() ? 0 : 1;
  const int summaryLines =
      std::min<int>(c.linkStyle ? 50 : 3, int(c.summary.split(QLatin1Char('\n')).size()));
  return QSize(w, std::max(52, fm.height() * (titleLines + summaryLines) + 16));
}

void ExtendCollectionMessageProcessor::renderMessage(QPainter* p,
                                                     const CollectionMessage& m,
                                                     const QRect& rect,
                                                     CollectionMessagePageType,
                                                     const QWidget* view) const {
  const Card c = cardOf(m);
  const QRect box(rect.topLeft(), QSize(std::min(rect.width(), 400), rect.height()));
  int x = box.left();
  if (!c.img.isEmpty()) {
    p->fillRect(QRect(x, box.top() + 2, 48, 48), QColor(0xE5, 0xE5, 0xE5));
    x += 56;
  }
  const int w = std::max(40, box.right() - x);
  const QFont f = cmpFont(view, 14);
  const QFontMetrics fm(f);
  int y = box.top() + 2;
  p->setFont(f);
  p->setPen(view ? view->palette().color(QPalette::WindowText) : QColor(Qt::black));
  if (!c.title.isEmpty()) {
    emoji_runs::draw(*p, QRect(x, y, w, fm.height()), Qt::AlignLeft,
                     emoji_runs::elided(f, c.title, w));
    y += fm.height();
  }
  if (!c.linkStyle) {
    y += 5;
    p->setPen(QColor(0xE5, 0xE5, 0xE5));
    p->drawLine(x, y, x + w, y);
    y += 5;
  }
  const QFont small = cmpFont(view, c.linkStyle ? 13 : 12);
  const QFontMetrics sm(small);
  p->setFont(small);
  p->setPen(kCmpGrey);
  const QStringList lines = c.summary.split(QLatin1Char('\n'));
  const int maxLines = c.linkStyle ? 50 : 3;
  for (int i = 0; i < lines.size() && i < maxLines; ++i) {
    emoji_runs::draw(*p, QRect(x, y, w, sm.height()), Qt::AlignLeft,
                     emoji_runs::elided(small, lines[i], w));
    y += sm.height();
  }
}

// --- registry ---

CollentionCollectionMessageProcessor& CollentionCollectionMessageProcessor::_ins() {
  static CollentionCollectionMessageProcessor ins;
  return ins;
}

CollentionCollectionMessageProcessor::CollentionCollectionMessageProcessor() {
  for (std::int64_t t : {1, 3, 12})
    processMap[t] = std::make_shared<TextCollectionMessageProcessor>();
  processMap[5] = std::make_shared<FileCollectionMessageProcessor>();
  processMap[32] = std::make_shared<VideoCollectionMessageProcessor>();
  processMap[64] = std::make_shared<CodeCollectionMessageProcessor>();
  for (std::int64_t t : {666, 667})
    processMap[t] = std::make_shared<ExtendCollectionMessageProcessor>();
}

std::shared_ptr<const CollectionMessageBaseProcessor>
CollentionCollectionMessageProcessor::getCollectionMessageProcessor(std::int64_t type) const {
  const auto it = processMap.find(type);
  if (it != processMap.end())
    return it->second;
  return std::make_shared<TextCollectionMessageProcessor>();
}
