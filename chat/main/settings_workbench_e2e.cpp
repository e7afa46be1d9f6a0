// The settings and the workbench of the real client under the test's X server, signed in against
// both peers with the demo data: the menu's "系统设置" shows the settings panel, each of its nine
// sections is photographed; a screenshot hot key recorded in the panel with XTest keys captures
// the screen, the old one no longer; the rail's workbench shows the demo's groups, and an entry
// (pages open outside the client after a login) goes to the desktop's opener with the peer's
// page. With pages kept inside the window, an entry opens under a second tab of the workbench,
// which closes again. A message's "添加待办" opens the peer's to-do creation page, which gets the
// message with its neighbours. Screenshots go to <build>/screenshots/client-settings-*.png,
// client-workbench-*.png and client-todo-*.png.
#include "testing/client_process.h"
#include "testing/recording_opener.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPoint>
#include <QRect>

#include <cstdlib>
#include <vector>

#include <unistd.h>

#include "suite_test_path.h"

using testing_support::changedArea;
using testing_support::clickAt;
using testing_support::ClientProcess;
using testing_support::DemoPeers;
using testing_support::isLinkBlue;
using testing_support::pageAnswers;
using testing_support::pageCloseButton;
using testing_support::pixelsOf;
using testing_support::pollUntil;
using testing_support::runTool;
using testing_support::screenshot;
using testing_support::screenshotWhen;
using testing_support::signInOnFirstStart;
using testing_support::stretchOf;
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

// The main window at the screen's origin (no window manager here), 1050 x 600 with its menu
// bar: the menu "系统" and its first entry; the settings' section list (50 high entries) and,
// with the hot-key section at the top, its screenshot key's field; the rail's workbench; the
// workbench's first entry and a spot of its icon.
constexpr int kSwSystemMenuX = 181, kSwSystemMenuY = 11, kSwSettingsEntryX = 216,
              kSwSettingsEntryY = 34;
constexpr int kSwSectionX = 110, kSwFirstSectionY = 48, kSwSectionStep = 50;
constexpr int kSwShotKeyX = 393, kSwShotKeyY = 103;
constexpr int kSwRailWorkbenchX = 33, kSwRailWorkbenchY = 407, kSwRailStep = 50;
constexpr int kSwFirstEntryX = 120, kSwFirstEntryY = 115, kSwFirstIconX = 108, kSwFirstIconY = 100;
const QRect kSwRightArea(220, 30, 800, 560), kSwSectionList(70, 25, 140, 450);
// The icons of the workbench's first row of cells.
const QRect kSwFirstCellRow(66, 80, 700, 50);

