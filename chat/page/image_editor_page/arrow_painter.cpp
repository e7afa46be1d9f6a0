#include "page/image_editor_page/arrow_painter.h"

#include <QLineF>
#include <QPainter>
#include <QPen>

#include <cmath>

namespace ArrowPainter {

QVector<QPointF> tip(const QPointF& start, const QPointF& end) {
  const QLineF whole(start, end);
  if (whole.length() == 0)
    return {};
  // A straight path: its last 5 px point the same way as the whole line.
  QPointF from = start;
  if (whole.length() > 10)
    from = whole.pointAt(1.0 - 5.0 / whole.length());
  const double angle = std::atan2(end.y() - from.y(), end.x() - from.x());
  constexpr double kSpread = 36.0 * M_PI / 180.0;
  constexpr double kLength = 15.0;
  QVector<QPointF> out;
  for (double side : {-1.0, 1.0}) {
    const double a = angle + M_PI + side * kSpread;
    out << end << QPointF(end.x() + kLength * std::cos(a), end.y() + kLength * std::sin(a));
  }
  return out;
}

void paint(QPainter& painter, const QPointF& start, const QPointF& end) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen{QColor::fromRgba(kColor)};
  pen.setWidthF(3);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  painter.drawLine(start, end);
  painter.drawLines(tip(start, end));
  painter.restore();
}

}  // namespace ArrowPainter
