#include "app/lumora_style.h"

#include "platform/plaintext/plain_text.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace {

// Company, receiver and server texts are shown as plain text in every window (the style's file
// is linked wherever a window is, in the program and its tests).
void InstallLumoraPlainLabels() {
  ::platform::plaintext::install();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallLumoraPlainLabels)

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

// The casting screens' icons: white glyphs on clear for the toolbar, filled panels for the
// notices. A pressed glyph is grey.
bool DrawCastingImage(const QString& name, QPainter& p, const QRectF& r) {
  const bool pressed = name.contains(QStringLiteral("_pressed"));
  const QColor glyph = pressed ? QColor(167, 167, 167) : Qt::white;
  auto panel = [&](QColor fill, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, fill);
  };
  if (name.startsWith(QStringLiteral("信号"))) {
    // 信号0 no bars, 信号1 one, 信号2 two, 信号3 three (the best).
    const int bars = name.mid(2, 1).toInt();
    const double w = r.width() / 4;
    for (int i = 0; i < 3; ++i) {
      const double h = r.height() * (i + 1) / 3.0;
      const QRectF bar(r.x() + i * (w + w / 2), r.bottom() - h, w, h);
      p.fillRect(bar, i < bars ? Qt::white : QColor(255, 255, 255, 60));
    }
    return true;
  }
  if (name == QStringLiteral("popup_icon_network@2x.png")) {
    // The network check's mark: a blue disc holding a white globe (rim, meridian, two
    // parallels).
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 116, 246));
    p.drawEllipse(r);
    const QRectF g =
        r.adjusted(r.width() * 0.24, r.height() * 0.24, -r.width() * 0.24, -r.height() * 0.24);
    p.setPen(QPen(Qt::white, std::max(1.5, r.width() / 28)));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(g);
    p.drawEllipse(g.adjusted(g.width() * 0.3, 0, -g.width() * 0.3, 0));
    p.drawLine(QPointF(g.left(), g.center().y()), QPointF(g.right(), g.center().y()));
    p.drawLine(QPointF(g.left() + g.width() * 0.1, g.top() + g.height() * 0.25),
               QPointF(g.right() - g.width() * 0.1, g.top() + g.height() * 0.25));
    p.drawLine(QPointF(g.left() + g.width() * 0.1, g.bottom() - g.height() * 0.25),
               QPointF(g.right() - g.width() * 0.1, g.bottom() - g.height() * 0.25));
    return true;
  }
  if (name == QStringLiteral("popup_icon_success@2x.png") ||
      name == QStringLiteral("popup_icon_error@2x.png")) {
    // The check's result: a green disc with a tick, or a red one with an exclamation mark.
    const bool ok = name == QStringLiteral("popup_icon_success@2x.png");
    const QPointF c = r.center();
    const double u = r.width() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(ok ? QColor(0x2c, 0xa5, 0x5e) : QColor(0xe0, 0x4f, 0x4f));
    p.drawEllipse(r);
    QPen pen(Qt::white, std::max(2.0, r.width() / 12));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    if (ok) {
      p.drawLine(QPointF(c.x() - u * 0.45, c.y()), QPointF(c.x() - u * 0.1, c.y() + u * 0.35));
      p.drawLine(QPointF(c.x() - u * 0.1, c.y() + u * 0.35),
                 QPointF(c.x() + u * 0.45, c.y() - u * 0.35));
    } else {
      p.drawLine(QPointF(c.x(), c.y() - u * 0.5), QPointF(c.x(), c.y() + u * 0.1));
      p.drawPoint(QPointF(c.x(), c.y() + u * 0.45));
    }
    return true;
  }
  if (name.startsWith(QStringLiteral("cast_button_white"))) {
    panel(pressed ? QColor(0xdd, 0xe6, 0xf5) : Qt::white, 4);
    return true;
  }
  if (name.startsWith(QStringLiteral("extend_button"))) {
    panel(name.contains(QStringLiteral("down"))    ? QColor(0x1d, 0x5f, 0xc8)
          : name.contains(QStringLiteral("hover")) ? QColor(0x4a, 0x8f, 0xf8)
                                                   : QColor(0x2f, 0x7c, 0xf6),
          6);
    return true;
  }
  if (name == QStringLiteral("扩展屏_弹框背景@2x.png")) {
    panel(QColor(30, 33, 46, 240), 8);
    return true;
  }
  if (name == QStringLiteral("扩展屏新功能指引_Tipsbg@2x.png")) {
    panel(QColor(0x2f, 0x7c, 0xf6, 235), 6);
    return true;
  }
  if (name.startsWith(QStringLiteral("扩展屏_中文指引")) ||
      name.startsWith(QStringLiteral("扩展屏_英文指引")) ||
      name.startsWith(QStringLiteral("SystemPreferenceAirplay"))) {
    // A sketch of a menu bar with its item and the drop-down below it.
    panel(QColor(255, 255, 255, 30), 6);
    p.fillRect(QRectF(r.x() + 8, r.y() + 8, r.width() - 16, 18), QColor(255, 255, 255, 70));
    p.fillRect(QRectF(r.right() - 120, r.y() + 30, 110, r.height() - 40),
               QColor(255, 255, 255, 50));
    return true;
  }
  if (name.startsWith(QStringLiteral("扩展屏_指引箭头"))) {
    QPainterPath t;
    t.moveTo(r.center().x(), r.top());
    t.lineTo(r.right(), r.bottom());
    t.lineTo(r.left(), r.bottom());
    t.closeSubpath();
    p.fillPath(t, QColor(30, 33, 46, 240));
    return true;
  }
  if (name.startsWith(QStringLiteral("结束投屏_hover"))) {
    panel(QColor(0xe0, 0x4f, 0x4f), 0);
    return true;
  }
  if (name.startsWith(QStringLiteral("结束投屏_pressed_bg"))) {
    panel(QColor(0xb0, 0x30, 0x30), 0);
    return true;
  }
  const QPointF c = r.center();
  const double u = std::min(r.width(), r.height()) / 2;
  p.setPen(QPen(glyph, 1.6));
  p.setBrush(Qt::NoBrush);
  if (name.startsWith(QStringLiteral("添加投屏"))) {
    p.drawLine(QPointF(c.x() - u, c.y()), QPointF(c.x() + u, c.y()));
    p.drawLine(QPointF(c.x(), c.y() - u), QPointF(c.x(), c.y() + u));
  } else if (name.startsWith(QStringLiteral("启用扩展屏")) ||
             name.startsWith(QStringLiteral("关闭扩展屏"))) {
    p.drawRect(QRectF(r.x() + 1, r.y() + 1, r.width() * 0.55, r.height() * 0.6));
    p.drawRect(QRectF(r.x() + r.width() * 0.4, r.y() + r.height() * 0.35, r.width() * 0.55,
                      r.height() * 0.6));
  } else if (name.startsWith(QStringLiteral("暂停投屏"))) {
    p.fillRect(QRectF(c.x() - u * 0.7, c.y() - u, u * 0.5, 2 * u), glyph);
    p.fillRect(QRectF(c.x() + u * 0.2, c.y() - u, u * 0.5, 2 * u), glyph);
  } else if (name.startsWith(QStringLiteral("继续投屏"))) {
    QPainterPath t;
    t.moveTo(c.x() - u * 0.6, c.y() - u);
    t.lineTo(c.x() + u * 0.9, c.y());
    t.lineTo(c.x() - u * 0.6, c.y() + u);
    t.closeSubpath();
    p.fillPath(t, glyph);
  } else if (name.startsWith(QStringLiteral("结束投屏"))) {
    p.fillRect(QRectF(c.x() - u * 0.8, c.y() - u * 0.8, u * 1.6, u * 1.6),
               pressed ? glyph : QColor(0xf0, 0x5a, 0x5a));
  } else if (name.startsWith(QStringLiteral("箭头")) || name.startsWith(QStringLiteral("下拉"))) {
    QPainterPath t;  // down when closed, up while the list is open
    if (pressed) {
      t.moveTo(r.left(), r.bottom());
      t.lineTo(r.right(), r.bottom());
      t.lineTo(c.x(), r.top());
    } else {
      t.moveTo(r.left(), r.top());
      t.lineTo(r.right(), r.top());
      t.lineTo(c.x(), r.bottom());
    }
    t.closeSubpath();
    p.fillPath(t, Qt::white);
  } else if (name.startsWith(QStringLiteral("bar_背景"))) {
    panel(QColor(23, 25, 36, 230), 4);
  } else if (name == QStringLiteral("network_tips@2x.png")) {
    panel(QColor(0xe8, 0x6a, 0x3a), 4);
  } else if (name == QStringLiteral("reconnect_tips@2x.png")) {
    panel(QColor(0x2c, 0xa5, 0x5e), 4);
  } else if (name == QStringLiteral("network_tips_close@2x.png") ||
             name == QStringLiteral("扩展屏新功能指引_关闭@2x.png")) {
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
  } else if (name == QStringLiteral("间隔线@2x.png")) {
    p.fillRect(r, QColor(255, 255, 255, 26));
  } else if (name == QStringLiteral("投屏icon@2x.png") ||
             name == QStringLiteral("扩展屏_airplay@2x.png")) {
    p.drawRect(r.adjusted(1, 1, -1, -4));
    p.drawLine(QPointF(c.x() - u / 2, r.bottom() - 1), QPointF(c.x() + u / 2, r.bottom() - 1));
  } else if (name == QStringLiteral("投屏成功@2x.png")) {
    p.setBrush(QColor(0x2c, 0xa5, 0x5e));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(c.x() - u, c.y() - u, 2 * u, 2 * u));
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(QPointF(c.x() - u / 2, c.y()), QPointF(c.x() - u / 8, c.y() + u / 2));
    p.drawLine(QPointF(c.x() - u / 8, c.y() + u / 2), QPointF(c.x() + u / 2, c.y() - u / 2));
  } else if (name == QStringLiteral("panel_icon_more_default@2x.png")) {
    // Three white dots in a row: the more button.
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    const double d = r.width() / 8;
    for (int i = -1; i <= 1; ++i)
      p.drawEllipse(QPointF(r.center().x() + i * 2.5 * d, r.center().y()), d / 1.4, d / 1.4);
  } else if (name == QStringLiteral("popup_logo@2x.png")) {
    // The product's mark: a blue rounded square holding a white screen with a cast arc.
    QPainterPath square;
    square.addRoundedRect(r, r.width() / 5, r.height() / 5);
    p.fillPath(square, QColor(0, 116, 246));
    const QRectF screen =
        r.adjusted(r.width() * 0.2, r.height() * 0.25, -r.width() * 0.2, -r.height() * 0.35);
    p.setPen(QPen(Qt::white, r.width() / 16));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(screen, 2, 2);
    p.drawLine(QPointF(r.center().x() - r.width() / 8, screen.bottom() + r.height() / 8),
               QPointF(r.center().x() + r.width() / 8, screen.bottom() + r.height() / 8));
  } else if (name == QStringLiteral("logo_img_white@2x.png")) {
    p.setPen(Qt::white);
    p.setFont(LumoraFont(QStringLiteral("PingFangSC-Medium"), 10, 10));
    p.drawText(r, Qt::AlignCenter, QStringLiteral("Lumora"));
  } else {
    return false;
  }
  return true;
}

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
  QPixmap pm(size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  if (DrawCastingImage(name, p, QRectF(0.5, 0.5, size.width() - 1, size.height() - 1)))
    return pm;
  return QPixmap();
}

QPixmap SpinnerImage(int size, QColor color, int angle) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 2));
  p.drawArc(QRectF(2, 2, size - 4, size - 4), angle * 16, 270 * 16);
  return pm;
}

LoadingSpinner::LoadingSpinner(QWidget* parent, int size, QColor color)
    : QLabel(parent), size_(size), color_(color), timer_(new QTimer(this)) {
  setAccessibleName(QStringLiteral("LoadingSpinner"));
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
  setPixmap(SpinnerImage(size_, color_, angle_));
  timer_->setInterval(kStepMs);
  QObject::connect(timer_, &QTimer::timeout, this, [this] { step(); });
}

void LoadingSpinner::showEvent(QShowEvent* event) {
  QLabel::showEvent(event);
  timer_->start();
}

void LoadingSpinner::hideEvent(QHideEvent* event) {
  timer_->stop();
  QLabel::hideEvent(event);
}

void LoadingSpinner::step() {
  angle_ = (angle_ + 330) % 360;  // clockwise, a twelfth of a turn a step
  setPixmap(SpinnerImage(size_, color_, angle_));
}

}  // namespace lumora::app
