// The red arrow of the capture editor: a 3 px stroke with a tip at its end.
#pragma once

#include <QPointF>
#include <QVector>

class QPainter;

namespace ArrowPainter {

inline constexpr unsigned kColor = 0xFFF44336;

// The tip's two strokes, each from `end` back along the line (the last 5 px
// of the path set the direction when it is longer than 10 px).
QVector<QPointF> tip(const QPointF& start, const QPointF& end);
void paint(QPainter& painter, const QPointF& start, const QPointF& end);

}  // namespace ArrowPainter
