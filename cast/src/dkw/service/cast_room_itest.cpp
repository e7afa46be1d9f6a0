// The cast service's room operations against the cast-platform peer: creating, entering and
// leaving rooms, the member list kept by the user-change push, the receiver grab and a
// peer's user state.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dkw/lumora_config.h"
#include "dkw/media_service.h"
#include "dkw/report.h"
#include "dkw/service/cast_service.h"
#include "dkw/service/services.h"
#include "dkw/testing/service_peer_fixture.h"
#include "dkw/util/websocket_util.h"

namespace lumora::platform {
namespace {

// The engine side as the LAN push reaches it: the peer addresses handed on.
class RoomMedia : public MediaService {
 public:
  int SetPeerLanInfo(const LanInfo& info) override {
    std::lock_guard<std::mutex> g(mutex);
    peers.push_back(info.ip + ":" + std::to_string(info.port));
    return 0;
  }
  std::mutex mutex;
  std::vector<std::string> peers;
};

// What the user-change listeners received, in order.
struct RoomSeenChange {
  int type = 0;
  std::vector<std::string> changed;
  std::vector<std::string> all;
};

class CastRoomTest : public testing::ServicePeerTest {
 protected:
  void SetUp() override {
    ServicePeerTest::SetUp();
    config::ConfigSettings s = config::GetConfigSettings();
    std::string host = "127.0.0.1:" + std::to_string(peer_->port());
    for (std::string& h : s.conference_host)
      h = host;
    config::SetConfigSettings(s);
    ASSERT_TRUE(peer_->Control("token tok-room-1"));
    SetServiceTrace([this](const std::string& text) {
      std::lock_guard<std::mutex> g(mutex_);
      trace_.push_back(text);
    });
    auto media = std::make_unique<RoomMedia>();
    media_ = media.get();
    context_->ReplaceMediaService(std::move(media));
    Init();
    context_->AddInviteeListener(this, [this](const InviteeParam& p) {
      std::lock_guard<std::mutex> g(mutex_);
      invitations_.push_back(p);
    });
    context_->AddCastPushInfoListener(this, [this](const CastPushInfo& info) {
      std::lock_guard<std::mutex> g(mutex_);
      pushes_.push_back(info);
    });
    context_->AddUserChangeListener(this,
                                    [this](UserChangeType type, const std::vector<DkwUser>& changed,
                                           const std::vector<DkwUser>& all) {
                                      RoomSeenChange c;
                                      c.type = type;
                                      for (const DkwUser& u : changed)
                                        c.changed.push_back(u.dkwuid);
                                      for (const DkwUser& u : all)
                                        c.all.push_back(u.dkwuid);
                                      std::lock_guard<std::mutex> g(mutex_);
                                      changes_.push_back(c);
                                    });
    WithSession([](Session& s) {
      s.login.app_id = "1400";
      s.login.user_id = "alice";
      s.login.sign = "sig-room";
      s.login.device_name = "Room Mac";
      s.login.corpid = "corp-a";
      s.login.insid = 3;
      s.login.token = "tok-room-1";
    });
  }
  // The room's secrets as a log line could carry them: the meeting password and participant
  // key, the conference signature, the sender's PIN from the invitation, the PIN a sender
  // invites with, and the peer's 16-byte room key (1..16) as a JSON array, spaced, in hex and
  // in Base64. The receiver's own PIN and the login secrets are the base fixture's.
  static std::vector<std::string> RoomSecrets() {
    std::vector<std::string> out = {"mpw-secret", "mkey-secret", "confsig-conf", "spin-",
                                    kInviteePin};
    std::string commas, spaced, hex, upper;
    for (int b = 1; b <= 16; ++b) {
      commas += (b > 1 ? "," : "") + std::to_string(b);
      spaced += (b > 1 ? ", " : "") + std::to_string(b);
      char h[3];
      std::snprintf(h, sizeof h, "%02x", b);
      hex += h;
      std::snprintf(h, sizeof h, "%02X", b);
      upper += h;
    }
    out.insert(out.end(), {commas, spaced, hex, upper, "AQIDBAUGBwgJCgsMDQ4PEA"});
    return out;
  }
  void TearDown() override {
    SetServiceTrace({});
    std::string logs = Logs();
    for (const std::string& secret : RoomSecrets())
      EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
    ServicePeerTest::TearDown();
  }
  static constexpr const char* kInviteePin = "ipin-9051";

