// The settings and the workbench of the real client under the test's X server, signed in against
// both peers with the demo data: the menu's "系统设置" shows the settings panel, each of its nine
// sections is photographed; a screenshot hot key recorded in the panel with XTest keys captures
// the screen, the old one no longer; the rail's workbench shows the demo's groups, and an entry
// (pages open outside the client after a login) goes to the desktop's opener with the peer's
// page. Screenshots go to <build>/screenshots/client-settings-*.png and client-workbench-*.png.
#include "testing/client_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRect>
#include <QThread>

#include <functional>

#include "suite_test_path.h"

using testing_support::clickAt;
using testing_support::ClientProcess;
using testing_support::DemoPeers;
using testing_support::pollUntil;
using testing_support::runTool;
using testing_support::signInAsDemo;
using testing_support::windowOf;

namespace {

// Pixels that differ between two screenshots inside `area`.
int swDiffering(const QImage& a, const QImage& b, const QRect& area) {
  int n = 0;
  const QRect inside = area & a.rect() & b.rect();
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y))
        ++n;
  return n;
}

// The whole screen, through a file of this test's own (parallel runs share the build's
// screenshot folder), kept as <build>/screenshots/`name` for people to look at.
QImage swShot(const QString& folder, const QString& name) {
  const QString own = folder + "/shot.png";
  EXPECT_EQ(runTool("import", {"-window", "root", own}), 0);
  const QImage shot(own);
  const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(out);
  shot.save(out + "/" + name);
  return shot;
}

// Screenshots until `shown` holds of one and the next is the same (the client paints and
// scrolls at its own pace), at most 15 s.
QImage swShotWhen(const QString& folder,
                  const QString& name,
                  const std::function<bool(const QImage&)>& shown) {
  QElapsedTimer t;
  t.start();
  QImage last = swShot(folder, name);
  while (t.elapsed() < 15000) {
    QThread::msleep(150);
    QImage next = swShot(folder, name);
    if (shown(next) && next == last)
      return next;
    last = next;
  }
  return last;
}

// The main window at the screen's origin (no window manager here), 1050 x 600 with its menu
// bar: the menu "系统" and its first entry; the settings' section list (50 high entries) and,
// with the hot-key section at the top, its screenshot key's field; the rail's workbench; the
// workbench's first entry and a spot of its icon.
constexpr int kSwSystemMenuX = 160, kSwSystemMenuY = 11, kSwSettingsEntryX = 195,
              kSwSettingsEntryY = 34;
constexpr int kSwSectionX = 110, kSwFirstSectionY = 48, kSwSectionStep = 50;
constexpr int kSwShotKeyX = 393, kSwShotKeyY = 103;
constexpr int kSwRailWorkbenchX = 33, kSwRailWorkbenchY = 407;
constexpr int kSwFirstEntryX = 120, kSwFirstEntryY = 115, kSwFirstIconX = 108, kSwFirstIconY = 100;
const QRect kSwRightArea(220, 30, 800, 560), kSwSectionList(70, 25, 140, 450);

