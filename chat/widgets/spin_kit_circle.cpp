#include "widgets/spin_kit_circle.h"

#include <QPainter>

#include <cmath>
#include <numbers>

double DelayTween::transform(double t) const {
  return begin + (end - begin) * (std::sin((t - delay) * 2 * std::numbers::pi) + 1) / 2;
}

SpinKitCircle::SpinKitCircle(QColor color, double size, std::int64_t durationMs, QWidget* parent)
    : QWidget(parent),
      color_(color),
      size_(size),
      duration_(durationMs > 0 ? durationMs : kDurationMs),
      start_(platform::async::Clock::current().nowMs()) {
  setObjectName("spinKitCircle");
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_TranslucentBackground);
  // Repeats from 0 to 1 without end, until the spinner goes.
  frames_.startPeriodic(kFrameMs, [this] { update(); });
}

QSize SpinKitCircle::sizeHint() const {
  const int s = static_cast<int>(std::lround(size_));
  return {s, s};
}

double SpinKitCircle::value() const {
  const std::int64_t elapsed = platform::async::Clock::current().nowMs() - start_;
  return double(((elapsed % duration_) + duration_) % duration_) / double(duration_);
}

double SpinKitCircle::dotScale(int i) const {
  return DelayTween{0, 1, kDelays.at(static_cast<std::size_t>(i))}.transform(value());
}

void SpinKitCircle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color_);
  // The dots' boxes are half the spinner, rotated about its centre by 30 degrees
  // each; a dot sits in the middle of its box, scaled by its tween.
  const double box = size_ / 2;
  const QPointF centre(width() / 2.0, height() / 2.0);
  for (int i = 0; i < int(kDelays.size()); ++i) {
    p.save();
    p.translate(centre);
    p.rotate(30.0 * i);
    const double d = kDotDiameter * size_ / kSize * dotScale(i);
    p.drawEllipse(QPointF(box / 2, box / 2), d / 2, d / 2);
    p.restore();
  }
}