  CastService& cast() { return context_->cast_service(); }
  int RoomRun(const std::function<void(const CastService::Done&)>& op) {
    auto result = std::make_shared<testing::Handoff<int>>();
    op([result](int code) { result->Set(code); });
    int code = -1;
    EXPECT_TRUE(result->Get(code));
    return code;
  }
  void RoomLogin(LumoraRole role = kRoleSender) {
    WithSession([role](Session& s) { s.login.role = role; });
    ASSERT_EQ(RoomRun([&](const CastService::Done& d) { cast().Login(LoginParam{}, d); }), 0);
  }
  int Create() {
    return RoomRun([&](const CastService::Done& d) { cast().CreateRoom(CreateRoomParam{}, d); });
  }
  int Enter(const std::string& confid, const std::string& sign) {
    return RoomRun([&](const CastService::Done& d) {
      cast().EnterRoom(EnterRoomParam{confid, sign}, d);
    });
  }
  // Created and entered with the peer's own signature.
  void InRoom() {
    ASSERT_EQ(Create(), 0);
    std::string confid = WithSession([](Session& s) { return s.room.confid; });
    ASSERT_EQ(Enter(confid, "confsig-" + confid), 0);
  }
  std::vector<Json::Value> Received(int cmd) {
    EXPECT_TRUE(peer_->Sync());
    std::vector<Json::Value> out;
    for (const std::string& line : Lines("WSRECV ")) {
      Json::Value v;
      Json::Reader().parse(line.substr(7), v);
      if (v["cmd"].asInt() == cmd)
        out.push_back(v);
    }
    return out;
  }
  // The event rows sent so far as "event=code", after a flush.
  std::vector<Json::Value> EventRows() {
    WithSession([](Session& s) { s.is_login = true; });
    context_->GetReport()->FlushReportSync();
    EXPECT_TRUE(peer_->Sync());
    return Rows("dc02798");
  }
  std::vector<Json::Value> RowsOf(int event) {
    std::vector<Json::Value> out;
    for (const Json::Value& r : EventRows())
      if (r["api_key"].asString() == std::to_string(event))
        out.push_back(r);
    return out;
  }
  std::vector<std::string> States() {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<std::string> out;
    for (const std::string& t : trace_)
      if (t.rfind("PluginService::CastStateChange ", 0) == 0)
        out.push_back(t.substr(31));
    return out;
  }
  size_t ChangeCount() {
    std::lock_guard<std::mutex> g(mutex_);
    return changes_.size();
  }
  RoomSeenChange LastChange() {
    std::lock_guard<std::mutex> g(mutex_);
    return changes_.empty() ? RoomSeenChange{} : changes_.back();
  }
  void DrainNetwork() { DrainLooper(context_->network_looper()); }
  void DrainLogic() { DrainLooper(context_->logic_looper()); }
  std::vector<std::string> MemberIds() {
    return WithSession([](Session& s) {
      std::vector<std::string> ids;
      for (const DkwUserInner& u : s.room.members)
        ids.push_back(u.dkwuid);
      return ids;
    });
  }

  template <typename T>
  std::vector<T> Copy(const std::vector<T>& v) {
    std::lock_guard<std::mutex> g(mutex_);
    return v;
  }
  std::vector<std::string> PeerAddresses() {
    std::lock_guard<std::mutex> g(media_->mutex);
    return media_->peers;
  }
  // Sends a push and waits until the channel has handled it and what it posted has run.
  // Waits for this push's own command: other frames (the recovery query's answer after the
  // login) may be received in the meantime.
  void PushAndSettle(const std::string& json) {
    const std::string line = "websocket on Recv" + json.substr(0, json.find(',') + 1);
    size_t seen = LogCount(line);
    ASSERT_TRUE(peer_->Control("wspush " + json));
    SettleAfter(line, seen);
  }
  // Waits until `line` was logged more than `seen` times, and what the network looper was then
  // running and what it posted have run.
  void SettleAfter(const std::string& line, size_t seen) {
    ASSERT_TRUE(WaitUntil([&] { return LogCount(line) > seen; })) << line;
    DrainNetwork();
    pump_.Drain();
  }

  RoomMedia* media_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> trace_;
  std::vector<RoomSeenChange> changes_;
  std::vector<InviteeParam> invitations_;
  std::vector<CastPushInfo> pushes_;
};

TEST_F(CastRoomTest, CreatingAndEnteringFillsTheLiveRoom) {
  RoomLogin();
  ASSERT_EQ(Create(), 0);
  WithSession([](Session& s) {
    EXPECT_EQ(s.room.confid, "conf-1");
    EXPECT_EQ(s.room.conf_code, "code-1");
    EXPECT_EQ(s.room.roomnum, 0u);  // the create reply's number is not kept
    EXPECT_FALSE(s.casting);
  });
  std::vector<Json::Value> create = Received(5);
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(create[0]["data"]["apply_type"].asInt(), 2);
  EXPECT_EQ(create[0]["data"]["dkw_uid"].asString(), "dkw-1");

  context_->GetConfig()->encryption_support = true;
  context_->GetConfig()->peer_encryption_support = false;
  context_->GetConfig()->encryption_flag = false;
  ASSERT_EQ(Enter("conf-1", "confsig-conf-1"), 0);
  WithSession([](Session& s) {
    EXPECT_TRUE(s.casting);
    EXPECT_EQ(s.room.roomnum, 1001u);
    EXPECT_EQ(s.room.creator_sdk_appid, 1400123u);
    std::vector<uint8_t> key;
    for (uint8_t b = 1; b <= 16; ++b)
      key.push_back(b);
    EXPECT_EQ(s.room.secretkey, key);
    ASSERT_EQ(s.room.members.size(), 1u);
    EXPECT_EQ(s.room.members[0].dkwuid, "dkw-1");
    EXPECT_EQ(s.room.members[0].device_name, "Room Mac");
    EXPECT_EQ(s.room.members[0].platform, "macOS");  // read back from our own description
    EXPECT_EQ(s.room.members[0].version, "2.2.0.6");
    EXPECT_EQ(s.recovery.last_exit_type, 0);
    EXPECT_EQ(s.recovery.max_member, 0);
    EXPECT_NE(s.cast_stat.enter_time, 0);
  });
  EXPECT_TRUE(cast().snapshot().heartbeat_armed);
  std::vector<Json::Value> enter = Received(7);
  ASSERT_EQ(enter.size(), 1u);
  const Json::Value& d = enter[0]["data"];
  EXPECT_EQ(d["role"].asInt(), 0);
  EXPECT_EQ(d["conf_timeout_type"].asInt(), 1);
  EXPECT_EQ(d["device_name"].asString(), "Room Mac");
  ASSERT_TRUE(d["extra"].isString());
  Json::Value extra;
  ASSERT_TRUE(Json::Reader().parse(d["extra"].asString(), extra));
  EXPECT_EQ(extra["platform"].asString(), "macOS");
  EXPECT_EQ(extra["version"].asString(), "2.2.0.6");
  EXPECT_EQ(extra["dkwuid"].asString(), "dkw-1");
  EXPECT_EQ(extra["name"].asString(), "Room Mac");
  EXPECT_EQ(extra["account_server_id"].asInt(), 1);
  EXPECT_TRUE(extra.isMember("multicast_discovery_rsp"));
  EXPECT_TRUE(extra.isMember("os_version"));
  EXPECT_FALSE(extra.isMember("meeting_code"));

  std::vector<Json::Value> rows = EventRows();
  std::vector<std::string> seen;
  std::string settings;
  for (const Json::Value& r : rows) {
    if (r["api_key"].asString() == "104" || r["api_key"].asString() == "106")
      seen.push_back(r["api_key"].asString() + "=" + r["error_code"].asString());
    if (r["api_key"].asString() == "106")
      settings = r["extra_one"].asString();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"104=0", "106=0"}));
  // The text arrives percent-encoded (the row's own encoding is undone by the peer).
  const std::string tail = "%7C1%7C0%7C0%3B";
  ASSERT_GE(settings.size(), tail.size());
  EXPECT_EQ(settings.substr(settings.size() - tail.size()), tail);
}

