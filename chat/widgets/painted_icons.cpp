#include "widgets/painted_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace painted_icons {

namespace {
QPixmap canvas(int size) {
  QPixmap pm(size * 2, size * 2);  // drawn at twice the size for sharp scaling
  pm.fill(Qt::transparent);
  return pm;
}
}  // namespace

QIcon cancel(QColor color, int size) {
  QPixmap pm = canvas(size);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = pm.width();
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(QRectF(s * 0.083, s * 0.083, s * 0.834, s * 0.834));
  QPen cross(Qt::white, s * 0.09, Qt::SolidLine, Qt::RoundCap);
  p.setPen(cross);
  p.drawLine(QPointF(s * 0.35, s * 0.35), QPointF(s * 0.65, s * 0.65));
  p.drawLine(QPointF(s * 0.65, s * 0.35), QPointF(s * 0.35, s * 0.65));
  p.end();
  return QIcon(pm);
}

QIcon arrowRight(QColor color, int size) {
  QPixmap pm = canvas(size);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = pm.width();
  QPen pen(color, s * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  QPainterPath chevron;
  chevron.moveTo(s * 0.38, s * 0.22);
  chevron.lineTo(s * 0.66, s * 0.5);
  chevron.lineTo(s * 0.38, s * 0.78);
  p.drawPath(chevron);
  p.end();
  return QIcon(pm);
}

IconView::IconView(QIcon icon, int size, QWidget* parent)
    : QWidget(parent), icon_(std::move(icon)), size_(size) {
  setFixedSize(size, size);
}

void IconView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  icon_.paint(&p, rect());
}

}  // namespace painted_icons
