// A group's messages in the real client under the test's X server, signed in
// through the login window against both peers with the demo data: colleagues
// post a link with an emoticon, a picture, a card, a meeting reminder and a
// message they then revoke; the group is opened from the conversation list,
// which marks it read up to its newest message, and a live arrival is marked
// read too. The next start (automatic login, dark theme) opens it again.
// Screenshots of both themes go to <build>/screenshots/.
#include "peers/chat_im/im_peer.h"
#include "peers/chat_rest/rest_peer.h"
#include "testing/client_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QThread>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include "suite_test_path.h"

using testing_support::clickAt;
using testing_support::ClientProcess;
using testing_support::DemoPeers;
using testing_support::pollUntil;
using testing_support::runTool;
using testing_support::screenshot;
using testing_support::signInOnFirstStart;
using testing_support::windowOf;

namespace {

constexpr const char* kMlsUser = "demo@zorvi.local";
constexpr const char* kMlsGroup = "aurora@conference.zorvi.local";

// Geometry of the main window that the clicks rely on: the conversation list's second row (64
// high, below the search bar and the tab bar) spans 183 to 247, or 219 to 283 while the banner
// of the coming calendar entries shows above the tab bar: a click at 235 hits it either way.
constexpr int kMlsRowX = 200;
constexpr int kMlsGroupRowY = 235;

// A group message of `type` from `sender`, as the IM server relays it.
nlohmann::json mlsGroupPush(const std::string& id,
                            const std::string& sender,
                            int type,
                            const std::string& body,
                            std::int64_t time,
                            const std::string& extendInfo = {}) {
  nlohmann::json inner = {{"messageId", id},
                          {"messageType", type},
                          {"clientType", 3},
                          {"receivedTime", time},
                          {"body", {{"value", body}}}};
  if (!extendInfo.empty())
    inner["body"]["headers"] = {
        {{"definedKey", "StringHeaderTypeExtendInfo"}, {"value", extendInfo}}};
  return {{"cmd", "push"},     {"user", kMlsUser},
          {"signal", 7},       {"inner", inner},
          {"from", kMlsGroup}, {"extra", {{"sendjid", sender}, {"realfrom", sender}}}};
}

// The times of the group read marks the IM server received, oldest first.
std::vector<std::int64_t> mlsGroupReadTimes(const peers::ImPeer& im) {
  std::vector<std::int64_t> times;
  for (const auto& frame : im.receivedSignal(13)) {
    const auto list =
        nlohmann::json::parse(frame["inner"]["body"].value("value", "[]"), nullptr, false);
    if (!list.is_array())
      continue;
    for (const auto& e : list)
      if (e.is_object() && e.value("id", "") == "aurora" && e.contains("t") &&
          e["t"].is_number_integer())
        times.push_back(e["t"].get<std::int64_t>());
  }
  return times;
}

TEST(MessageListSignedIn, AGroupOfMixedMessagesAndALiveArrivalInBothThemes) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "message-list-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  DemoPeers demo("message-list-e2e");
  const QString& d = demo.folder;
  peers::ImPeer& im = demo.im;
  peers::RestPeer& rest = demo.rest;
  // The picture a colleague posts, on the file server.
  {
    QImage photo(600, 400, QImage::Format_RGB32);
    QPainter p(&photo);
    QLinearGradient g(0, 0, 600, 400);
    g.setColorAt(0, QColor(0x36, 0x7D, 0x7E));
    g.setColorAt(1, QColor(0xF2, 0xC1, 0x4E));
    p.fillRect(photo.rect(), g);
    p.end();
    QDir().mkpath(QString::fromStdString(rest.filesDir()) + "/download");
    ASSERT_TRUE(photo.save(QString::fromStdString(rest.filesDir()) + "/download/launch.png"));
  }
  const QProcessEnvironment& env = demo.env;
  const QString bin = QString(SUITE_BINARY_DIR) + "/bin/zorvi";
  const std::string picture = rest.base() + "/files/launch.png";

  // Opens the group from its row (second, under the sticky one), waits until it is read up to
  // `newest` (an unread message the group holds), then a colleague writes while it is open;
  // the picture is taken after that one is read too.
  std::int64_t lastLive = 0;
  const auto openGroupAndReceive = [&](ClientProcess& client, const QString& win,
                                       std::int64_t newest, const std::string& liveId,
                                       const std::string& liveText, const char* shotName) {
    ASSERT_TRUE(
        pollUntil([&] { return client.lastOrder().contains("," + QString(kMlsGroup)); }, 15000))
        << client.lastOrder().toStdString();
    const QStringList order = client.lastOrder().split(',');
    ASSERT_GE(order.size(), 2);
    ASSERT_TRUE(order[1].startsWith(kMlsGroup)) << client.lastOrder().toStdString();
    const int opened = client.output().count("初始化消息列表");
    // Room for more of the group's messages than the window's first size shows.
    runTool("xdotool", {"windowmove", "--sync", win, "150", "20"});
    runTool("xdotool", {"windowsize", "--sync", win, "1300", "940"});
    runTool("xdotool", {"windowfocus", "--sync", win});
    clickAt(win, kMlsRowX, kMlsGroupRowY);
    ASSERT_TRUE(client.waitFor(QStringLiteral("点击进入会话 conversationid:") + kMlsGroup))
        << client.output().right(3000).toStdString();
    ASSERT_TRUE(client.waitFor("初始化消息列表", opened + 1)) << client.output().toStdString();
    // The opening marks the group read up to its newest message.
    ASSERT_TRUE(pollUntil(
        [&] {
          const auto t = mlsGroupReadTimes(im);
          return std::find(t.begin(), t.end(), newest) != t.end();
        },
        15000))
        << "no read mark at " << newest
        << "; marks at: " << testing::PrintToString(mlsGroupReadTimes(im)) << "\n"
        << client.output().right(6000).toStdString();
    // A live arrival in the open group, in the active window: shown and marked read. It is
    // stamped after the server's copy of the opening's read mark, which marks read whatever
    // is older than itself.
    const std::int64_t live =
        std::max<std::int64_t>(newest + 5000, QDateTime::currentMSecsSinceEpoch() + 1000);
    lastLive = live;
    im.command(mlsGroupPush(liveId, "zhang.wei@zorvi.local", 1, liveText, live));
    ASSERT_TRUE(pollUntil(
        [&] {
          const auto t = mlsGroupReadTimes(im);
          return std::find(t.begin(), t.end(), live) != t.end();
        },
        15000))
        << "the live arrival was not marked read\n"
        << client.output().right(5000).toStdString();
    // Let the pictures arrive from the file server before the screenshot.
    QThread::msleep(1500);
    const QImage shot = screenshot(shotName);
    ASSERT_FALSE(shot.isNull());
  };

