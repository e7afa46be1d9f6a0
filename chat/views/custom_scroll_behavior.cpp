#include "views/custom_scroll_behavior.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollBar>
#include <QTouchEvent>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

class TouchDragFilter : public QObject {
 public:
  TouchDragFilter(QAbstractScrollArea* area, CustomScrollBehavior behavior)
      : QObject(area->viewport()), area_(area), behavior_(behavior) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
        break;
      default:
        return false;
    }
    auto* touch = static_cast<QTouchEvent*>(event);
    touch->accept();
    if (!behavior_.isDragDevice(touch->device()) || touch->points().isEmpty())
      return true;  // taken, so it is not turned into a mouse drag either
    // Followed by the global position: the content moves under the finger.
    const QPointF at = touch->points().first().globalPosition();
    const QPointF delta = at - last_;
    last_ = at;
    if (event->type() == QEvent::TouchUpdate) {
      QScrollBar* v = area_->verticalScrollBar();
      QScrollBar* h = area_->horizontalScrollBar();
      v->setValue(v->value() - static_cast<int>(std::lround(delta.y())));
      h->setValue(h->value() - static_cast<int>(std::lround(delta.x())));
    }
    return true;
  }

 private:
  QAbstractScrollArea* area_;
  CustomScrollBehavior behavior_;
  QPointF last_;
};

}  // namespace

bool CustomScrollBehavior::isDragDevice(const QInputDevice* device) const {
  return device && dragDevices().count(device->type()) > 0;
}

void CustomScrollBehavior::applyTo(QAbstractScrollArea* area) const {
  area->viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
  area->viewport()->installEventFilter(new TouchDragFilter(area, *this));
}

void AdjustableScrollController::attach(QAbstractScrollArea* area) {
  area_ = area;
}

void AdjustableScrollController::detach() {
  area_.clear();
}

QScrollBar* AdjustableScrollController::bar() const {
  if (!area_)
    throw std::logic_error("the scroll controller is not attached to any scroll view");
  return area_->verticalScrollBar();
}

double AdjustableScrollController::offset() const {
  return bar()->value();
}

double AdjustableScrollController::maxScrollExtent() const {
  return bar()->maximum();
}

void AdjustableScrollController::jumpTo(double value) {
  QScrollBar* b = bar();
  const double clamped =
      std::clamp(value, static_cast<double>(b->minimum()), static_cast<double>(b->maximum()));
  b->setValue(static_cast<int>(std::lround(clamped)));
}
