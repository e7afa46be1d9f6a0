// Where the client's windows come back, read on the test's X display (no window manager: a
// window lies exactly where the client puts it): 多开 opens the second client beside a first
// window that was moved; after 退出登录 the login window has its first size again, and after
// signing in again the home has the size it had. Screenshots go to <build>/screenshots/.
#include "testing/client_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QRect>
#include <QStringList>

#include <string>

#include "suite_test_path.h"

using testing_support::clickAt;
using testing_support::ClientProcess;
using testing_support::DemoPeers;
using testing_support::pollUntil;
using testing_support::runTool;
using testing_support::screenshot;
using testing_support::windowGeometry;

namespace {

// The menu bar's 工具 and the rows of its menu (截图, 投屏, 多开): 多开 is the third.
constexpr int kWpToolsX = 140, kWpToolsY = 10;
// The rail's avatar, and 退出登录 in the menu it opens (the third 44-high row below it).
constexpr int kWpAvatarX = 32, kWpAvatarY = 93, kWpLogoutY = 226;

std::string wpText(const QRect& r) {
  return QStringLiteral("(%1, %2) %3 x %4")
      .arg(r.x())
      .arg(r.y())
      .arg(r.width())
      .arg(r.height())
      .toStdString();
}

// How many pixels differ between two screenshots inside `area`.
int wpChanged(const QImage& a, const QImage& b, const QRect& area) {
  int n = 0;
  const QRect inside = area & a.rect() & b.rect();
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

// A click at (x, y) of `win` that opens a menu in `area` of the screen: true once the menu is
// drawn there (its entries can be chosen then).
bool wpOpenMenu(const QString& win, int x, int y, const QRect& area, const QString& shot) {
  const QImage before = screenshot(shot);
  clickAt(win, x, y);
  return pollUntil([&] { return wpChanged(before, screenshot(shot), area) > 200; }, 10000);
}

// The visible top levels of every client, by their X window ids.
QStringList wpClientWindows() {
  QString out;
  runTool("xdotool", {"search", "--onlyvisible", "--class", "^Zorvi$"}, &out);
  return out.split('\n', Qt::SkipEmptyParts);
}

// The window's rectangle once it has held still for a moment (a client places and sizes its
// window at its own pace), or the last one read after `limitMs`.
QRect wpSettled(const QString& win, int limitMs = 20000) {
  QRect last = windowGeometry(win);
  int same = 0;
  pollUntil(
      [&] {
        const QRect now = windowGeometry(win);
        same = !now.isEmpty() && now == last ? same + 1 : 0;
        last = now;
        return same >= 10;
      },
      limitMs);
  return last;
}

TEST(WindowPlacesE2E, AnotherClientOpensBesideTheFirstWindowWhereItWasMoved) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "window-places-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  DemoPeers demo("window-places-multiple-open-e2e");
  testing_support::SignedInClient first = testing_support::startSignedIn(demo);
  ASSERT_FALSE(first.window.isEmpty());
  ClientProcess& client = *first.client;
  const QString win = first.window;
  // The user moves the first window.
  runTool("xdotool", {"windowmove", "--sync", win, "100", "40"});
  ASSERT_EQ(wpSettled(win).topLeft(), QPoint(100, 40));

  runTool("xdotool", {"windowfocus", "--sync", win});
  const QRect toolsMenu(100 + kWpToolsX - 20, 40 + kWpToolsY + 12, 120, 80);
  ASSERT_TRUE(wpOpenMenu(win, kWpToolsX, kWpToolsY, toolsMenu, "window-places-tools-menu.png"))
      << "工具 did not open";
  for (int i = 0; i < 3; ++i)
    runTool("xdotool", {"key", "Down"});
  runTool("xdotool", {"key", "Return"});
  QString second;
  ASSERT_TRUE(pollUntil(
      [&] {
        for (const QString& w : wpClientWindows()) {
          QString name;
          runTool("xdotool", {"getwindowname", w}, &name);
          if (name.contains("(多开)"))
            second = w;
        }
        return !second.isEmpty();
      },
      60000))
      << client.output().right(3000).toStdString();
  const QRect placed = wpSettled(second);
  screenshot("window-places-multiple-open.png");
  // 40 to the right of and below the first window, at the size the main window starts at.
  EXPECT_EQ(placed, QRect(140, 80, 800, 560)) << wpText(placed);
  EXPECT_EQ(wpSettled(win).topLeft(), QPoint(100, 40)) << "the first window stays";
}

// The user name and password typed again over what the login page shows (it may show the last
// account), then the login button.
void wpSignInAgain(const QString& win) {
  using testing_support::kLoginMenuBar;
  runTool("xdotool", {"windowfocus", "--sync", win});
  clickAt(win, 160, 283 + kLoginMenuBar);
  runTool("xdotool", {"key", "ctrl+a", "BackSpace"});
  runTool("xdotool", {"type", "--delay", "20", "demo"});
  clickAt(win, 100, 363 + kLoginMenuBar);
  runTool("xdotool", {"key", "ctrl+a", "BackSpace"});
  runTool("xdotool", {"type", "--delay", "20", "zorvi-demo"});
  clickAt(win, 160, 423 + kLoginMenuBar);
}

TEST(WindowPlacesE2E, TheLoginAndTheHomeComeBackAtTheirOwnSizes) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "window-places-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  DemoPeers demo("window-places-sizes-e2e");
  ClientProcess client(demo.env, QString(SUITE_BINARY_DIR) + "/bin/zorvi",
                       demo.folder + "/client.log");
  const QString win = testing_support::loginWindowOnFirstStart(client);
  ASSERT_FALSE(win.isEmpty());
  const QSize login = wpSettled(win).size();
  ASSERT_EQ(login, QSize(800, 560)) << "the size the main window starts at";
  testing_support::signInAsDemo(win, false);
  ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000))
      << client.output().right(3000).toStdString();
  ASSERT_TRUE(client.waitFor("列表顺序: lin.xiaoyu@zorvi.local"));
  // The user gives the home a size of their own.
  runTool("xdotool", {"windowmove", "--sync", win, "150", "20"});
  runTool("xdotool", {"windowsize", "--sync", win, "1300", "940"});
  ASSERT_EQ(wpSettled(win), QRect(150, 20, 1300, 940));

  // 退出登录 from the rail's avatar menu (its third row).
  runTool("xdotool", {"windowfocus", "--sync", win});
  const QRect avatarMenu(150 + kWpAvatarX + 10, 20 + kWpAvatarY + 10, 100, 180);
  ASSERT_TRUE(wpOpenMenu(win, kWpAvatarX, kWpAvatarY, avatarMenu, "window-places-avatar-menu.png"))
      << "the avatar menu did not open";
  clickAt(win, 80, kWpLogoutY);
  ASSERT_TRUE(client.waitFor("登出 logout", 1, 20000)) << client.output().right(3000).toStdString();
  ASSERT_TRUE(pollUntil([&] { return wpSettled(win).size() != QSize(1300, 940); }, 20000));
  const QRect loginAgain = wpSettled(win);
  EXPECT_EQ(loginAgain.size(), login) << wpText(loginAgain);
  screenshot("window-places-login-again.png");

  wpSignInAgain(win);
  ASSERT_TRUE(client.waitFor("同步过程 total:", 2, 60000))
      << client.output().right(3000).toStdString();
  ASSERT_TRUE(pollUntil([&] { return wpSettled(win).size() != login; }, 20000));
  const QRect homeAgain = wpSettled(win);
  EXPECT_EQ(homeAgain.size(), QSize(1300, 940)) << wpText(homeAgain);
  screenshot("window-places-home-again.png");
}

}  // namespace
