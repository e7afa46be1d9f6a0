#include "module/message_list/processors/message_bubbles.h"

#include "module/message_list/bubble_text_object.h"
#include "module/message_list/message_list_state.h"
#include "module/message_list/processors/code_processor.h"
#include "module/message_list/processors/file_processor.h"
#include "module/message_list/processors/video_processor.h"
#include "page/conversation_transpond_page/conversation_transpond_page.h"
#include "provider/chat_convert.h"
#include "res/theme_manager.h"
#include "tools/file_util.h"
#include "utils/jid_parse_util.h"

#include "platform/async/spawn.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace {

constexpr int kMbFileWidth = 280;  // 300 with the bubble's padding
constexpr int kMbFileHeight = 66;
constexpr int kMbIcon = 42;
constexpr int kMbCodeWidth = 250;
constexpr int kMbCodeIcon = 48;
constexpr int kMbMark = 40;

QString mbQ(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

MessageProcessorKind mbKind(const DialogueProvider& row) {
  return MessageListRules::processorFor(row.type.value_or(1));
}

// At most `lines` lines of `text` in `rect`, the last one cut with an ellipsis.
void mbDrawLines(QPainter* p, const QRect& rect, const QString& text, int lines) {
  const QFontMetrics fm(p->font());
  QString rest = text;
  int y = rect.top();
  for (int i = 0; i < lines && !rest.isEmpty(); ++i) {
    const int nl = int(rest.indexOf(QLatin1Char('\n')));
    QString line = nl < 0 ? rest : rest.left(nl);
    QString after = nl < 0 ? QString() : rest.mid(nl + 1);
    int fit = int(line.size());
    while (fit > 1 && fm.horizontalAdvance(line.left(fit)) > rect.width())
      --fit;
    if (fit < line.size()) {
      after = line.mid(fit) + (nl < 0 ? QString() : QStringLiteral("\n") + after);
      line = line.left(fit);
    }
    if (i == lines - 1 && !after.isEmpty())
      line = fm.elidedText(line + after.left(8), Qt::ElideRight, rect.width());
    p->drawText(QRect(rect.left(), y, rect.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                line);
    y += fm.height();
    rest = after;
  }
}

void mbDownArrow(QPainter* p, const QRectF& r, QColor c) {
  p->setPen(QPen(c, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const QPointF top(r.center().x(), r.top() + r.height() * 0.25);
  const QPointF tip(r.center().x(), r.bottom() - r.height() * 0.3);
  p->drawLine(top, tip);
  p->drawLine(tip, tip + QPointF(-r.width() * 0.18, -r.height() * 0.18));
  p->drawLine(tip, tip + QPointF(r.width() * 0.18, -r.height() * 0.18));
  p->drawLine(QPointF(r.left() + r.width() * 0.28, r.bottom() - r.height() * 0.2),
              QPointF(r.right() - r.width() * 0.28, r.bottom() - r.height() * 0.2));
}

QColor mbExtensionColour(const QString& icon) {
  if (icon.endsWith(QLatin1String("word")))
    return QColor(0xFF2B6CD4);
  if (icon.endsWith(QLatin1String("excel")))
    return QColor(0xFF1E8E4E);
  if (icon.endsWith(QLatin1String("pdf")))
    return QColor(0xFFE0443E);
  if (icon.endsWith(QLatin1String("ppt")))
    return QColor(0xFFE27A2E);
  if (icon.endsWith(QLatin1String("image")))
    return QColor(0xFF8E5BD8);
  if (icon.endsWith(QLatin1String("music")))
    return QColor(0xFFD8468E);
  return QColor(0xFF7D8A99);
}

void mbBar(QPainter* p, const QRect& r, double value, bool indeterminate, QColor c) {
  p->fillRect(r, QColor(0, 0, 0, 20));
  if (indeterminate) {
    // No size known: a segment without a percentage.
    p->fillRect(QRect(r.left() + r.width() / 3, r.top(), r.width() / 3, r.height()), c);
    return;
  }
  p->fillRect(QRect(r.left(), r.top(), int(r.width() * std::clamp(value, 0.0, 1.0)), r.height()),
              c);
}

void mbPaintFile(QPainter* p, const DialogueProvider& row, const QRect& r, const QWidget* w) {
  const MessageFileModel m = FileMessageProcessor::fileModelOf(row);
  const FileMessageProcessor::Marks k = FileMessageProcessor::marksOf(row);
  const QRect icon(r.right() + 1 - kMbIcon, r.top() + 4, kMbIcon, kMbIcon);
  const QRect text(r.left(), r.top() + 2, r.width() - kMbIcon - 10, 40);
  QFont f = p->font();
  f.setPixelSize(14);
  p->setFont(f);
  p->setPen(ZVColors::getConvListTitleColor(w));
  mbDrawLines(p, text, mbQ(m.fileName), 2);
  f.setPixelSize(12);
  p->setFont(f);
  p->setPen(QColor(0xFF999999));
  p->drawText(QRect(r.left(), r.top() + 44, text.width(), 16), Qt::AlignLeft | Qt::AlignVCenter,
              mbQ(m.fileSize));
  const QString ext = FileMessageProcessor::extensionOf(mbQ(m.fileName));
  QPainterPath sq;
  sq.addRoundedRect(icon, 4, 4);
  p->fillPath(sq, mbExtensionColour(FileUtil::getFileIconWithExtension(ext)));
  if (k.notDownloaded) {
    // The cover's arrow takes the label's place: a label under the
    // translucent cover would show through around the arrow.
    p->fillPath(sq, QColor(0, 0, 0, 191));
    mbDownArrow(p, QRectF(icon).adjusted(7, 7, -7, -7), Qt::white);
  } else {
    f.setPixelSize(11);
    f.setBold(true);
    p->setFont(f);
    p->setPen(Qt::white);
    p->drawText(icon, Qt::AlignCenter, ext.left(4).toUpper());
  }
  const QColor primary = ZVColors::getPrimaryColor(ZVColors::isDark(w));
  if (k.uploadBar)
    mbBar(p, QRect(r.left(), r.bottom() - 6, r.width(), 3), k.upload, false, primary);
  if (k.downloadBar)
    mbBar(p, QRect(r.left(), r.bottom() - 2, r.width(), 3), k.download, k.indeterminate, primary);
}

QRect mbMarkRect(const QRect& r) {
  return QRect(r.center().x() - kMbMark / 2 + 1, r.center().y() - kMbMark / 2 + 1, kMbMark,
               kMbMark);
}

void mbPaintVideo(QPainter* p, const DialogueProvider& row, const QRect& r, const QWidget* w) {
  const MessageVideoModel& m = *row.videoModel;
  QPainterPath thumb;
  thumb.addRoundedRect(r, 6, 6);
  // The thumbnail comes from the file server; "default_photo" while it loads.
  const QString address = JidParseUtil::fillUrlWithNavconfig(mbQ(m.thumbUrl));
  const bool remote =
      !mbQ(m.thumbUrl).isEmpty() && (address.startsWith(QLatin1String("https://")) ||
                                     address.startsWith(QLatin1String("http://")));
  const QImage image = remote ? BubblePictures::instance().image(address) : QImage();
  if (image.isNull()) {
    p->fillPath(thumb, ZVColors::isDark(w) ? QColor(0xFF3A3A3A) : QColor(0xFFD9D9D9));
  } else {
    // Cropped to fill.
    const QSizeF scaled =
        QSizeF(image.size()).scaled(QSizeF(r.size()), Qt::KeepAspectRatioByExpanding);
    const QRectF from((scaled.width() - r.width()) / 2 * image.width() / scaled.width(),
                      (scaled.height() - r.height()) / 2 * image.height() / scaled.height(),
                      r.width() * image.width() / scaled.width(),
                      r.height() * image.height() / scaled.height());
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    p->setClipPath(thumb);
    p->drawImage(QRectF(r), image, from);
    p->restore();
  }
  const QRect mark = mbMarkRect(r);
  switch (VideoMessageProcessor::markOf(m)) {
    case VideoMessageProcessor::Mark::download:
      p->setPen(Qt::NoPen);
      p->setBrush(QColor(0, 0, 0, 97));
      p->drawEllipse(mark);
      mbDownArrow(p, QRectF(mark).adjusted(8, 8, -8, -8), Qt::white);
      break;
    case VideoMessageProcessor::Mark::percent: {
      QFont f = p->font();
      f.setPixelSize(16);
      p->setFont(f);
      p->setPen(ZVColors::getPrimaryColor(ZVColors::isDark(w)));
      p->drawText(r, Qt::AlignCenter, QString::number(m.progress) + QStringLiteral("%"));
      break;
    }
    case VideoMessageProcessor::Mark::play: {
      p->setPen(Qt::NoPen);
      p->setBrush(QColor(0, 0, 0, 97));
      p->drawEllipse(mark);
      QPainterPath tri;
      const QPointF c = QRectF(mark).center();
      tri.moveTo(c + QPointF(-6, -10));
      tri.lineTo(c + QPointF(11, 0));
      tri.lineTo(c + QPointF(-6, 10));
      tri.closeSubpath();
      p->fillPath(tri, Qt::white);
      break;
    }
  }
}

void mbPaintCode(QPainter* p, const DialogueProvider& row, const QRect& r, const QWidget* w) {
  const QRect icon(r.left(), r.top(), kMbCodeIcon, kMbCodeIcon);
  QPainterPath sq;
  sq.addRoundedRect(icon, 6, 6);
  p->fillPath(sq, QColor(0xFF212121));
  QFont f = p->font();
  f.setPixelSize(15);
  f.setBold(true);
  p->setFont(f);
  p->setPen(QColor(0xFF00C1BA));
  p->drawText(icon, Qt::AlignCenter, QStringLiteral("</>"));
  const int x = icon.right() + 1 + 10;
  f.setBold(false);
  f.setPixelSize(14);
  p->setFont(f);
  p->setPen(ZVColors::getConvListTitleColor(w));
  p->drawText(QRect(x, r.top(), r.right() - x, 18), Qt::AlignLeft | Qt::AlignVCenter,
              QString::fromUtf8(CodeMessageProcessor::kTitle));
  f.setPixelSize(13);
  p->setFont(f);
  p->setPen(ZVColors::isDark(w) ? QColor(0xFFE9E9E9) : QColor(0xFF010101));
  mbDrawLines(p, QRect(x, r.top() + 20, r.right() - x, 32),
              CodeMessageProcessor::cardLines(CodeMessageProcessor::codeOf(
                  mbQ(row.content), row.extendInfo.value_or(std::string()))),
              2);
}

}  // namespace

std::optional<QSize> MessageBubbles::contentSize(const DialogueProvider& row) {
  switch (mbKind(row)) {
    case MessageProcessorKind::file:
      return QSize(kMbFileWidth, kMbFileHeight);
    case MessageProcessorKind::code:
      return QSize(kMbCodeWidth, kMbCodeIcon);
    case MessageProcessorKind::video: {
      if (!row.videoModel)
        return std::nullopt;
      const auto s = VideoMessageProcessor::thumbSize(*row.videoModel);
      if (!s)
        return std::nullopt;
      return QSize(int(std::ceil(s->width())), int(s->height()));
    }
    default:
      return std::nullopt;
  }
}

bool MessageBubbles::isBare(const DialogueProvider& row) {
  return mbKind(row) == MessageProcessorKind::video && contentSize(row).has_value();
}

void MessageBubbles::paint(QPainter* p,
                           const DialogueProvider& row,
                           const QRect& content,
                           const QWidget* w) {
  p->save();
  // The cell's avatar initial leaves its bold font behind.
  QFont base = p->font();
  base.setBold(false);
  p->setFont(base);
  switch (mbKind(row)) {
    case MessageProcessorKind::file:
      mbPaintFile(p, row, content, w);
      break;
    case MessageProcessorKind::video:
      mbPaintVideo(p, row, content, w);
      break;
    case MessageProcessorKind::code:
      mbPaintCode(p, row, content, w);
      break;
    default:
      break;
  }
  p->restore();
}

bool MessageBubbles::click(std::shared_ptr<DialogueProvider> row,
                           const QRect& content,
                           const QPoint& pos,
                           Dispatch dispatch,
                           QWidget* context,
                           bool inViewer) {
  if (!contentSize(*row) || !content.contains(pos))
    return false;
  switch (mbKind(*row)) {
    case MessageProcessorKind::file:
      platform::async::spawn(FileMessageProcessor::onClick(row, dispatch, inViewer));
      return true;
    case MessageProcessorKind::code:
      platform::async::spawn(
          CodeMessageProcessor::pcShowSourceCode(context, row->msgid.value_or(std::string())));
      return true;
    case MessageProcessorKind::video: {
      if (!mbMarkRect(content).contains(pos))
        return false;
      // The viewer redraws its own row; the list's row is stored too.
      auto refresh = [dispatch, inViewer](std::shared_ptr<DialogueProvider> r) {
        dispatch(inViewer ? ConversationTranspondActionCreator::changeMessage(std::move(r))
                          : MessageListComponentActionCreator::updateMessage(std::move(r)));
      };
      switch (VideoMessageProcessor::markOf(*row->videoModel)) {
        case VideoMessageProcessor::Mark::download:
          VideoMessageProcessor::downloadVideo(row, refresh, !inViewer);
          return true;
        case VideoMessageProcessor::Mark::play:
          VideoMessageProcessor::play(row, refresh, !inViewer);
          return true;
        case VideoMessageProcessor::Mark::percent:
          return false;
      }
      return false;
    }
    default:
      return false;
  }
}