TEST_F(CastRoomTest, AFailedEntryLeavesTheSessionAsItWas) {
  struct Case {
    const char* name;
    const char* script;  // a scripted answer to the entry, or empty
    const char* sign;
    int code;
  } cases[] = {
      {"a wrong signature", "", "confsig-other", 80002},
      {"an empty member list",
       "wsonce 7 data {\"member_list\":[],\"secretkey\":[1],\"conf_code\":\"c\",\"roomnum\":5}",
       "confsig-conf-1", kWsInvalidPackage},
      {"an empty key",
       "wsonce 7 data {\"member_list\":[{\"dkw_uid\":\"a\",\"appid\":\"b\",\"corpid\":\"c\","
       "\"role\":0,\"ins_id\":1}],\"secretkey\":[],\"conf_code\":\"c\",\"roomnum\":5}",
       "confsig-conf-1", kWsInvalidPackage},
      {"a refusal", "wsonce 7 ret 80100", "confsig-conf-1", 80100},
  };
  RoomLogin();
  ASSERT_EQ(Create(), 0);
  size_t rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.script) {
      ASSERT_TRUE(peer_->Control(c.script));
    }
    EXPECT_EQ(Enter("conf-1", c.sign), c.code);
    WithSession([](Session& s) {
      EXPECT_FALSE(s.casting);
      EXPECT_TRUE(s.room.members.empty());
      EXPECT_TRUE(s.room.secretkey.empty());
      EXPECT_EQ(s.room.roomnum, 0u);
    });
    EXPECT_FALSE(cast().snapshot().heartbeat_armed);
    std::vector<Json::Value> entered = RowsOf(106);
    ASSERT_EQ(entered.size(), rows + 1);
    EXPECT_EQ(entered.back()["error_code"].asString(), std::to_string(c.code));
    rows = entered.size();
  }
  EXPECT_TRUE(Received(37).empty());  // only a time-out reports the grab
}

TEST_F(CastRoomTest, AnEntryThatTimesOutReportsTheReceiverGrabbedAfterItsCompletion) {
  RoomLogin();
  ASSERT_EQ(Create(), 0);
  ASSERT_TRUE(peer_->Control("wsonce 7 silent"));
  auto result = std::make_shared<testing::Handoff<int>>();
  auto grabs_at_done = std::make_shared<size_t>(0);
  cast().EnterRoom(EnterRoomParam{"conf-1", "confsig-conf-1"}, [result, grabs_at_done](int c) {
    *grabs_at_done = LogCount("SetReceiverGrabbed:1");
    result->Set(c);
  });
  ASSERT_TRUE(WaitUntil([&] { return Received(7).size() == 1; }));
  clock_.Advance(3500);
  int code = 0;
  ASSERT_TRUE(result->Get(code));
  EXPECT_EQ(code, 71005);
  EXPECT_EQ(*grabs_at_done, 0u);
  ASSERT_TRUE(WaitUntil([&] { return Received(37).size() == 1; }));
  EXPECT_EQ(Received(37)[0]["data"]["ability_grabbed"].asInt(), 1);
  WithSession([](Session& s) { EXPECT_FALSE(s.casting); });
}

TEST_F(CastRoomTest, AReceiverEntersWithTheOtherTimeOutKind) {
  RoomLogin(kRoleReceiver);
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(Enter("conf-1", "confsig-conf-1"), 0);
  std::vector<Json::Value> enter = Received(7);
  ASSERT_EQ(enter.size(), 1u);
  EXPECT_EQ(enter[0]["data"]["role"].asInt(), 1);
  EXPECT_EQ(enter[0]["data"]["conf_timeout_type"].asInt(), 0);
}

TEST_F(CastRoomTest, LeavingStoresTheExitTypeOfTheReason) {
  struct Case {
    int reason;
    int exit_type;
  } cases[] = {{80022, 1}, {80009, 2}, {72001, 2}, {0, 1}, {80054, 1}, {80011, 2}};
  RoomLogin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    InRoom();
    WithSession([&](Session& s) { s.cancel_reason = static_cast<uint32_t>(c.reason); });
    size_t ends = LogCount("add end_node");
    EXPECT_EQ(RoomRun([&](const CastService::Done& d) { cast().ExitRoom(d); }), 0);
    WithSession([&](Session& s) {
      EXPECT_EQ(s.recovery.last_exit_type, c.exit_type);
      EXPECT_NE(s.recovery.last_exit_time, 0);
      EXPECT_FALSE(s.casting);
      EXPECT_TRUE(s.room.confid.empty());
      EXPECT_TRUE(s.room.members.empty());
      EXPECT_TRUE(s.is_login);  // the channel stays logged in
    });
    EXPECT_FALSE(cast().snapshot().heartbeat_armed);
    EXPECT_EQ(LogCount("add end_node"), ends + 1);
    std::string confid = Received(9).back()["data"]["confid"].asString();
    EXPECT_EQ(confid, "conf-" + std::to_string(&c - cases + 1));  // the room being left
  }
  ASSERT_TRUE(pump_.Wait([&] { return States().size() == 2 * std::size(cases); }));
  std::vector<std::string> states = States();
  for (size_t i = 0; i < states.size(); ++i)
    EXPECT_EQ(states[i], i % 2 == 0 ? "13" : "14") << i;
  EXPECT_TRUE(Received(1).empty());  // a sender fetches no PIN on leaving
  std::vector<Json::Value> exits = RowsOf(206);
  ASSERT_EQ(exits.size(), std::size(cases));
  EXPECT_EQ(exits[0]["extra_one"].asString(), "0.0,0,0");
}

