// The interactive crop view: the picture contained in the view (20 px kept
// around the frame), a square crop frame that starts as the largest square of
// the whole picture, corner handles of 30 x 5 px, a 0.6 px frame line, a
// 20 px touch area. Dragging a corner resizes the frame (it stays square),
// dragging inside moves it, the wheel zooms up to 8 times.
#pragma once

#include "utils/crop_editor_helper.h"

#include <QImage>
#include <QWidget>

class CropEditorView : public QWidget {
 public:
  static constexpr int kSpace = 20;
  static constexpr double kMaxZoom = 8.0;
  static constexpr int kTouch = 20;

  explicit CropEditorView(QWidget* parent = nullptr);
  // Loads the picture file; false when it cannot be read.
  bool load(const QString& path);
  // The editor's state: the crop rectangle in the picture's pixels.
  CropEditorState editorState() const;
  QRectF cropRect() const { return crop_; }
  void setCropRect(const QRectF& r);
  double zoom() const { return zoom_; }
  void setZoom(double z);
  void rotate(int degrees) { rotation_ += degrees; }
  // Where a point of the picture is shown, and back.
  QPointF toView(const QPointF& imagePoint) const;
  QPointF toImage(const QPointF& viewPoint) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;

 private:
  double scale() const;
  QPointF focus() const;
  QRectF clampSquare(QRectF r) const;
  QByteArray raw_;
  QImage image_;
  QRectF crop_;
  double zoom_ = 1.0;
  int rotation_ = 0;
  enum class Drag { none, move, corner } drag_ = Drag::none;
  QPointF anchor_;  // the fixed corner while a corner is dragged
  QPointF grab_;    // picture point under the mouse when a move began
  QRectF grabRect_;
};
