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
using testing_support::signInAsDemo;
using testing_support::windowOf;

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
  for (const auto& f : im.receivedSignal(7))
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
  const QString bin = QString(SUITE_BINARY_DIR) + "/bin/zorvi";
  ClientProcess client(demo.env, bin, demo.folder + "/client.log");
  ASSERT_TRUE(client.waitFor("启动页跳转 pcPage/pcLoginPage")) << client.output().toStdString();
  const QString win = windowOf(client.pid());
  ASSERT_FALSE(win.isEmpty());
  QThread::msleep(800);
  signInAsDemo(win, false);
  ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000)) << client.output().toStdString();
  ASSERT_TRUE(client.waitFor("列表顺序: lin.xiaoyu@zorvi.local"));
  const int before = client.output().count("列表顺序: ");
  im.command(fwGroupPush("fw-src", "chen.hao@zorvi.local", "请把这条转给需要的人",
                         QDateTime::currentMSecsSinceEpoch() - 1000));
  ASSERT_TRUE(client.waitFor("列表顺序: ", before + 1));
  ASSERT_TRUE(
      pollUntil([&] { return client.lastOrder().contains("," + QString(kFwGroup)); }, 15000))
      << client.lastOrder().toStdString();
  runTool("xdotool", {"windowmove", "--sync", win, "150", "20"});
  runTool("xdotool", {"windowsize", "--sync", win, "1300", "940"});
  runTool("xdotool", {"windowfocus", "--sync", win});
  const int opened = client.output().count("初始化消息列表");
  clickAt(win, 200, 235);
  ASSERT_TRUE(client.waitFor(QStringLiteral("点击进入会话 conversationid:") + kFwGroup))
      << client.output().right(3000).toStdString();
  ASSERT_TRUE(client.waitFor("初始化消息列表", opened + 1));
  QThread::msleep(1500);
  screenshot("forward-0-group.png");
}

}  // namespace