  std::int64_t newest = 0;
  {
    ClientProcess client(env, bin, d + "/client-first.log");
    // The demo credentials and "自动登录" for the next start, typed into the login window.
    const QString win = signInOnFirstStart(client, true);
    ASSERT_FALSE(win.isEmpty());
    ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000)) << client.output().toStdString();
    ASSERT_TRUE(client.waitFor("列表顺序: lin.xiaoyu@zorvi.local"));

    // Colleagues post to the group while it is not open.
    const std::int64_t t0 = QDateTime::currentMSecsSinceEpoch() - 60000;
    const std::string card = nlohmann::json{{"title", "Aurora 4.2 发布说明"},
                                            {"desc", "消息列表、卡片与会议提醒"},
                                            {"linkurl", "https://example.test/notes"}}
                                 .dump();
    const std::string meeting = nlohmann::json{
        {"title", "发布评审"},
        {"url", "https://meet.example.test/join?"},
        {"keyValues", {{{"时间", "周五 10:00"}}, {{"地点", "三号会议室"}}}},
        {"params", {{"id", "889"}}}}.dump();
    const std::vector<nlohmann::json> posts = {
        mlsGroupPush("mx-link", "chen.hao@zorvi.local", 1,
                     "说明在这里 [obj type=\"url\" value=\"https://example.test/notes\"]"
                     "请看一下 [obj type=\"emoticon\" value=\"[微笑]\"]",
                     t0),
        mlsGroupPush("mx-photo", "wu.tao@zorvi.local", 3,
                     "[obj type=\"image\" value=\"" + picture + "\" width=600 height=400]",
                     t0 + 10000),
        mlsGroupPush("mx-card", "huang.lei@zorvi.local", 666, "[链接]", t0 + 20000, card),
        mlsGroupPush("mx-meeting", "zhang.wei@zorvi.local", 257, "[会议提醒]", t0 + 30000, meeting),
        mlsGroupPush("mx-oops", "chen.hao@zorvi.local", 1, "这条发错了", t0 + 40000),
        mlsGroupPush("mx-last", "huang.lei@zorvi.local", 1, "大家下午四点前看完", t0 + 50000),
    };
    for (const auto& post : posts) {
      const int before = client.output().count("列表顺序: ");
      im.command(post);
      ASSERT_TRUE(client.waitFor("列表顺序: ", before + 1)) << post.dump();
    }
    // Chen revokes his mistake: the recall line takes its place.
    nlohmann::json revoke = {
        {"messageId", "rv-oops"},
        {"messageType", -1},
        {"clientType", 3},
        {"receivedTime", t0 + 45000},
        {"body",
         {{"value",
           nlohmann::json{{"messageId", "mx-oops"}, {"fromId", "chen.hao@zorvi.local"}}.dump()}}}};
    im.command(
        {{"cmd", "push"},
         {"user", kMlsUser},
         {"signal", 14},
         {"inner", revoke},
         {"from", kMlsGroup},
         {"extra", {{"sendjid", "chen.hao@zorvi.local"}, {"realfrom", "chen.hao@zorvi.local"}}}});
    newest = t0 + 50000;
    openGroupAndReceive(client, win, newest, "live-light", "构建已经通过，可以发布了",
                        "message-list-group-light.png");
    if (::testing::Test::HasFatalFailure())
      return;
    client.stop();
  }

  // The next start, in the dark theme: no login window, the group opened again.
  {
    const QString prefs = d + "/config/zorvi/preferences.json";
    QFile f(prefs);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    f.close();
    EXPECT_EQ(o.value("auto_login").toBool(), true);
    o.insert("app_theme_mode", "Dark");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(o).toJson());
    f.close();
    ClientProcess client(env, bin, d + "/client-next.log");
    ASSERT_TRUE(client.waitFor("启动页跳转 page/homePagePc")) << client.output().toStdString();
    ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000)) << client.output().toStdString();
    const QString win = windowOf(client.pid());
    ASSERT_FALSE(win.isEmpty());
    ASSERT_TRUE(client.waitFor("列表顺序: lin.xiaoyu@zorvi.local"));
    // One more post while the group is closed: the opening has it to mark read.
    const int before = client.output().count("列表顺序: ");
    const std::int64_t posted =
        std::max<std::int64_t>(lastLive + 10000, QDateTime::currentMSecsSinceEpoch());
    im.command(mlsGroupPush("mx-dark", "wu.tao@zorvi.local", 1, "暗色主题下也看一眼", posted));
    ASSERT_TRUE(client.waitFor("列表顺序: ", before + 1));
    openGroupAndReceive(client, win, posted, "live-dark", "安装包也上传好了",
                        "message-list-group-dark.png");
  }
}

}  // namespace
