// The context's cast roads end to end against the cast-platform peer: casting to a receiver
// (refusals, every failing stage and its clean-up, success and its order), adding a receiver,
// and ending a cast. The media service is a recording one: it answers what the test sets.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dkw/api/lumora_context_impl.h"
#include "dkw/lumora_config.h"
#include "dkw/lumora_error.h"
#include "dkw/media_service.h"
#include "dkw/report.h"
#include "dkw/service/cast_service.h"
#include "dkw/service/services.h"
#include "dkw/testing/service_peer_fixture.h"

namespace lumora::platform {
namespace {

// Every call of the context reaches it on the main thread; each is noted in one shared trace.
class RoadsMedia : public MediaService {
 public:
  explicit RoadsMedia(std::function<void(const std::string&)> note) : note_(std::move(note)) {}
  void EnterMediaRoom(const MediaRoomParam& p, const MediaCompletion& done) override {
    note_("media enter " + std::to_string(p.relation_id) + " " + std::to_string(p.app_id) + " " +
          std::to_string(p.auth_buffer.size()));
    if (done)
      done(enter_result);
  }
  void ExitMediaRoom(const MediaCompletion& done) override {
    note_("media exit");
    if (done)
      done(0);
  }
  int CancelRender(const std::string& view) override {
    note_("media cancel render " + view);
    return 0;
  }
  int EnableCast(bool on) override {
    note_(std::string("media cast ") + (on ? "1" : "0"));
    return cast_result;
  }
  int EnableAudio(bool on) override {
    note_(std::string("media audio ") + (on ? "1" : "0"));
    return audio_result;
  }
  void UpdateScreenIndex(uint32_t index) override {
    note_("media screen " + std::to_string(index));
  }
  void SetMaxFps(uint32_t fps) override { note_("media fps " + std::to_string(fps)); }
  void EnableExternalCapture(bool on) override {
    note_(std::string("media external ") + (on ? "1" : "0"));
  }

  std::atomic<int> enter_result{0};
  std::atomic<int> cast_result{0};
  std::atomic<int> audio_result{0};

 private:
  std::function<void(const std::string&)> note_;
};

class CastRoadsTest : public testing::ServicePeerTest {
 protected:
  void SetUp() override {
    ServicePeerTest::SetUp();
    config::ConfigSettings s = config::GetConfigSettings();
    std::string host = "127.0.0.1:" + std::to_string(peer_->port());
    for (std::string& h : s.conference_host)
      h = host;
    config::SetConfigSettings(s);
    main_thread_ = std::this_thread::get_id();
    SetServiceTrace([this](const std::string& text) {
      if (text.rfind("PluginService::CastStateChange ", 0) == 0)
        Note("state " + text.substr(31));
    });
    auto media = std::make_unique<RoadsMedia>([this](const std::string& t) { Note(t); });
    media_ = media.get();
    context_->ReplaceMediaService(std::move(media));
    context_->SetUpEnv(kEnvProduction);
    InitializeParam p;
    p.lumora_app_type = 1;
    p.insid = 3;
    p.corpid = "corp-a";
    p.auth_code = "auth-code-1";
    p.using_mavix = false;
    context_->Initialize(p);
    log::SetLogLevel(7);
    context_->GetConfig()->corp_auth_switch = false;
    context_->AddUserChangeListener(this,
                                    [this](UserChangeType type, const std::vector<DkwUser>& changed,
                                           const std::vector<DkwUser>&) {
                                      std::string ids;
                                      for (const DkwUser& u : changed)
                                        ids += " " + u.dkwuid;
                                      Note("users " + std::to_string(type) + ids);
                                    });
    LoginParam login;
    login.username = "alice";
    login.password = "pw-secret-1";
    login.nick = "road-mac";
    login.insid = 3;
    bool called = false;
    int code = -1;
    context_->Login(login, [&](int c) {
      called = true;
      code = c;
    });
    ASSERT_TRUE(pump_.Wait([&] { return called; }));
    ASSERT_EQ(code, 0);
    ClearTrace();
  }
  void TearDown() override {
    SetServiceTrace({});
    std::string logs = Logs();
    for (const char* secret : {"cast-pin-", "spin-", "confsig-"})
      EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
    ServicePeerTest::TearDown();
  }

