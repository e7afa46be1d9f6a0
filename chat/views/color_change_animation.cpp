#include "views/color_change_animation.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
constexpr std::int64_t kFrameMs = 16;
}

ColorChangeAnimation::ColorChangeAnimation(QString itemId,
                                           QString highlightId,
                                           QColor beginColor,
                                           QColor endColor,
                                           QWidget* child,
                                           QWidget* parent)
    : QWidget(parent),
      itemId_(std::move(itemId)),
      highlightId_(std::move(highlightId)),
      begin_(beginColor),
      end_(endColor) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child)
    layout->addWidget(child);
  updateAnimation();
}

void ColorChangeAnimation::setHighlightId(const QString& highlightId) {
  if (highlightId == highlightId_)
    return;
  highlightId_ = highlightId;
  updateAnimation();
}

void ColorChangeAnimation::updateAnimation() {
  if (itemId_ == highlightId_) {
    triggerAnimation();
    return;
  }
  frames_.stop();
  ending_.stop();
  running_ = false;
  value_ = 0;
  update();
}

void ColorChangeAnimation::triggerAnimation() {
  startMs_ = platform::async::Clock::current().nowMs();
  running_ = true;
  value_ = 0;
  frames_.startPeriodic(kFrameMs, [this] { update(); });
  ending_.start(kDurationMs, [this] { finish(); });
  update();
}

void ColorChangeAnimation::finish() {
  frames_.stop();
  running_ = false;
  value_ = 1.0;
  update();
}

double ColorChangeAnimation::value() const {
  if (!running_)
    return value_;
  const auto elapsed = platform::async::Clock::current().nowMs() - startMs_;
  return std::clamp(static_cast<double>(elapsed) / kDurationMs, 0.0, 1.0);
}

QColor ColorChangeAnimation::backgroundColor() const {
  if (highlightId_.isEmpty() || highlightId_ != itemId_)
    return Qt::transparent;
  return lerp(begin_, end_, value());
}

QColor ColorChangeAnimation::lerp(const QColor& a, const QColor& b, double t) {
  auto channel = [t](int x, int y) {
    return std::clamp(static_cast<int>(std::trunc(x + (y - x) * t)), 0, 255);
  };
  return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()),
                channel(a.blue(), b.blue()), channel(a.alpha(), b.alpha()));
}

void ColorChangeAnimation::paintEvent(QPaintEvent*) {
  const QColor c = backgroundColor();
  if (c.alpha() == 0)
    return;
  QPainter p(this);
  p.fillRect(rect(), c);
}
