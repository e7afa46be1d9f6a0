// The sticker page end to end under the test's X server: the real client
// against both peers with the demo data. In the signed-in home the composer's
// emoticon pop-up opens; its settings button opens the sticker page, whose
// Service tab lists the REST peer's demo packs; one is installed, its tab
// shows in the pop-up, and one of its stickers reaches the IM server.
// Screenshots go to <build>/screenshots/.
#include "peers/chat_im/im_peer.h"
#include "peers/chat_rest/rest_peer.h"
#include "testing/client_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QRegularExpression>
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

// Places in the home window: the list's first row, the composer's emoticon
// button; in the pop-up its settings button; in the sticker page its Service
// tab, the first pack and its download button; in the pop-up again the new
// package's tab and its first cell.
constexpr int kSeRowX = 195, kSeFirstRowY = 172;
constexpr int kSeEmoticonX = 391, kSeEmoticonY = 462;
constexpr int kSeSettingsX = 862, kSeSettingsY = 410;
constexpr int kSeServiceTabX = 560, kSeServiceTabY = 98;
constexpr int kSeFirstPackX = 330, kSeFirstPackY = 135;
constexpr int kSeDownloadX = 599, kSeDownloadY = 435;
constexpr int kSeOutsideX = 900, kSeOutsideY = 500;
constexpr int kSeNewTabX = 509, kSeNewTabY = 411;
constexpr int kSeFirstCellX = 417, kSeFirstCellY = 188;

TEST(StickerPageE2E, InstallADemoPackAndSendOneOfItsStickers) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "sticker-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  DemoPeers demo("sticker-e2e");
  const QString& d = demo.folder;
  peers::ImPeer& im = demo.im;
  ClientProcess client(demo.env, QString(SUITE_BINARY_DIR) + "/bin/zorvi", d + "/client.log");
  const QString win = signInOnFirstStart(client, false);
  ASSERT_FALSE(win.isEmpty());
  ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000)) << client.output().toStdString();
  ASSERT_TRUE(client.waitFor("列表顺序: lin.xiaoyu@zorvi.local"));
  runTool("xdotool", {"windowfocus", "--sync", win});
  clickAt(win, kSeRowX, kSeFirstRowY);
  ASSERT_TRUE(client.waitFor("初始化消息列表")) << client.output().toStdString();

  clickAt(win, kSeEmoticonX, kSeEmoticonY);
  ASSERT_TRUE(pollUntil([&] { return client.output().count("表情面板 显示") == 1; }, 20000))
      << client.output().toStdString();
  QThread::msleep(500);  // painted, for the picture
  screenshot("sticker-e2e-popup.png");
  clickAt(win, kSeSettingsX, kSeSettingsY);
  QThread::msleep(1500);  // painted, for the picture
  screenshot("sticker-e2e-page.png");
  clickAt(win, kSeServiceTabX, kSeServiceTabY);
  ASSERT_TRUE(
      pollUntil([&] { return !demo.rest.requestsTo("/file/v1/emo/d/e/config").empty(); }, 20000));
  QThread::msleep(1000);  // painted, for the picture
  screenshot("sticker-e2e-service.png");
  clickAt(win, kSeFirstPackX, kSeFirstPackY);
  QThread::msleep(1000);  // painted, for the picture
  screenshot("sticker-e2e-pack.png");
  clickAt(win, kSeDownloadX, kSeDownloadY);
  // Downloaded from the REST peer and unpacked into the client's emoticon folder.
  ASSERT_TRUE(
      pollUntil([&] { return !demo.rest.requestsTo("/files/demo_cats.zip").empty(); }, 20000));
  ASSERT_TRUE(pollUntil(
      [&] {
        QDirIterator it(d, {QStringLiteral("demo_cats.xml")}, QDir::Files,
                        QDirIterator::Subdirectories);
        return it.hasNext();
      },
      20000))
      << client.output().toStdString();
  QThread::msleep(1000);  // painted, for the picture
  screenshot("sticker-e2e-installed.png");

  // Closed by a press outside it; the pop-up now has the pack's tab.
  clickAt(win, kSeOutsideX, kSeOutsideY);
  QThread::msleep(500);
  clickAt(win, kSeEmoticonX, kSeEmoticonY);
  ASSERT_TRUE(pollUntil([&] { return client.output().count("表情面板 显示") == 2; }, 20000))
      << client.output().toStdString();
  // The pop-up lists the installed pack beside the three it had.
  ASSERT_TRUE(pollUntil([&] { return client.output().contains("表情面板 表情包:4"); }, 20000))
      << client.output().toStdString();
  // The new tab is laid out some time after the list is logged: clicked until its page shows.
  bool onNewTab = false;
  for (int i = 0; i < 40 && !onNewTab; ++i) {
    clickAt(win, kSeNewTabX, kSeNewTabY);
    onNewTab = pollUntil(
        [&] { return client.output().contains(QRegularExpression("表情面板 页:\\d+ demo_cats")); },
        500);
  }
  ASSERT_TRUE(onNewTab) << client.output().toStdString();
  QThread::msleep(800);  // painted, for the picture
  screenshot("sticker-e2e-new-tab.png");
  const std::size_t before = im.receivedSignal(6).size();
  clickAt(win, kSeFirstCellX, kSeFirstCellY);
  const bool sent = pollUntil([&] { return im.receivedSignal(6).size() > before; }, 20000);
  QThread::msleep(800);  // painted, for the picture
  screenshot("sticker-e2e-sent.png");
  ASSERT_TRUE(sent) << client.output().toStdString();
  const std::string sticker = im.receivedSignal(6).back()["inner"]["body"].value("value", "");
  EXPECT_NE(sticker.find("[obj type=\"emoticon\""), std::string::npos) << sticker;
  EXPECT_NE(sticker.find("demo_cats"), std::string::npos) << sticker;
}

}  // namespace