  void Note(const std::string& text) {
    std::lock_guard<std::mutex> g(mutex_);
    trace_.push_back(text);
  }
  std::vector<std::string> Trace() {
    std::lock_guard<std::mutex> g(mutex_);
    return trace_;
  }
  void ClearTrace() {
    std::lock_guard<std::mutex> g(mutex_);
    trace_.clear();
  }

  struct Outcome {
    bool called = false;
    bool on_main = false;
    int code = -1;
  };
  // Starts a cast; the outcome is filled on whatever thread the road calls back on.
  std::shared_ptr<Outcome> StartCast(const CastParam& param) {
    auto out = std::make_shared<Outcome>();
    context_->DoCast(param, [this, out](int c) {
      out->on_main = std::this_thread::get_id() == main_thread_;
      out->code = c;
      out->called = true;
      Note("done " + std::to_string(c));
    });
    return out;
  }
  Outcome Cast(const CastParam& param) {
    std::shared_ptr<Outcome> out = StartCast(param);
    EXPECT_TRUE(pump_.Wait([&] { return out->called; }));
    return *out;
  }
  Outcome Add(const CastParam& param) {
    auto out = std::make_shared<Outcome>();
    context_->AddCast(param, [this, out](int c) {
      out->on_main = std::this_thread::get_id() == main_thread_;
      out->code = c;
      out->called = true;
    });
    EXPECT_TRUE(pump_.Wait([&] { return out->called; }));
    return *out;
  }
  static CastParam ByPin(const std::string& pin) {
    CastParam p;
    p.pin = pin;
    return p;
  }
  // A running cast to the receiver "rx-by-pin", which has joined.
  void Casting() {
    ASSERT_EQ(Cast(ByPin("cast-pin-1")).code, 0);
    ASSERT_TRUE(WaitUntil([&] { return MemberCount() == 2; }));
    pump_.Drain();
  }
  size_t MemberCount() {
    return WithSession([](Session& s) { return s.room.members.size(); });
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
  // The report rows of `events` sent so far, as "event=code extra".
  std::vector<std::string> Events(std::initializer_list<int> events) {
    context_->GetReport()->FlushReportSync();
    EXPECT_TRUE(peer_->Sync());
    std::vector<std::string> out;
    for (const Json::Value& r : Rows("dc02798")) {
      for (int e : events) {
        if (r["api_key"].asString() == std::to_string(e))
          out.push_back(r["api_key"].asString() + "=" + r["error_code"].asString() + " " +
                        r["extra_one"].asString());
      }
    }
    return out;
  }
  // A flush may still be on its way when another starts: waits until the rows are in.
  bool WaitEvents(std::initializer_list<int> events, const std::vector<std::string>& expected) {
    bool same = WaitUntil([&] { return Events(events) == expected; });
    EXPECT_EQ(Events(events), expected);
    return same;
  }
  std::vector<std::string> Matching(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& t : Trace())
      if (t.rfind(prefix, 0) == 0)
        out.push_back(t);
    return out;
  }