TEST(SettingsWorkbenchE2E, TheMenuOpensTheSettingsAHotKeyIsRecordedAndTheRailShowsTheWorkbench) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "settings-workbench-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  DemoPeers demo("settings-workbench-e2e");
  const QString& d = demo.folder;
  // The desktop's opener records what it is handed.
  const QString opened = d + "/opened.txt";
  QProcessEnvironment env = demo.env;
  ASSERT_TRUE(testing_support::recordingOpener(d, opened, env));
  ClientProcess client(env, QString(SUITE_BINARY_DIR) + "/bin/zorvi", d + "/client.log");
  const QString win = signInOnFirstStart(client, false);
  ASSERT_FALSE(win.isEmpty());
  ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000)) << client.output().toStdString();
  ASSERT_TRUE(client.waitFor("列表顺序: lin.xiaoyu@zorvi.local"));
  runTool("xdotool", {"windowmove", "--sync", win, "0", "0"});
  runTool("xdotool", {"windowfocus", "--sync", win});
  const QImage home =
      screenshotWhen("client-settings-home.png", [](const QImage&) { return true; });

  // 1. The rail's workbench: the demo's groups, and an entry handed to the desktop's opener.
  clickAt(win, kSwRailWorkbenchX, kSwRailWorkbenchY);
  const QImage bench = screenshotWhen("client-workbench-groups.png", [&](const QImage& shot) {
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
  const QImage before = screenshot("client-settings-before-menu.png");
  clickAt(win, kSwSystemMenuX, kSwSystemMenuY);
  // The menu pops up first: a click beside it would only close it.
  const QRect menuArea(kSwSettingsEntryX - 40, kSwSettingsEntryY - 8, 80, 16);
  screenshotWhen("client-settings-menu.png",
                 [&](const QImage& shot) { return swDiffering(before, shot, menuArea) > 50; });
  clickAt(win, kSwSettingsEntryX, kSwSettingsEntryY);
  QImage previous = screenshotWhen("client-settings-0.png", [&](const QImage& shot) {
    return swDiffering(home, shot, kSwRightArea) > 20000;
  });
  ASSERT_GT(swDiffering(home, previous, kSwRightArea), 20000) << "no settings shown";
  // Every section by its entry on the left; each marks its entry.
  for (int i = 1; i < 9; ++i) {
    SCOPED_TRACE(i);
    clickAt(win, kSwSectionX, kSwFirstSectionY + i * kSwSectionStep);
    const QImage shot = screenshotWhen(
        QStringLiteral("client-settings-%1.png").arg(i),
        [&](const QImage& s) { return swDiffering(previous, s, kSwSectionList) > 200; });
    EXPECT_GT(swDiffering(previous, shot, kSwSectionList), 200);
    previous = shot;
  }

  // 3. A new screenshot key, Ctrl+Shift+S, recorded with XTest keys in the hot-key section.
  clickAt(win, kSwSectionX, kSwFirstSectionY + kSwSectionStep);
  const QImage hotkeys = screenshotWhen("client-settings-hotkey.png", [&](const QImage& s) {
    return swDiffering(previous, s, kSwSectionList) > 200;
  });
  ASSERT_EQ(client.output().count("lp = "), 0);
  clickAt(win, kSwShotKeyX, kSwShotKeyY);
  // The field takes the focus and asks for the new keys.
  const QRect field(kSwShotKeyX - 90, kSwShotKeyY - 8, 180, 16);
  screenshotWhen("client-settings-hotkey-asking.png",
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
  screenshot("client-settings-hotkey-recorded.png");
  EXPECT_EQ(client.output().count("lp = "), 0) << "recording captures nothing";
  // The old key does nothing now; the new one captures the screen.
  runTool("xdotool", {"key", "alt+a"});
  runTool("xdotool", {"key", "ctrl+shift+s"});
  ASSERT_TRUE(client.waitFor("lp = ", 1, 15000)) << client.output().right(3000).toStdString();
  screenshot("client-settings-hotkey-capture.png");
}

// The client's environment with the web engine allowed to run as root (only tests do so).
QProcessEnvironment swWebEnv(const DemoPeers& demo) {
  QProcessEnvironment env = demo.env;
  if (geteuid() == 0)
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
  return env;
}

// The list's sticky conversation (its first row) and the chat area right of the list.
constexpr int kSwFirstRowX = 195, kSwFirstRowY = 172;
const QRect kSwChatArea(360, 80, 690, 330);
// The close button of the workbench's second tab.
constexpr int kSwTabCloseX = 289, kSwTabCloseY = 43;

TEST(SettingsWorkbenchE2E, AMessageSetAsToDoOpensTheCreatorPageWhichGetsTheMessagesData) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "settings-todo-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  DemoPeers demo("settings-todo-e2e");
  const QString& d = demo.folder;
  ClientProcess client(swWebEnv(demo), QString(SUITE_BINARY_DIR) + "/bin/zorvi", d + "/client.log");
  const QString win = signInOnFirstStart(client, false);
  ASSERT_FALSE(win.isEmpty());
  ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000)) << client.output().toStdString();
  ASSERT_TRUE(client.waitFor("列表顺序: lin.xiaoyu@zorvi.local"));
  runTool("xdotool", {"windowmove", "--sync", win, "0", "0"});
  runTool("xdotool", {"windowfocus", "--sync", win});

  // The sticky conversation; its colleague's link message is the one made a to-do.
  clickAt(win, kSwFirstRowX, kSwFirstRowY);
  ASSERT_TRUE(client.waitFor("初始化消息列表")) << client.output().toStdString();
  const QImage open = screenshotWhen("client-todo-1-conversation.png", [](const QImage& shot) {
    return pixelsOf(shot, kSwChatArea, isLinkBlue).size() > 20;
  });
  const std::vector<QPoint> link = pixelsOf(open, kSwChatArea, isLinkBlue);
  ASSERT_GT(link.size(), 20u) << "no link drawn in the conversation";
  const QPoint at = link.front() + QPoint(0, 2);
  runTool("xdotool", {"mousemove", "--window", win, QString::number(at.x()),
                      QString::number(at.y()), "click", "3"});
  // The menu opens right of the pointer: 复制, 转发, 多选, 引用, 收藏, 添加待办, 删除.
  const QRect column(at.x() + 2, 30, 150, 570);
  const QImage menu = screenshotWhen("client-todo-2-menu.png", [&](const QImage& shot) {
    return changedArea(open, shot, column).height() > 150;
  });
  const QRect shown = changedArea(open, menu, column);
  ASSERT_GT(shown.height(), 150) << "no menu beside the pointer";
  clickAt(win, shown.left() + 30, shown.top() + shown.height() * 11 / 14);

  // The creator page opens over the conversation and gets the message with its neighbours.
  ASSERT_TRUE(client.waitFor("opened (popup)", 1, 20000))
      << client.output().right(3000).toStdString();
  ASSERT_TRUE(pollUntil(
      [&] { return !pageAnswers(demo.rest, "todoCreate", "setTodoData").empty(); }, 30000))
      << client.output().right(3000).toStdString();
  // The page function is handed the data as JSON text.
  const nlohmann::json text = pageAnswers(demo.rest, "todoCreate", "setTodoData").front()["value"];
  ASSERT_TRUE(text.is_string()) << text.dump();
  const nlohmann::json sent = nlohmann::json::parse(text.get<std::string>(), nullptr, false);
  ASSERT_TRUE(sent.is_object()) << text.dump();
  EXPECT_EQ(sent.value("conversationName", ""), "林晓雨") << sent.dump();
  EXPECT_EQ(sent.value("conversationId", ""), "lin.xiaoyu@zorvi.local") << sent.dump();
  // The demo conversation's six messages, oldest first; the link is the fourth.
  ASSERT_TRUE(sent["data"].is_array()) << sent.dump();
  ASSERT_EQ(sent["data"].size(), 6u) << sent.dump();
  ASSERT_EQ(sent.value("index", -1), 3) << sent.dump();
  const nlohmann::json& chosen = sent["data"][3];
  EXPECT_EQ(chosen.value("msgid", ""), sent.value("msgid", "-")) << sent.dump();
  EXPECT_NE(chosen.value("content", "").find("评审文档在这里"), std::string::npos) << sent.dump();
  EXPECT_EQ(chosen.value("name", ""), "林晓雨") << sent.dump();
  EXPECT_EQ(chosen.value("conversationType", -1), 0) << sent.dump();
  EXPECT_NE(sent["data"][4].value("content", "").find("收到，我会准时参加"), std::string::npos)
      << sent.dump();
  // The page over the conversation, 500 x 330 at the window's middle.
  const QRect page(275, 100, 500, 330);
  screenshotWhen("client-todo-3-creator.png",
                 [&](const QImage& shot) { return swDiffering(menu, shot, page) > 20000; });
}

