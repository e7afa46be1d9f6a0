#include "app/screen_panel.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <memory>
#include <mutex>

#include "platform/displaystream/x11_desktop.h"

namespace lumora::app {

namespace {

QRect& TestScreen() {
  static QRect screen;
  return screen;
}

}  // namespace

QRect MainScreenRect() {
  if (TestScreen().isValid())
    return TestScreen();
  if (QScreen* screen = QGuiApplication::primaryScreen())
    return screen->geometry();
  return QRect(0, 0, 1440, 900);
}

void SetMainScreenForTesting(const QRect& screen) {
  TestScreen() = screen;
}

QRect ScreenRectFromBottomLeft(const QRectF& f, const QRect& screen) {
  const double top = screen.height() - f.y() - f.height();
  return QRect(screen.x() + static_cast<int>(std::lround(f.x())),
               screen.y() + static_cast<int>(std::lround(top)),
               static_cast<int>(std::lround(f.width())), static_cast<int>(std::lround(f.height())));
}

QPointF BottomLeftPoint(const QPoint& global, const QRect& screen) {
  return QPointF(global.x() - screen.x(), screen.height() - (global.y() - screen.y()));
}

PointerSource DesktopPointerSource() {
  // One connection to the X server for the program; Qt's own cursor query without one.
  static std::once_flag once;
  static std::unique_ptr<::platform::displaystream::Desktop> desktop;
  std::call_once(once, [] { desktop = ::platform::displaystream::Desktop::Open(); });
  return [] {
    int x = 0, y = 0;
    if (desktop && desktop->Pointer(&x, &y))
      return QPoint(x, y);
    return QCursor::pos();
  };
}

ScreenPanel::ScreenPanel(QWidget* parent) : QWidget(parent) {
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                 Qt::WindowDoesNotAcceptFocus);
  setAttribute(Qt::WA_TranslucentBackground, true);
  setAttribute(Qt::WA_ShowWithoutActivating, true);
}

void ScreenPanel::setScreenFrame(const QRectF& frame) {
  frame_ = frame;
  setGeometry(ScreenRectFromBottomLeft(frame, MainScreenRect()));
}

}  // namespace lumora::app
