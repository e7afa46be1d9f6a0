#include "page/photo_view_gallery_page/gallery_photo_view.h"

#include "common/constants.h"
#include "widgets/image_utils.h"
#include "widgets/load_image.h"

#include "platform/async/spawn.h"

#include <QFuture>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kGpvZoomStep = 1.1;
constexpr int kGpvSwipeDistance = 60;

}  // namespace

GalleryPhotoView::Decoded GalleryPhotoView::decodeAtSize(const QString& path, QSize box) {
  Decoded out;
  QImageReader reader(path);
  reader.setAutoTransform(true);
  QSize size = reader.size();
  if (size.isValid() && (reader.transformation() & QImageIOHandler::TransformationRotate90))
    size.transpose();
  if (size.isValid() && box.isValid() &&
      (size.width() > box.width() || size.height() > box.height())) {
    QSize scaled = size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    // The reader scales before its own rotation.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
      scaled.transpose();
    reader.setScaledSize(scaled);
  }
  out.image = reader.read();
  out.natural = size.isValid() ? size : out.image.size();
  return out;
}

GalleryPhotoView::GalleryPhotoView(QWidget* parent) : QWidget(parent) {
  setMouseTracking(false);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void GalleryPhotoView::setControllers(std::shared_ptr<PhotoViewController> view,
                                      std::shared_ptr<PhotoScaleStateController> scale) {
  view_ = std::move(view);
  scale_ = std::move(scale);
  update();
}

void GalleryPhotoView::setSource(const QString& address, std::optional<QSizeF> placeholder) {
  if (address == source_)
    return;
  source_ = address;
  setProperty("source", address);
  localPath_.clear();
  pending_.clear();
  decoded_ = QImage();
  natural_ = QSize();
  decoding_ = QSize();
  firstFrameTold_ = false;
  const int generation = ++generation_;
  update();
  if (!address.startsWith(QLatin1String("http"))) {
    startDecode(address);
    return;
  }
  // The placeholder while the cache fetches the picture.
  placeholderSize_ = placeholder.value_or(
      QSizeF(Constants::IMAGE_PLACE_HOLDER_WIDTH(), Constants::IMAGE_PLACE_HOLDER_HEIGHT()));
  if (placeholder_.isNull())
    placeholder_ = ImageUtils::loadAsset(ImageUtils::getImgPath(QStringLiteral("default_photo")));
  QPointer<GalleryPhotoView> self(this);
  platform::async::spawn([self, address, generation]() -> QCoro::Task<void> {
    QString file;
    try {
      QCoro::Task<QString> fetch = ImageCacheManager::defaultManager().getFile(address, nullptr);
      file = co_await std::move(fetch);
    } catch (const std::exception&) {
      file.clear();
    }
    if (self && self->generation_ == generation && !file.isEmpty())
      self->startDecode(file);
  });
}

// The first decode waits for the page's own size: the picture is read at the
// size it is shown, not at a widget's size before its layout.
void GalleryPhotoView::startDecode(QString path) {
  if (isVisible() && width() > 1 && height() > 1) {
    pending_.clear();
    decode(path);
  } else {
    pending_ = path;
  }
}

void GalleryPhotoView::showEvent(QShowEvent*) {
  if (!pending_.isEmpty())
    startDecode(pending_);
}

void GalleryPhotoView::decode(const QString& path) {
  localPath_ = path;
  const QSize box = wantedDecodeSize();
  decoding_ = box;
  const int generation = generation_;
  QPointer<GalleryPhotoView> self(this);
  platform::async::spawn([self, path, box, generation]() -> QCoro::Task<void> {
    QFuture<Decoded> future = QtConcurrent::run([path, box] { return decodeAtSize(path, box); });
    Decoded d = co_await future;
    if (!self || self->generation_ != generation)
      co_return;
    if (d.image.isNull()) {
      self->decoding_ = QSize();
      co_return;
    }
    self->natural_ = d.natural;
    // A sharper decode replaces a coarser one, never the other way round.
    if (self->decoded_.isNull() || d.image.width() > self->decoded_.width())
      self->decoded_ = std::move(d.image);
    self->decoding_ = QSize();
    self->update();
    self->decodeIfSharper();
  });
}

QSize GalleryPhotoView::wantedDecodeSize() const {
  const double dpr = devicePixelRatioF();
  const QSizeF box = QSizeF(std::max(width(), 1), std::max(height(), 1)) * dpr;
  if (natural_.isEmpty())
    return box.toSize();
  // The picture as large as it is drawn, within its own size.
  const double s = std::min(shownScale() * dpr, 1.0);
  return QSize(std::max(1, int(std::ceil(natural_.width() * s))),
               std::max(1, int(std::ceil(natural_.height() * s))));
}

void GalleryPhotoView::decodeIfSharper() {
  if (localPath_.isEmpty() || natural_.isEmpty() || decoded_.isNull() || decoding_.isValid())
    return;
  const QSize wanted = wantedDecodeSize();
  if (wanted.width() > decoded_.width() * 1.25 && decoded_.width() < natural_.width())
    decode(localPath_);
}

double GalleryPhotoView::containedScale() const {
  if (natural_.isEmpty())
    return 1;
  return std::min(double(width()) / natural_.width(), double(height()) / natural_.height());
}

double GalleryPhotoView::coveredScale() const {
  if (natural_.isEmpty())
    return 1;
  return std::max(double(width()) / natural_.width(), double(height()) / natural_.height());
}

double GalleryPhotoView::shownScale() const {
  return view_->scale.value_or(containedScale());
}

void GalleryPhotoView::controllerChanged() {
  if (view_->scale && !natural_.isEmpty()) {
    const double low = containedScale() * 0.2;
    const double high = coveredScale() * 4;
    view_->scale = std::clamp(*view_->scale, low, high);
    const double initial = containedScale();
    scale_->value = *view_->scale > initial   ? PhotoScaleState::zoomedIn
                    : *view_->scale < initial ? PhotoScaleState::zoomedOut
                                              : PhotoScaleState::initial;
  }
  update();
  decodeIfSharper();
}

void GalleryPhotoView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0xEE, 0xEE, 0xEE));
  const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + view_->position;
  if (decoded_.isNull()) {
    if (!placeholder_.isNull() && source_.startsWith(QLatin1String("http"))) {
      const QRectF target(centre - QPointF(placeholderSize_.width(), placeholderSize_.height()) / 2,
                          placeholderSize_);
      p.drawImage(target, placeholder_);
    }
    return;
  }
  const QSizeF drawn = QSizeF(natural_) * shownScale();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.translate(centre);
  // The controller turns counter-clockwise; the painter turns clockwise.
  p.rotate(-view_->rotation * 180.0 / M_PI);
  p.drawImage(QRectF(QPointF(-drawn.width() / 2, -drawn.height() / 2), drawn), decoded_);
  if (!firstFrameTold_) {
    firstFrameTold_ = true;
    if (onFirstFrame)
      onFirstFrame();
  }
}

