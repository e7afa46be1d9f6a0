#include "app/lumora_style.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

namespace lumora::app {

bool HasFontFamily(const QString& family) {
  return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

QFont LumoraFont(const QString& family, int size, int fallback_size) {
  QFont f(HasFontFamily(family) ? family : QStringLiteral("Arial"));
  f.setPixelSize(HasFontFamily(family) ? size : fallback_size);
  return f;
}

namespace {

struct Drawn {
  const char* name;
  QColor fill;
  QColor border;
};

// The bundle's button faces: filled for the main action, outlined for the second one.
const Drawn kDrawn[] = {
    {"bottom_major_normal@2x.png", QColor(0x2f, 0x7c, 0xf6), QColor(0x2f, 0x7c, 0xf6)},
    {"bottom_major_hover@2x.png", QColor(0x1d, 0x5f, 0xc8), QColor(0x1d, 0x5f, 0xc8)},
    {"bottom_secondry_normal@2x.png", QColor(0x5a, 0x5a, 0x5a), QColor(0x8a, 0x8a, 0x8a)},
    {"bottom_secondry_hover@2x.png", QColor(0x44, 0x44, 0x44), QColor(0x8a, 0x8a, 0x8a)},
    {"alert_button_normal@2x.png", QColor(0x2f, 0x7c, 0xf6), QColor(0x2f, 0x7c, 0xf6)},
    {"alert_button_hover@2x.png", QColor(0x4a, 0x8f, 0xf8), QColor(0x4a, 0x8f, 0xf8)},
    {"alert_button_down@2x.png", QColor(0x1d, 0x5f, 0xc8), QColor(0x1d, 0x5f, 0xc8)},
};

}  // namespace

QPixmap BundleImage(const QString& name, QSize size) {
  for (const Drawn& d : kDrawn) {
    if (name != QLatin1String(d.name))
      continue;
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 4, 4);
    p.fillPath(path, d.fill);
    p.setPen(QPen(d.border, 1));
    p.drawPath(path);
    return pm;
  }
  return QPixmap();
}

}  // namespace lumora::app
