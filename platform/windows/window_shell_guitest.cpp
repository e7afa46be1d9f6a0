// The window shell over a real top-level widget on the offscreen screen: the
// geometry and style it is given are what the widget gets.
#include "platform/windows/window_shell.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

namespace platform::windows {
namespace {

QApplication& wsApp() {
  static int argc = 1;
  static char name[] = "window_shell_tests";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication a(argc, argv);
  return a;
}

TEST(WidgetWindowShell, ReportsTheWidgetsScreenAndGeometry) {
  wsApp();
  QWidget w;
  WidgetWindowShell shell(&w);
  const std::optional<ScreenInfo> screen = shell.screen();
  ASSERT_TRUE(screen.has_value());
  QScreen* primary = QGuiApplication::primaryScreen();
  EXPECT_EQ(screen->id, 0);
  EXPECT_EQ(screen->frame, QRectF(primary->geometry()));
  EXPECT_EQ(screen->workArea, QRectF(primary->availableGeometry()));
  EXPECT_EQ(screen->scale, primary->devicePixelRatio());
  EXPECT_EQ(shell.screens().size(), QGuiApplication::screens().size());

  WindowGeometry g;
  g.contentOrigin = QPointF(30, 40);
  g.contentSize = QSizeF(300, 200);
  g.minContentSize = QSizeF(250, 150);
  shell.setGeometry(g);
  EXPECT_EQ(shell.contentRect(), QRectF(30, 40, 300, 200));
  EXPECT_EQ(w.minimumSize(), QSize(250, 150));
}

TEST(WidgetWindowShell, AFixedWindowKeepsItsSizeUntilItIsResizableAgain) {
  wsApp();
  QWidget w;
  WidgetWindowShell shell(&w);
  WindowStyle fixed;
  fixed.frame = FrameKind::titleless;
  fixed.resizable = false;
  WindowGeometry g;
  g.contentSize = QSizeF(320, 240);
  g.minContentSize = QSizeF(100, 80);
  shell.setGeometry(g);
  shell.setStyle(fixed);
  EXPECT_TRUE(w.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(w.minimumSize(), QSize(320, 240));
  EXPECT_EQ(w.maximumSize(), QSize(320, 240));

  // A new size of a fixed window is fixed too.
  g.contentSize = QSizeF(400, 300);
  g.minContentSize.reset();
  shell.setGeometry(g);
  EXPECT_EQ(w.size(), QSize(400, 300));
  EXPECT_EQ(w.maximumSize(), QSize(400, 300));

  WindowStyle free = fixed;
  free.resizable = true;
  free.alwaysOnTop = true;
  shell.setStyle(free);
  EXPECT_EQ(w.minimumSize(), QSize(100, 80));
  EXPECT_EQ(w.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST(WidgetWindowShell, StylesKeepAShownWindowShown) {
  wsApp();
  QWidget w;
  WidgetWindowShell shell(&w);
  shell.show();
  ASSERT_TRUE(shell.isVisible());
  for (FrameKind kind : {FrameKind::titleless, FrameKind::normal, FrameKind::none}) {
    WindowStyle s;
    s.frame = kind;
    shell.setStyle(s);
    EXPECT_TRUE(shell.isVisible());
    EXPECT_EQ(w.windowFlags().testFlag(Qt::FramelessWindowHint), kind != FrameKind::normal);
  }
  shell.hide();
  EXPECT_FALSE(shell.isVisible());
}

}  // namespace
}  // namespace platform::windows
