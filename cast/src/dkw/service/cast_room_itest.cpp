// The cast service's room operations against the cast-platform peer: creating, entering and
// leaving rooms, the member list kept by the user-change push, the receiver grab and a
// peer's user state.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dkw/lumora_config.h"
#include "dkw/report.h"
#include "dkw/service/cast_service.h"
#include "dkw/service/services.h"
#include "dkw/testing/service_peer_fixture.h"
#include "dkw/util/websocket_util.h"

namespace lumora::platform {
namespace {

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
    Init();
    context_->AddUserChangeListener(
        this, [this](UserChangeType type, const std::vector<DkwUser>& changed,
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
  void TearDown() override {
    SetServiceTrace({});
    std::string logs = Logs();
    for (const char* secret : {"mpw-secret", "mkey-secret", "confsig-conf"})
      EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
    ServicePeerTest::TearDown();
  }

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
    return RoomRun(
        [&](const CastService::Done& d) { cast().EnterRoom(EnterRoomParam{confid, sign}, d); });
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
  std::vector<std::string> MemberIds() {
    return WithSession([](Session& s) {
      std::vector<std::string> ids;
      for (const DkwUserInner& u : s.room.members)
        ids.push_back(u.dkwuid);
      return ids;
    });
  }

  std::mutex mutex_;
  std::vector<std::string> trace_;
  std::vector<RoomSeenChange> changes_;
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
  cast().EnterRoom(EnterRoomParam{"conf-1", "confsig-conf-1"}, [this, result, grabs_at_done](int c) {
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
      {"a change moves to the end", "rxchange rx-a {\"state\":6}", 6,
       {"dkw-1", "rx-b", "rx-a"}, 3, 3, "rx-a"},
      {"a leave", "rxleave rx-b", 2, {"dkw-1", "rx-a"}, 3, 2, "rx-a"},
      {"the same leave again", "rxleave rx-b", 2, {"dkw-1", "rx-a"}, 3, 2, "rx-a"},
      {"an unknown type",
       "wspush {\"cmd\":258,\"seq\":0,\"data\":{\"type\":3,\"member\":{\"dkw_uid\":\"rx-z\","
       "\"appid\":\"a\",\"corpid\":\"c\",\"role\":1,\"ins_id\":1},\"member_list\":[{\"dkw_uid\":"
       "\"rx-z\",\"appid\":\"a\",\"corpid\":\"c\",\"role\":1,\"ins_id\":1}]}}",
       3, {"dkw-1", "rx-a"}, 3, 2, "rx-a"},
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
    cast().CheckUserState(c.uid, "rx-app",
                          [out](int code, int32_t state) { out->Set({code, state}); });
    std::pair<int, int32_t> got;
    ASSERT_TRUE(out->Get(got));
    EXPECT_EQ(got.first, c.code);
    EXPECT_EQ(got.second, c.state);
  }
  std::vector<Json::Value> asked = Received(35);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0]["data"]["dst_appid"].asString(), "rx-app");
}

}  // namespace
}  // namespace lumora::platform
