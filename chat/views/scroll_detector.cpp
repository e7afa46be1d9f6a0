#include "views/scroll_detector.h"

#include "utils/log.h"

#include <QVBoxLayout>
#include <QWheelEvent>

#include <cstdio>

ScrollDetector::ScrollDetector(QWidget* child,
                               std::function<void(ScrollDirection)> onScroll,
                               QWidget* parent)
    : QWidget(parent), onScroll_(std::move(onScroll)) {
  setObjectName("scrollDetector");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  if (child) {
    v->addWidget(child);
    // The child decides hits; the detector only listens.
    child->installEventFilter(this);
  }
}

bool ScrollDetector::takeBurst() {
  // The flag clears 200 ms after the last event of a burst.
  cancelIgnore_.start(kIgnoreMs, [this] { ignore_ = false; });
  if (ignore_)
    return false;
  ignore_ = true;
  return true;
}

void ScrollDetector::wheel(double deltaY) {
  if (!takeBurst())
    return;
  Log::f(QStringLiteral("scroll delta y: ") + QString::number(deltaY));
  if (onScroll_)
    onScroll_(deltaY > 0 ? ScrollDirection::up : ScrollDirection::down);
}

void ScrollDetector::panZoom(double panDeltaY) {
  std::puts("onPointerPanZoomUpdate");
  if (!takeBurst())
    return;
  Log::f(QStringLiteral("pan delta y: ") + QString::number(panDeltaY));
  if (onScroll_)
    onScroll_(panDeltaY > 0 ? ScrollDirection::down : ScrollDirection::up);
}

bool ScrollDetector::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel) {
    auto* w = static_cast<QWheelEvent*>(event);
    // A trackpad sends pixel deltas (the fingers' movement); a wheel sends
    // angle steps, positive away from the user, which the toolkit's scroll
    // delta counts the other way.
    if (!w->pixelDelta().isNull())
      panZoom(w->pixelDelta().y());
    else
      wheel(-w->angleDelta().y());
  } else if (event->type() == QEvent::MouseMove) {
    std::puts("onPointerMove");
  }
  return QWidget::eventFilter(watched, event);
}
