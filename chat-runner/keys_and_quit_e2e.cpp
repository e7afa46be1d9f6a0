// The client under the test's X server as a new user meets it: Return in the
// password field signs in (no click on the login button), the menu bar speaks
// the interface language, the avatar menu closes on Escape without the window
// going anywhere, and Zorvi → 退出 ends the client with its window processes.
// Screenshots go to <build>/screenshots/.
#include "testing/client_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QThread>

#include <signal.h>

#include "peers/harness/peer_process.h"
#include "suite_test_path.h"

using testing_support::clickAt;
using testing_support::ClientProcess;
using testing_support::DemoPeers;
using testing_support::kLoginMenuBar;
using testing_support::loginWindowOnFirstStart;
using testing_support::pollUntil;
using testing_support::quitFromAppMenu;
using testing_support::runTool;
using testing_support::screenshot;
using testing_support::windowGeometry;

namespace {

// The processes whose parent is `pid`.
QList<qint64> kqChildren(qint64 pid) {
  QString out;
  runTool("pgrep", {"-P", QString::number(pid)}, &out);
  QList<qint64> pids;
  for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
    pids << line.trimmed().toLongLong();
  return pids;
}

bool kqAlive(qint64 pid) {
  // A zombie has no command line any more.
  QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
  return ::kill(static_cast<pid_t>(pid), 0) == 0 && cmdline.open(QIODevice::ReadOnly) &&
         !cmdline.readAll().isEmpty();
}

// How many pixels differ between two shots inside `area`.
int kqChanged(const QImage& a, const QImage& b, const QRect& area) {
  int n = 0;
  const QRect inside = area & a.rect() & b.rect();
  for (int y = inside.top(); y <= inside.bottom(); y += 2)
    for (int x = inside.left(); x <= inside.right(); x += 2)
      n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

TEST(KeysAndQuitE2E, ReturnSignsInEscapeClosesTheMenuAndQuitEndsTheClient) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "keys-and-quit-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  DemoPeers demo("keys-and-quit-e2e");
  ClientProcess client(demo.env, QString(SUITE_BINARY_DIR) + "/bin/zorvi",
                       demo.folder + "/client.log");

  // The login: the name, the password, and Return in the password field.
  const QString login = loginWindowOnFirstStart(client);
  ASSERT_FALSE(login.isEmpty()) << client.output().right(3000).toStdString();
  QThread::msleep(600);
  runTool("xdotool", {"windowfocus", "--sync", login});
  clickAt(login, 160, 283 + kLoginMenuBar);
  runTool("xdotool", {"type", "--delay", "20", "demo"});
  clickAt(login, 100, 363 + kLoginMenuBar);
  runTool("xdotool", {"type", "--delay", "20", "zorvi-demo"});
  runTool("xdotool", {"key", "Return"});
  ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000))
      << "Return did not sign in\n"
      << client.output().right(3000).toStdString();
  EXPECT_FALSE(client.output().contains("点击登录 user:demo")) << "no button was pressed";
  ASSERT_TRUE(client.waitFor("列表顺序: lin.xiaoyu@zorvi.local", 1, 30000));
  QThread::msleep(800);
  runTool("xdotool", {"windowmove", "--sync", login, "150", "20"});
  runTool("xdotool", {"windowfocus", "--sync", login});
  QThread::msleep(500);
  const QRect frame = windowGeometry(login);
  ASSERT_FALSE(frame.isEmpty());
  const QImage home = screenshot("keys-quit-1-home.png");
  ASSERT_FALSE(home.isNull());

  // The rail's avatar opens its menu beside it; Escape closes it and leaves the window.
  const QRect beside(frame.left() + 60, frame.top() + 40, 260, 260);
  clickAt(login, 32, 93);
  QImage open;
  ASSERT_TRUE(pollUntil(
      [&] {
        open = screenshot("keys-quit-2-avatar-menu.png");
        return kqChanged(home, open, beside) > 200;
      },
      10000))
      << "the avatar menu did not open";
  runTool("xdotool", {"key", "Escape"});
  QImage closed;
  EXPECT_TRUE(pollUntil(
      [&] {
        closed = screenshot("keys-quit-3-menu-escaped.png");
        return kqChanged(home, closed, beside) < 50;
      },
      10000))
      << "Escape left the avatar menu open";
  EXPECT_EQ(windowGeometry(login), frame) << "the window stays where it is";

  // Zorvi → 退出 (the menu's last entry): the client and its window processes end.
  const qint64 main = client.pid();
  const QList<qint64> children = kqChildren(main);
  clickAt(login, 22, 10);
  QThread::msleep(500);
  screenshot("keys-quit-4-app-menu.png");
  runTool("xdotool", {"key", "Up"});
  runTool("xdotool", {"key", "Return"});
  // Read from /proc: this test runs no event loop that would tell the process object.
  EXPECT_TRUE(pollUntil([&] { return !kqAlive(main); }, 15000))
      << "the client did not quit\n"
      << client.output().right(3000).toStdString();
  EXPECT_TRUE(client.output().contains("exitApp"));
  for (qint64 child : children)
    EXPECT_TRUE(pollUntil([&] { return !kqAlive(child); }, 10000))
        << "window process " << child << " outlived the client";
}

