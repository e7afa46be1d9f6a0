#include "page/home_page/home_page_icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <array>
#include <cmath>

namespace {

// Every glyph is drawn on a 24-unit square scaled to the size asked for.
void hiDraw(QPainter& p, HomeIcon icon, QColor c) {
  const QPen line(c, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(line);
  p.setBrush(Qt::NoBrush);
  switch (icon) {
    case HomeIcon::message: {
      QPainterPath bubble;
      bubble.addRoundedRect(QRectF(3, 4, 18, 13), 4, 4);
      bubble.moveTo(8, 17);
      bubble.lineTo(7, 21);
      bubble.lineTo(12, 17);
      p.drawPath(bubble.simplified());
      p.setBrush(c);
      for (double x : {8.0, 12.0, 16.0})
        p.drawEllipse(QPointF(x, 10.5), 0.9, 0.9);
      break;
    }
    case HomeIcon::workbench:
      for (int i = 0; i < 4; ++i)
        p.drawRoundedRect(QRectF(3.5 + (i % 2) * 9.5, 3.5 + (i / 2) * 9.5, 7.5, 7.5), 2, 2);
      break;
    case HomeIcon::accessCard:
      p.drawRoundedRect(QRectF(3, 5, 18, 14), 2.5, 2.5);
      p.drawEllipse(QRectF(6, 8.5, 4.5, 4.5));
      p.drawLine(QPointF(13, 10), QPointF(18, 10));
      p.drawLine(QPointF(13, 13.5), QPointF(17, 13.5));
      p.drawLine(QPointF(6, 16), QPointF(10.5, 16));
      break;
    case HomeIcon::moment:
      p.drawEllipse(QRectF(3, 3, 18, 18));
      for (int i = 0; i < 6; ++i) {
        const double a = i * M_PI / 3;
        p.drawLine(QPointF(12 + 4 * std::cos(a), 12 + 4 * std::sin(a)),
                   QPointF(12 + 9 * std::cos(a + 0.9), 12 + 9 * std::sin(a + 0.9)));
      }
      break;
    case HomeIcon::backToTop:
      p.drawLine(QPointF(5, 4), QPointF(19, 4));
      p.drawLine(QPointF(12, 8), QPointF(12, 21));
      p.drawLine(QPointF(6, 14), QPointF(12, 8));
      p.drawLine(QPointF(18, 14), QPointF(12, 8));
      break;
    case HomeIcon::me:
      p.drawEllipse(QRectF(8, 3, 8, 8));
      p.drawArc(QRectF(4, 13, 16, 16), 0, 180 * 16);
      break;
    case HomeIcon::search:
      p.drawEllipse(QRectF(4, 4, 12, 12));
      p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
      break;
    case HomeIcon::more:
      p.drawEllipse(QRectF(3, 3, 18, 18));
      p.drawLine(QPointF(12, 7.5), QPointF(12, 16.5));
      p.drawLine(QPointF(7.5, 12), QPointF(16.5, 12));
      break;
    case HomeIcon::scan:
      for (const auto& [x, y, dx, dy] :
           {std::array<double, 4>{3, 3, 1, 1}, {21, 3, -1, 1}, {3, 21, 1, -1}, {21, 21, -1, -1}}) {
        p.drawLine(QPointF(x, y), QPointF(x + 5 * dx, y));
        p.drawLine(QPointF(x, y), QPointF(x, y + 5 * dy));
      }
      p.drawLine(QPointF(6, 12), QPointF(18, 12));
      break;
    case HomeIcon::myMoments:
      p.drawEllipse(QRectF(6, 3, 7, 7));
      p.drawArc(QRectF(3, 12, 13, 14), 0, 180 * 16);
      p.drawEllipse(QRectF(15, 11, 6, 6));
      break;
    case HomeIcon::group:
      p.drawEllipse(QRectF(4, 4, 7, 7));
      p.drawEllipse(QRectF(13, 5, 6, 6));
      p.drawArc(QRectF(1.5, 13, 12, 12), 0, 180 * 16);
      p.drawArc(QRectF(12, 13, 10, 10), 0, 180 * 16);
      break;
    case HomeIcon::read:
      p.drawEllipse(QRectF(3, 3, 18, 18));
      p.drawLine(QPointF(7, 12.5), QPointF(10.5, 16));
      p.drawLine(QPointF(10.5, 16), QPointF(17, 8.5));
      break;
    case HomeIcon::sendLog: {
      // A blue document with a paper plane.
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x4A, 0x90, 0xE2));
      p.drawRoundedRect(QRectF(3, 2, 14, 19), 2, 2);
      p.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap));
      for (double y : {7.0, 10.5, 14.0})
        p.drawLine(QPointF(6, y), QPointF(13, y));
      QPainterPath plane;
      plane.moveTo(12, 16);
      plane.lineTo(23, 11);
      plane.lineTo(18, 22);
      plane.lineTo(16.5, 18);
      plane.closeSubpath();
      p.setPen(QPen(Qt::white, 1));
      p.setBrush(QColor(0xF5, 0xA6, 0x23));
      p.drawPath(plane);
      break;
    }
    case HomeIcon::starMan: {
      // A yellow star on an orange round.
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xFF, 0x9F, 0x1C));
      p.drawEllipse(QRectF(1, 1, 22, 22));
      QPainterPath star;
      for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? 3.8 : 8.5;
        const double a = -M_PI / 2 + i * M_PI / 5;
        const QPointF pt(12 + r * std::cos(a), 12.5 + r * std::sin(a));
        if (i == 0)
          star.moveTo(pt);
        else
          star.lineTo(pt);
      }
      star.closeSubpath();
      p.setBrush(QColor(0xFF, 0xF1, 0x76));
      p.drawPath(star);
      break;
    }
  }
}

}  // namespace

QPixmap homeIcon(HomeIcon icon, int size, QColor color) {
  const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  QPixmap pm(QSize(size, size) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 24.0, size / 24.0);
  hiDraw(p, icon, color);
  return pm;
}