  std::thread::id main_thread_;
  RoadsMedia* media_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> trace_;
};

TEST_F(CastRoadsTest, RefusalsComeAtOnceWithTheirTextInTheirOrder) {
  struct Case {
    const char* name;
    CastParam param;
    bool logged_in;
    bool casting;
    LumoraRole role;
    int code;
    const char* text;
  } cases[] = {
      {"by PIN without a PIN",
       {"", "dkw-x", "", "", 0},
       true,
       false,
       kRoleSender,
       71003,
       "invalid pin code"},
      {"by member without a member",
       {"p", "", "", "", 2},
       true,
       false,
       kRoleSender,
       71003,
       "invalid pin code"},
      {"the parameter check before the login check",
       {"", "", "", "", 0},
       false,
       true,
       kRoleReceiver,
       71003,
       "invalid pin code"},
      {"logged out and casting: the login check first", ByPin("cast-pin-2"), false, true,
       kRoleSender, 71007, "not login"},
      {"casting", ByPin("cast-pin-2"), true, true, kRoleSender, 71008, "already in casting"},
      {"casting as a receiver: the cast check first", ByPin("cast-pin-2"), true, true,
       kRoleReceiver, 71008, "already in casting"},
      {"a receiver", ByPin("cast-pin-2"), true, false, kRoleReceiver, 71009,
       "only kRoleSender can call do cast"},
  };
  error::SetMsg("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WithSession([&](Session& s) {
      s.is_login = c.logged_in;
      s.casting = c.casting;
      s.login.role = c.role;
    });
    error::SetMsg("before");
    std::shared_ptr<Outcome> out = StartCast(c.param);
    // At once, on the caller's thread, before DoCast returns.
    EXPECT_TRUE(out->called);
    EXPECT_TRUE(out->on_main);
    EXPECT_EQ(out->code, c.code);
    EXPECT_EQ(error::Msg(), c.text);
  }
  WithSession([](Session& s) {
    s.is_login = true;
    s.casting = false;
    s.login.role = kRoleSender;
  });
  EXPECT_TRUE(Received(25).empty());  // no refusal asked the server anything

  // A cast by another kind with neither a PIN nor a member passes the checks: the capability
  // query goes out (and the peer's refusal ends the road).
  ASSERT_TRUE(peer_->Control("wsonce 25 ret 71012"));
  error::SetMsg("");
  EXPECT_EQ(Cast(CastParam{"", "", "", "", 1}).code, 71012);
  ASSERT_EQ(Received(25).size(), 1u);
  EXPECT_EQ(Received(25)[0]["data"]["dst_pin"].asString(), "");
  EXPECT_EQ(error::Msg(), "");  // only the refusals at the entry write the text
}

