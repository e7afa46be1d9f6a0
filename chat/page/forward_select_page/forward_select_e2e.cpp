// Forwarding in the real client under the test's X server, signed in against
// both peers with the demo data: "转发" on a colleague's message in a group
// opens the picker over the main window, a colleague is chosen there and the
// send button forwards the message to them through the IM server. Screenshots
// of the picker go to <build>/screenshots/.
#include "peers/chat_im/im_peer.h"
#include "peers/chat_rest/rest_peer.h"
#include "testing/client_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QImage>
#include <QThread>

#include <nlohmann/json.hpp>

#include "suite_test_path.h"

using testing_support::clickAt;
using testing_support::ClientProcess;
using testing_support::DemoPeers;
using testing_support::pollUntil;
using testing_support::runTool;
using testing_support::screenshot;

namespace {

constexpr const char* kFwUser = "demo@zorvi.local";
constexpr const char* kFwGroup = "aurora@conference.zorvi.local";

nlohmann::json fwGroupPush(const std::string& id,
                           const std::string& sender,
                           const std::string& body,
                           std::int64_t time) {
  nlohmann::json inner = {{"messageId", id},
                          {"messageType", 1},
                          {"clientType", 3},
                          {"receivedTime", time},
                          {"body", {{"value", body}}}};
  return {{"cmd", "push"},    {"user", kFwUser},
          {"signal", 7},      {"inner", inner},
          {"from", kFwGroup}, {"extra", {{"sendjid", sender}, {"realfrom", sender}}}};
}

// The chat frames the IM server received from the client to `to`.
std::vector<nlohmann::json> fwChatsTo(const peers::ImPeer& im, const std::string& to) {
  std::vector<nlohmann::json> out;
  for (const auto& f : im.receivedSignal(6))  // one-to-one chats
    if (f.value("to", "").rfind(to, 0) == 0)
      out.push_back(f);
  return out;
}

TEST(ForwardSignedIn, ForwardFromTheMessageMenuReachesTheChosenColleague) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "forward-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  DemoPeers demo("forward-e2e");
  peers::ImPeer& im = demo.im;
  testing_support::SignedInClient signedIn = testing_support::startSignedIn(demo);
  ASSERT_FALSE(signedIn.window.isEmpty());
  ClientProcess& client = *signedIn.client;
  const QString win = signedIn.window;
  const int before = client.output().count("列表顺序: ");
  im.command(fwGroupPush("fw-src", "chen.hao@zorvi.local", "请把这条转给需要的人",
                         QDateTime::currentMSecsSinceEpoch() - 1000));
  ASSERT_TRUE(client.waitFor("列表顺序: ", before + 1));
  ASSERT_TRUE(
      pollUntil([&] { return client.lastOrder().contains("," + QString(kFwGroup)); }, 15000))
      << client.lastOrder().toStdString();
  const int opened = client.output().count("初始化消息列表");
  clickAt(win, 200, 235);
  ASSERT_TRUE(client.waitFor(QStringLiteral("点击进入会话 conversationid:") + kFwGroup))
      << client.output().right(3000).toStdString();
  ASSERT_TRUE(client.waitFor("初始化消息列表", opened + 1));
  QThread::msleep(1500);
  // The colleague's message is the newest bubble of the group.
  runTool("xdotool", {"mousemove", "--window", win, "481", "441", "click", "3"});
  QThread::msleep(800);
  screenshot("forward-1-menu.png");
  // "转发", the menu's second entry, opens the picker.
  clickAt(win, 504, 509);
  QThread::msleep(1000);
  screenshot("forward-2-picker.png");
  // 陈浩, the picker's third recent conversation, then the send button.
  clickAt(win, 497, 520);
  QThread::msleep(500);
  screenshot("forward-3-chosen.png");
  clickAt(win, 812, 760);
  ASSERT_TRUE(pollUntil([&] { return !fwChatsTo(im, "chen.hao@zorvi.local").empty(); }, 15000))
      << client.output().right(3000).toStdString();
  const auto sent = fwChatsTo(im, "chen.hao@zorvi.local");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["inner"]["body"].value("value", ""), "请把这条转给需要的人");
  EXPECT_EQ(sent[0]["inner"].value("messageType", 0), 1);

  // A colleague's combined record arrives in the group; its card opens the viewer.
  nlohmann::json rows = nlohmann::json::array();
  const std::int64_t t0 = QDateTime::currentMSecsSinceEpoch() - 600000;
  const char* lines[] = {"发布前的检查清单已更新", "回归测试全部通过", "今晚八点发布"};
  for (int i = 0; i < 3; ++i)
    rows.push_back({{"type", 1},
                    {"direction", 0},
                    {"status", 2},
                    {"read_flag", 2},
                    {"msgid", "rec-" + std::to_string(i)},
                    {"xmppid", kFwGroup},
                    {"m_from", i == 1 ? "wu.tao@zorvi.local" : "chen.hao@zorvi.local"},
                    {"name", i == 1 ? "吴涛" : "陈浩"},
                    {"headsrc", ""},
                    {"last_update_time", t0 + i * 60000},
                    {"platform", nullptr},
                    {"content", lines[i]},
                    {"extend_info", ""},
                    {"backup_info", ""},
                    {"fromRecordSearch", false}});
  const nlohmann::json card = {
      {"title", "Aurora 项目组的聊天记录"},
      {"desc", "点击查看全部"},
      {"linkurl", ""},
      {"img", ""},
      {"mobileurl", ""},
      {"reacturl", ""},
      {"showbar", true},
      {"auth", true},
      {"showas667", false},
      {"isNewTranspond", true},
      {"linkUrlTranspond", nullptr},
      {"fileMD5Transpond", nullptr},
      {"descTranspond",
       nlohmann::json::array({std::string("陈浩: ") + lines[0], std::string("吴涛: ") + lines[1],
                              std::string("陈浩: ") + lines[2]})
           .dump()},
      {"viewId", "3f2c9a10f9ce11f1b0569ba7dc470602"},
      {"extendInfo", rows}};
  nlohmann::json push =
      fwGroupPush("fw-record", "chen.hao@zorvi.local", "", QDateTime::currentMSecsSinceEpoch());
  push["inner"]["messageType"] = 666;
  push["inner"]["body"]["headers"] = {
      {{"definedKey", "StringHeaderTypeExtendInfo"}, {"value", card.dump()}}};
  im.command(push);
  QThread::msleep(1500);
  screenshot("forward-4-record-card.png");
  clickAt(win, 599, 533);
  ASSERT_TRUE(client.waitFor("聊天记录查看 viewId: 3f2c9a10f9ce11f1b0569ba7dc470602 size: 3"))
      << client.output().right(3000).toStdString();
  QThread::msleep(500);
  const QImage viewer = screenshot("forward-5-record-viewer.png");
  ASSERT_FALSE(viewer.isNull());
}

}  // namespace
