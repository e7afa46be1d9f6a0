// One point of a free-hand stroke of the image editor: its colour (ARGB), its
// place in the drawing box and the stroke's width there.
#pragma once

#include <QPointF>
#include <QRgb>

struct ImageEditorOffset {
  QRgb color = 0xFFFFFFFF;
  QPointF offset;
  double width = 5.0;
  bool operator==(const ImageEditorOffset& o) const {
    return color == o.color && offset == o.offset && width == o.width;
  }
};
