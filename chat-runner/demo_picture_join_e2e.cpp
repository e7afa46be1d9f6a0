// A demo picture through the running client under the test's X server: the
// demo user opens the photo conversation, clicks the picture holding the
// "open-house" group's code, the photo window opens with it, its right-click
// menu offers the QR entry, and choosing it opens the group's join dialog in
// the main window. Screenshots go to <build>/screenshots/.
#include "peers/chat_rest/rest_peer.h"
#include "testing/client_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QRect>
#include <QThread>

#include "suite_test_path.h"

using testing_support::clickAt;
using testing_support::ClientProcess;
using testing_support::DemoPeers;
using testing_support::pollUntil;
using testing_support::runTool;
using testing_support::screenshot;
using testing_support::signInOnFirstStart;

namespace {

constexpr int kDpjLeft = 150, kDpjTop = 20;  // where the main window is put

// The window whose WM_WINDOW_ROLE is `role` (every window's class is "Zorvi").
QString dpjWindowOfRole(const QString& role) {
  QString list;
  runTool("xdotool", {"search", "--onlyvisible", "--class", "^Zorvi$"}, &list);
  for (const QString& w : list.split('\n', Qt::SkipEmptyParts)) {
    QString prop;
    runTool("xprop", {"-id", w, "WM_WINDOW_ROLE"}, &prop);
    if (prop.endsWith("\"" + role + "\""))
      return w;
  }
  return QString();
}

// The box of the pure black pixels inside `area` of a screenshot: the code's
// modules (the client draws no pure black of its own there).
QRect dpjBlackBox(const QImage& shot, const QRect& area) {
  QRect box;
  const QRect in = area.intersected(shot.rect());
  for (int y = in.top(); y <= in.bottom(); ++y)
    for (int x = in.left(); x <= in.right(); ++x)
      if ((shot.pixel(x, y) & 0xFFFFFF) == 0)
        box = box.united(QRect(x, y, 1, 1));
  return box;
}

TEST(DemoPictureJoinE2E, TheDemoPicturesCodeOpensTheJoinDialog) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "demo-picture-join-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  DemoPeers demo("demo-picture-join-e2e");
  const QString bin = QString(SUITE_BINARY_DIR) + "/bin/zorvi";
  ClientProcess client(demo.env, bin, demo.folder + "/client.log");
  const QString win = signInOnFirstStart(client, false);
  ASSERT_FALSE(win.isEmpty());
  ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000)) << client.output().toStdString();
  const QString peer = QStringLiteral("guo.xin@zorvi.local");
  ASSERT_TRUE(pollUntil([&] { return client.lastOrder().contains(peer); }, 20000))
      << client.lastOrder().toStdString();
  runTool("xdotool",
          {"windowmove", "--sync", win, QString::number(kDpjLeft), QString::number(kDpjTop)});
  runTool("xdotool", {"windowsize", "--sync", win, "1300", "940"});
  runTool("xdotool", {"windowfocus", "--sync", win});
  QThread::msleep(500);

  // The photo conversation's row: rows are 64 high, the second spans 183 to 247
  // (36 lower under the calendar banner); 235 + 64 (k - 1) hits row k either way.
  const QStringList order = client.lastOrder().split(',');
  int row = -1;
  for (int i = 0; i < order.size(); ++i)
    if (order[i].startsWith(peer + "("))
      row = i;
  ASSERT_GE(row, 1) << client.lastOrder().toStdString();
  clickAt(win, 200, 235 + 64 * (row - 1));
  ASSERT_TRUE(client.waitFor(QStringLiteral("点击进入会话 conversationid:") + peer, 1, 20000))
      << client.output().right(3000).toStdString();
  // The pictures come from the file server.
  QImage shot;
  QRect code;
  ASSERT_TRUE(pollUntil(
      [&] {
        shot = screenshot("demo-picture-1-conversation.png");
        // The message list: right of the conversation list, inside the window.
        code = dpjBlackBox(shot, QRect(kDpjLeft + 420, kDpjTop + 80, 1300 - 440, 940 - 300));
        return code.width() > 60 && code.height() > 60;
      },
      20000))
      << client.output().right(3000).toStdString();

  // A click on the code's picture opens the photo window with it.
  runTool("xdotool", {"mousemove", QString::number(code.center().x()),
                      QString::number(code.center().y()), "click", "1"});
  QString photo;
  ASSERT_TRUE(
      pollUntil([&] { return !(photo = dpjWindowOfRole("PhotoViewWindow")).isEmpty(); }, 30000))
      << client.output().right(3000).toStdString();
  QThread::msleep(2500);
  screenshot("demo-picture-2-photo-window.png");

  // Its menu holds the QR entry first once the code is found.
  runTool("xdotool", {"mousemove", "--window", photo, "350", "300", "click", "3"});
  QThread::msleep(1500);
  screenshot("demo-picture-3-qr-menu.png");
  runTool("xdotool", {"key", "Down", "Return"});
  ASSERT_TRUE(
      client.waitFor("sendScheme: zorvi://group?id=open-house@conference.zorvi.local", 1, 20000))
      << client.output().right(4000).toStdString();
  ASSERT_TRUE(client.waitFor("检查是否在群isInGroup:false", 1, 20000))
      << client.output().right(4000).toStdString();
  QThread::msleep(1500);
  runTool("xdotool", {"windowactivate", "--sync", win});
  QThread::msleep(800);
  screenshot("demo-picture-4-join-dialog.png");
}

}  // namespace