TEST_F(CastRoomTest, LeavingWithTheChannelDownStillLeavesLocally) {
  RoomLogin();
  InRoom();
  context_->GetConfig()->end_log_report = false;
  size_t uploads = LogCount("add log report");
  cast().websocket()->Close();
  ASSERT_TRUE(WaitUntil([&] { return cast().websocket()->GetState() == 0; }));
  EXPECT_EQ(RoomRun([&](const CastService::Done& d) { cast().ExitRoom(d); }), kWsNotReady);
  WithSession([](Session& s) {
    EXPECT_FALSE(s.casting);
    EXPECT_EQ(s.recovery.last_exit_type, 1);
  });
  ASSERT_TRUE(pump_.Wait([&] { return States().size() == 2; }));
  EXPECT_EQ(States(), (std::vector<std::string>{"13", "14"}));
  EXPECT_EQ(LogCount("add log report"), uploads);  // the switch is off
}

// The room's time stamps and the end report's range are read from the platform clock.
TEST_F(CastRoomTest, TheRoomsTimeStampsReadThePlatformClock) {
  auto pin_time = [&] { return WithSession([](Session& s) { return s.room.pin_time; }); };
  RoomLogin(kRoleReceiver);
  ASSERT_TRUE(WaitUntil([&] { return pin_time() != 0; }));
  EXPECT_EQ(pin_time(), clock_.NowMs());
  clock_.Advance(7);
  InRoom();
  const int64_t entered = clock_.NowMs();
  EXPECT_EQ(WithSession([](Session& s) { return s.cast_stat.enter_time; }), entered);
  clock_.Advance(5);
  const int64_t left = clock_.NowMs();
  EXPECT_EQ(RoomRun([&](const CastService::Done& d) { cast().ExitRoom(d); }), 0);
  // The end report's range goes to the log upload as it stands.
  EXPECT_NE(
      Logs().find("report log begin:" + std::to_string(entered) + " end:" + std::to_string(left)),
      std::string::npos);
  // The receiver's new PIN on leaving.
  EXPECT_TRUE(WaitUntil([&] { return pin_time() == left; }));
}

TEST_F(CastRoomTest, AReceiverFetchesANewPinOnLeaving) {
  RoomLogin(kRoleReceiver);
  ASSERT_TRUE(WaitUntil([&] { return Received(1).size() == 1; }));  // the login's own
  InRoom();
  EXPECT_EQ(RoomRun([&](const CastService::Done& d) { cast().ExitRoom(d); }), 0);
  ASSERT_TRUE(WaitUntil([&] { return Received(1).size() == 2; }));
}

TEST_F(CastRoomTest, TheUserChangePushKeepsTheMemberList) {
  struct Step {
    const char* name;
    const char* control;
    int type;
    std::vector<std::string> members;
    int32_t max_room_member;
    int64_t max_member;
    const char* invitee;
  } steps[] = {
      {"the first receiver", "rxjoin rx-a", 1, {"dkw-1", "rx-a"}, 2, 2, "rx-a"},
      {"the same join again", "rxjoin rx-a", 1, {"dkw-1", "rx-a"}, 2, 2, "rx-a"},
      {"a second receiver", "rxjoin rx-b", 1, {"dkw-1", "rx-a", "rx-b"}, 3, 3, "rx-b"},
      {"a change moves to the end",
       "rxchange rx-a {\"state\":6}",
       6,
       {"dkw-1", "rx-b", "rx-a"},
       3,
       3,
       "rx-a"},
      {"a leave", "rxleave rx-b", 2, {"dkw-1", "rx-a"}, 3, 2, "rx-a"},
      {"the same leave again", "rxleave rx-b", 2, {"dkw-1", "rx-a"}, 3, 2, "rx-a"},
      {"an unknown type",
       "wspush {\"cmd\":258,\"seq\":0,\"data\":{\"type\":3,\"member\":{\"dkw_uid\":\"rx-z\","
       "\"appid\":\"a\",\"corpid\":\"c\",\"role\":1,\"ins_id\":1},\"member_list\":[{\"dkw_uid\":"
       "\"rx-z\",\"appid\":\"a\",\"corpid\":\"c\",\"role\":1,\"ins_id\":1}]}}",
       3,
       {"dkw-1", "rx-a"},
       3,
       2,
       "rx-a"},
  };
  RoomLogin();
  InRoom();
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    size_t before = ChangeCount();
    ASSERT_TRUE(peer_->Control(st.control));
    ASSERT_TRUE(pump_.Wait([&] { return ChangeCount() == before + 1; }));
    RoomSeenChange c = LastChange();
    EXPECT_EQ(c.type, st.type);
    EXPECT_EQ(c.all, st.members);
    EXPECT_EQ(MemberIds(), st.members);
    WithSession([&](Session& s) {
      EXPECT_EQ(s.cast_stat.max_room_member, st.max_room_member);
      EXPECT_EQ(s.recovery.max_member, st.max_member);
      EXPECT_EQ(s.recovery.invitee_id, st.invitee);
      EXPECT_EQ(s.room.first_receiver.dkwuid, "rx-a");
    });
  }
  DkwUserInner rx = WithSession([](Session& s) { return s.room.members[1]; });
  EXPECT_EQ(rx.appid, "rx-app");
  EXPECT_EQ(rx.device_name, "TV rx-a");
  EXPECT_EQ(rx.platform, "tv");
  EXPECT_EQ(rx.model, "box");
  EXPECT_EQ(rx.state, 6);
}