TEST(SettingsWorkbenchE2E, TheMenuOpensTheSettingsAHotKeyIsRecordedAndTheRailShowsTheWorkbench) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "settings-workbench-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  DemoPeers demo("settings-workbench-e2e");
  const QString& d = demo.folder;
  // The desktop's opener records what it is handed.
  QDir().mkpath(d + "/bin");
  const QString opened = d + "/opened.txt";
  {
    QFile opener(d + "/bin/xdg-open");
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write(("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + opened + "'\n").toUtf8());
    opener.close();
    opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  QProcessEnvironment env = demo.env;
  env.insert("PATH", d + "/bin:" + env.value("PATH"));
  env.remove("XDG_CURRENT_DESKTOP");
  ClientProcess client(env, QString(SUITE_BINARY_DIR) + "/bin/zorvi", d + "/client.log");
  ASSERT_TRUE(client.waitFor("启动页跳转 pcPage/pcLoginPage")) << client.output().toStdString();
  const QString win = windowOf(client.pid());
  ASSERT_FALSE(win.isEmpty());
  signInAsDemo(win, false);
  ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000)) << client.output().toStdString();
  ASSERT_TRUE(client.waitFor("列表顺序: lin.xiaoyu@zorvi.local"));
  runTool("xdotool", {"windowmove", "--sync", win, "0", "0"});
  runTool("xdotool", {"windowfocus", "--sync", win});
  const QImage home = swShotWhen(d, "client-settings-home.png", [](const QImage&) { return true; });

  // 1. The rail's workbench: the demo's groups, and an entry handed to the desktop's opener.
  clickAt(win, kSwRailWorkbenchX, kSwRailWorkbenchY);
  const QImage bench = swShotWhen(d, "client-workbench-groups.png", [&](const QImage& shot) {
    const QColor icon = shot.pixelColor(kSwFirstIconX, kSwFirstIconY);
    return icon.saturation() > 100;  // the first entry's coloured icon
  });
  EXPECT_GT(bench.pixelColor(kSwFirstIconX, kSwFirstIconY).saturation(), 100);
  EXPECT_GT(swDiffering(home, bench, kSwRightArea), 20000);
  clickAt(win, kSwFirstEntryX, kSwFirstEntryY);
  ASSERT_TRUE(pollUntil(
      [&] {
        QFile f(opened);
        return f.open(QIODevice::ReadOnly) &&
               f.readAll().contains(QByteArray::fromStdString(demo.rest.base()) + "/apps/");
      },
      10000))
      << client.output().right(3000).toStdString();

  // 2. The menu's "系统设置": the panel takes the right-hand side.
  const QImage before = swShot(d, "client-settings-before-menu.png");
  clickAt(win, kSwSystemMenuX, kSwSystemMenuY);
  // The menu pops up first: a click beside it would only close it.
  const QRect menuArea(kSwSettingsEntryX - 40, kSwSettingsEntryY - 8, 80, 16);
  swShotWhen(d, "client-settings-menu.png",
             [&](const QImage& shot) { return swDiffering(before, shot, menuArea) > 50; });
  clickAt(win, kSwSettingsEntryX, kSwSettingsEntryY);
  QImage previous = swShotWhen(d, "client-settings-0.png", [&](const QImage& shot) {
    return swDiffering(home, shot, kSwRightArea) > 20000;
  });
  ASSERT_GT(swDiffering(home, previous, kSwRightArea), 20000) << "no settings shown";
  // Every section by its entry on the left; each marks its entry.
  for (int i = 1; i < 9; ++i) {
    SCOPED_TRACE(i);
    clickAt(win, kSwSectionX, kSwFirstSectionY + i * kSwSectionStep);
    const QImage shot =
        swShotWhen(d, QStringLiteral("client-settings-%1.png").arg(i),
                   [&](const QImage& s) { return swDiffering(previous, s, kSwSectionList) > 200; });
    EXPECT_GT(swDiffering(previous, shot, kSwSectionList), 200);
    previous = shot;
  }

  // 3. A new screenshot key, Ctrl+Shift+S, recorded with XTest keys in the hot-key section.
  clickAt(win, kSwSectionX, kSwFirstSectionY + kSwSectionStep);
  const QImage hotkeys = swShotWhen(d, "client-settings-hotkey.png", [&](const QImage& s) {
    return swDiffering(previous, s, kSwSectionList) > 200;
  });
  ASSERT_EQ(client.output().count("lp = "), 0);
  clickAt(win, kSwShotKeyX, kSwShotKeyY);
  // The field takes the focus and asks for the new keys.
  const QRect field(kSwShotKeyX - 90, kSwShotKeyY - 8, 180, 16);
  swShotWhen(d, "client-settings-hotkey-asking.png",
             [&](const QImage& shot) { return swDiffering(hotkeys, shot, field) > 50; });
  runTool("xdotool", {"key", "ctrl+shift+s"});
  const QString prefs = d + "/config/zorvi/preferences.json";
  ASSERT_TRUE(pollUntil(
      [&] {
        QFile f(prefs);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("keyS");
      },
      10000))
      << client.output().right(3000).toStdString();
  swShot(d, "client-settings-hotkey-recorded.png");
  EXPECT_EQ(client.output().count("lp = "), 0) << "recording captures nothing";
  // The old key does nothing now; the new one captures the screen.
  runTool("xdotool", {"key", "alt+a"});
  runTool("xdotool", {"key", "ctrl+shift+s"});
  ASSERT_TRUE(client.waitFor("lp = ", 1, 15000)) << client.output().right(3000).toStdString();
  swShot(d, "client-settings-hotkey-capture.png");
}

}  // namespace
