// What an open popup menu shows of its panel: the navigator as it is drawn,
// cut to the panel, and the spots inside the panel's rounded rectangle that no
// entry draws on (the entries' side margins and the band above the first
// entry's text), which must show the bare surface colour.
#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <string>

namespace testing_support {

// The navigator `window` as drawn, cut to `panel` (one of its children).
inline QImage menuPanelShot(QWidget* window, QWidget* panel) {
  return window->grab(QRect(panel->mapTo(window, QPoint(0, 0)), panel->size())).toImage();
}

// The spots of `shot` (a panel of corner radius `radius`) that do not show
// `surface`: how many, and the first few as "x,y=#aarrggbb". Empty when all do.
inline std::string menuOffSurface(const QImage& shot, QColor surface, int radius) {
  const double dpr = shot.devicePixelRatio();
  const int w = int(shot.width() / dpr), h = int(shot.height() / dpr);
  int off = 0;
  QString first;
  auto check = [&](int x, int y) {
    const QRgb got = shot.pixel(int(x * dpr), int(y * dpr));
    if (got == surface.rgba())
      return;
    if (++off <= 4)
      first += QStringLiteral(" %1,%2=#%3").arg(x).arg(y).arg(got, 8, 16, QLatin1Char('0'));
  };
  // Both side margins (entries keep at least 8 px clear) along the straight edges.
  for (int y = radius + 1; y < h - radius - 1; ++y)
    for (int x : {2, 3, 4, 5, 6, w - 7, w - 6, w - 5, w - 4, w - 3})
      check(x, y);
  // The band above the first entry's text (entries are 44 high, texts centred).
  for (int y = 2; y <= 6; ++y)
    for (int x = radius + 1; x < w - radius - 1; ++x)
      check(x, y);
  if (off == 0)
    return {};
  return (QString::number(off) + QStringLiteral(" spots off the surface:") + first).toStdString();
}

}  // namespace testing_support
