// The native web views through the running client under the test's X server:
// the rail's to-do tab shows the REST peer's to-do page at its place, the page
// asks for the session key and gets it through "runJavaScript", and the peer
// sees it posted back with the session's cookie (sent for the navigation host
// only); the schedule notice hands the calendar to the system's opener, and a
// group's title-bar plug-in opens its panel, 370 wide, with its page at the
// window's right edge. A click on either page's own close button reaches the
// page, whose "closeH5" closes its view. Screenshots go to <build>/screenshots/.
#include "peers/chat_rest/rest_peer.h"
#include "testing/client_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <unistd.h>

#include "suite_test_path.h"

using testing_support::clickAt;
using testing_support::ClientProcess;
using testing_support::DemoPeers;
using testing_support::pageAnswers;
using testing_support::pageCloseButton;
using testing_support::pollUntil;
using testing_support::runTool;
using testing_support::screenshot;
using testing_support::signInOnFirstStart;
using testing_support::stretchOf;
using testing_support::windowGeometry;

namespace {

// Places in the client's window (1300 x 940, under its 22-point menu bar).
constexpr int kWveListX = 200, kWveScheduleY = 94, kWveSecondRowY = 235;
constexpr int kWvePluginX = 1300 - 26, kWveTitleY = 22 + 26;
constexpr const char* kWveGroup = "aurora@conference.zorvi.local";

// The client's main window as the X server has it now: the first web view
// moves the window's drawing onto the GPU path, for which Qt makes the window
// a new X window, so an id taken before then no longer takes input. The
// window is known by its place and size (its tooltips belong to it too).
QString wveMainWindow(qint64 pid) {
  QString found;
  pollUntil(
      [&] {
        QString out;
        runTool("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)}, &out);
        for (const QString& w : out.split('\n', Qt::SkipEmptyParts))
          if (windowGeometry(w) == QRect(150, 20, 1300, 940))
            found = w;
        return !found.isEmpty();
      },
      10000);
  return found;
}

// The client signed in as the demo user, its window at a known place and size.
struct WveSignedIn {
  explicit WveSignedIn(const char* name, const QProcessEnvironment& extra = {})
      : demo(name), env(demo.env) {
    env.insert("ZORVI_COOKIE_DOMAIN", "127.0.0.1");
    // The engine refuses root with its sandbox on; only tests turn it off.
    if (geteuid() == 0)
      env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    for (const QString& k : extra.keys())
      env.insert(k, extra.value(k));
    client = std::make_unique<ClientProcess>(env, QString(SUITE_BINARY_DIR) + "/bin/zorvi",
                                             demo.folder + "/client.log");
  }
  // Signs in and waits for the list; false with the reason on failure.
  ::testing::AssertionResult signIn() {
    win = signInOnFirstStart(*client, false);
    if (win.isEmpty())
      return ::testing::AssertionFailure() << "not signed in";
    if (!client->waitFor("同步过程 total:", 1, 60000) ||
        !client->waitFor("列表顺序: lin.xiaoyu@zorvi.local"))
      return ::testing::AssertionFailure() << client->output().right(3000).toStdString();
    runTool("xdotool", {"windowmove", "--sync", win, "150", "20"});
    runTool("xdotool", {"windowsize", "--sync", win, "1300", "940"});
    runTool("xdotool", {"windowfocus", "--sync", win});
    return ::testing::AssertionSuccess();
  }
  DemoPeers demo;
  QProcessEnvironment env;
  std::unique_ptr<ClientProcess> client;
  QString win;
};

TEST(WebViewsE2E, TheRailsToDoTabShowsThePeersPageWithTheSessionKey) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "web-views-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  WveSignedIn s("web-views-e2e");
  ASSERT_TRUE(s.signIn());
  ClientProcess& client = *s.client;
  const DemoPeers& demo = s.demo;
  const QString win = s.win;
  QThread::msleep(500);

  // Rail tab 1, the to-do tab.
  clickAt(win, 33, 257);
  ASSERT_TRUE(client.waitFor("zorvi_webview: view 1 opened", 1, 20000))
      << client.output().right(3000).toStdString();
  ASSERT_TRUE(pollUntil([&] { return !pageAnswers(demo.rest, "todo", "setQckey").empty(); }, 30000))
      << client.output().right(3000).toStdString();
  // The page function got the JSON text of the session key.
  const auto key = pageAnswers(demo.rest, "todo", "setQckey").front();
  const std::string value = key.value("value", "");
  ASSERT_GT(value.size(), 2u);
  EXPECT_EQ(value.front(), '"');
  EXPECT_EQ(value.back(), '"');
  // The session cookie goes with the page's requests, out of its script's reach (HttpOnly).
  EXPECT_TRUE(key["sentCookies"].contains("q_ckey")) << key.dump();
  EXPECT_EQ(key.value("cookie", "").find("q_ckey="), std::string::npos) << key.dump();
  const auto loaded = pageAnswers(demo.rest, "todo", "loaded");
  ASSERT_FALSE(loaded.empty());
  EXPECT_EQ(loaded.front().value("href", ""), demo.rest.base() + "/todo");
  QThread::msleep(800);
  const QImage shot = screenshot("web-views-1-todo.png");
  ASSERT_FALSE(shot.isNull());

  // The page's own close button takes the click: the page says so to the
  // peer, its "closeH5" reaches the client and the view goes.
  const QColor todo(0xe8, 0xf4, 0xff);
  const QRect frame = stretchOf(shot, {150 + 1300 - 40, 20 + 500}, todo);
  ASSERT_FALSE(frame.isEmpty());
  const QString now = wveMainWindow(client.pid());
  ASSERT_FALSE(now.isEmpty());
  const QPoint button = pageCloseButton(frame);
  clickAt(now, button.x() - 150, button.y() - 20);
  ASSERT_TRUE(pollUntil([&] { return !pageAnswers(demo.rest, "todo", "closing").empty(); }, 15000))
      << client.output().right(3000).toStdString();
  ASSERT_TRUE(client.waitFor("zorvi_webview: view 1 closed", 1, 15000))
      << client.output().right(3000).toStdString();
  ASSERT_TRUE(pollUntil(
      [&] {
        return QColor(screenshot("web-views-1b-todo-closed.png").pixel(150 + 700, 20 + 500)) !=
               todo;
      },
      15000));
}

// A stand-in for the desktop's opener in front of PATH: each address it is
// given is one line of `record`.
QString wveOpenerDir(const QString& folder, const QString& record) {
  const QString dir = folder + "/opener";
  QDir().mkpath(dir);
  QFile script(dir + "/xdg-open");
  script.open(QIODevice::WriteOnly);
  script.write(("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record + "'\n").toUtf8());
  script.close();
  script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return dir;
}

TEST(WebViewsE2E, TheScheduleNoticeOpensTheCalendarAndAPlugInOpensItsPanelAtTheRightEdge) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "web-views-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  peers::TempDir openerHome("web-views-opener");
  const QString opened = QString::fromStdString(openerHome.file("opened.txt"));
  QProcessEnvironment extra;
  extra.insert("PATH", wveOpenerDir(QString::fromStdString(openerHome.path()), opened) + ":" +
                           qEnvironmentVariable("PATH"));
  WveSignedIn s("web-views-e2e-calendar", extra);
  ASSERT_TRUE(s.signIn());
  ClientProcess& client = *s.client;
  const std::string base = s.demo.rest.base();
  QThread::msleep(800);
  screenshot("web-views-2-home.png");

  // The notice of the coming schedule under the search field: the calendar's
  // address (from the client configuration) goes to the desktop's opener, as
  // no setting asks for office pages inside the window.
  clickAt(s.win, kWveListX, kWveScheduleY);
  ASSERT_TRUE(pollUntil(
      [&] {
        QFile f(opened);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains((base + "/calendar").c_str());
      },
      15000))
      << client.output().right(3000).toStdString();
  EXPECT_EQ(client.output().count("zorvi_webview: view"), 0);

  // The group with the board plug-in, second in the list under the sticky one.
  ASSERT_TRUE(client.lastOrder().split(',').value(1).startsWith(kWveGroup))
      << client.lastOrder().toStdString();
  clickAt(s.win, kWveListX, kWveSecondRowY);
  ASSERT_TRUE(client.waitFor(QStringLiteral("点击进入会话 conversationid:") + kWveGroup))
      << client.output().right(3000).toStdString();
  QThread::msleep(1500);
  screenshot("web-views-3-group.png");
  // Its title-bar plug-in opens the panel at the right edge, 370 wide.
  clickAt(s.win, kWvePluginX, kWveTitleY);
  ASSERT_TRUE(client.waitFor("zorvi_webview: view 1 opened", 1, 20000))
      << client.output().right(3000).toStdString();
  ASSERT_TRUE(
      pollUntil([&] { return !pageAnswers(s.demo.rest, "plugin:board", "loaded").empty(); }, 30000))
      << client.output().right(3000).toStdString();
  const auto loaded = pageAnswers(s.demo.rest, "plugin:board", "loaded").front();
  EXPECT_EQ(loaded.value("href", ""), base + "/plugin/board?group=aurora") << loaded.dump();
  QThread::msleep(800);
  const QImage shot = screenshot("web-views-4-plugin-panel.png");
  ASSERT_FALSE(shot.isNull());
  // The page's lilac fills the window's right 370 points (the window is at
  // 150, 20 on the screen); the conversation list on the left stays.
  const QColor page(0xf6, 0xee, 0xfc);
  EXPECT_EQ(QColor(shot.pixel(150 + 1300 - 200, 20 + 500)), page);
  EXPECT_EQ(QColor(shot.pixel(150 + 1300 - 360, 20 + 500)), page);
  EXPECT_NE(QColor(shot.pixel(150 + 1300 - 390, 20 + 500)), page);
  EXPECT_NE(QColor(shot.pixel(150 + 200, 20 + 500)), page);

  // The page's close button: the click reaches the page, whose "closeH5"
  // closes the panel.
  // (A column right of the page's text and button.)
  const QRect frame = stretchOf(shot, {150 + 1300 - 40, 20 + 500}, page);
  EXPECT_EQ(frame.left(), 150 + 1300 - 370);
  EXPECT_EQ(frame.right(), 150 + 1300 - 1);
  const QString now = wveMainWindow(client.pid());
  ASSERT_FALSE(now.isEmpty());
  const QPoint button = pageCloseButton(frame);
  clickAt(now, button.x() - 150, button.y() - 20);
  ASSERT_TRUE(pollUntil(
      [&] { return !pageAnswers(s.demo.rest, "plugin:board", "closing").empty(); }, 15000))
      << client.output().right(3000).toStdString();
  ASSERT_TRUE(client.waitFor("zorvi_webview: view 1 closed", 1, 15000))
      << client.output().right(3000).toStdString();
  QImage closed;
  ASSERT_TRUE(pollUntil(
      [&] {
        closed = screenshot("web-views-5-plugin-panel-closed.png");
        return QColor(closed.pixel(150 + 1300 - 200, 20 + 500)) != page;
      },
      15000));
  EXPECT_NE(QColor(closed.pixel(150 + 1300 - 360, 20 + 500)), page);

  // A panel that closed itself opens again from its icon: a new view, not the
  // closed one shown again.
  clickAt(now, kWvePluginX, kWveTitleY);
  ASSERT_TRUE(client.waitFor("zorvi_webview: view 2 opened", 1, 20000))
      << client.output().right(3000).toStdString();
  ASSERT_TRUE(pollUntil(
      [&] { return pageAnswers(s.demo.rest, "plugin:board", "loaded").size() >= 2; }, 30000))
      << client.output().right(3000).toStdString();
  QImage again;
  ASSERT_TRUE(pollUntil(
      [&] {
        again = screenshot("web-views-6-plugin-panel-again.png");
        return QColor(again.pixel(150 + 1300 - 200, 20 + 500)) == page;
      },
      15000));
}

}  // namespace
