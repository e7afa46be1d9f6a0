#include "app/dkw_window.h"

#include <QMouseEvent>
#include <algorithm>
#include <cmath>

namespace lumora::app {

QRect FlipRect(const QRectF& r, int parent_height) {
  const double top = parent_height - r.y() - r.height();
  return QRect(static_cast<int>(std::lround(r.x())), static_cast<int>(std::lround(top)),
               static_cast<int>(std::lround(r.width())), static_cast<int>(std::lround(r.height())));
}

void SetFlippedFrame(QWidget* w, const QRectF& r, int parent_height) {
  const int h = w->parentWidget() ? w->parentWidget()->height() : parent_height;
  w->setGeometry(FlipRect(r, h));
}

void PlaceByFrame(QWidget* child, const QRectF& frame, int parent_height) {
  child->setProperty("partFrame", frame);
  child->setGeometry(FlipRect(frame, parent_height));
}

QRectF PlacedFrame(const QWidget* child) {
  return child->property("partFrame").toRectF();
}

QRect DragStepFrame(const QRect& start, QPoint delta, bool resize, QSize min_size, QSize max_size) {
  QRect f = start;
  if (resize) {
    const int w = std::min(std::max(start.width() + delta.x(), min_size.width()), max_size.width());
    const int h =
        std::min(std::max(start.height() + delta.y(), min_size.height()), max_size.height());
    f.setSize(QSize(w, h));  // the top-left corner stays: the top edge does not move
  } else {
    f.moveTopLeft(start.topLeft() + delta);
  }
  return f;
}

DKWWindow::DKWWindow(const QRect& content_rect, QWidget* parent) : QWidget(parent) {
  setWindowFlag(Qt::FramelessWindowHint, true);
  setAttribute(Qt::WA_TranslucentBackground, true);
  setAutoFillBackground(false);
  if (content_rect.isValid())
    setGeometry(content_rect);
}

QRect DKWWindow::resizeAreaRect() const {
  return QRect(width() - 20, height() - 20, 20, 20);
}

void DKWWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  const QPoint p = event->position().toPoint();
  const QRect area = resizeAreaRect();
  resizing_ = p.x() >= area.left() && p.x() <= area.right() && p.y() >= area.top() &&
              p.y() <= area.bottom();
  start_point_ = event->globalPosition().toPoint();
  start_frame_ = geometry();
  dragging_ = moveable_;
  event->accept();
}

void DKWWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || !(event->buttons() & Qt::LeftButton)) {
    event->accept();
    return;
  }
  const QPoint delta = event->globalPosition().toPoint() - start_point_;
  setGeometry(DragStepFrame(start_frame_, delta, resizing_, minimumSize(), maximumSize()));
  event->accept();
}

void DKWWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    dragging_ = false;
  event->accept();
}

}  // namespace lumora::app