// Zorvi → 退出 ends the client with status 0 every time, after a colleague's chat has rung the
// notification sound: three starts (the later ones signing in by themselves) with no sound
// server there, three with one of the test's own.
TEST(KeysAndQuitE2E, QuitEndsWithStatusZeroEveryTimeWithAndWithoutASoundServer) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "quit-status-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  DemoPeers demo("quit-status-e2e");
  peers::PeerProcess::Options o;
  o.argv = {std::string(SUITE_SOURCE_DIR) + "/scripts/pulse-server",
            (demo.folder + "/pulse").toStdString()};
  o.waitForPort = false;
  auto pulse = peers::PeerProcess::start(o);
  ASSERT_TRUE(pulse->waitForOutput("PULSE ", std::chrono::seconds(20)));
  const QString server = QString::fromStdString(pulse->output().back().substr(6));
  int starts = 0;
  for (const bool withSound : {false, true}) {
    for (int i = 0; i < 3; ++i, ++starts) {
      SCOPED_TRACE(testing::Message()
                   << (withSound ? "with" : "without") << " a sound server, start " << i + 1);
      QProcessEnvironment env = demo.env;
      // None: a socket nobody serves (and no server started for the client).
      env.insert("PULSE_SERVER", withSound ? server : "unix:" + demo.folder + "/no-pulse");
      env.insert("PULSE_AUTOSPAWN", "0");
      const QString log = demo.folder + QStringLiteral("/client-%1.log").arg(starts);
      ClientProcess client(env, QString(SUITE_BINARY_DIR) + "/bin/zorvi", log);
      QString win;
      if (starts == 0) {
        // "自动登录": the later starts sign in by themselves.
        win = testing_support::signInOnFirstStart(client, true);
        ASSERT_FALSE(win.isEmpty());
      }
      ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000))
          << client.output().right(3000).toStdString();
      ASSERT_TRUE(client.waitFor("列表顺序: lin.xiaoyu@zorvi.local"));
      if (win.isEmpty())
        win = testing_support::windowOf(client.pid());
      ASSERT_FALSE(win.isEmpty());
      demo.im.command({{"cmd", "chat"},
                       {"user", "demo@zorvi.local"},
                       {"from", "chen.hao@zorvi.local"},
                       {"text", QStringLiteral("第%1条").arg(starts + 1).toStdString()}});
      ASSERT_TRUE(
          client.waitFor("NotificationService 收到消息: chat_message_rec_after_db", 1, 20000))
          << client.output().right(3000).toStdString();
      QThread::msleep(1000);  // the sound plays, or fails to
      runTool("xdotool", {"windowfocus", "--sync", win});
      quitFromAppMenu(win);
      EXPECT_EQ(client.waitForExit(20000), std::optional<int>(0))
          << client.output().right(3000).toStdString();
      ASSERT_TRUE(client.output().contains("exitApp"));
    }
  }
}

}  // namespace