TEST_F(CastRoadsTest, EveryFailingStageCleansUpAndHandsItsCodeOn) {
  struct Case {
    const char* name;
    const char* control;  // scripted before the road, or empty
    int media;            // the media join's answer
    int code;
    bool create_asked;
    bool unstarted_exit;  // the created room is left with the exit request alone
    bool cancelled;       // the cast is cancelled as a whole, with 80010
  } cases[] = {
      {"capability refused for encryption", "wsonce 25 ret 71012", 0, 71012, false, false, false},
      {"capability refused for meetings", "wsonce 25 ret 71015", 0, 71015, false, false, false},
      {"room creation refused", "wsonce 5 ret 80100", 0, 80100, true, false, false},
      {"signature refused", "once /conference/getconfsign ret 21001", 0, 21001, true, true, false},
      {"room entry refused", "wsonce 7 ret 80100", 0, 80100, true, true, false},
      {"room entry timed out", "wsonce 7 silent", 0, 71005, true, true, false},
      {"media join refused", "", 5, 5, true, false, true},
      {"invitation refused", "wsonce 13 ret 5", 0, 5, true, false, true},
  };
  std::vector<std::string> expected_events;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearTrace();
    if (*c.control) {
      ASSERT_TRUE(peer_->Control(c.control));
    }
    media_->enter_result = c.media;
    size_t entries = Received(7).size();
    size_t creates = Received(5).size();
    size_t exits = Received(9).size();
    size_t signs = Bodies("/conference/getconfsign").size();
    size_t ends = LogCount("add end_node");
    std::shared_ptr<Outcome> out = StartCast(ByPin("cast-pin-3"));
    if (std::string(c.control) == "wsonce 7 silent") {
      ASSERT_TRUE(WaitUntil([&] { return Received(7).size() > entries; }));
      ASSERT_TRUE(WaitUntil([&] {
        clock_.Advance(500);
        pump_.Drain();
        return out->called;
      }));
    }
    ASSERT_TRUE(pump_.Wait([&] { return out->called; }));
    EXPECT_EQ(out->code, c.code);
    EXPECT_TRUE(out->on_main);
    EXPECT_EQ(Received(5).size(), creates + (c.create_asked ? 1 : 0));
    WithSession([](Session& s) {
      EXPECT_FALSE(s.casting);
      EXPECT_TRUE(s.room.confid.empty());
      EXPECT_TRUE(s.room.members.empty());
      EXPECT_TRUE(s.room.secretkey.empty());
    });
    std::vector<Json::Value> left = Received(9);
    if (c.unstarted_exit || c.cancelled) {
      ASSERT_TRUE(WaitUntil([&] { return Received(9).size() == exits + 1; }));
      left = Received(9);
      std::vector<Json::Value> asked = Bodies("/conference/getconfsign");
      ASSERT_EQ(asked.size(), signs + 1);
      EXPECT_EQ(left.back()["data"]["confid"].asString(), asked.back()["confid"].asString());
    } else {
      EXPECT_EQ(left.size(), exits);
    }
    ASSERT_TRUE(pump_.Wait([&] { return !c.cancelled || Matching("state 14").size() == 1; }));
    pump_.Drain();
    if (c.unstarted_exit) {
      // Nothing had started: no cast states, no end record.
      EXPECT_TRUE(Matching("state").empty());
      EXPECT_EQ(LogCount("add end_node"), ends);
    }
    if (c.cancelled) {
      EXPECT_EQ(Matching("state"), (std::vector<std::string>{"state 13", "state 14"}));
      std::vector<std::string> media = Matching("media");
      ASSERT_EQ(media.size(), 2u);
      // The room's number, the creator's app id and the 16 key bytes of the entry.
      EXPECT_EQ(media[0].rfind("media enter 10", 0), 0u) << media[0];
      EXPECT_NE(media[0].find(" 1400123 16"), std::string::npos) << media[0];
      EXPECT_EQ(media[1], "media exit");
      expected_events.push_back("109=80010 ");
    }
    if (std::string(c.name) == "invitation refused")
      expected_events.insert(expected_events.end() - 1, "108=5 cast-pin-3");
    if (!c.cancelled) {
      EXPECT_TRUE(Matching("media").empty());
    }
    EXPECT_TRUE(Matching("users").empty());
    std::vector<std::string> order = Trace();
    auto at = [&order](const std::string& t) {
      return std::find(order.begin(), order.end(), t) - order.begin();
    };
    EXPECT_EQ(Matching("done"), (std::vector<std::string>{"done " + std::to_string(c.code)}));
    if (c.cancelled) {
      EXPECT_LT(at("media exit"), at("done " + std::to_string(c.code)));  // cancelled first
    }
  }
  EXPECT_TRUE(WaitEvents({108, 109}, expected_events));
  // The road ended every time: a new one runs.
  media_->enter_result = 0;
  EXPECT_EQ(Cast(ByPin("cast-pin-4")).code, 0);
}

TEST_F(CastRoadsTest, ASuccessCallsBackFirstThenTellsThePluginsAndTheListeners) {
  WithSession([](Session& s) {
    s.cancel_reason = 80011;
    s.zero_fps_times = 4;
  });
  Outcome out = Cast(ByPin("cast-pin-5"));
  EXPECT_EQ(out.code, 0);
  EXPECT_TRUE(out.on_main);
  ASSERT_TRUE(pump_.Wait([&] { return !Matching("users 1").empty(); }));
  std::vector<std::string> trace = Trace();
  ASSERT_GE(trace.size(), 4u);
  // The join, then the answer, the plug-ins' cast state, and the members (the sender alone:
  // the receiver's join push comes after the invitation's answer).
  EXPECT_EQ(trace[0].rfind("media enter 10", 0), 0u) << trace[0];
  EXPECT_EQ(std::vector<std::string>(trace.begin() + 1, trace.begin() + 4),
            (std::vector<std::string>{"done 0", "state 10", "users 1 dkw-1"}));
  WithSession([](Session& s) {
    EXPECT_TRUE(s.casting);
    EXPECT_EQ(s.cancel_reason, 0u);
    EXPECT_EQ(s.zero_fps_times, 0u);
    EXPECT_FALSE(s.room.pin.empty());  // the server's PIN for this sender
  });
  std::vector<Json::Value> invites = Received(13);
  ASSERT_EQ(invites.size(), 1u);
  EXPECT_EQ(invites[0]["data"]["invitee_pin"].asString(), "cast-pin-5");
  EXPECT_EQ(invites[0]["data"]["type"].asInt(), 0);
  std::vector<Json::Value> abilities = Received(25);
  ASSERT_EQ(abilities.size(), 1u);
  EXPECT_EQ(abilities[0]["data"]["dst_pin"].asString(), "cast-pin-5");
  EXPECT_TRUE(WaitEvents({108}, {"108=0 cast-pin-5"}));
  ASSERT_TRUE(WaitUntil([&] { return MemberCount() == 2; }));  // the receiver joined
}