void GalleryPhotoView::resizeEvent(QResizeEvent*) {
  if (!pending_.isEmpty())
    startDecode(pending_);
  decodeIfSharper();
}

void GalleryPhotoView::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    if (onMenu && hasImage())
      onMenu();
    return;
  }
  if (e->button() == Qt::LeftButton) {
    pressAt_ = e->position();
    pressPosition_ = view_->position;
  }
}

void GalleryPhotoView::mouseMoveEvent(QMouseEvent* e) {
  if (!pressAt_)
    return;
  // A zoomed picture pans; a picture at its initial size pages on release.
  if (scale_->value == PhotoScaleState::zoomedIn) {
    view_->position = pressPosition_ + (e->position() - *pressAt_);
    update();
  }
}

void GalleryPhotoView::mouseReleaseEvent(QMouseEvent* e) {
  if (!pressAt_ || e->button() != Qt::LeftButton)
    return;
  const QPointF moved = e->position() - *pressAt_;
  pressAt_.reset();
  if (scale_->value != PhotoScaleState::zoomedIn && std::abs(moved.x()) > kGpvSwipeDistance &&
      std::abs(moved.x()) > std::abs(moved.y()) && onSwipe)
    onSwipe(moved.x() < 0 ? 1 : -1);
}

void GalleryPhotoView::wheelEvent(QWheelEvent* e) {
  if (natural_.isEmpty() || e->angleDelta().y() == 0)
    return;
  const double s = shownScale();
  view_->scale = e->angleDelta().y() > 0 ? s * kGpvZoomStep : s / kGpvZoomStep;
  controllerChanged();
}
