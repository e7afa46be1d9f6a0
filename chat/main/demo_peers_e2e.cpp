// The real client against the demo peers, as scripts/run-demo starts them: a message kept with
// "收藏" reaches the REST peer's store and shows in the favourites pane, also after the client
// starts again; "添加待办" opens the peer's new-to-do form, whose "添加" adds the to-do to the list
// the rail's to-do page shows, its count one more than the demo's five; a group made with the
// list's "+" is at the top of the list and has no history; the workbench's 投屏 → 确定 starts
// Lumora, which binds the demo company by the copied code and signs in. Screenshots go to
// <build>/screenshots/demo-peers-*.png.
#include "testing/client_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegularExpression>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "peers/harness/peer_process.h"
#include "peers/testca/test_ca.h"
#include "suite_test_path.h"

using testing_support::changedArea;
using testing_support::clickAt;
using testing_support::ClientProcess;
using testing_support::confirmNewGroup;
using testing_support::DemoPeers;
using testing_support::isLinkBlue;
using testing_support::openNewGroupPicker;
using testing_support::pageAnswers;
using testing_support::pickTwoAndName;
using testing_support::pixelsOf;
using testing_support::pollUntil;
using testing_support::requestBody;
using testing_support::runTool;
using testing_support::screenshot;
using testing_support::screenshotWhen;
using testing_support::SignedInClient;
using testing_support::signInOnFirstStart;
using testing_support::startSignedIn;
using testing_support::windowOf;
using testing_support::windowsWithRole;