TEST_F(CastRoadsTest, ASecondCastWhileARoadRunsIsRefusedAtOnce) {
  ASSERT_TRUE(peer_->Control("wsonce 25 silent"));
  std::shared_ptr<Outcome> first = StartCast(ByPin("cast-pin-6"));
  ASSERT_TRUE(WaitUntil([&] { return Received(25).size() == 1; }));
  error::SetMsg("");
  std::shared_ptr<Outcome> second = StartCast(ByPin("cast-pin-7"));
  EXPECT_TRUE(second->called);
  EXPECT_EQ(second->code, 71008);
  EXPECT_EQ(error::Msg(), "already in casting");
  EXPECT_FALSE(first->called);
  // The first road's capability query times out; only then may a cast start again.
  ASSERT_TRUE(WaitUntil([&] {
    clock_.Advance(500);
    pump_.Drain();
    return first->called;
  }));
  EXPECT_EQ(first->code, 71005);
  EXPECT_EQ(Received(25).size(), 1u);  // the refused one asked nothing
  EXPECT_EQ(Received(5).size(), 0u);
  EXPECT_EQ(Cast(ByPin("cast-pin-8")).code, 0);
}

TEST_F(CastRoadsTest, AFailedAttemptsLogsAreUploadedUnlessTheCodeOrTheSwitchSaysNo) {
  struct Case {
    const char* name;
    CastParam param;
    const char* control;
    bool report_switch;
    bool upload_switch;
    int code;
    bool line;
    bool upload;
  } cases[] = {
      {"a refusal", {"", "", "", "", 0}, "", true, true, 71003, true, true},
      {"a failed stage", ByPin("cast-pin-9"), "wsonce 25 ret 5", true, true, 5, true, true},
      {"92011 uploads nothing", ByPin("cast-pin-9"), "wsonce 25 ret 92011", true, true, 92011, true,
       false},
      {"the upload switch off", ByPin("cast-pin-9"), "wsonce 25 ret 5", true, false, 5, true,
       false},
      {"the report switch off", ByPin("cast-pin-9"), "wsonce 25 ret 5", false, true, 5, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.control) {
      ASSERT_TRUE(peer_->Control(c.control));
    }
    context_->GetConfig()->enter_failed_log_report = c.report_switch;
    context_->GetConfig()->log_upload_switch = c.upload_switch;
    std::string line = "EnterFailedReport ret:" + std::to_string(c.code);
    size_t lines = LogCount(line);
    size_t uploads = LogCount("add log report");
    EXPECT_EQ(Cast(c.param).code, c.code);
    EXPECT_EQ(LogCount(line), lines + (c.line ? 1 : 0));
    EXPECT_EQ(LogCount("add log report"), uploads + (c.upload ? 1 : 0));
  }
}