// Pages kept inside the window: the store holds "open_oa_within_app" true from earlier, and the
// login's synchronisation, which sets it back to false, has not run yet (the chat server does
// not answer). The second start signs in by itself and shows the home with the workbench
// cached by the first one; an entry opens the peer's page in a web view under a second tab of
// the workbench, and the tab's close button closes it and takes the tab strip away.
TEST(SettingsWorkbenchE2E, WithPagesKeptInsideAnEntryOpensUnderASecondTabThatCloses) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "settings-inside-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  DemoPeers demo("settings-inside-e2e", /*throughFaultProxy=*/true);
  const QString& d = demo.folder;
  // The desktop's opener records what it is handed: nothing, this time.
  const QString opened = d + "/opened.txt";
  QProcessEnvironment env = swWebEnv(demo);
  ASSERT_TRUE(testing_support::recordingOpener(d, opened, env));
  const QString bin = QString(SUITE_BINARY_DIR) + "/bin/zorvi";
  const QString prefs = d + "/config/zorvi/preferences.json";
  const auto stored = [&] {
    QFile f(prefs);
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object()
                                       : QJsonObject();
  };
  const auto keysOf = [](const QJsonObject& o, const QString& prefix) {
    QStringList out;
    for (const QString& k : o.keys())
      if (k.startsWith(prefix))
        out << k;
    return out;
  };

  // 1. The first start: signed in with "自动登录"; the workbench's groups are cached.
  {
    ClientProcess client(env, bin, d + "/client-first.log");
    const QString win = signInOnFirstStart(client, true);
    ASSERT_FALSE(win.isEmpty());
    ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000)) << client.output().toStdString();
    ASSERT_TRUE(pollUntil([&] { return !keysOf(stored(), "work_bench_data").isEmpty(); }, 20000))
        << client.output().right(3000).toStdString();
    client.stop();
  }
  // The login wrote false; the store is left holding true instead, as from an earlier run.
  QJsonObject o = stored();
  const QStringList inside = keysOf(o, "open_oa_within_app");
  ASSERT_EQ(inside.size(), 1) << inside.join(',').toStdString();
  EXPECT_EQ(o.value(inside.front()), QJsonValue(false));
  o.insert(inside.front(), true);
  {
    QFile f(prefs);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(o).toJson());
  }
  // The chat server no longer answers: port 1 of this host refuses every connection.
  demo.proxy->retarget(1);

  // 2. The next start goes home by itself, with the cached groups.
  ClientProcess client(env, bin, d + "/client-next.log");
  ASSERT_TRUE(client.waitFor("启动页跳转 page/homePagePc", 1, 60000))
      << client.output().toStdString();
  const QString win = windowOf(client.pid());
  ASSERT_FALSE(win.isEmpty());
  runTool("xdotool", {"windowmove", "--sync", win, "0", "0"});
  runTool("xdotool", {"windowfocus", "--sync", win});
  // The rail shows the organisation's entry once a synchronisation has run: without it the
  // workbench is one entry higher.
  clickAt(win, kSwRailWorkbenchX, kSwRailWorkbenchY - kSwRailStep);
  // All five icons of the first group's row drawn (about 1000 coloured pixels each).
  const auto iconPixels = [](const QImage& shot) {
    return pixelsOf(shot, kSwFirstCellRow, [](QColor c) { return c.saturation() > 100; }).size();
  };
  const QImage bench = screenshotWhen("client-workbench-inside-groups.png",
                                      [&](const QImage& shot) { return iconPixels(shot) > 4500; });
  ASSERT_GT(iconPixels(bench), 4500u) << client.output().right(3000).toStdString();
  ASSERT_FALSE(client.output().contains("同步过程 登录完成")) << "the login went through";
  const std::size_t pagesBefore = demo.rest.requestsTo("/apps/approve").size();
  clickAt(win, kSwFirstEntryX, kSwFirstEntryY);
  ASSERT_TRUE(client.waitFor("zorvi_webview: view 1 opened", 1, 20000))
      << client.output().right(3000).toStdString();
  EXPECT_FALSE(client.output().contains("zorvi_webview: view 1 opened (popup)"));
  EXPECT_EQ(
      demo.rest.awaitRequestsTo("/apps/approve", pagesBefore + 1, std::chrono::seconds(20)).size(),
      pagesBefore + 1);
  // The tab strip above the panel: the home tab, then the page's tab with its close button;
  // the page below it.
  const QRect strip(66, 22, 984, 40), below(66, 62, 984, 538);
  const QImage page = screenshotWhen("client-workbench-inside-page.png", [&](const QImage& shot) {
    return swDiffering(bench, shot, strip) > 500 && swDiffering(bench, shot, below) > 20000;
  });
  EXPECT_GT(swDiffering(bench, page, strip), 500);
  EXPECT_GT(swDiffering(bench, page, below), 20000);
  EXPECT_FALSE(QFile::exists(opened)) << "handed to the desktop's opener";

  // 3. The page's tab closes: the web view goes, and the groups are back without a strip. The
  //    web view's surface made the toolkit put up the window anew: it is looked up again.
  const QString shown = windowOf(client.pid());
  ASSERT_FALSE(shown.isEmpty());
  clickAt(shown, kSwTabCloseX, kSwTabCloseY);
  ASSERT_TRUE(client.waitFor("zorvi_webview: view 1 closed", 1, 20000))
      << client.output().right(3000).toStdString();
  // The group bar and the first row where the strip and the page were (a toast of the client
  // can come and go in the middle of the window meanwhile).
  const QRect top(66, 22, 984, 140);
  const QImage closed =
      screenshotWhen("client-workbench-inside-closed.png",
                     [&](const QImage& shot) { return swDiffering(bench, shot, top) < 200; });
  EXPECT_LT(swDiffering(bench, closed, top), 200);

  // 4. The entry once more: a click on the page's own close button reaches the page (it tells
  //    the peer), and its "closeH5" closes the view; the page's colour leaves the window. The
  //    window is at the screen's origin, so its points are the screenshot's.
  const std::size_t loadsBefore = pageAnswers(demo.rest, "app:approve", "loaded").size();
  clickAt(shown, kSwFirstEntryX, kSwFirstEntryY);
  ASSERT_TRUE(client.waitFor("zorvi_webview: view 2 opened", 1, 20000))
      << client.output().right(3000).toStdString();
  ASSERT_TRUE(pollUntil(
      [&] { return pageAnswers(demo.rest, "app:approve", "loaded").size() > loadsBefore; }, 20000))
      << client.output().right(3000).toStdString();
  const QColor approve(0xee, 0xf6, 0xff);
  const QPoint inPage(1050 - 40, 400);  // right of the page's text and button
  const QImage again =
      screenshotWhen("client-workbench-inside-page-again.png",
                     [&](const QImage& s) { return QColor(s.pixel(inPage)) == approve; });
  const QRect frame = stretchOf(again, inPage, approve);
  ASSERT_FALSE(frame.isEmpty());
  EXPECT_EQ(frame.left(), 66);
  EXPECT_EQ(frame.right(), 1050 - 1);
  const QString now = windowOf(client.pid());
  ASSERT_FALSE(now.isEmpty());
  const QPoint button = pageCloseButton(frame);
  clickAt(now, button.x(), button.y());
  ASSERT_TRUE(
      pollUntil([&] { return !pageAnswers(demo.rest, "app:approve", "closing").empty(); }, 15000))
      << client.output().right(3000).toStdString();
  ASSERT_TRUE(client.waitFor("zorvi_webview: view 2 closed", 1, 15000))
      << client.output().right(3000).toStdString();
  const QImage gone =
      screenshotWhen("client-workbench-inside-page-closed.png",
                     [&](const QImage& s) { return QColor(s.pixel(inPage)) != approve; });
  EXPECT_NE(QColor(gone.pixel(inPage)), approve);
}

}  // namespace