namespace {

// The main window at the screen's origin (no window manager here), at its first size: the
// list's sticky conversation (林晓雨), the chat area right of the list, the rail's favourites
// and to-do entries, and the new-to-do pop-up (500 x 330 at the middle of the window under its
// menu bar) with its "添加" button at the bottom right.
constexpr int kDpFirstRowX = 195, kDpFirstRowY = 172;
const QRect kDpChatArea(360, 80, 690, 330);
constexpr int kDpRailX = 33, kDpMessagesY = 157, kDpFavouritesY = 207, kDpToDoY = 257;
constexpr int kDpRowHeight = 64;
const QRect kDpCreator(275, 123, 500, 330);
const QPoint kDpAdd = kDpCreator.bottomRight() - QPoint(16 + 60, 16 + 20);
// The list's rows' height, and the message area of an open conversation (below its title,
// left of a group's notice and members).
constexpr int kDpRowH = 64;
const QRect kDpMessages(375, 110, 405, 320);

QProcessEnvironment dpEnv(const DemoPeers& demo) {
  QProcessEnvironment env = demo.env;
  // The demo pages on 127.0.0.1 get the session cookies, as run-demo sets it.
  env.insert("ZORVI_COOKIE_DOMAIN", "127.0.0.1");
  if (geteuid() == 0)
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
  return env;
}

// A press of `button` at (x, y) of the window. Once a web view has shown, the window's drawing
// is a new X window and clicks go to the screen (the window lies at its origin).
void dpClick(const QString& win, int x, int y, bool onScreen, const char* button = "1") {
  QStringList args{"mousemove"};
  if (!onScreen)
    args << "--window" << win;
  runTool("xdotool", args << QString::number(x) << QString::number(y) << "click" << button);
}

// Opens 林晓雨's conversation and the message menu on her link message; clicks the entry
// `index` of the menu's seven (复制, 转发, 多选, 引用, 收藏, 添加待办, 删除). `opened`: how many
// conversations were opened before.
::testing::AssertionResult dpMenuEntry(ClientProcess& client,
                                       const QString& win,
                                       int index,
                                       const QString& prefix,
                                       bool onScreen = false,
                                       int opened = 0) {
  dpClick(win, kDpFirstRowX, kDpFirstRowY, onScreen);
  if (!client.waitFor("初始化消息列表", opened + 1))
    return ::testing::AssertionFailure() << "no conversation opened";
  const QImage open = screenshotWhen(prefix + "-conversation.png", [](const QImage& shot) {
    return pixelsOf(shot, kDpChatArea, isLinkBlue).size() > 20;
  });
  const std::vector<QPoint> link = pixelsOf(open, kDpChatArea, isLinkBlue);
  if (link.size() <= 20)
    return ::testing::AssertionFailure() << "no link drawn in the conversation";
  const QPoint at = link.front() + QPoint(0, 2);
  dpClick(win, at.x(), at.y(), onScreen, "3");
  const QRect column(at.x() + 2, 30, 150, 570);
  const QImage menu = screenshotWhen(prefix + "-menu.png", [&](const QImage& shot) {
    return changedArea(open, shot, column).height() > 150;
  });
  const QRect shown = changedArea(open, menu, column);
  if (shown.height() <= 150)
    return ::testing::AssertionFailure() << "no menu beside the pointer";
  dpClick(win, shown.left() + 30, shown.top() + shown.height() * (2 * index + 1) / 14, onScreen);
  return ::testing::AssertionSuccess();
}

std::string dpFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Signs the demo user in ("自动登录" when `autoLogin`), waits for the synchronisation and the
// list, and puts the window at the screen's origin, focused; the window, or empty after a
// reported failure.
QString dpSignIn(ClientProcess& client, bool autoLogin) {
  const QString win = signInOnFirstStart(client, autoLogin);
  if (win.isEmpty())
    return {};
  if (!client.waitFor("同步过程 total:", 1, 60000) ||
      !client.waitFor("列表顺序: lin.xiaoyu@zorvi.local")) {
    ADD_FAILURE() << "not signed in: " << client.output().right(3000).toStdString();
    return {};
  }
  runTool("xdotool", {"windowmove", "--sync", win, "0", "0"});
  runTool("xdotool", {"windowfocus", "--sync", win});
  return win;
}

TEST(DemoPeersE2E, AKeptMessageIsInTheFavouritesPaneAlsoAfterTheClientStartsAgain) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "demo-peers-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  DemoPeers demo("demo-peers-favourite-e2e");
  const QString& d = demo.folder;
  const std::string kept = "/package/newapi/favourite/new.belmo";
  const std::string listed = "/package/newapi/favourite/get.belmo";
  std::string msgId;
  {
    ClientProcess client(dpEnv(demo), QString(SUITE_BINARY_DIR) + "/bin/zorvi",
                         d + "/client-1.log");
    // "自动登录": the second start signs in by itself.
    const QString win = dpSignIn(client, true);
    ASSERT_FALSE(win.isEmpty());
    ASSERT_TRUE(dpMenuEntry(client, win, 4, "demo-peers-favourite-1"));
    const auto sent = demo.rest.awaitRequestsTo(kept, 1, std::chrono::seconds(20));
    ASSERT_EQ(sent.size(), 1u) << client.output().right(3000).toStdString();
    msgId = requestBody(sent[0]).value("msgId", "");
    ASSERT_FALSE(msgId.empty()) << sent[0].dump();
    // The peer keeps it in its store, the file a new start of the peer reads too.
    ASSERT_TRUE(pollUntil(
        [&] {
          return dpFile(demo.rest.filesDir() + "/favourites.json").find(msgId) != std::string::npos;
        },
        5000));
    const std::size_t before = demo.rest.requestsTo(listed).size();
    clickAt(win, kDpRailX, kDpFavouritesY);
    ASSERT_TRUE(pollUntil([&] { return demo.rest.requestsTo(listed).size() > before; }, 20000));
    QThread::msleep(1500);  // painted, for the picture
    screenshot("demo-peers-favourite-2-pane.png");
    client.stop();
  }

