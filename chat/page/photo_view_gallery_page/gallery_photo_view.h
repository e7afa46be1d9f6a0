// One page of the gallery: a picture centred in its box, at the shared view
// controller's scale, position and rotation. A picture is decoded at the size
// it is shown, in a worker sharing no memory with the window's loop (a path in,
// a QImage out), so a large file never holds the loop.
#pragma once

#include "page/photo_view_gallery_page/photo_view_gallery_page.h"

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class GalleryPhotoView : public QWidget {
 public:
  // A picture decoded by the worker: the pixels and the file's own size.
  struct Decoded {
    QImage image;
    QSize natural;
  };
  // Reads `path` scaled down to fit `box` (device pixels), never above its own size.
  static Decoded decodeAtSize(const QString& path, QSize box);

  explicit GalleryPhotoView(QWidget* parent = nullptr);
  void setControllers(std::shared_ptr<PhotoViewController> view,
                      std::shared_ptr<PhotoScaleStateController> scale);
  // An http address comes through the image cache; anything else is a local path.
  void setSource(const QString& address, std::optional<QSizeF> placeholder);
  const QString& source() const { return source_; }

  bool hasImage() const { return !decoded_.isNull(); }
  QSize naturalSize() const { return natural_; }
  QSize decodedSize() const { return decoded_.size(); }
  double containedScale() const;
  double coveredScale() const;
  // The scale in use: the controller's, or the contained one when unset.
  double shownScale() const;
  // Keeps the controller's scale inside the page's limits and repaints.
  void controllerChanged();

  std::function<void(int step)> onSwipe;  // +1 next, -1 previous
  std::function<void()> onMenu;           // right click on the picture
  std::function<void()> onFirstFrame;     // the first frame painted with the picture

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;

 private:
  void startDecode(QString path);
  void decode(const QString& path);
  void decodeIfSharper();
  QSize wantedDecodeSize() const;

  std::shared_ptr<PhotoViewController> view_ = std::make_shared<PhotoViewController>();
  std::shared_ptr<PhotoScaleStateController> scale_ = std::make_shared<PhotoScaleStateController>();
  QString source_;
  QString localPath_;
  QString pending_;  // decoded once the page has its size
  QImage decoded_;
  QSize natural_;
  QSize decoding_;  // the size a running decode gives
  QImage placeholder_;
  QSizeF placeholderSize_;
  int generation_ = 0;
  bool firstFrameTold_ = false;
  std::optional<QPointF> pressAt_;
  QPointF pressPosition_;
};