TEST_F(CastRoadsTest, AddingAReceiver) {
  // Without a cast: 71008 on the main thread, and nothing is asked.
  Outcome none = Add(ByPin("cast-pin-10"));
  EXPECT_EQ(none.code, 71008);
  EXPECT_TRUE(none.on_main);
  EXPECT_TRUE(Received(25).empty());

  Casting();
  struct Case {
    const char* name;
    std::vector<std::string> controls;
    bool encrypted;
    bool meeting;
    int code;
    bool invited;
  } cases[] = {
      {"a receiver that fits", {}, false, false, 0, true},
      {"no encryption in an encrypted cast",
       {"receiver {\"client_encryption_support\":0,\"encryption_flag\":0,\"talvex_flag\":1}"},
       true,
       false,
       71012,
       false},
      {"no meeting support in a meeting",
       {"receiver {\"client_encryption_support\":1,\"encryption_flag\":1,\"talvex_flag\":0}"},
       false,
       true,
       71015,
       false},
      {"the capability query fails", {"wsonce 25 ret 80200"}, false, false, 80200, false},
      {"the invitation fails", {"wsonce 13 ret 80003"}, false, false, 80003, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& line : c.controls)
      ASSERT_TRUE(peer_->Control(line));
    context_->GetConfig()->encryption_flag = c.encrypted;
    WithSession([&](Session& s) { s.meet_enabled = c.meeting; });
    size_t invites = Received(13).size();
    size_t abilities = Received(25).size();
    ClearTrace();
    Outcome out = Add(ByPin("cast-pin-11"));
    EXPECT_EQ(out.code, c.code);
    EXPECT_TRUE(out.on_main);
    ASSERT_EQ(Received(25).size(), abilities + 1);
    EXPECT_EQ(Received(25).back()["data"]["dst_dkw_uid"].asString(), "");
    EXPECT_EQ(Received(13).size(), invites + (c.invited ? 1 : 0));
    pump_.Drain();
    // The running cast is not touched: no media call, no cast state, no cancel.
    EXPECT_TRUE(Matching("media").empty());
    EXPECT_TRUE(Matching("state").empty());
    WithSession([](Session& s) { EXPECT_TRUE(s.casting); });
    ASSERT_TRUE(
        peer_->Control("receiver {\"client_encryption_support\":1,\"encryption_flag\":1,"
                       "\"talvex_flag\":1}"));
  }
  WithSession([](Session& s) { s.meet_enabled = false; });
  EXPECT_TRUE(WaitEvents({304, 109}, {"304=1 "}));  // the meeting refusal; nothing cancelled
}

TEST_F(CastRoadsTest, EndingACastReportsTheOtherRolesMembersAndLeavesEverything) {
  // Without a cast nothing is reported, sent or called back.
  bool called = false;
  context_->CancelAllCast(80011, [&](int) { called = true; });
  pump_.Drain();
  EXPECT_FALSE(called);
  EXPECT_TRUE(Received(9).empty());
  EXPECT_TRUE(Matching("media").empty());

  Casting();
  // A second receiver whose uid and device name hold the text's separators.
  ASSERT_TRUE(
      peer_->Control("rxjoin rx|b {\"device_name\":\"TV;2\",\"extra\":"
                     "\"{\\\"platform\\\":\\\"tv\\\",\\\"version\\\":\\\"3.0\\\"}\"}"));
  ASSERT_TRUE(WaitUntil([&] { return MemberCount() == 3; }));
  pump_.Drain();
  ClearTrace();
  auto result = std::make_shared<testing::Handoff<int>>();
  std::thread::id main = main_thread_;
  auto on_main = std::make_shared<bool>(false);
  context_->CancelAllCast(80011, [result, main, on_main](int r) {
    *on_main = std::this_thread::get_id() == main;
    result->Set(r);
  });
  int code = -1;
  ASSERT_TRUE(pump_.Wait([&] { return result->Get(code, std::chrono::milliseconds(0)); }));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(*on_main);
  WithSession([](Session& s) {
    EXPECT_FALSE(s.casting);
    EXPECT_EQ(s.cancel_reason, 80011u);
  });
  ASSERT_EQ(Received(9).size(), 1u);
  // A sender renders nothing, so it cancels no rendering.
  EXPECT_EQ(Matching("media"), (std::vector<std::string>{"media exit"}));
  EXPECT_TRUE(
      WaitEvents({109}, {"109=80011 rx-by-pin|TV rx-by-pin|tv|2.2.0.6;rx%7Cb|TV%3B2|tv|3.0;"}));

  // A receiver's cast ends with its rendering cancelled.
  WithSession([](Session& s) {
    s.casting = true;
    s.login.role = kRoleReceiver;
    s.room.render_view = "view-7";
  });
  ClearTrace();
  context_->CancelAllCast(80011, nullptr);
  EXPECT_EQ(Matching("media"),
            (std::vector<std::string>{"media cancel render view-7", "media exit"}));
  ASSERT_TRUE(WaitUntil([&] { return Received(9).size() == 2; }));
}

}  // namespace
}  // namespace lumora::platform
