// Reports the direction of each burst of mouse-wheel or trackpad scrolling
// once, at its start: a burst ends 200 ms (on the chat client's clock) after
// its last event.
#pragma once

#include "platform/async/clock.h"

#include <QWidget>

#include <functional>

enum class ScrollDirection { up, down };

class ScrollDetector : public QWidget {
 public:
  static constexpr std::int64_t kIgnoreMs = 200;
  ScrollDetector(QWidget* child,
                 std::function<void(ScrollDirection)> onScroll,
                 QWidget* parent = nullptr);

  // A mouse-wheel event with its vertical delta (positive: the wheel turned
  // down, which reports up) and a trackpad pan (positive: reports down).
  void wheel(double deltaY);
  void panZoom(double panDeltaY);
  bool ignoring() const { return ignore_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool takeBurst();
  std::function<void(ScrollDirection)> onScroll_;
  bool ignore_ = false;
  platform::async::Timer cancelIgnore_;
};