  ClientProcess again(dpEnv(demo), QString(SUITE_BINARY_DIR) + "/bin/zorvi", d + "/client-2.log");
  ASSERT_TRUE(again.waitFor("同步过程 total:", 1, 60000)) << again.output().toStdString();
  const QString win = windowOf(again.pid());
  ASSERT_FALSE(win.isEmpty());
  runTool("xdotool", {"windowmove", "--sync", win, "0", "0"});
  runTool("xdotool", {"windowfocus", "--sync", win});
  QThread::msleep(800);
  const std::size_t before = demo.rest.requestsTo(listed).size();
  clickAt(win, kDpRailX, kDpFavouritesY);
  ASSERT_TRUE(pollUntil([&] { return demo.rest.requestsTo(listed).size() > before; }, 20000));
  // The first page the client asked for holds the kept message on top.
  const auto pages = demo.rest.requestsTo(listed);
  EXPECT_FALSE(requestBody(pages.back()).contains("id")) << "the pane loads its first page";
  QThread::msleep(1500);  // painted, for the picture
  screenshot("demo-peers-favourite-3-after-restart.png");
  EXPECT_EQ(demo.rest.requestsTo(kept).size(), 1u) << "nothing was kept again";
}

TEST(DemoPeersE2E, TheNewToDoFormAddsToTheListOfTheRailsToDoPage) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "demo-peers-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  DemoPeers demo("demo-peers-todo-e2e");
  ClientProcess client(dpEnv(demo), QString(SUITE_BINARY_DIR) + "/bin/zorvi",
                       demo.folder + "/client.log");
  const QString win = dpSignIn(client, false);
  ASSERT_FALSE(win.isEmpty());

  ASSERT_TRUE(dpMenuEntry(client, win, 5, "demo-peers-todo-1"));
  ASSERT_TRUE(client.waitFor("opened (popup)", 1, 20000))
      << client.output().right(3000).toStdString();
  ASSERT_TRUE(pollUntil(
      [&] { return !pageAnswers(demo.rest, "todoCreate", "setTodoData").empty(); }, 30000))
      << client.output().right(3000).toStdString();
  QThread::msleep(800);  // the form filled, for the picture
  screenshot("demo-peers-todo-2-form.png");
  // The web view made the window's drawing a new X window: clicks go to the screen (the window
  // lies at its origin).
  const auto clickScreen = [](QPoint p) {
    runTool("xdotool", {"mousemove", QString::number(p.x()), QString::number(p.y()), "click", "1"});
  };
  const std::string counts = "/package/newapi/workplatform/daily_todo/all_num/get.belmo";
  const std::size_t countsBefore = demo.rest.requestsTo(counts).size();
  clickScreen(kDpAdd);
  const std::string items = "/todo/api/items";
  ASSERT_TRUE(pollUntil(
      [&] {
        for (const auto& r : demo.rest.requestsTo(items))
          if (r.value("method", "") == "POST")
            return true;
        return false;
      },
      20000))
      << client.output().right(3000).toStdString();
  nlohmann::json added;
  for (const auto& r : demo.rest.requestsTo(items))
    if (r.value("method", "") == "POST")
      added = requestBody(r);
  // The form carries the message's text and its conversation.
  EXPECT_NE(added.value("title", "").find("评审文档在这里"), std::string::npos) << added.dump();
  EXPECT_EQ(added.value("conversationId", ""), "lin.xiaoyu@zorvi.local") << added.dump();
  ASSERT_TRUE(
      pollUntil([&] { return !pageAnswers(demo.rest, "todoCreate", "added").empty(); }, 10000));
  // The form closes itself; the rail's to-do page lists six open to-dos.
  ASSERT_TRUE(client.waitFor("zorvi_webview: view 1 closed", 1, 15000))
      << client.output().right(3000).toStdString();
  // Its closing asks for the counts again, so the rail's badge follows the list.
  ASSERT_TRUE(pollUntil([&] { return demo.rest.requestsTo(counts).size() > countsBefore; }, 15000))
      << client.output().right(3000).toStdString();
  clickScreen({kDpRailX, kDpToDoY});
  ASSERT_TRUE(pollUntil([&] { return !pageAnswers(demo.rest, "todo", "items").empty(); }, 30000))
      << client.output().right(3000).toStdString();
  EXPECT_EQ(pageAnswers(demo.rest, "todo", "items").back().value("value", 0), 6);
  QThread::msleep(800);  // painted, for the picture
  screenshot("demo-peers-todo-3-list.png");

  // The creator is a small dialog of its conversation: Escape closes it, and so does a press
  // beside it, on another conversation, which then shows without it.
  const auto isCreatorCream = [](QColor c) { return c == QColor(0xff, 0xf8, 0xee); };
  const QRegularExpression closedLine(QStringLiteral("zorvi_webview: view \\d+ closed"));
  const auto closedViews = [&] { return int(client.output().count(closedLine)); };
  clickScreen({kDpRailX, kDpMessagesY});
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "Escape" : "a press on another conversation");
    const int closedBefore = closedViews();
    // From another conversation, so that 林晓雨's opens afresh at its newest messages.
    const auto opened = [&] { return int(client.output().count("初始化消息列表")); };
    const int before = opened();
    clickScreen({kDpFirstRowX, kDpFirstRowY + 2 * kDpRowHeight});
    ASSERT_TRUE(client.waitFor("初始化消息列表", before + 1, 15000));
    ASSERT_TRUE(dpMenuEntry(client, win, 5, QStringLiteral("demo-peers-todo-%1").arg(4 + round),
                            true, opened()));
    ASSERT_TRUE(client.waitFor("opened (popup)", 2 + round, 20000))
        << client.output().right(3000).toStdString();
    ASSERT_TRUE(pollUntil(
        [&] {
          return int(pageAnswers(demo.rest, "todoCreate", "setTodoData").size()) >= 2 + round;
        },
        30000));
    if (round == 0) {
      runTool("xdotool", {"key", "Escape"});
    } else {
      const QImage shown = screenshotWhen("demo-peers-todo-5-form.png", [&](const QImage& shot) {
        return pixelsOf(shot, kDpCreator, isCreatorCream).size() > 10000;
      });
      ASSERT_GT(pixelsOf(shown, kDpCreator, isCreatorCream).size(), 10000u) << "no form shown";
      clickScreen({kDpFirstRowX, kDpFirstRowY + 3 * kDpRowHeight});
    }
    ASSERT_TRUE(pollUntil([&] { return closedViews() > closedBefore; }, 15000))
        << client.output().right(3000).toStdString();
  }
  QThread::msleep(800);
  const QImage other = screenshot("demo-peers-todo-6-other-conversation.png");
  // The creator's cream page is gone from the middle of the window.
  EXPECT_LT(pixelsOf(other, kDpCreator, isCreatorCream).size(), 50u);
}

