// One shape drawn in the capture editor.
#pragma once

#include <QPointF>
#include <QRectF>

enum class DrawType { none, rect, arrow };

struct DrawModel {
  DrawType drawType = DrawType::none;
  // Relative to the capture selection's top-left corner.
  QRectF rect;
  QPointF startOffset;  // where the drag that made it began

  bool operator==(const DrawModel& o) const {
    return drawType == o.drawType && rect == o.rect && startOffset == o.startOffset;
  }
};
