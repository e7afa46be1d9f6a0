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

#include <algorithm>

#include "suite_test_path.h"

using testing_support::changedArea;
using testing_support::clickAt;
using testing_support::ClientProcess;
using testing_support::DemoPeers;
using testing_support::pixelsOf;
using testing_support::pollUntil;
using testing_support::runTool;
using testing_support::screenshot;
using testing_support::screenshotWhen;
using testing_support::windowGeometry;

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
  const QRect frame = windowGeometry(win);
  ASSERT_FALSE(frame.isEmpty());
  // The chat column's bubbles, right of the avatars and left of the group's member column.
  const QRect chat(frame.x() + 430, frame.y() + 80, 590, 680);
  // The white bubbles of the column, top to bottom.
  const auto bubbles = [&](const QImage& shot) {
    std::vector<QRect> out;
    for (const QPoint& p : pixelsOf(shot, chat, [](QColor c) { return c == QColor(Qt::white); }))
      if (out.empty() || p.y() > out.back().bottom() + 8)
        out.push_back(QRect(p, QSize(1, 1)));  // a new bubble below the ones seen
      else
        out.back() |= QRect(p, QSize(1, 1));
    // A bubble holds a line of text at least; thinner white bits are something else.
    out.erase(
        std::remove_if(out.begin(), out.end(), [](const QRect& r) { return r.height() < 24; }),
        out.end());
    return out;
  };
  // The group, second in the list after the sticky conversation, open before the message comes.
  const int opened = client.output().count("初始化消息列表");
  clickAt(win, 200, 235);
  ASSERT_TRUE(client.waitFor(QStringLiteral("点击进入会话 conversationid:") + kFwGroup))
      << client.output().right(3000).toStdString();
  ASSERT_TRUE(client.waitFor("初始化消息列表", opened + 1));
  const QImage quiet = screenshotWhen("forward-0-group.png",
                                      [&](const QImage& shot) { return !bubbles(shot).empty(); });
  ASSERT_FALSE(bubbles(quiet).empty()) << "the group's messages are not drawn";
  im.command(fwGroupPush("fw-src", "chen.hao@zorvi.local", "请把这条转给需要的人",
                         QDateTime::currentMSecsSinceEpoch() - 1000));
  // Nothing else moves in the column: once it has changed and holds still, the colleague's
  // message is its lowest bubble (the list keeps to its newest row).
  const QImage group = screenshotWhen("forward-0-message.png", [&](const QImage& shot) {
    return changedArea(quiet, shot, chat).height() > 20;
  });
  ASSERT_GT(changedArea(quiet, group, chat).height(), 20) << "the message is not drawn";
  ASSERT_FALSE(bubbles(group).empty());
  const QRect bubble = bubbles(group).back();
  const QPoint onBubble = bubble.center();
  runTool("xdotool", {"mousemove", QString::number(onBubble.x()), QString::number(onBubble.y()),
                      "click", "3"});
  // The menu opens beside the pointer; "转发" is the second of its seven entries.
  const QRect beside(onBubble.x() + 2, frame.y() + 30, 160, frame.height() - 30);
  const QImage menu = screenshotWhen("forward-1-menu.png", [&](const QImage& shot) {
    return changedArea(group, shot, beside).height() > 150;
  });
  const QRect entries = changedArea(group, menu, beside);
  ASSERT_GT(entries.height(), 150) << "no menu beside the pointer";
  const QPoint forward(entries.left() + 30, entries.top() + entries.height() * 3 / 14);
  runTool("xdotool",
          {"mousemove", QString::number(forward.x()), QString::number(forward.y()), "click", "1"});
  // The picker: its "发送给" is the teal button at its bottom right, its recent conversations
  // rows of 50 under the header and the search field.
  const auto teal = [](QColor c) { return c.red() < 40 && c.green() > 170 && c.blue() > 160; };
  const QImage picker = screenshotWhen("forward-2-picker.png", [&](const QImage& shot) {
    return pixelsOf(shot, frame, teal).size() > 1000;
  });
  const QRect area = changedArea(menu, picker, frame);
  QRect send;
  for (const QPoint& p : pixelsOf(picker, area, teal))
    send |= QRect(p, QSize(1, 1));
  ASSERT_GT(send.width(), 60) << "no send button";
  // 陈浩, the picker's third recent conversation.
  const QPoint chen(area.left() + 100, area.top() + 212);
  runTool("xdotool",
          {"mousemove", QString::number(chen.x()), QString::number(chen.y()), "click", "1"});
  screenshotWhen("forward-3-chosen.png",
                 [&](const QImage& shot) { return changedArea(picker, shot, area).width() > 50; });
  runTool("xdotool", {"mousemove", QString::number(send.center().x()),
                      QString::number(send.center().y()), "click", "1"});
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