// Text, avatars and bubbles are drawn darker than the conversation's watermark and the
// "没有更多消息了" line.
bool dpDark(QColor c) {
  return qGray(c.rgb()) < 110;
}

TEST(DemoPeersE2E, ANewGroupIsOnTopOfTheListAndEmpty) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "demo-peers-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  DemoPeers demo("demo-peers-group-e2e");
  ClientProcess client(dpEnv(demo), QString(SUITE_BINARY_DIR) + "/bin/zorvi",
                       demo.folder + "/client.log");
  const QString win = dpSignIn(client, false);
  ASSERT_FALSE(win.isEmpty());
  QThread::msleep(800);
  // The list's "+" opens the member picker in its create-group form.
  const QString picker = openNewGroupPicker(client, win);
  ASSERT_FALSE(picker.isEmpty());
  // Two colleagues ticked (陈浩, 王芳), a name given, 确定.
  pickTwoAndName(picker, "Demo group");
  QThread::msleep(500);
  screenshot("demo-peers-group-1-picker.png");
  const QString jid = confirmNewGroup(client, picker);
  ASSERT_FALSE(jid.isEmpty()) << client.output().right(3000).toStdString();
  ASSERT_TRUE(client.waitFor("加入群成功 " + jid, 1, 20000))
      << client.output().right(3000).toStdString();
  // At the top of the list, right under the one conversation stuck on top, nothing unread.
  ASSERT_TRUE(client.waitFor("列表顺序: lin.xiaoyu@zorvi.local(1)," + jid + "(0),", 1, 20000))
      << client.output().right(3000).toStdString();
  // The client opened it and asked for its history.
  const QString muc = jid.section('@', 0, 0);
  ASSERT_TRUE(pollUntil(
      [&] {
        for (const auto& r : demo.rest.requestsTo("/zvapi/getmucmsgs.belmo"))
          if (requestBody(r).value("muc", "") == muc.toStdString())
            return true;
        return false;
      },
      20000))
      << client.output().right(3000).toStdString();
  ASSERT_TRUE(client.waitFor("获取群聊天记录(下拉获取历史)结束", 1, 20000));
  // No made-up history: nothing drawn in the message area once the "加入群成功" toast over it
  // has gone.
  const QImage fresh = screenshotWhen("demo-peers-group-2-new.png", [](const QImage& shot) {
    return pixelsOf(shot, kDpMessages, dpDark).empty();
  });
  EXPECT_EQ(pixelsOf(fresh, kDpMessages, dpDark).size(), 0u);
  // A seeded group (Aurora, below the new one) shows its messages in the same area.
  clickAt(win, kDpFirstRowX, kDpFirstRowY + 2 * kDpRowH);
  const QImage seeded = screenshotWhen("demo-peers-group-3-seeded.png", [](const QImage& shot) {
    return pixelsOf(shot, kDpMessages, dpDark).size() > 200;
  });
  EXPECT_GT(pixelsOf(seeded, kDpMessages, dpDark).size(), 200u);
}

