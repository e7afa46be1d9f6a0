// The cell of a message the user jumped to flashes grey and fades to
// transparent in one second; every other cell stays transparent.
#pragma once

#include "platform/async/clock.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <cstdint>

class ColorChangeAnimation : public QWidget {
 public:
  static constexpr std::int64_t kDurationMs = 1000;
  static constexpr QRgb kBeginColor = 0xFFBFBFBF;

  ColorChangeAnimation(QString itemId,
                       QString highlightId,
                       QColor beginColor,
                       QColor endColor,
                       QWidget* child,
                       QWidget* parent = nullptr);

  // The owner's rebuild with a new highlighted id: the flash starts again from
  // the beginning for the cell it names and is reset for every other cell.
  void setHighlightId(const QString& highlightId);
  QString highlightId() const { return highlightId_; }
  QString itemId() const { return itemId_; }

  // The controller's value in [0, 1] now, on the chat client's clock.
  double value() const;
  bool animating() const { return running_; }
  // The background painted now.
  QColor backgroundColor() const;

  // The colour a fraction `t` of the way from `a` to `b` (each channel,
  // alpha included, truncated to a whole value).
  static QColor lerp(const QColor& a, const QColor& b, double t);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void updateAnimation();
  void triggerAnimation();
  void finish();

  QString itemId_;
  QString highlightId_;
  QColor begin_;
  QColor end_;
  bool running_ = false;
  std::int64_t startMs_ = 0;
  double value_ = 0;  // when not running
  platform::async::Timer frames_;
  platform::async::Timer ending_;
};
