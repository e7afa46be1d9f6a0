// The desktop home as a new user tries it, end to end under the test's X
// server: the real client signed in against both peers with the demo data.
// The sticky conversation is opened from the list; "多选" from a message's menu
// enters select mode and Cancel leaves it; the link in a colleague's message
// goes to the one scheme dispatcher, which hands it to the desktop's opener
// (a recorder here); a file dragged from another program onto the
// conversation is sent; text left in the composer shows as a draft in the
// row once another conversation is opened. A screenshot of every step goes to
// <build>/screenshots/home-flow-*.png.
#include "peers/chat_im/im_peer.h"
#include "peers/chat_rest/rest_peer.h"
#include "testing/client_process.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QRect>
#include <QThread>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "suite_test_path.h"

using testing_support::clickAt;
using testing_support::ClientProcess;
using testing_support::DemoPeers;
using testing_support::isLinkBlue;
using testing_support::pixelsOf;
using testing_support::pollUntil;
using testing_support::runTool;
using testing_support::screenshot;
using testing_support::signInOnFirstStart;

namespace {

// Where the window lies on the screen (the screenshots are of the whole screen).
QRect hfWindowRect(const QString& win) {
  QString out;
  runTool("xdotool", {"getwindowgeometry", "--shell", win}, &out);
  QRect r;
  for (const QString& line : out.split('\n')) {
    const QString key = line.section('=', 0, 0), value = line.section('=', 1);
    if (key == "X")
      r.moveLeft(value.toInt());
    else if (key == "Y")
      r.moveTop(value.toInt());
    else if (key == "WIDTH")
      r.setWidth(value.toInt());
    else if (key == "HEIGHT")
      r.setHeight(value.toInt());
  }
  return r;
}

// Pixels that differ between two screenshots inside `area`.
int hfDiffering(const QImage& a, const QImage& b, const QRect& area) {
  int n = 0;
  const QRect inside = area & a.rect() & b.rect();
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y))
        ++n;
  return n;
}

// Screenshots until `shown` holds of one (the client paints at its own pace), at most 15 s.
QImage hfShotWhen(const QString& name, const std::function<bool(const QImage&)>& shown) {
  QElapsedTimer t;
  t.start();
  QImage shot = screenshot(name);
  while (!shown(shot) && t.elapsed() < 15000) {
    QThread::msleep(200);
    shot = screenshot(name);
  }
  return shot;
}

bool hfIsRed(QColor c) {
  return c.red() > 200 && c.green() < 110 && c.blue() < 110;
}

// A window of this test process that another program's file is dragged from:
// a press on it starts the drag, which the X pointer then carries.
class HfDragSource : public QWidget {
 public:
  explicit HfDragSource(QString path) : path_(std::move(path)) {
    setWindowTitle("drag source");
    setFixedSize(120, 80);
  }
  Qt::DropAction result = Qt::IgnoreAction;

 protected:
  void mousePressEvent(QMouseEvent*) override {
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(path_)});
    drag->setMimeData(mime);
    result = drag->exec(Qt::CopyAction);
  }

 private:
  QString path_;
};

// Geometry of the main window (1050 x 600, its menu bar included) that the
// clicks rely on: the list's first row (its lower half is the first row with
// or without the schedule banner above the tab bar), the second row, the
// composer's text; the chat area right of the rail and the list column.
constexpr int kHfRowX = 195, kHfFirstRowY = 172, kHfSecondRowY = 235;
constexpr int kHfEditorX = 705, kHfEditorY = 540;
// The select-mode bar's Cancel, the last of its three buttons.
constexpr int kHfCancelX = 780, kHfCancelY = 462;

