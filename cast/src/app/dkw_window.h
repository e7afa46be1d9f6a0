// The casting app's shared windows. `DKWWindow` has a transparent background, is dragged by any
// point that no control takes and resized from its bottom-right 20 x 20 corner; every step of a
// drag starts from the frame and point of the press, so the window follows without drift.
// `DKWScreenWindow` is the plain window of the casting screens. Frames of the casting app's
// views are written with the origin at the bottom left (y up) and turned into Qt's form by
// `FlipRect` alone, so each view keeps its own numbers.
#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QWidget>

namespace lumora::app {

// A rectangle given with its origin at the bottom left of a parent `parent_height` high, in
// the parent's top-left coordinates.
QRect FlipRect(const QRectF& bottom_left_rect, int parent_height);
// Places `w` in its parent (or in a window of `parent_height` without one) by such a frame.
void SetFlippedFrame(QWidget* w, const QRectF& bottom_left_rect, int parent_height);

// Places `child` by a bottom-left frame in a parent `parent_height` high and keeps the frame
// on the child, where `PlacedFrame` reads it back.
void PlaceByFrame(QWidget* child, const QRectF& bottom_left_rect, int parent_height);
QRectF PlacedFrame(const QWidget* child);

// One step of the drag loop, in Qt's screen coordinates (y down): `delta` is the pointer's
// offset from the press point. Resizing keeps the top edge and clamps the size to the limits.
QRect DragStepFrame(const QRect& start_frame,
                    QPoint delta,
                    bool resize,
                    QSize min_size,
                    QSize max_size);

class DKWWindow : public QWidget {
  Q_OBJECT

 public:
  explicit DKWWindow(const QRect& content_rect = QRect(), QWidget* parent = nullptr);

  bool isMoveable() const { return moveable_; }
  void setIsMoveable(bool moveable) { moveable_ = moveable; }
  // The bottom-right 20 x 20 square, in the window's own (top-left) coordinates.
  QRect resizeAreaRect() const;
  bool canBecomeKeyWindow() const { return true; }
  bool canBecomeMainWindow() const { return true; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool moveable_ = true;
  bool dragging_ = false;
  bool resizing_ = false;
  QPoint start_point_;
  QRect start_frame_;
};

class DKWScreenWindow : public QWidget {
  Q_OBJECT

 public:
  explicit DKWScreenWindow(QWidget* parent = nullptr) : QWidget(parent) {}
  bool canBecomeKeyWindow() const { return true; }
  bool canBecomeMainWindow() const { return true; }
  bool becomeFirstResponder() const { return true; }
};

}  // namespace lumora::app