TEST_F(CastRoomTest, AReceiverSessionRecordsNoInviteeAndMeetingSecretsStayOutOfTheLog) {
  RoomLogin(kRoleReceiver);
  InRoom();
  const char* extra =
      "{\"extra\":\"{\\\"platform\\\":\\\"macOS\\\",\\\"version\\\":\\\"2.2.0.6\\\","
      "\\\"meeting_code\\\":\\\"mc-1\\\",\\\"meeting_password\\\":\\\"mpw-secret-1\\\","
      "\\\"meeting_participate_key\\\":\\\"mkey-secret-1\\\"}\",\"role\":0}";
  ASSERT_TRUE(peer_->Control(std::string("rxjoin tx-a ") + extra));
  ASSERT_TRUE(pump_.Wait([&] { return ChangeCount() == 1; }));
  WithSession([](Session& s) {
    EXPECT_TRUE(s.room.first_receiver.dkwuid.empty());
    EXPECT_TRUE(s.recovery.invitee_id.empty());
    EXPECT_EQ(s.cast_stat.max_room_member, 2);
    ASSERT_EQ(s.room.members.size(), 2u);
    EXPECT_EQ(s.room.members[1].meeting_code, "mc-1");
    EXPECT_EQ(s.room.members[1].meeting_password, "mpw-secret-1");
    EXPECT_EQ(s.room.members[1].meeting_participate_key, "mkey-secret-1");
  });
  EXPECT_GE(LogCount("meeting_code:mc-1"), 1u);  // the record was logged, without its secrets
}

TEST_F(CastRoomTest, ReceiverGrabAndUserState) {
  RoomLogin();
  InRoom();
  cast().SetReceiverGrabbed(0);
  cast().SetReceiverGrabbed(1);
  ASSERT_TRUE(WaitUntil([&] { return Received(37).size() == 2; }));
  EXPECT_EQ(Received(37)[0]["data"]["ability_grabbed"].asInt(), 0);
  EXPECT_EQ(Received(37)[1]["data"]["ability_grabbed"].asInt(), 1);

  ASSERT_TRUE(peer_->Control("rxjoin rx-a"));
  ASSERT_TRUE(pump_.Wait([&] { return ChangeCount() == 1; }));
  struct Case {
    const char* uid;
    const char* script;
    int code;
    int32_t state;
  } cases[] = {
      {"rx-a", "", 0, 1},
      {"rx-free", "", 0, 0},
      {"rx-a", "wsonce 35 ret 80300", 80300, 0},
      {"rx-a", "wsonce 35 data {\"dkw_uid\":\"dkw-1\",\"conf_state\":1}", 71001, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.uid) + " " + c.script);
    if (*c.script) {
      ASSERT_TRUE(peer_->Control(c.script));
    }
    auto out = std::make_shared<testing::Handoff<std::pair<int, int32_t>>>();
    cast().CheckUserState(c.uid, "rx-app", [out](int code, int32_t state) {
      out->Set({code, state});
    });
    std::pair<int, int32_t> got;
    ASSERT_TRUE(out->Get(got));
    EXPECT_EQ(got.first, c.code);
    EXPECT_EQ(got.second, c.state);
  }
  std::vector<Json::Value> asked = Received(35);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0]["data"]["dst_appid"].asString(), "rx-app");
}

