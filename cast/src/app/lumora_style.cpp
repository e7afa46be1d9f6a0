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

enum class Face { filled, outlined, close, panel };

struct Drawn {
  const char* name;
  QColor fill;
  QColor border;
  Face face = Face::filled;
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
    {"button_normal@2x.png", QColor(0x2f, 0x7c, 0xf6), QColor(0x2f, 0x7c, 0xf6)},
    {"button_hover@2x.png", QColor(0x4a, 0x8f, 0xf8), QColor(0x4a, 0x8f, 0xf8)},
    {"button_down@2x.png", QColor(0x1d, 0x5f, 0xc8), QColor(0x1d, 0x5f, 0xc8)},
    {"幽灵按钮-normal@2x.png", Qt::white, QColor(0x2f, 0x7c, 0xf6), Face::outlined},
    {"幽灵按钮-hover@2x.png", QColor(0xea, 0xf2, 0xfe), QColor(0x2f, 0x7c, 0xf6), Face::outlined},
    {"幽灵按钮-pressed@2x.png", QColor(0xd4, 0xe4, 0xfd), QColor(0x1d, 0x5f, 0xc8), Face::outlined},
    {"幽灵按钮_alert_normal@2x.png", Qt::white, QColor(0x2f, 0x7c, 0xf6), Face::outlined},
    {"幽灵按钮_alert_hover@2x.png", QColor(0xea, 0xf2, 0xfe), QColor(0x2f, 0x7c, 0xf6),
     Face::outlined},
    {"幽灵按钮_alert_pressed@2x.png", QColor(0xd4, 0xe4, 0xfd), QColor(0x1d, 0x5f, 0xc8),
     Face::outlined},
    {"icon-close.png", QColor(0xc8, 0xc8, 0xc8), QColor(0x70, 0x70, 0x70), Face::close},
    {"icon-close-normal@2x.png", QColor(0xe0, 0x4f, 0x4f), Qt::white, Face::close},
    {"icon-close-down@2x.png", QColor(0xb0, 0x30, 0x30), Qt::white, Face::close},
    {"弹框背景@2x.png", Qt::white, QColor(0xd8, 0xd8, 0xd8), Face::panel},
    {"recover_bg@2x.png", Qt::white, QColor(0xd8, 0xd8, 0xd8), Face::panel},
};

}  // namespace

QPixmap BundleImage(const QString& name, QSize size) {
  for (const Drawn& d : kDrawn) {
    if (name != QString::fromUtf8(d.name))
      continue;
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0.5, 0.5, size.width() - 1, size.height() - 1);
    if (d.face == Face::close) {
      p.setBrush(d.fill);
      p.setPen(Qt::NoPen);
      p.drawEllipse(r);
      p.setPen(QPen(d.border, 1.5));
      const QRectF x =
          r.adjusted(r.width() * 0.3, r.height() * 0.3, -r.width() * 0.3, -r.height() * 0.3);
      p.drawLine(x.topLeft(), x.bottomRight());
      p.drawLine(x.topRight(), x.bottomLeft());
      return pm;
    }
    QPainterPath path;
    path.addRoundedRect(r, d.face == Face::panel ? 8 : 4, d.face == Face::panel ? 8 : 4);
    p.fillPath(path, d.fill);
    p.setPen(QPen(d.border, d.face == Face::outlined ? 2 : 1));
    p.drawPath(path);
    return pm;
  }
  return QPixmap();
}

}  // namespace lumora::app