// The casting demo's platform peer as run-demo starts it (its demo company bound by the code the
// casting dialog copies), and Lumora's settings pointed at it in the client's configuration
// folder, where the program the client starts reads them. The media engine stays off: the cast
// itself is LumoraProgramE2E's.
struct DpCastPlatform {
  explicit DpCastPlatform(const QString& folder)
      : certs(peers::makeTestCertificates((folder + "/cast-certs").toStdString())) {
    peer = peers::PeerProcess::start(
        {"/usr/bin/python3",
         std::string(SUITE_SOURCE_DIR) + "/peers/cast_platform/cast_platform_server.py", "--tls",
         (folder + "/cast-certs").toStdString(), "--demo", "--demo-code", kCastCode,
         "--demo-corpcode", kCorpCode});
    QByteArray publicKey, authKey;
    for (const std::string& line : peer->output()) {
      const QByteArray l = QByteArray::fromStdString(line);
      if (l.startsWith("PUBKEY "))
        publicKey = QByteArray::fromBase64(l.mid(7));
      if (l.startsWith("FLOWKEY corp_auth "))
        authKey = QByteArray::fromBase64(l.mid(18));
    }
    host = "127.0.0.1:" + std::to_string(peer->port());
    nlohmann::json three = nlohmann::json::array({host, host, host});
    nlohmann::json bases = nlohmann::json::array();
    for (int i = 0; i < 3; ++i)
      bases.push_back("https://" + host);
    const nlohmann::json settings = {
        {"conference_host", three},
        {"account_host", nlohmann::json::array({three, three, three, three})},
        {"log_storage_host", host},
        {"storage_app_id", "1234567890"},
        {"public_key", publicKey.toStdString()},
        {"using_mavix", false},
        {"config_center_url", bases},
        {"corp_auth_url", bases},
        {"corp_auth_public_key", authKey.toStdString()},
        {"log_console", true},
        {"crash", {{"uploadHost", "127.0.0.1:9"}}}};
    QDir().mkpath(folder + "/config/lumora");
    std::ofstream(QString(folder + "/config/lumora/settings.json").toStdString())
        << settings.dump(2);
  }
  static constexpr const char* kCastCode = "864213";
  static constexpr const char* kCorpCode = "547392";  // the demo data's enterprise code
  peers::TestCertificates certs;
  std::unique_ptr<peers::PeerProcess> peer;
  std::string host;
};