TEST_F(CastRoomTest, AReceiverKeepsItsPinFresh) {
  std::vector<std::pair<std::string, int64_t>> pins;
  context_->AddPinChangeListener(this, [this, &pins](const std::string& pin, int64_t rest) {
    std::lock_guard<std::mutex> g(mutex_);
    pins.emplace_back(pin, rest);
  });
  auto pin_count = [&] {
    std::lock_guard<std::mutex> g(mutex_);
    return pins.size();
  };
  // The login push asks for the PIN of a receiver.
  RoomLogin(kRoleReceiver);
  ASSERT_TRUE(pump_.Wait([&] { return pin_count() == 1; }));
  EXPECT_EQ(pins[0], (std::pair<std::string, int64_t>{"pin-4711", 590000}));
  WithSession([](Session& s) {
    EXPECT_EQ(s.room.pin, "pin-4711");
    EXPECT_EQ(s.room.pin_rest, 600000);
    EXPECT_NE(s.room.pin_time, 0);
  });
  EXPECT_EQ(cast().snapshot().pin_update_delay, 590000);
  EXPECT_EQ(Received(1)[0]["data"]["pin"].asString(), "");  // none held yet

  struct Case {
    const char* name;
    const char* script;
    int64_t delay;
    bool raised;
    int64_t raised_rest;
  } cases[] = {
      {"a short validity", "pinrest 5000", 10000, true, -5000},
      {"a refusal", "wsonce 1 ret 80400", 10000, false, 0},
      {"a reply without its PIN", "wsonce 1 data {\"rest\":600000}", 10000, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(peer_->Control(c.script));
    size_t before = pin_count();
    size_t sent = Received(1).size();
    const size_t armed = LogCount("SetupPinUpdateTimer rest:");
    // The armed refresh sends the next request when its time comes.
    clock_.Advance(cast().snapshot().pin_update_delay);
    ASSERT_TRUE(WaitUntil([&] { return Received(1).size() == sent + 1; }));
    EXPECT_EQ(Received(1).back()["data"]["pin"].asString(), "pin-4711");  // the one held
    // The reply re-arms the refresh (with the delay the case before left, for some): the next
    // case's clock moves only once that is done.
    ASSERT_NO_FATAL_FAILURE(SettleAfter("SetupPinUpdateTimer rest:", armed));
    EXPECT_EQ(cast().snapshot().pin_update_delay, c.delay);
    if (c.raised) {
      ASSERT_TRUE(pump_.Wait([&] { return pin_count() == before + 1; }));
      EXPECT_EQ(pins.back().second, c.raised_rest);
    }
    DrainNetwork();
    pump_.Drain();
    EXPECT_EQ(pin_count(), before + (c.raised ? 1 : 0));
    WithSession([](Session& s) { EXPECT_EQ(s.room.pin, "pin-4711"); });  // kept on failure
  }
  // A refresh due after logout sends nothing and arms nothing new.
  WithSession([](Session& s) { s.is_login = false; });
  size_t sent = Received(1).size();
  clock_.Advance(10000);
  DrainLogic();
  DrainNetwork();
  clock_.Advance(600000);
  DrainLogic();
  EXPECT_EQ(Received(1).size(), sent);
}

TEST_F(CastRoomTest, RoomInformationRetriesThreeTimesPerRequest) {
  RoomLogin();
  InRoom();
  ASSERT_TRUE(peer_->Control("rxjoin rx-a"));
  ASSERT_TRUE(pump_.Wait([&] { return ChangeCount() == 1; }));
  auto fail = [&](int n) {
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(peer_->Control("wsonce 11 ret 80500"));
  };
  auto sent_after = [&](size_t n) { return WaitUntil([&] { return Received(11).size() == n; }); };
  // Four failures: the request and three retries a second apart, then no more.
  fail(5);
  cast().UpdateRoomInfo();
  ASSERT_TRUE(sent_after(1));
  auto armed_with = [&](size_t tries) {
    std::string line = "SetupUpdateInfoTimer rest:1000 try times" + std::to_string(tries);
    return WaitUntil([&] { return LogCount(line) >= 1; });
  };
  for (size_t n = 2; n <= 4; ++n) {
    ASSERT_TRUE(armed_with(n - 2));
    clock_.Advance(1000);
    ASSERT_TRUE(sent_after(n));
  }
  ASSERT_TRUE(armed_with(3));
  clock_.Advance(1000);
  DrainLogic();
  clock_.Advance(1000);
  DrainLogic();
  EXPECT_EQ(Received(11).size(), 4u);
  EXPECT_EQ(LogCount("SetupUpdateInfoTimer rest:1000 try times3"), 1u);
  // A new request is retried again: its first failure here, then a success.
  cast().UpdateRoomInfo();
  ASSERT_TRUE(sent_after(5));
  size_t changes = ChangeCount();
  ASSERT_TRUE(WaitUntil([&] { return LogCount("try times0") == 2; }));
  clock_.Advance(1000);
  ASSERT_TRUE(sent_after(6));
  ASSERT_TRUE(pump_.Wait([&] { return ChangeCount() == changes + 1; }));
  RoomSeenChange c = LastChange();
  EXPECT_EQ(c.type, 5);
  EXPECT_TRUE(c.changed.empty());
  EXPECT_EQ(c.all, (std::vector<std::string>{"dkw-1", "rx-a"}));
  EXPECT_EQ(MemberIds(), c.all);
  EXPECT_EQ(Received(11)[0]["data"]["conf_code"].asString(), "code-1");
  // An empty list never replaces the session's: it fails like any other reply.
  ASSERT_TRUE(peer_->Control("wsonce 11 data {\"member_list\":[]}"));
  cast().UpdateRoomInfo();
  ASSERT_TRUE(sent_after(7));
  ASSERT_TRUE(WaitUntil([&] { return LogCount("try times0") == 3; }));
  EXPECT_EQ(MemberIds(), c.all);
}

TEST_F(CastRoomTest, AnInvitedReceiverJoinsAndTheSendersPinIsKept) {
  RoomLogin();
  InRoom();
  struct Case {
    const char* name;
    const char* script;
    CastParam param;
    int code;
    const char* pin;  // the session's PIN afterwards
    bool joins;
  } cases[] = {
      {"by PIN", "", {kInviteePin, "rx-a", "rx-app", "rx-corp", 0}, 0, "spin-2", true},
      {"refused", "wsonce 13 ret 80600", {"", "rx-b", "", "", 2}, 80600, "spin-2", false},
      {"a reply without a PIN",
       "wsonce 13 data {\"invitee_dkw_uid\":\"rx-c\"}",
       {"", "rx-c", "app-c", "", 2},
       0,
       "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.script) {
      ASSERT_TRUE(peer_->Control(c.script));
    }
    size_t changes = ChangeCount();
    EXPECT_EQ(RoomRun([&](const CastService::Done& d) { cast().Invite(c.param, d); }), c.code);
    WithSession([&](Session& s) { EXPECT_EQ(s.room.pin, c.pin); });
    const Json::Value d = Received(13).back()["data"];
    EXPECT_EQ(d["invitee_dkw_uid"].asString(), c.param.dkwuid);
    EXPECT_EQ(d["invitee_appid"].asString(), c.param.appid);
    EXPECT_EQ(d["invitee_corpid"].asString(), c.param.corpid);
    EXPECT_EQ(d["invitee_pin"].asString(), c.param.pin);
    EXPECT_EQ(d["type"].asInt(), c.param.type);
    EXPECT_EQ(d["confid"].asString(), "conf-1");
    if (c.joins) {
      ASSERT_TRUE(pump_.Wait([&] { return ChangeCount() == changes + 1; }));
      EXPECT_EQ(MemberIds(), (std::vector<std::string>{"dkw-1", c.param.dkwuid}));
    }
  }
}

TEST_F(CastRoomTest, CastStateAndMeetingModeFlags) {
  RoomLogin();
  InRoom();
  WithSession([](Session& s) {
    s.meeting_code = "mc-7";
    s.meeting_password = "mpw-secret-7";
    s.meeting_app_uid = "mu-7";
    s.meeting_participate_id = "";
    s.meeting_participate_key = "mkey-secret-7";
  });
  struct Case {
    const char* name;
    std::function<void(const CastService::Done&)> op;
    int flag;
    int talvex;
    bool meeting_keys;
  } cases[] = {
      {"resume",
       [this](const CastService::Done& d) {
         cast().EnableCast(true);
         d(0);
       },
       2, 0, false},
      {"pause",
       [this](const CastService::Done& d) {
         cast().EnableCast(false);
         d(0);
       },
       1, 0, false},
      {"meeting on", [this](const CastService::Done& d) { cast().EnableMeet(true, d); }, 1, 1,
       true},
      {"meeting off", [this](const CastService::Done& d) { cast().EnableMeet(false, d); }, 2, 1,
       true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RoomRun(c.op), 0);
    ASSERT_TRUE(WaitUntil([&] { return Received(516).size() == i + 1; }));
    const Json::Value d = Received(516).back()["data"];
    EXPECT_EQ(d["flag"].asInt(), c.flag);
    EXPECT_EQ(d["use_talvex_flag"].asInt(), c.talvex);
    EXPECT_EQ(d["confid"].asString(), "conf-1");
    Json::Value extra;
    ASSERT_TRUE(Json::Reader().parse(d["extra"].asString(), extra));
    EXPECT_EQ(extra["platform"].asString(), "macOS");
    for (const char* key : {"meeting_code", "meeting_app_uid", "meeting_participate_id",
                            "meeting_password", "meeting_participate_key"})
      EXPECT_EQ(extra.isMember(key), c.meeting_keys) << key;
    if (c.meeting_keys) {
      EXPECT_EQ(extra["meeting_code"].asString(), "mc-7");
      EXPECT_EQ(extra["meeting_participate_id"].asString(), "");  // sent although empty
    }
  }
  // A refusal reaches the meeting mode's caller.
  ASSERT_TRUE(peer_->Control("wsonce 516 ret 80700"));
  EXPECT_EQ(RoomRun([&](const CastService::Done& d) { cast().EnableMeet(true, d); }), 80700);
}

TEST_F(CastRoomTest, LanInformationGoesOutAndComesInForTwoMembersOnly) {
  RoomLogin();
  const char* const kHandled = "on push: LanInfoPush";
  const size_t handled_before = LogCount(kHandled);
  // Reports this device's address and waits for the answer. The server passes it to the
  // room's other members only: were it handed back to this device, that push would come
  // right after the answer, before any later one, and the count at the end would be off.
  auto report = [&](uint32_t port) {
    const std::string answered = "UpdateSelfLanInfo ret: ";
    size_t answers = LogCount(answered);
    cast().UpdateSelfLanInfo("10.1.1.5", port);
    ASSERT_NO_FATAL_FAILURE(SettleAfter(answered, answers));
    const Json::Value d = Received(19).back()["data"];
    EXPECT_EQ(d["lan_ip"].asString(), "10.1.1.5");
    EXPECT_EQ(d["lan_port"].asString(), std::to_string(port));  // decimal text
  };
  // A receiver of the room reports its address; the server pushes it to this device, and that
  // push is awaited and handled.
  auto receiver_reports = [&](const std::string& name, uint32_t port) {
    size_t handled = LogCount(kHandled);
    ASSERT_TRUE(peer_->Control("rxlan " + name + " 10.1.1.7 " + std::to_string(port)));
    SettleAfter(kHandled, handled);
  };
  // Outside a room the request names no conference.
  for (uint32_t port : {8080u, 0u}) {
    report(port);
    EXPECT_EQ(Received(19).back()["data"]["confid"].asString(), "");
  }
  // A push that comes outside a room, unasked, is only logged.
  auto lan_push = [](const char* port) {
    return std::string(
               "{\"cmd\":259,\"seq\":0,\"data\":{\"lan_ip\":\"10.1.1.5\","
               "\"lan_port\":\"") +
           port + "\"}}";
  };
  PushAndSettle(lan_push("7000"));
  EXPECT_TRUE(PeerAddresses().empty());
  InRoom();
  report(7001);  // alone in the room
  EXPECT_EQ(Received(19).back()["data"]["confid"].asString(), "conf-1");
  ASSERT_TRUE(peer_->Control("rxjoin rx-a"));
  ASSERT_TRUE(pump_.Wait([&] { return ChangeCount() == 1; }));
  report(9100);
  receiver_reports("rx-a", 9101);  // two members: handed on
  // Port texts no client reports, sent by hand: digits and then a letter, letters only.
  PushAndSettle(lan_push("9000x"));
  PushAndSettle(lan_push("port"));
  ASSERT_TRUE(peer_->Control("rxjoin rx-b"));
  ASSERT_TRUE(pump_.Wait([&] { return ChangeCount() == 2; }));
  report(7002);
  receiver_reports("rx-b", 7003);  // three members: only logged
  // Every push came in order on the one channel, so by the last one all are handled: the
  // hand-sent three and the two receivers' reports, none of this device's own.
  EXPECT_EQ(LogCount(kHandled) - handled_before, 5u);
  // (The user-change delivery hands the two-member room's own addresses on as well.)
  std::vector<std::string> pushed;
  for (const std::string& a : PeerAddresses())
    if (a.rfind("10.1.1.", 0) == 0)
      pushed.push_back(a);
  EXPECT_EQ(pushed, (std::vector<std::string>{"10.1.1.7:9101", "10.1.1.5:9000", "10.1.1.5:0"}));
}

TEST_F(CastRoomTest, AClientToClientMessageTravelsInItsEnvelope) {
  RoomLogin();
  InRoom();
  struct Case {
    int type;
    const char* text;
    const char* envelope;
  } cases[] = {
      {7, "ab", "{\"data\":\"ab\",\"dataType\":7}"},
      {4, "say \"hi\" \\ bye", "{\"data\":\"say \\\"hi\\\" \\\\ bye\",\"dataType\":4}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    size_t pushes = Copy(pushes_).size();
    EXPECT_EQ(
        RoomRun([&](const CastService::Done& d) { cast().SendC2CMessage(c.type, c.text, d); }), 0);
    const Json::Value d = Received(33).back()["data"];
    EXPECT_EQ(d["data"].asString(), c.envelope);
    EXPECT_EQ(d["confid"].asString(), "conf-1");
    // The peer relays it as the cast push a member receives.
    ASSERT_TRUE(pump_.Wait([&] { return Copy(pushes_).size() == pushes + 1; }));
    EXPECT_EQ(Copy(pushes_).back().type, 4);
    EXPECT_EQ(Copy(pushes_).back().data, c.envelope);
  }
  // A report without the delivered members does not parse.
  ASSERT_TRUE(peer_->Control("wsonce 33 data {\"dkw_uid\":\"dkw-1\",\"confid\":\"conf-1\"}"));
  EXPECT_EQ(RoomRun([&](const CastService::Done& d) { cast().SendC2CMessage(1, "x", d); }),
            kWsInvalidPackage);
}

TEST_F(CastRoomTest, TheConfigurationInviteeAndCastPushes) {
  RoomLogin();
  config::LumoraConfig& config = *context_->GetConfig();
  // Log-upload switch: only the text (or number) 0 turns it off.
  struct Switch {
    const char* data;
    bool on;
  } switches[] = {{"{\"upload_log\":\"0\"}", false}, {"{\"upload_log\":\"1\"}", true},
                  {"{\"upload_log\":0}", false},     {"{\"upload_log\":\"00\"}", true},
                  {"{\"upload_log\":\"0\"}", false}, {"{\"other\":1}", true},
                  {"{\"upload_log\":\"0\"}", false}, {"{\"upload_log\":\"\"}", true}};
  for (const Switch& sw : switches) {
    SCOPED_TRACE(sw.data);
    PushAndSettle(std::string("{\"cmd\":768,\"seq\":0,\"data\":{\"type\":784,\"data\":") + sw.data +
                  "}}");
    EXPECT_EQ(config.log_upload_switch.load(), sw.on);
  }
  // An upload order reaches the report service; another type changes nothing.
  size_t orders = LogCount("report log begin:1000 end:2000");
  PushAndSettle(
      "{\"cmd\":768,\"seq\":0,\"data\":{\"type\":785,\"data\":"
      "{\"begin_time\":1000,\"end_time\":2000}}}");
  EXPECT_EQ(LogCount("report log begin:1000 end:2000"), orders + 1);
  PushAndSettle(
      "{\"cmd\":768,\"seq\":0,\"data\":{\"type\":786,\"data\":"
      "{\"upload_log\":\"0\"}}}");
  EXPECT_TRUE(config.log_upload_switch.load());

  // Invitations: the last role-0 member is the inviter; none leaves it empty.
  const std::string m1 =
      "{\"dkw_uid\":\"tx-1\",\"appid\":\"a1\",\"corpid\":\"c1\",\"role\":0,\"ins_id\":1}";
  const std::string m2 =
      "{\"dkw_uid\":\"tx-2\",\"appid\":\"a2\",\"corpid\":\"c2\",\"role\":0,\"ins_id\":1,"
      "\"device_name\":\"Mac 2\"}";
  const std::string r1 =
      "{\"dkw_uid\":\"rx-1\",\"appid\":\"a3\",\"corpid\":\"c3\",\"role\":1,\"ins_id\":1}";
  PushAndSettle("{\"cmd\":257,\"seq\":0,\"data\":{\"confid\":\"conf-x\",\"member_list\":[" + m1 +
                "," + r1 + "," + m2 + "]}}");
  PushAndSettle("{\"cmd\":257,\"seq\":0,\"data\":{\"confid\":\"conf-y\",\"member_list\":[" + r1 +
                "]}}");
  std::vector<InviteeParam> inv = Copy(invitations_);
  ASSERT_EQ(inv.size(), 2u);
  EXPECT_EQ(inv[0].confid, "conf-x");
  EXPECT_EQ(inv[0].inviteer.dkwuid, "tx-2");
  EXPECT_EQ(inv[0].inviteer.device_name, "Mac 2");
  EXPECT_EQ(inv[1].confid, "conf-y");
  EXPECT_TRUE(inv[1].inviteer.dkwuid.empty());
  WithSession([](Session& s) { EXPECT_EQ(s.room.inviter.dkwuid, "tx-2"); });  // kept

  // Cast pushes: 4 and 3 reach the app, 1 fetches the operation configuration, 2 nothing.
  ASSERT_TRUE(peer_->Sync());
  size_t opera = Count("REQUEST POST /app/get_operation_conf ");
  for (const char* push : {"{\"type\":4}", "{\"type\":3,\"data\":\"rc\"}", "{\"type\":1}",
                           "{\"type\":2,\"data\":\"z\"}"})
    PushAndSettle(std::string("{\"cmd\":1536,\"seq\":0,\"data\":") + push + "}");
  std::vector<CastPushInfo> got = Copy(pushes_);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, 4);
  EXPECT_EQ(got[0].data, "");
  EXPECT_EQ(got[1].type, 3);
  EXPECT_EQ(got[1].data, "rc");
  EXPECT_EQ(LogCount("Server push message with no handler"), 1u);
  ASSERT_TRUE(WaitUntil([&] {
    return peer_->Sync() && Count("REQUEST POST /app/get_operation_conf ") == opera + 1;
  }));
}

}  // namespace
}  // namespace lumora::platform
