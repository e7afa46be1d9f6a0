// The record-search pane in the real client under the test's X server, signed
// in against both peers with the demo data. Lin Xiaoyu's conversation opened
// from the list: the tool row's "历史消息" opens the pane at the window's right
// side, a keyword typed into it fills the all tab with that conversation's
// hits (its picture goes), and a clicked hit becomes the pane's chosen
// message; its files tab downloads the shared file from the REST peer into
// the download folder, byte for byte, the row's control turns into the open
// icon, and the conversation's own bubble of the file shows it downloaded.
// The design review group's photos tab shows its two drawn pictures, and a
// click on one opens the photo window, a window process of its own, whose
// frame lies on the screen and which shows the picture. What the screen
// shows is read off screenshots (<build>/screenshots/history-client-*.png).
#include "testing/client_process.h"
#include "testing/screen_pixels.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "suite_test_path.h"

using testing_support::clickAt;
using testing_support::ClientProcess;
using testing_support::countPixels;
using testing_support::DemoPeers;
using testing_support::pollUntil;
using testing_support::runTool;
using testing_support::screenshot;
using testing_support::screenshotWhen;
using testing_support::signInOnFirstStart;
using testing_support::windowGeometry;
using testing_support::windowsWithRole;

namespace {

// Places in the main window moved to (150, 20) at 1300 x 940 (its menu bar
// 22 high): the list's first row, the tool row's history button, the
// pane's keyword field, its first hit and the middles of its tab titles
// (four titles sharing the pane's width).
constexpr int HC_FIRST_ROW_X = 200, HC_FIRST_ROW_Y = 171;
constexpr int HC_HISTORY_X = 560, HC_HISTORY_Y = 804;
constexpr int HC_FIELD_X = 1125, HC_FIELD_Y = 124;
constexpr int HC_FIRST_HIT_X = 1000, HC_FIRST_HIT_Y = 225;
constexpr int HC_PANE_WIDTH = 350;
constexpr int HC_TAB_Y = 88;
constexpr int hcTabX(int tab) {
  return 1300 - HC_PANE_WIDTH + HC_PANE_WIDTH * (2 * tab + 1) / 8;
}

// The green of the conversation's picture.
bool hcPicture(const QColor& c) {
  return c.red() > 100 && c.red() < 125 && c.green() > 215 && c.green() < 235 && c.blue() > 165 &&
         c.blue() < 190;
}
bool hcText(const QColor& c) {
  return c.red() < 110 && c.green() < 110 && c.blue() < 110;
}
// The background of the pane's chosen row.
bool hcChosen(const QColor& c) {
  return c.red() == 234 && c.green() == 244 && c.blue() == 253;
}
// Within a few steps of `r, g, b`.
bool hcNear(const QColor& c, int r, int g, int b) {
  return std::abs(c.red() - r) < 12 && std::abs(c.green() - g) < 12 && std::abs(c.blue() - b) < 12;
}
// The three icon drafts of the design review's picture (peers/demo: purple,
// orange, blue) and the blue of the pane's controls.
bool hcDraftPurple(const QColor& c) {
  return hcNear(c, 0x8E, 0x44, 0xAD);
}
bool hcDraftOrange(const QColor& c) {
  return hcNear(c, 0xF3, 0x9C, 0x12);
}
bool hcDraftBlue(const QColor& c) {
  return hcNear(c, 0x29, 0x80, 0xB9);
}
bool hcControlBlue(const QColor& c) {
  return hcNear(c, 0x1E, 0x88, 0xE5);
}
// The file bubble's icon in the conversation: a pdf's red, bare once the file
// is downloaded, under the download mark's dark cover (75 % black) before.
bool hcPdfRed(const QColor& c) {
  return hcNear(c, 0xE0, 0x44, 0x3E);
}
bool hcPdfCovered(const QColor& c) {
  return hcNear(c, 0x38, 0x11, 0x10);
}
// Grey as a white label shows under the cover (a quarter of its white; the
// arrow's own edges mix white with the cover's red, a little redder).
bool hcGreyUnderCover(const QColor& c) {
  return c.red() > 40 && c.red() < 200 && std::abs(c.red() - c.green()) < 6 &&
         std::abs(c.green() - c.blue()) < 6;
}

// The box of the points of `area` that pass `match` (empty when none does).
QRect hcBox(const QImage& shot,
            const QRect& area,
            const std::function<bool(const QColor&)>& match) {
  QRect box;
  for (const QPoint& p : testing_support::pixelsOf(shot, area, match))
    box = box.united(QRect(p, QSize(1, 1)));
  return box;
}

// The open icon of a downloaded file in the control's box `box` of a
// screenshot (a folder: an outlined box, its left side a line of the
// control's blue as high as the box), not the download arrow (whose
// left-most points are the ends of its base line).
bool hcOpenIcon(const QImage& shot, const QRect& box) {
  if (box.width() < 14 || box.height() < 12)
    return false;
  const QRect left(box.left(), box.top(), 2, box.height());
  return countPixels(shot, left, hcControlBlue) >= box.height() / 2;
}

// A left click at (x, y) of the screen.
void hcClickOnScreen(QPoint at) {
  runTool("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

// The client signed in as the demo user, its first synchronisation done, its
// window at (150, 20) at 1300 x 940 and focused; empty on a failure.
QString hcSignedIn(ClientProcess& client) {
  const QString win = signInOnFirstStart(client, false);
  if (win.isEmpty())
    return {};
  if (!client.waitFor("同步过程 total:", 1, 60000) ||
      !client.waitFor("列表顺序: lin.xiaoyu@zorvi.local")) {
    ADD_FAILURE() << "not signed in\n" << client.output().right(3000).toStdString();
    return {};
  }
  runTool("xdotool", {"windowmove", "--sync", win, "150", "20"});
  runTool("xdotool", {"windowsize", "--sync", win, "1300", "940"});
  runTool("xdotool", {"windowfocus", "--sync", win});
  if (windowGeometry(win).size() != QSize(1300, 940)) {
    ADD_FAILURE() << "the window is not 1300 x 940";
    return {};
  }
  return win;
}

// Opens the conversation `id` from the list: row k of the list (0 at the
// top) spans 155 + 64 k to 219 + 64 k under the calendar's banner, 36 higher
// without it, so 171 + 64 k hits it either way.
bool hcOpenConversation(ClientProcess& client, const QString& win, const QString& id) {
  const QStringList order = client.lastOrder().split(',');
  int row = -1;
  for (int i = 0; i < order.size(); ++i)
    if (order[i].startsWith(id + "("))
      row = i;
  if (row < 0) {
    ADD_FAILURE() << id.toStdString() << " not in the list: " << client.lastOrder().toStdString();
    return false;
  }
  clickAt(win, HC_FIRST_ROW_X, HC_FIRST_ROW_Y + 64 * row);
  if (!client.waitFor("点击进入会话 conversationid:" + id, 1, 20000)) {
    ADD_FAILURE() << id.toStdString() << " not opened\n"
                  << client.output().right(3000).toStdString();
    return false;
  }
  return true;
}

// The client's download folder: the desktop's (XDG_DOWNLOAD_DIR), here in
// the test's own folder.
QString hcDownloadFolder(DemoPeers& demo) {
  const QString folder = demo.folder + "/downloads";
  QDir().mkpath(folder);
  QDir().mkpath(demo.folder + "/config");
  QFile dirs(demo.folder + "/config/user-dirs.dirs");
  EXPECT_TRUE(dirs.open(QIODevice::WriteOnly));
  dirs.write(("XDG_DOWNLOAD_DIR=\"" + folder + "\"\n").toUtf8());
  return folder;
}

struct HcApp {
  HcApp() : app(argc, argv) {}
  int argc = 1;
  char arg0[20] = "history-client-e2e";
  char* argv[2] = {arg0, nullptr};
  QCoreApplication app;
};

TEST(HistoryPaneClient, TheToolRowOpensThePaneAKeywordFillsItAndAClickedHitIsChosen) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  HcApp app;
  DemoPeers demo("history-client-e2e");
  ClientProcess client(demo.env, QString(SUITE_BINARY_DIR) + "/bin/zorvi",
                       demo.folder + "/client.log");
  const QString win = hcSignedIn(client);
  ASSERT_FALSE(win.isEmpty());
  const QRect w = windowGeometry(win);
  ASSERT_TRUE(hcOpenConversation(client, win, "lin.xiaoyu@zorvi.local"));

  // The pane at the window's right side: the all tab lists the whole
  // conversation, its picture among the rows.
  const QRect pane(w.right() + 1 - HC_PANE_WIDTH + 5, w.top() + 60, HC_PANE_WIDTH - 10,
                   w.height() - 70);
  const auto pictures = [&](const char* shot) {
    return countPixels(screenshot(shot), pane, hcPicture);
  };
  EXPECT_EQ(pictures("history-client-0-open.png"), 0) << "no pane before the button";
  clickAt(win, HC_HISTORY_X, HC_HISTORY_Y);
  ASSERT_TRUE(pollUntil([&] { return pictures("history-client-1-pane.png") > 10000; }, 10000))
      << client.output().right(3000).toStdString();

  // A keyword: the all tab keeps only its hit, the shared file
  // "review-notes.pdf": the picture goes, text stays below the filter row.
  // Every shorter keyword typed on the way also finds the picture
  // ("review-board.png"), so the picture goes only with the last round.
  const QRect hits(w.right() + 1 - HC_PANE_WIDTH + 10, w.top() + 165, HC_PANE_WIDTH - 20, 150);
  clickAt(win, HC_FIELD_X, HC_FIELD_Y);
  runTool("xdotool", {"type", "--delay", "40", "review-n"});
  int text = 0;
  EXPECT_TRUE(pollUntil(
      [&] {
        const QImage shot = screenshot("history-client-2-keyword.png");
        text = countPixels(shot, hits, hcText);
        return countPixels(shot, pane, hcPicture) == 0 && text > 100;
      },
      10000))
      << text;

  // The first hit, clicked: the pane marks it as the chosen message, in the
  // chosen row's blue. (The conversation view's own highlight of it fades
  // within a second, too quickly to be photographed reliably.)
  const int chosenBefore = countPixels(screenshot("history-client-2-keyword.png"), hits, hcChosen);
  clickAt(win, HC_FIRST_HIT_X, HC_FIRST_HIT_Y);
  int chosen = 0;
  EXPECT_TRUE(pollUntil(
      [&] {
        chosen = countPixels(screenshot("history-client-3-hit.png"), hits, hcChosen);
        return chosen > chosenBefore + hits.width() * 40;
      },
      15000))
      << chosenBefore << " -> " << chosen;
}

// The pane opened beside the conversation `id`; false on a failure. `shown`
// tells when the pane has drawn the conversation's rows in the screenshot.
bool hcOpenPane(ClientProcess& client,
                const QString& win,
                const QString& id,
                const char* shot,
                const std::function<bool(const QImage&)>& shown) {
  if (!hcOpenConversation(client, win, id))
    return false;
  clickAt(win, HC_HISTORY_X, HC_HISTORY_Y);
  if (!pollUntil([&] { return shown(screenshot(shot)); }, 10000)) {
    ADD_FAILURE() << "no pane beside " << id.toStdString() << "\n"
                  << client.output().right(3000).toStdString();
    return false;
  }
  return true;
}

TEST(HistoryPaneClient, TheFilesTabDownloadsTheSharedFileFromThePeer) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  HcApp app;
  DemoPeers demo("history-client-file-e2e");
  const QString downloads = hcDownloadFolder(demo);
  ClientProcess client(demo.env, QString(SUITE_BINARY_DIR) + "/bin/zorvi",
                       demo.folder + "/client.log");
  const QString win = hcSignedIn(client);
  ASSERT_FALSE(win.isEmpty());
  const QRect w = windowGeometry(win);
  const QRect pane(w.right() + 1 - HC_PANE_WIDTH + 5, w.top() + 60, HC_PANE_WIDTH - 10,
                   w.height() - 70);
  ASSERT_TRUE(hcOpenPane(client, win, "lin.xiaoyu@zorvi.local", "history-client-file-0-pane.png",
                         [&](const QImage& s) { return countPixels(s, pane, hcPicture) > 10000; }));

  // The files tab: the shared file's row, its download control at the right.
  clickAt(win, hcTabX(2), HC_TAB_Y);
  const QRect controls(w.right() - 70, w.top() + 150, 70, 200);
  QRect control;
  screenshotWhen("history-client-file-1-tab.png", [&](const QImage& s) {
    control = hcBox(s, controls, hcControlBlue);
    return !control.isEmpty();
  });
  ASSERT_FALSE(control.isEmpty()) << client.output().right(3000).toStdString();
  const QImage tab = screenshot("history-client-file-1-tab.png");
  EXPECT_FALSE(hcOpenIcon(tab, control))
      << "a download icon, not the open icon, before the download";
  // The conversation's own bubble of the file shows its download mark: the
  // icon under the dark cover with the white arrow alone on it.
  const QRect conversation(w.left() + 380, w.top() + 60, w.width() - 380 - HC_PANE_WIDTH - 10, 700);
  const QRect cover = hcBox(tab, conversation, hcPdfCovered);
  EXPECT_GT(countPixels(tab, conversation, hcPdfCovered), 600) << "no covered file icon";
  EXPECT_EQ(countPixels(tab, conversation, hcPdfRed), 0);
  EXPECT_LT(countPixels(tab, cover, hcGreyUnderCover), 4) << "a label shows under the cover";

  // A click on it: the file lands in the download folder with the peer's bytes.
  hcClickOnScreen(control.center());
  QFile served(QString::fromStdString(demo.rest.filesDir()) + "/download/review-notes.pdf");
  ASSERT_TRUE(served.open(QIODevice::ReadOnly));
  const QByteArray bytes = served.readAll();
  ASSERT_FALSE(bytes.isEmpty());
  const QString saved = downloads + "/review-notes.pdf";
  ASSERT_TRUE(pollUntil(
      [&] {
        QFile f(saved);
        return f.open(QIODevice::ReadOnly) && f.readAll() == bytes;
      },
      15000))
      << client.output().right(3000).toStdString();
  QFile got(saved);
  ASSERT_TRUE(got.open(QIODevice::ReadOnly));
  EXPECT_EQ(QCryptographicHash::hash(got.readAll(), QCryptographicHash::Md5),
            QCryptographicHash::hash(bytes, QCryptographicHash::Md5));
  EXPECT_EQ(QDir(downloads).entryList(QDir::Files), QStringList{"review-notes.pdf"});

  // The row's control shows the download done: the open icon.
  QRect done;
  screenshotWhen("history-client-file-2-downloaded.png", [&](const QImage& s) {
    done = hcBox(s, controls, hcControlBlue);
    return hcOpenIcon(s, done);
  });
  EXPECT_TRUE(hcOpenIcon(screenshot("history-client-file-2-downloaded.png"), done))
      << client.output().right(3000).toStdString();
  // And the conversation's bubble of the same message learnt of it: its
  // icon is bare, as after a download from the bubble itself.
  const QImage bubble = screenshotWhen("history-client-file-3-bubble.png", [&](const QImage& s) {
    return countPixels(s, conversation, hcPdfCovered) == 0;
  });
  EXPECT_EQ(countPixels(bubble, conversation, hcPdfCovered), 0) << "the bubble still covered";
  EXPECT_GT(countPixels(bubble, conversation, hcPdfRed), 600) << "no bare file icon";
}

TEST(HistoryPaneClient, ThePhotosTabOpensAPictureInThePhotoWindow) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  HcApp app;
  DemoPeers demo("history-client-photo-e2e");
  ClientProcess client(demo.env, QString(SUITE_BINARY_DIR) + "/bin/zorvi",
                       demo.folder + "/client.log");
  const QString win = hcSignedIn(client);
  ASSERT_FALSE(win.isEmpty());
  const QRect w = windowGeometry(win);
  const QRect pane(w.right() + 1 - HC_PANE_WIDTH + 5, w.top() + 60, HC_PANE_WIDTH - 10,
                   w.height() - 70);
  ASSERT_TRUE(hcOpenPane(
      client, win, "design-review@conference.zorvi.local", "history-client-photo-0-pane.png",
      [&](const QImage& s) { return countPixels(s, pane, hcDraftOrange) > 500; }));
  clickAt(win, hcTabX(1), HC_TAB_Y);
  QRect orange;
  screenshotWhen("history-client-photo-1-tab.png", [&](const QImage& s) {
    orange = hcBox(s, pane, hcDraftOrange);
    return !orange.isEmpty();
  });
  ASSERT_FALSE(orange.isEmpty()) << client.output().right(3000).toStdString();
  const QImage before = screenshot("history-client-photo-1-tab.png");