// The rail's workbench entry, the 投屏 entry of the demo company's tools and the casting
// dialog's 确定, in the window at (150, 20) sized 1300 x 940 as run-demo places it.
constexpr int kDpWorkbenchY = 407;
constexpr int kDpCastEntryX = 570, kDpCastEntryY = 115;
constexpr int kDpCastOkX = 639, kDpCastOkY = 478;

TEST(DemoPeersE2E, TheCastingDialogsOkStartsLumoraBoundToTheDemoCompany) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  ASSERT_EQ(access((QString(SUITE_BINARY_DIR) + "/bin/Lumora").toLocal8Bit().constData(), X_OK), 0)
      << "Lumora is built beside the client";
  int argc = 1;
  char arg0[] = "demo-peers-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  DemoPeers demo("demo-peers-cast-e2e");
  DpCastPlatform platform(demo.folder);
  // What the client hands on to the program it starts, as run-demo exports it.
  demo.env.insert("LUMORA_CA_FILE", QString::fromStdString(platform.certs.caCertPath));
  demo.env.insert("LUMORA_CONFIG_URL", QString::fromStdString("https://" + platform.host));
  const SignedInClient signedInClient = startSignedIn(demo);
  const QString& win = signedInClient.window;
  ASSERT_FALSE(win.isEmpty());
  ClientProcess& client = *signedInClient.client;
  QThread::msleep(800);
  clickAt(win, kDpRailX, kDpWorkbenchY);
  QThread::msleep(3000);  // the tools and their icons, for the picture
  screenshot("demo-peers-cast-1-workbench.png");
  clickAt(win, kDpCastEntryX, kDpCastEntryY);
  QThread::msleep(1500);  // the dialog, for the picture
  screenshot("demo-peers-cast-2-dialog.png");
  clickAt(win, kDpCastOkX, kDpCastOkY);
  // Lumora, started by the client (its output joins the client's), opens its binding window.
  ASSERT_TRUE(client.waitFor("company binding window opened", 1, 30000))
      << client.output().right(3000).toStdString();
  QString lumora;
  ASSERT_TRUE(pollUntil(
      [&] {
        runTool("xdotool", {"search", "--onlyvisible", "--name", "^Lumora$"}, &lumora);
        lumora = lumora.section('\n', 0, 0);
        return !lumora.isEmpty();
      },
      10000));
  QString lumoraPid;
  runTool("xdotool", {"getwindowpid", lumora}, &lumoraPid);
  QThread::msleep(800);
  screenshot("demo-peers-cast-3-binding.png");
  // The enterprise code the dialog copied, then the cast code.
  runTool("xdotool", {"windowfocus", "--sync", lumora});
  runTool("xdotool", {"type", "--window", lumora, "--delay", "40", DpCastPlatform::kCorpCode});
  runTool("xdotool", {"key", "--window", lumora, "Tab"});
  runTool("xdotool", {"type", "--window", lumora, "--delay", "40", DpCastPlatform::kCastCode});
  runTool("xdotool", {"key", "--window", lumora, "Return"});
  const bool signedIn =
      client.waitFor("Login Success", 1, 30000) && client.waitFor("Push to main view", 1, 30000);
  QThread::msleep(1000);  // the main view, for the picture
  screenshot("demo-peers-cast-4-lumora.png");
  // The platform peer saw the device's channel login for the demo company.
  bool loggedIn = false;
  for (const std::string& line : platform.peer->output())
    loggedIn =
        loggedIn || (line.rfind("WSCONNECT ", 0) == 0 && line.find("demo") != std::string::npos);
  // Lumora was started for this test: it ends with it, by its own quit road.
  if (!lumoraPid.isEmpty() && lumoraPid.toInt() > 1) {
    ::kill(lumoraPid.toInt(), SIGTERM);
    pollUntil([&] { return ::kill(lumoraPid.toInt(), 0) != 0; }, 15000);
  }
  EXPECT_TRUE(signedIn) << client.output().right(3000).toStdString();
  EXPECT_TRUE(loggedIn);
}

}  // namespace
