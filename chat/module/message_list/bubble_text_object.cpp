#include "module/message_list/bubble_text_object.h"

#include "module/message_list/bubble_selection.h"

#include "utils/log.h"
#include "widgets/image_utils.h"
#include "widgets/load_image.h"

#include "platform/async/spawn.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

void BubbleTextObject::install(QTextDocument* doc) {
  auto* handler = new BubbleTextObject(doc);
  doc->documentLayout()->registerHandler(kEmoticonType, handler);
  doc->documentLayout()->registerHandler(kPictureType, handler);
}

void BubbleTextObject::insertEmoticon(QTextCursor& cur,
                                      const QString& token,
                                      const QString& source,
                                      bool big) {
  QTextCharFormat f;
  f.setObjectType(kEmoticonType);
  f.setProperty(BubbleSelection::kObjectTextProperty, token);
  f.setProperty(kSourceProperty, source);
  f.setProperty(kSizeProperty, big ? QSize(kBigSize, kBigSize) : QSize(kSize, kSize));
  f.setToolTip(token);
  cur.insertText(QString(QChar::ObjectReplacementCharacter), f);
}

void BubbleTextObject::insertPicture(QTextCursor& cur, const QString& source, QSize size) {
  QTextCharFormat f;
  f.setObjectType(kPictureType);
  f.setProperty(BubbleSelection::kObjectTextProperty, QStringLiteral("[图片]"));
  f.setProperty(kSourceProperty, source);
  f.setProperty(kSizeProperty, size);
  cur.insertText(QString(QChar::ObjectReplacementCharacter), f);
}

std::optional<BubbleTextObject::Picture> BubbleTextObject::pictureAt(const QTextDocument& doc,
                                                                     QPointF pos) {
  QAbstractTextDocumentLayout* layout = doc.documentLayout();
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    const QRectF box = layout->blockBoundingRect(block);  // lays the block out
    if (!box.contains(pos) || !block.layout())
      continue;
    const QPointF in = pos - box.topLeft();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QTextCharFormat format = fragment.charFormat();
      if (format.objectType() != kPictureType)
        continue;
      const QSize size = format.property(kSizeProperty).toSize();
      // Pictures with the same format share a fragment: one object a character.
      for (int i = 0; i < fragment.length(); ++i) {
        const int at = fragment.position() + i - block.position();
        const QTextLine line = block.layout()->lineForTextPosition(at);
        if (!line.isValid())
          continue;
        const qreal x1 = line.cursorToX(at), x2 = line.cursorToX(at + 1);
        // Inline objects sit on the line's baseline.
        const qreal bottom = line.y() + line.ascent();
        const QRectF drawn(QPointF(std::min(x1, x2), bottom - size.height()),
                           QPointF(std::max(x1, x2), bottom));
        if (drawn.contains(in))
          return Picture{format.property(kSourceProperty).toString(), size};
      }
    }
  }
  return std::nullopt;
}

QSizeF BubbleTextObject::intrinsicSize(QTextDocument*, int, const QTextFormat& format) {
  const QSize s = format.property(kSizeProperty).toSize();
  return s.isValid() ? QSizeF(s) : QSizeF(kSize, kSize);
}

