#include "page/image_editor_page/line_paint.h"

#include <QPainter>

namespace LinePaint {

void paint(QPainter& painter, const std::vector<Stroke>& lines, const QSizeF& area) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  for (const Stroke& stroke : lines) {
    for (std::size_t i = 0; i + 1 < stroke.size(); ++i) {
      const ImageEditorOffset& a = stroke[i];
      const QPointF p = a.offset;
      if (p.x() < 0 || p.y() < 0 || p.x() > area.width() || p.y() > area.height())
        continue;
      painter.setPen(QPen(QColor::fromRgba(a.color), a.width, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(p, stroke[i + 1].offset);
    }
  }
  painter.restore();
}

}  // namespace LinePaint
