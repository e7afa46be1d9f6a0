#include "dkw/service/meet_ipc_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dkw/lumora_config.h"
#include "dkw/testing/meet_client_process.h"
#include "dkw/testing/service_peer_fixture.h"
#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"

namespace lumora::platform {
namespace {

using testing::MeetClientProcess;

class MeetLinkTest : public testing::ServicePeerTest {
 protected:
  void SetUp() override {
    if (const char* d = std::getenv("XDG_RUNTIME_DIR"))
      saved_runtime_ = d;
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    if (const char* d = std::getenv("DISPLAY"))
      saved_display_ = d;
    unsetenv("DISPLAY");
    testing::ServicePeerTest::SetUp();
  }
  void TearDown() override {
    testing::ServicePeerTest::TearDown();
    if (!saved_runtime_.empty())
      setenv("XDG_RUNTIME_DIR", saved_runtime_.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    if (!saved_display_.empty())
      setenv("DISPLAY", saved_display_.c_str(), 1);
  }
  void InitAs(LumoraRole role) {
    InitializeParam p;
    p.lumora_app_type = 1;
    p.insid = 3;
    p.corpid = "corp-a";
    p.role = role;
    context_->Initialize(p);
    log::SetLogLevel(7);
    ReportAsLoggedIn("tok-meet");
  }
  MeetIPCService& meet() { return context_->meet_service(); }
  bool WaitState(MeetIPCState s) {
    return WaitUntil([&] { return meet().state() == s; });
  }
  void SetCast(const std::string& monitor, bool casting, bool capture) {
    WithSession([&](Session& s) {
      s.cast_monitor_id = monitor;
      s.casting = casting;
      s.capture_processing = capture;
      return 0;
    });
  }
  bool MeetEnabled() {
    return WithSession([](Session& s) { return s.meet_enabled; });
  }

  peers::TempDir runtime_{"meet-run"};
  std::string saved_runtime_;
  std::string saved_display_;
};

TEST_F(MeetLinkTest, WithoutAMeetingClientTheSenderServesTheFirstNameAndAcceptsOneLater) {
  InitAs(kRoleSender);
  ASSERT_TRUE(WaitState(MeetIPCState::kServing));
  EXPECT_EQ(LogCount("InitIPC is_server[0]"), 2u);  // both names tried as a client
  EXPECT_EQ(LogCount("InitIPC is_server[1]"), 1u);
  MeetClientProcess a(runtime_.path(), "--connect", kMeetPipeFirst);
  ASSERT_TRUE(a.Saw("CONNECTED"));
  MeetClientProcess b(runtime_.path(), "--connect", kMeetPipeFirst);
  ASSERT_TRUE(b.Saw("CONNECTED"));
  ASSERT_TRUE(WaitUntil([&] { return meet().client_count() == 2; }));
  // Replies go to every accepted client; each one's own request is answered.
  a.Command("send 7 {}");
  ASSERT_TRUE(a.Saw("REPLY 7"));
  b.Command("send 8 {}");
  ASSERT_TRUE(b.Saw("REPLY 8"));
  // A client that leaves is forgotten.
  b.Command("quit");
  ASSERT_TRUE(WaitUntil([&] { return meet().client_count() == 1; }));
}

TEST_F(MeetLinkTest, AMeetingClientOnlyOnTheSecondNameIsConnectedTo) {
  MeetClientProcess client(runtime_.path(), "--serve", kMeetPipeSecond);
  ASSERT_TRUE(client.Saw("LISTEN 0"));
  InitAs(kRoleSender);
  ASSERT_TRUE(WaitState(MeetIPCState::kConnected));
  ASSERT_TRUE(client.Saw("ACCEPTED"));
  EXPECT_EQ(LogCount("InitIPC is_server[1]"), 0u);
}

TEST_F(MeetLinkTest, MessagesAreAnsweredAndSwitchTheModeByTheSupportCheck) {
  MeetClientProcess client(runtime_.path(), "--serve", kMeetPipeFirst);
  ASSERT_TRUE(client.Saw("LISTEN 0"));
  InitAs(kRoleSender);
  ASSERT_TRUE(WaitState(MeetIPCState::kConnected));
  ASSERT_TRUE(client.Saw("ACCEPTED"));

  // Each request gets a reply of its type and sequence, a non-JSON body too.
  client.Command("send 2 not json at all");
  ASSERT_TRUE(client.Saw("REPLY 2 "));
  client.Command("send 9 {\"meeting_code\":\"code-1\"}");
  ASSERT_TRUE(client.Saw("REPLY 9 "));
  for (const std::string& l : client.Lines("REPLY ")) {
    std::istringstream w(l);
    std::string verb, type, seq, request_seq, text;
    w >> verb >> type >> seq >> request_seq;
    std::getline(w, text);
    EXPECT_EQ(seq, request_seq) << l;
    EXPECT_EQ(text, std::string(" ") + kMeetReplyText) << l;
  }
  ASSERT_TRUE(WaitUntil([] { return LogCount("OnReceiveIPCMessage invalid json msg: ") == 1; }));
  EXPECT_TRUE(WaitUntil([] { return LogCount("meeting_code_[code-1]") == 1; }));

  struct Case {
    const char* body;
    bool flag;
    const char* cast_monitor;
    bool casting;
    bool capture;
    int reason;
  } cases[] = {
      {"{\"monitor_id\":\"DISPLAY_5\"}", false, "DISPLAY_5", true, true, 1},
      {"{\"monitor_id\":\"window-capture\"}", true, "window-capture", true, true, 2},
      {"{\"monitor_id\":\"DISPLAY_6\"}", true, "DISPLAY_5", true, true, 3},
      {"{\"monitor_id\":\"DISPLAY_5\"}", true, "DISPLAY_5", true, false, 4},
      {"{\"monitor_id\":\"DISPLAY_5\"}", true, "DISPLAY_5", false, true, 5},
      {"{\"monitor_id\":\"DISPLAY_5\",\"meeting_id\":\" 42x\",\"meeting_password\":\"mpw-9\","
       "\"participate_key\":\"pkey-9\",\"app_uid\":\"uid-9\",\"participate_id\":\"pid-9\"}",
       true, "DISPLAY_5", true, true, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    context_->GetConfig()->talvex_flag = c.flag;
    SetCast(c.cast_monitor, c.casting, c.capture);
    size_t before = SentEventCount(304, c.reason);
    client.Command(std::string(n % 2 ? "send 1 " : "send 3 ") + c.body);
    ++n;
    ASSERT_TRUE(WaitUntil([&] { return SentEventCount(304, c.reason) == before + 1; })) << c.body;
    EXPECT_EQ(MeetEnabled(), c.reason == 0) << c.body;
  }
  // On: the session carries the meeting's credentials; the server was not reachable, so the
  // switch failed (71006) and is remembered.
  EXPECT_EQ(WithSession([](Session& s) { return s.meeting_participate_key; }), "pkey-9");
  ASSERT_TRUE(WaitUntil([&] { return SentEventCount(300, 71006) == 1; }));
  EXPECT_EQ(LogCount("meeting_id_[42]"), 1u);

  // The same value again sends nothing.
  size_t switches = LogCount("EnableMeet ret_code[");
  meet().EnableMeet(true);
  EXPECT_EQ(LogCount("EnableMeet ret_code["), switches);

  // The cast link back (quality 0) sends the current mode again.
  context_->RaiseNetworkQualityChange(0);
  ASSERT_TRUE(pump_.Wait([&] { return SentEventCount(300, 71006) == 2; }));
  context_->RaiseNetworkQualityChange(6);
  pump_.Drain();
  EXPECT_TRUE(WaitSentEvents(300, 71006, 2));

  // A share end (type 4) switches it off and forgets the display.
  client.Command("send 4 {}");
  ASSERT_TRUE(WaitUntil([&] { return SentEventCount(301, 71006) == 1; }));
  EXPECT_FALSE(MeetEnabled());
  EXPECT_TRUE(WithSession([](Session& s) { return s.meeting_participate_key.empty(); }));

  // Secrets of the meeting never reach a log line.
  std::string logs = Logs();
  EXPECT_EQ(logs.find("mpw-9"), std::string::npos);
  EXPECT_EQ(logs.find("pkey-9"), std::string::npos);
}

TEST_F(MeetLinkTest, LosingTheMeetingClientEndsTheModeAndServesTheFirstName) {
  auto client = std::make_unique<MeetClientProcess>(runtime_.path(), "--serve", kMeetPipeFirst);
  ASSERT_TRUE(client->Saw("LISTEN 0"));
  InitAs(kRoleSender);
  ASSERT_TRUE(WaitState(MeetIPCState::kConnected));
  // Our side is connected once its connect returns; the meeting client sends only to the
  // channels it has accepted, so a request sent before that would go nowhere.
  ASSERT_TRUE(client->Saw("ACCEPTED"));
  context_->GetConfig()->talvex_flag = true;
  SetCast("DISPLAY_5", true, true);
  client->Command("send 1 {\"monitor_id\":\"DISPLAY_5\"}");
  ASSERT_TRUE(WaitUntil([&] { return MeetEnabled(); }));
  client.reset();
  ASSERT_TRUE(WaitState(MeetIPCState::kServing));
  EXPECT_FALSE(MeetEnabled());
}

TEST_F(MeetLinkTest, ShareBodiesAsATable) {
  InitAs(kRoleReceiver);  // no pipe: the bodies are handed in directly
  struct Case {
    const char* body;
    const char* logged;  // what the stored fields then log
  } cases[] = {
      {"{\"meeting_id\":123,\"monitor_id\":\"DISPLAY_9\"}", "meeting_id_[123]"},
      {"{\"meeting_code\":\"c-1\"}", "meeting_code_[c-1]"},
      {"{}", "monitor_id[DISPLAY_9]"},  // absent members keep their values
      {"{\"meeting_id\":\"abc\"}", "meeting_id_[0]"},
      {"{\"meeting_id\":\"  77 and more\"}", "meeting_id_[77]"},
      {"{\"app_uid\":\"u-1\",\"participate_id\":\"p-1\"}", "meeting_participate_id_[p-1]"},
  };
  for (const Case& c : cases) {
    size_t before = LogCount(c.logged);
    meet().OnReceiveIPCMessage(7, c.body);
    EXPECT_EQ(LogCount(c.logged), before + 1) << c.body;
  }
  // Not an object, not JSON, cut short: logged as invalid and nothing stored.
  for (const char* bad : {"[1,2]", "\"text\"", "{\"meeting_code\":", "", "null"}) {
    size_t invalid = LogCount("OnReceiveIPCMessage invalid json msg: ");
    meet().OnReceiveIPCMessage(1, bad);
    EXPECT_EQ(LogCount("OnReceiveIPCMessage invalid json msg: "), invalid + 1) << bad;
  }
  // One line per valid body since it was set; the invalid ones logged none.
  EXPECT_EQ(LogCount("meeting_code_[c-1]"), 5u);
}

TEST_F(MeetLinkTest, ASenderFollowsItsReceivers) {
  InitAs(kRoleSender);
  // Looking for a meeting client ends with a share end: let that pass first.
  ASSERT_TRUE(WaitState(MeetIPCState::kServing));
  ASSERT_TRUE(WaitUntil([] { return LogCount("EnableMeet:0 enable[0]") == 2; }));
  context_->GetConfig()->talvex_flag = true;
  SetCast("DISPLAY_5", true, true);
  DkwUser receiver;
  receiver.dkwuid = "r-1";
  receiver.role = kRoleReceiver;
  DkwUser sender;
  sender.dkwuid = "s-1";
  sender.role = kRoleSender;
  // Without a share the first receiver finds no meeting display (3).
  meet().HandleUserChange(kUserJoined, {receiver}, {sender, receiver});
  EXPECT_FALSE(MeetEnabled());
  EXPECT_TRUE(WaitSentEvents(304, 3, 1));
  // The meeting client shares the cast display while no receiver is there yet (reason 5).
  SetCast("DISPLAY_5", false, true);
  meet().OnReceiveIPCMessage(1, "{\"monitor_id\":\"DISPLAY_5\"}");
  EXPECT_TRUE(WaitSentEvents(304, 5, 1));
  SetCast("DISPLAY_5", true, true);
  meet().HandleUserChange(kUserJoined, {receiver}, {sender, receiver});
  EXPECT_TRUE(MeetEnabled());
  EXPECT_TRUE(WaitSentEvents(304, 0, 1));
  // A second receiver does not count as the first.
  DkwUser second = receiver;
  second.dkwuid = "r-2";
  meet().HandleUserChange(kUserJoined, {second}, {sender, receiver, second, receiver});
  EXPECT_TRUE(WaitSentEvents(304, 0, 1));
  meet().HandleUserChange(kUserLeft, {receiver}, {sender, second});
  EXPECT_TRUE(MeetEnabled());
  meet().HandleUserChange(kUserLeft, {second}, {sender});
  EXPECT_FALSE(MeetEnabled());
  context_->GetConfig()->talvex_flag = false;
  meet().HandleUserChange(kUserJoined, {receiver}, {sender, receiver});
  EXPECT_TRUE(WaitSentEvents(304, 1, 1));
  EXPECT_EQ(SentEventCount(304, 0), 1u);  // rows arrive in order: no later one was missed
}

TEST_F(MeetLinkTest, AReceiverDerivesTheModeFromMemberChanges) {
  InitAs(kRoleReceiver);
  EXPECT_EQ(meet().state(), MeetIPCState::kIdle);
  std::vector<std::pair<bool, MeetInfo>> raised;
  int owner = 0;
  context_->AddMeetListener(&owner,
                            [&](bool on, const MeetInfo& info) { raised.emplace_back(on, info); });
  WithSession([](Session& s) {
    s.meeting_code = "c-7";
    s.meeting_participate_key = "pkey-7";
    return 0;
  });
  DkwUser sender;
  sender.dkwuid = "s-1";
  sender.role = kRoleSender;
  sender.state = 6;
  DkwUser r1;
  r1.dkwuid = "r-1";
  r1.role = kRoleReceiver;
  DkwUser r2 = r1;
  r2.dkwuid = "r-2";
  struct Case {
    int type;
    std::vector<DkwUser> changed;
    std::vector<DkwUser> all;
    int raised;  // -1 none, else the flag raised
  } cases[] = {
      {kUserJoined, {sender}, {sender, r1}, -1},     // one receiver only
      {kUserJoined, {sender}, {sender, r1, r2}, 1},  // state 6 with two receivers
      {kUserLeft, {r2}, {sender, r1}, -1},           // a sender is still there
      {kUserChanged, {r1}, {sender, r1}, -1},        // a receiver changed
      {kUserChanged, {sender}, {sender, r1}, 1},     // every qualifying change raises again
      {3, {sender}, {sender, r1}, -1},
      {4, {}, {sender, r1}, 0},
      {kUserLeft, {sender}, {r1}, 0},
  };
  for (const Case& c : cases) {
    raised.clear();
    meet().HandleUserChange(static_cast<UserChangeType>(c.type), c.changed, c.all);
    pump_.Drain();
    if (c.raised < 0) {
      EXPECT_TRUE(raised.empty()) << c.type;
      continue;
    }
    ASSERT_EQ(raised.size(), 1u) << c.type;
    EXPECT_EQ(raised[0].first, c.raised == 1);
    EXPECT_EQ(raised[0].second.meeting_code, c.raised == 1 ? "c-7" : "");
  }
  EXPECT_TRUE(WaitSentEvents(302, 0, 2));
  EXPECT_TRUE(WaitSentEvents(303, 0, 2));
  EXPECT_EQ(Logs().find("pkey-7"), std::string::npos);
}

}  // namespace
}  // namespace lumora::platform