namespace {

void btoDrawFace(QPainter* p, const QRectF& rect) {
  const QRectF r = rect.adjusted(1, 1, -1, -1);
  p->setPen(QPen(QColor(0xE0, 0xA0, 0x20), 1));
  p->setBrush(QColor(0xFF, 0xD5, 0x4F));
  p->drawEllipse(r);
  p->setBrush(QColor(0x60, 0x40, 0x10));
  p->setPen(Qt::NoPen);
  const double e = r.width() / 10;
  p->drawEllipse(QPointF(r.left() + r.width() * 0.33, r.top() + r.height() * 0.4), e, e);
  p->drawEllipse(QPointF(r.left() + r.width() * 0.67, r.top() + r.height() * 0.4), e, e);
  p->setPen(QPen(QColor(0x60, 0x40, 0x10), 1.2));
  p->setBrush(Qt::NoBrush);
  p->drawArc(r.adjusted(r.width() * 0.25, r.height() * 0.3, -r.width() * 0.25, -r.height() * 0.2),
             200 * 16, 140 * 16);
}

void btoDrawPicturePlaceholder(QPainter* p, const QRectF& rect) {
  p->setPen(Qt::NoPen);
  p->setBrush(QColor(0xE6, 0xE8, 0xEB));
  p->drawRoundedRect(rect, 4, 4);
  // A small mountain and sun: a picture is on its way.
  const QRectF r = rect.adjusted(rect.width() * 0.3, rect.height() * 0.3, -rect.width() * 0.3,
                                 -rect.height() * 0.3);
  p->setBrush(QColor(0xC4, 0xC9, 0xD0));
  QPolygonF hill;
  hill << r.bottomLeft() << QPointF(r.left() + r.width() * 0.4, r.top() + r.height() * 0.35)
       << QPointF(r.left() + r.width() * 0.65, r.top() + r.height() * 0.7)
       << QPointF(r.left() + r.width() * 0.8, r.top() + r.height() * 0.55) << r.bottomRight();
  p->drawPolygon(hill);
  p->drawEllipse(QPointF(r.right() - r.width() * 0.15, r.top() + r.height() * 0.15),
                 r.width() * 0.1, r.width() * 0.1);
}

}  // namespace

void BubbleTextObject::drawObject(QPainter* p,
                                  const QRectF& rect,
                                  QTextDocument*,
                                  int,
                                  const QTextFormat& format) {
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  p->setRenderHint(QPainter::SmoothPixmapTransform);
  const QString source = format.property(kSourceProperty).toString();
  const QImage image = source.isEmpty() ? QImage() : BubblePictures::instance().image(source);
  if (!image.isNull()) {
    // Cropped to fill, as the cell's pictures are.
    const QSizeF scaled = QSizeF(image.size()).scaled(rect.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF from((scaled.width() - rect.width()) / 2 * image.width() / scaled.width(),
                      (scaled.height() - rect.height()) / 2 * image.height() / scaled.height(),
                      rect.width() * image.width() / scaled.width(),
                      rect.height() * image.height() / scaled.height());
    p->drawImage(rect, image, from);
  } else if (format.objectType() == kPictureType) {
    btoDrawPicturePlaceholder(p, rect);
  } else {
    btoDrawFace(p, rect);
  }
  p->restore();
}

// ---- pictures ----

BubblePictures& BubblePictures::instance() {
  static auto* pictures = new BubblePictures();
  return *pictures;
}

void BubblePictures::clear() {
  images_.clear();
  pending_.clear();
  failed_.clear();
}

void BubblePictures::store(const QString& source, const QImage& image) {
  pending_.remove(source);
  if (image.isNull()) {
    failed_.insert(source);
    return;
  }
  images_.insert(source, new QImage(image), int(std::min<qsizetype>(image.sizeInBytes(), INT_MAX)));
  emit loaded(source);
}

QImage BubblePictures::image(const QString& source) {
  if (const QImage* found = images_.object(source))
    return *found;
  if (pending_.contains(source) || failed_.contains(source))
    return {};
  if (!source.startsWith(QLatin1String("http://")) &&
      !source.startsWith(QLatin1String("https://"))) {
    const QImage local = source.startsWith(QLatin1String("assets/")) ? ImageUtils::loadAsset(source)
                                                                     : ImageUtils::loadFile(source);
    store(source, local);
    return local;
  }
  pending_.insert(source);
  QPointer<BubblePictures> self(this);
  platform::async::spawn([self, source]() -> QCoro::Task<void> {
    QString file;
    try {
      auto fetch = ImageCacheManager::defaultManager().getFile(source, {});
      file = co_await std::move(fetch);
    } catch (const std::exception& e) {
      Log::w(QStringLiteral("bubble picture not loaded: ") + QString::fromUtf8(e.what()));
    }
    if (!self)
      co_return;
    self->store(source, file.isEmpty() ? QImage() : ImageUtils::loadFile(file));
  });
  return {};
}
