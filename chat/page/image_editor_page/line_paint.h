// Paints the image editor's strokes: for every point but the last a straight
// segment to the next one in the point's colour and width, anti-aliased with
// round caps; no segment starts from a point outside the painting area.
#pragma once

#include "models/image_editor_offset.h"

#include <QSizeF>

#include <vector>

class QPainter;

namespace LinePaint {
using Stroke = std::vector<ImageEditorOffset>;
void paint(QPainter& painter, const std::vector<Stroke>& lines, const QSizeF& area);
}  // namespace LinePaint
