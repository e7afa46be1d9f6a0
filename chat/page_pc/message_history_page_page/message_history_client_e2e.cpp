// The record-search pane in the real client under the test's X server, signed
// in against both peers with the demo data: Lin Xiaoyu's conversation opened
// from the list, the tool row's "历史消息" opens the pane at the window's right
// side, a keyword typed into it fills the all tab with that conversation's
// hits (its picture goes), and a clicked hit becomes the pane's chosen
// message. What the screen shows is read off screenshots
// (<build>/screenshots/history-client-*.png).
#include "testing/client_process.h"
#include "testing/screen_pixels.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include "suite_test_path.h"

using testing_support::clickAt;
using testing_support::ClientProcess;
using testing_support::countPixels;
using testing_support::DemoPeers;
using testing_support::pollUntil;
using testing_support::runTool;
using testing_support::screenshot;
using testing_support::signInOnFirstStart;
using testing_support::windowGeometry;

namespace {

// Places in the main window moved to (150, 20) at 1300 x 940 (its menu bar
// 22 high): the first conversation row, the tool row's history button, the
// pane's keyword field and its first hit.
constexpr int HC_FIRST_ROW_X = 200, HC_FIRST_ROW_Y = 185;
constexpr int HC_HISTORY_X = 560, HC_HISTORY_Y = 804;
constexpr int HC_FIELD_X = 1125, HC_FIELD_Y = 124;
constexpr int HC_FIRST_HIT_X = 1000, HC_FIRST_HIT_Y = 225;
constexpr int HC_PANE_WIDTH = 350;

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

TEST(HistoryPaneClient, TheToolRowOpensThePaneAKeywordFillsItAndAClickedHitIsChosen) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "history-client-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  DemoPeers demo("history-client-e2e");
  const QString bin = QString(SUITE_BINARY_DIR) + "/bin/zorvi";
  ClientProcess client(demo.env, bin, demo.folder + "/client.log");
  const QString win = signInOnFirstStart(client, false);
  ASSERT_FALSE(win.isEmpty());
  ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000)) << client.output().toStdString();
  ASSERT_TRUE(client.waitFor("列表顺序: lin.xiaoyu@zorvi.local"));
  runTool("xdotool", {"windowmove", "--sync", win, "150", "20"});
  runTool("xdotool", {"windowsize", "--sync", win, "1300", "940"});
  runTool("xdotool", {"windowfocus", "--sync", win});
  const QRect w = windowGeometry(win);
  ASSERT_EQ(w.size(), QSize(1300, 940));
  clickAt(win, HC_FIRST_ROW_X, HC_FIRST_ROW_Y);
  ASSERT_TRUE(client.waitFor("点击进入会话 conversationid:lin.xiaoyu@zorvi.local"))
      << client.output().right(3000).toStdString();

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

}  // namespace
