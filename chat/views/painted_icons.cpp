#include "chat/views/painted_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace painted_icons {

QIcon magnifier() {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x9E, 0x9E, 0x9E), 1.5));
  p.drawEllipse(QRectF(2, 2, 8.5, 8.5));
  p.drawLine(QPointF(9.5, 9.5), QPointF(14, 14));
  return QIcon(pm);
}

QPixmap avatarPlaceholder(int size, bool group, bool round) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(group ? QColor(0x5B, 0x8D, 0xEF) : QColor(0xB0, 0xBE, 0xC5));
  if (round)
    p.drawEllipse(pm.rect());
  else
    p.drawRoundedRect(pm.rect(), 6, 6);
  p.setBrush(QColor(255, 255, 255, 230));
  const double s = size;
  const int n = group ? 3 : 1;
  for (int i = 0; i < n; ++i) {
    const double cx = group ? s * (0.3 + 0.2 * i) : s * 0.5;
    p.drawEllipse(QPointF(cx, s * 0.38), s * 0.1, s * 0.1);
    p.drawEllipse(QRectF(cx - s * 0.16, s * 0.55, s * 0.32, s * 0.28));
  }
  return pm;
}

void paintTodoFlag(QPainter* p, const QRect& r) {
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  const QColor orange(0xFF, 0x9A, 0x2E);
  const QRectF f = QRectF(r).adjusted(3, 2, -2, -2);
  p->setPen(QPen(orange, 1.5, Qt::SolidLine, Qt::RoundCap));
  p->drawLine(QPointF(f.left(), f.top()), QPointF(f.left(), f.bottom()));
  QPainterPath pennant;
  pennant.moveTo(f.left(), f.top());
  pennant.lineTo(f.right(), f.top() + f.height() * 0.3);
  pennant.lineTo(f.left(), f.top() + f.height() * 0.6);
  pennant.closeSubpath();
  p->setPen(Qt::NoPen);
  p->fillPath(pennant, orange);
  p->restore();
}

}  // namespace painted_icons
