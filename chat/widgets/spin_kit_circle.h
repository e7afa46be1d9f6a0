// The loading spinner: twelve dots on a circle, each pulsing once per cycle a
// little after the one before it. Its animation runs on the chat client's clock.
#pragma once

#include "platform/async/clock.h"

#include <QColor>
#include <QWidget>

#include <array>
#include <cstdint>

// A number tween whose value follows a sine wave shifted by `delay` cycles.
struct DelayTween {
  double begin = 0;
  double end = 1;
  double delay = 0;
  // begin + (end - begin) * (sin((t - delay) * 2 pi) + 1) / 2
  double transform(double t) const;
};

class SpinKitCircle : public QWidget {
 public:
  static constexpr double kSize = 50;
  static constexpr std::int64_t kDurationMs = 1200;
  static constexpr double kDotDiameter = 7.5;
  static constexpr std::array<double, 12> kDelays = {0.0,  -1.1, -1.0, -0.9, -0.8, -0.7,
                                                     -0.6, -0.5, -0.4, -0.3, -0.2, -0.1};
  // The frame interval of the animation.
  static constexpr std::int64_t kFrameMs = 16;

  explicit SpinKitCircle(QColor color,
                         double size = kSize,
                         std::int64_t durationMs = kDurationMs,
                         QWidget* parent = nullptr);

  // The controller's value in [0, 1): the part of the current cycle.
  double value() const;
  // The scale of dot i at the current value.
  double dotScale(int i) const;
  QColor color() const { return color_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor color_;
  double size_;
  std::int64_t duration_;
  std::int64_t start_;
  platform::async::Timer frames_;
};