TEST(HomeFlowE2E, OpenSelectModeLinkDropAndDraftInTheSignedInHome) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  // This process is a drag source on the same X server as the client.
  qputenv("QT_QPA_PLATFORM", "xcb");
  int argc = 1;
  char arg0[] = "home-flow-e2e";
  char* argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  DemoPeers demo("home-flow-e2e");
  const QString& d = demo.folder;
  peers::ImPeer& im = demo.im;
  peers::RestPeer& rest = demo.rest;
  // The desktop's opener that the dispatcher hands web links to records them.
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
  const QString win = signInOnFirstStart(client, false);
  ASSERT_FALSE(win.isEmpty());
  ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000)) << client.output().toStdString();
  ASSERT_TRUE(client.waitFor("列表顺序: lin.xiaoyu@zorvi.local"));
  runTool("xdotool", {"windowmove", "--sync", win, "300", "20"});
  runTool("xdotool", {"windowfocus", "--sync", win});
  QThread::msleep(500);
  const QRect w = hfWindowRect(win);
  ASSERT_GT(w.width(), 900) << w.width();
  const QRect chat(w.left() + 360, w.top() + 80, w.width() - 360, 330);
  const QRect bottom(w.left() + 360, w.top() + 440, w.width() - 360, w.height() - 440);
  const QRect firstRow(w.left() + 130, w.top() + 125, 180, 90);

  // 1. The sticky conversation, opened from its row.
  clickAt(win, kHfRowX, kHfFirstRowY);
  ASSERT_TRUE(client.waitFor("初始化消息列表")) << client.output().toStdString();
  QThread::msleep(1000);  // the pictures arrived
  const QImage open = hfShotWhen("home-flow-1-open.png", [&](const QImage& shot) {
    return pixelsOf(shot, chat, isLinkBlue).size() > 20;
  });
  const std::vector<QPoint> link = pixelsOf(open, chat, isLinkBlue);
  ASSERT_GT(link.size(), 20u) << "no link drawn in the conversation";
  const QPoint onLink = link[link.size() / 2] - w.topLeft();

  // 2. Select mode from the message's menu ("多选", the third of its seven
  //    entries), and Cancel out of it.
  const QPoint menuAt = link.front() - w.topLeft() + QPoint(0, 2);
  runTool("xdotool", {"mousemove", "--window", win, QString::number(menuAt.x()),
                      QString::number(menuAt.y()), "click", "3"});
  // The menu opens right of the pointer, moved up to stay inside the window.
  const QRect menuColumn(w.left() + menuAt.x() + 2, w.top() + 40, 150, w.height() - 40);
  const auto menuIn = [&](const QImage& menu) {
    QRect shown;
    for (int y = menuColumn.top(); y <= menuColumn.bottom(); ++y)
      for (int x = menuColumn.left(); x <= menuColumn.right(); ++x)
        if (open.pixel(x, y) != menu.pixel(x, y))
          shown |= QRect(x, y, 1, 1);
    return shown;
  };
  QThread::msleep(300);
  const QImage menu = hfShotWhen("home-flow-2-menu.png",
                                 [&](const QImage& shot) { return menuIn(shot).height() > 150; });
  const QRect shown = menuIn(menu);
  ASSERT_GT(shown.height(), 150) << "no menu beside the pointer";
  const QPoint multiple =
      QPoint(shown.left() + 30, shown.top() + shown.height() * 5 / 14) - w.topLeft();
  clickAt(win, multiple.x(), multiple.y());
  const QImage selecting = hfShotWhen("home-flow-3-select-mode.png", [&](const QImage& shot) {
    return hfDiffering(open, shot, bottom) > 2000;
  });
  // The select-mode bar takes the composer's place.
  EXPECT_GT(hfDiffering(open, selecting, bottom), 2000);
  clickAt(win, kHfCancelX, kHfCancelY);
  const QImage left = hfShotWhen("home-flow-4-select-mode-left.png", [&](const QImage& shot) {
    return hfDiffering(open, shot, bottom) < 200;
  });
  EXPECT_LT(hfDiffering(open, left, bottom), 200) << "the composer is not back";

  // 3. The link: the dispatcher hands it to the desktop's opener.
  clickAt(win, onLink.x(), onLink.y());
  ASSERT_TRUE(pollUntil(
      [&] {
        QFile f(opened);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("/share/review");
      },
      10000))
      << client.output().right(3000).toStdString();
  EXPECT_TRUE(client.output().contains(QString("sendScheme: ") +
                                       QString::fromStdString(rest.base()) + "/share/review"));
  QThread::msleep(300);
  screenshot("home-flow-5-link.png");

  // 4. A file dragged from another program onto the conversation is sent.
  const QString file = d + "/drop-plan.txt";
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("release plan, draft 2\n");
  }
  HfDragSource source(file);
  source.move(20, 700);
  source.show();
  QElapsedTimer mapped;
  mapped.start();
  while ((!source.windowHandle() || !source.windowHandle()->isExposed()) &&
         mapped.elapsed() < 10000)
    app.processEvents(QEventLoop::AllEvents, 50);
  ASSERT_TRUE(source.windowHandle() && source.windowHandle()->isExposed());
  const std::size_t chatsBefore = im.receivedSignal(6).size();
  const QPoint target = w.topLeft() + QPoint(700, 250);
  const std::string moves =
      "xdotool mousemove 80 740 sleep 0.4 mousedown 1 sleep 0.4 "
      "mousemove 200 650 sleep 0.2 mousemove 500 400 sleep 0.2 mousemove " +
      std::to_string(target.x() - 10) + " " + std::to_string(target.y() - 10) +
      " sleep 0.4 mousemove " + std::to_string(target.x()) + " " + std::to_string(target.y()) +
      " sleep 0.6 mouseup 1";
  std::atomic<bool> moved{false};
  std::thread mover([&] {
    std::system(moves.c_str());
    moved = true;
  });
  while (!moved)
    app.processEvents(QEventLoop::AllEvents, 50);
  mover.join();
  EXPECT_EQ(source.result, Qt::CopyAction);
  // The client reads the dropped paths from this process, which answers
  // while it waits for the message to go out.
  const auto fileSent = [&] {
    const auto chats = im.receivedSignal(6);
    for (std::size_t i = chatsBefore; i < chats.size(); ++i)
      if (chats[i].dump().find("drop-plan.txt") != std::string::npos)
        return true;
    return false;
  };
  QElapsedTimer waited;
  waited.start();
  while (!fileSent() && waited.elapsed() < 20000)
    app.processEvents(QEventLoop::AllEvents, 50);
  source.hide();
  ASSERT_TRUE(fileSent()) << client.output().right(3000).toStdString();
  QThread::msleep(800);
  screenshot("home-flow-6-dropped.png");

  // 5. Text left in the composer is the row's draft once another conversation opens.
  const QImage beforeDraft = screenshot("home-flow-7-before-draft.png");
  clickAt(win, kHfEditorX, kHfEditorY);
  runTool("xdotool", {"type", "--delay", "15", "see you at ten"});
  const int opened2 = client.output().count("初始化消息列表");
  clickAt(win, kHfRowX, kHfSecondRowY);
  ASSERT_TRUE(client.waitFor("初始化消息列表", opened2 + 1)) << client.output().toStdString();
  const auto red = [&](const QImage& shot) { return pixelsOf(shot, firstRow, hfIsRed).size(); };
  const QImage draft = hfShotWhen("home-flow-8-draft.png", [&](const QImage& shot) {
    return red(shot) > red(beforeDraft) + 30;
  });
  EXPECT_GT(red(draft), red(beforeDraft) + 30) << "no red draft mark in the first row";
}

}  // namespace