  // A click on its cell: the photo window, a window of its own, opens on the
  // screen with the whole picture, its three drafts at full size.
  hcClickOnScreen(orange.center());
  QString photo;
  ASSERT_TRUE(pollUntil(
      [&] {
        const QStringList found = windowsWithRole("PhotoViewWindow");
        photo = found.isEmpty() ? QString() : found.front();
        return !photo.isEmpty();
      },
      30000))
      << client.output().right(3000).toStdString();
  // Another process's window than the main one.
  QString owner;
  runTool("xdotool", {"getwindowpid", photo}, &owner);
  EXPECT_FALSE(owner.isEmpty());
  EXPECT_NE(owner, QString::number(client.pid()));
  QRect frame;
  ASSERT_TRUE(pollUntil([&] { return !(frame = windowGeometry(photo)).isEmpty(); }, 5000));
  EXPECT_TRUE(before.rect().contains(frame))
      << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
  EXPECT_GE(frame.width(), 500);
  EXPECT_GE(frame.height(), 300);
  const auto drafts = [&](const QImage& s) {
    return std::min({countPixels(s, frame, hcDraftPurple), countPixels(s, frame, hcDraftOrange),
                     countPixels(s, frame, hcDraftBlue)});
  };
  // A draft at full size is 140 x 140 less its bubble, about 15,000 points;
  // the message list's smaller copy beneath has far fewer.
  constexpr int kHcFullDraft = 9000;
  const QImage shown = screenshotWhen("history-client-photo-2-window.png",
                                      [&](const QImage& s) { return drafts(s) > kHcFullDraft; });
  EXPECT_GT(drafts(shown), kHcFullDraft) << client.output().right(3000).toStdString();
  EXPECT_LT(countPixels(before, frame, hcDraftOrange), kHcFullDraft);
}

}  // namespace
