// The context's cast roads end to end against the cast-platform peer: casting to a receiver
// (refusals, every failing stage and its clean-up, success and its order), adding a receiver,
// and ending a cast. The media service is a recording one: it answers what the test sets.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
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
#include "dkw/util/clock.h"

namespace lumora::platform {
namespace {

// Every call of the context reaches it on the main thread; each is noted in one shared trace.
class RoadsMedia : public MediaService {
 public:
  explicit RoadsMedia(std::function<void(const std::string&)> note)
      : note_([this, note = std::move(note)](const std::string& text) {
          if (std::this_thread::get_id() != main_)
            ++off_main_calls;
          note(text);
        }) {}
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
  std::atomic<int> off_main_calls{0};

 private:
  const std::thread::id main_ = std::this_thread::get_id();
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
                                      bool receiver = false;
                                      for (const DkwUser& u : changed) {
                                        ids += " " + u.dkwuid;
                                        receiver = receiver || u.role == kRoleReceiver;
                                      }
                                      if (type == kUserJoined && receiver)
                                        ++receiver_joins_;
                                      Note("users " + std::to_string(type) + ids);
                                    });
    ASSERT_EQ(LoginAsRoadUser(), 0);
    ClearTrace();
  }
  void TearDown() override {
    SetServiceTrace({});
    EXPECT_EQ(media_->off_main_calls, 0);  // the media service is called on the main thread only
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
  // The peer's control line that makes the receiver answer the capability query with a whole
  // record (an incomplete one reads as zeros from the first missing field on).
  static std::string ReceiverRecord(int encryption_support, int encryption, int talvex) {
    return "receiver {\"url\":\"https://127.0.0.1:1\",\"cmd-multi-app\":\"peer-app\","
           "\"cmd-multi-info\":\"peer-info\",\"client_encryption_support\":" +
           std::to_string(encryption_support) +
           ",\"encryption_flag\":" + std::to_string(encryption) +
           ",\"talvex_flag\":" + std::to_string(talvex) + "}";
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
  // Join events naming a receiver, as the listeners got them on the main thread.
  std::atomic<int> receiver_joins_{0};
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
  constexpr UnreachedMediaServer kAccess = UnreachedMediaServer::kAccess;
  constexpr UnreachedMediaServer kStreamMedia = UnreachedMediaServer::kStreamMedia;
  struct Case {
    const char* name;
    const char* control;  // scripted before the road, or empty
    int media;            // the media join's answer
    int code;
    bool create_asked;
    bool unstarted_exit;  // the created room is left with the exit request alone
    bool cancelled;       // the cast is cancelled as a whole, with 80010
    UnreachedMediaServer unreached = UnreachedMediaServer::kNone;
  } cases[] = {
      {"capability refused for encryption", "wsonce 25 ret 71012", 0, 71012, false, false, false},
      {"capability refused for meetings", "wsonce 25 ret 71015", 0, 71015, false, false, false},
      {"room creation refused", "wsonce 5 ret 80100", 0, 80100, true, false, false},
      {"signature refused", "once /conference/getconfsign ret 21001", 0, 21001, true, true, false},
      {"room entry refused", "wsonce 7 ret 80100", 0, 80100, true, true, false},
      {"room entry timed out", "wsonce 7 silent", 0, 71005, true, true, false},
      {"media join refused", "", 5, 5, true, false, true},
      // The engine's own failures to reach the room's servers (its -1 when the access server
      // does not answer, a connect time-out, a failed room query) are no platform result: the
      // cast hears that the channel is not connected, and which server it was is kept.
      {"media channel not reached", "", -1, 71006, true, false, true, kAccess},
      {"media connect timed out", "", -60, 71006, true, false, true, kAccess},
      {"media room query failed", "", -153, 71006, true, false, true, kStreamMedia},
      // The cast server's own channel down is no media server's failure, after one too.
      {"cast channel not connected", "wsonce 25 ret 71006", 0, 71006, false, false, false},
      // A later road that reaches the media servers names none.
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
    EXPECT_EQ(context_->LastUnreachedMediaServer(), c.unreached);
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
  ASSERT_TRUE(pump_.Wait([&] { return !Matching("users 1 dkw-1").empty(); }));
  std::vector<std::string> trace = Trace();
  auto at = [&trace](const std::string& prefix) {
    for (size_t i = 0; i < trace.size(); ++i)
      if (trace[i].rfind(prefix, 0) == 0)
        return i;
    return trace.size();
  };
  // The join, then the answer, the plug-ins' cast state, and the road's member list (which
  // starts with this device; the receiver's own join push may be delivered in between).
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace[0].rfind("media enter 10", 0), 0u) << trace[0];
  EXPECT_EQ(at("done"), 1u);
  EXPECT_EQ(trace[1], "done 0");
  EXPECT_EQ(at("state"), 2u);
  EXPECT_EQ(trace[2], "state 10");
  EXPECT_LT(at("state 10"), at("users 1 dkw-1"));
  EXPECT_LT(at("users 1 dkw-1"), trace.size());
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
    // The failed attempt's range reads the hand clock at both ends.
    const std::string now = std::to_string(clock_.NowMs());
    if (c.upload) {
      EXPECT_NE(Logs().find("report log begin:" + now + " end:" + now), std::string::npos);
    }
    clock_.Advance(3);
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
      {"no encryption in an encrypted cast", {ReceiverRecord(0, 0, 1)}, true, false, 71012, false},
      {"no meeting support in a meeting", {ReceiverRecord(1, 1, 0)}, false, true, 71015, false},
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
    // A refused receiver leaves the cast's meeting flag as it was, so that a receiver's join
    // that reaches the meeting link only now is judged as before (no meeting display: 3).
    EXPECT_TRUE(context_->GetConfig()->talvex_flag.load());
    ASSERT_TRUE(peer_->Control(ReceiverRecord(1, 1, 1)));
  }
  WithSession([](Session& s) { s.meet_enabled = false; });
  // The meeting link looks at each join of the only receiver (no meeting display: 3), then
  // the meeting refusal follows; nothing cancelled. The receiver's join push and the road's
  // own member list after the cast's answer reach the main thread in either order, and the
  // list names the receiver when its push came first: the joins are counted as delivered
  // (the first cast's and the fitting receiver's at least). Each had come before the refusal,
  // since the refused case's answer followed them on the one connection.
  int joins = receiver_joins_;
  EXPECT_GE(joins, 2);
  std::vector<std::string> expected(static_cast<size_t>(joins), "304=3 ");
  expected.push_back("304=1 ");
  EXPECT_TRUE(WaitEvents({304, 109}, expected));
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

// --- recovery ------------------------------------------------------------------------------

class RecoveryRoadsTest : public CastRoadsTest {
 protected:
  void SetUp() override {
    CastRoadsTest::SetUp();
    context_->AddRecoverListener(this, [this](const RecoveryInfo& info) {
      Note("recover " + info.invitee_id + " " + info.invitee_device_name + " " +
           std::to_string(info.last_exit_time) + (info.reinvite ? " again" : " same"));
    });
    // The login's own query found nothing and cleared the record.
    ASSERT_TRUE(WaitUntil([&] { return LogCount("ClearRecover") >= 1; }));
    ASSERT_TRUE(peer_->Sync());
    first_line_ = peer_->Lines("").size();
    ClearTrace();
  }
  // A record of an interrupted cast to "rx-a" that ended `age` ms ago.
  void Record(int32_t type, int64_t members, int64_t age) {
    WithSession([&](Session& s) {
      s.recovery.last_exit_type = type;
      s.recovery.max_member = members;
      s.recovery.last_exit_time = platform::NowMs() - age;
      s.recovery.invitee_id = "rx-a";
      s.recovery.invitee_appid = "rx-app";
      s.recovery.invitee_corpid = "rx-corp";
      s.recovery.invitee_device_name = "Local TV";
      s.recovery.confid.clear();
    });
  }
  int32_t ExitType() {
    return WithSession([](Session& s) { return s.recovery.last_exit_type; });
  }
  Outcome Recover(bool cancel) {
    auto out = std::make_shared<Outcome>();
    context_->DoRecover(cancel, [this, out](int c) {
      out->on_main = std::this_thread::get_id() == main_thread_;
      out->code = c;
      out->called = true;
      Note("done " + std::to_string(c));
    });
    EXPECT_TRUE(pump_.Wait([&] { return out->called; }));
    return *out;
  }
  // Moves the clock until `needle` is logged once more than `before` (a request time-out).
  bool AdvanceUntilLogged(const std::string& needle, size_t before) {
    return WaitUntil([&] {
      clock_.Advance(500);
      return LogCount(needle) > before;
    });
  }
};

TEST_F(RecoveryRoadsTest, TheQueryAfterALoginDecidesOnTheRecord) {
  const std::string raised_same = "recover rx-a Local TV";
  struct Case {
    const char* name;
    int32_t type;
    int64_t members;
    int64_t age;
    std::vector<std::string> controls;
    const char* end;     // the log line that ends the handling
    bool asked;          // command 31 sent
    bool state_asked;    // command 35 sent
    const char* raised;  // "" none, "same" or "again"
    bool cleared;
    const char* event;  // the 197 row, or ""
    bool left;          // the server's conference left (command 9)
  } cases[] = {
      {"a normal last exit", 1, 1, 1000, {}, "not need recover", false, false, "", true, "", false},
      {"three members", 2, 3, 1000, {}, "not need recover", false, false, "", true, "", false},
      {"held with its receiver",
       2,
       2,
       1000,
       {"recovery with rx-a"},
       "RaiseRecover:",
       true,
       false,
       "same",
       false,
       "",
       false},
      {"held with its receiver after a crash",
       0,
       2,
       5000000,
       {"recovery with rx-a"},
       "RaiseRecover:",
       true,
       false,
       "same",
       false,
       "",
       false},
      {"held without it, receiver free",
       2,
       2,
       1000,
       {"recovery without", "rxstate rx-a free"},
       "RaiseRecover:",
       true,
       true,
       "again",
       false,
       "",
       true},
      {"held without it, receiver busy",
       2,
       2,
       1000,
       {"recovery without", "rxstate rx-a busy"},
       "receiver is busy",
       true,
       true,
       "",
       true,
       "197=-3 ",
       true},
      {"held without it, record too old",
       2,
       2,
       1800001,
       {"recovery without"},
       "ClearRecover",
       true,
       false,
       "",
       true,
       "197=-4 ",
       true},
      {"none held, receiver free",
       2,
       2,
       1000,
       {"rxstate rx-a free"},
       "RaiseRecover:",
       true,
       true,
       "again",
       false,
       "",
       false},
      {"none held, at the window's edge",
       2,
       2,
       1800000,
       {"rxstate rx-a free"},
       "RaiseRecover:",
       true,
       true,
       "again",
       false,
       "",
       false},
      {"none held, past the window",
       2,
       2,
       1800001,
       {},
       "ClearRecover",
       true,
       false,
       "",
       true,
       "",
       false},
      {"none held, receiver busy",
       2,
       2,
       1000,
       {"rxstate rx-a busy"},
       "receiver is busy",
       true,
       true,
       "",
       true,
       "",
       false},
      {"none held, the state query fails",
       2,
       2,
       1000,
       {"wsonce 35 ret 80300"},
       "CheckUserStateret:80300",
       true,
       true,
       "",
       false,
       "",
       false},
      {"no answer at all",
       2,
       2,
       1000,
       {"wsonce 31 silent"},
       "record kept",
       true,
       false,
       "",
       false,
       "",
       false},
      {"an answer that does not parse",
       2,
       2,
       1000,
       {"wsonce 31 badfield"},
       "record kept",
       true,
       false,
       "",
       false,
       "",
       false},
  };
  std::vector<std::string> events;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(peer_->Control("recovery none"));
    ASSERT_TRUE(peer_->Control("rxstate rx-a room"));
    for (const std::string& line : c.controls)
      ASSERT_TRUE(peer_->Control(line));
    Record(c.type, c.members, c.age);
    const int64_t exit_time = WithSession([](Session& s) { return s.recovery.last_exit_time; });
    size_t queries = Received(31).size(), states = Received(35).size(), exits = Received(9).size();
    size_t ends = LogCount(c.end);
    ClearTrace();
    context_->QueryRecovery();
    if (std::string(c.controls.empty() ? "" : c.controls[0]) == "wsonce 31 silent") {
      ASSERT_TRUE(AdvanceUntilLogged(c.end, ends));
    }
    ASSERT_TRUE(WaitUntil([&] { return LogCount(c.end) > ends; }));
    DrainLooper(context_->network_looper());
    pump_.Drain();
    EXPECT_EQ(Received(31).size(), queries + (c.asked ? 1 : 0));
    EXPECT_EQ(Received(35).size(), states + (c.state_asked ? 1 : 0));
    if (c.left) {
      ASSERT_TRUE(WaitUntil([&] { return Received(9).size() == exits + 1; }));
      EXPECT_EQ(Received(9).back()["data"]["confid"].asString().rfind("rconf-", 0), 0u);
    } else {
      EXPECT_EQ(Received(9).size(), exits);
    }
    std::vector<std::string> raised = Matching("recover ");
    if (*c.raised) {
      // The names and time come from the local record, not from the server's list.
      EXPECT_EQ(raised,
                (std::vector<std::string>{raised_same + " " + std::to_string(exit_time) +
                                          (std::string(c.raised) == "same" ? " same" : " again")}));
    } else {
      EXPECT_TRUE(raised.empty());
    }
    WithSession([&](Session& s) {
      if (c.cleared) {
        EXPECT_EQ(s.recovery.last_exit_type, 1);
        EXPECT_TRUE(s.recovery.invitee_id.empty());
        EXPECT_EQ(s.recovery.invitee_device_name, "Local TV");  // kept by the clearing
      } else {
        EXPECT_EQ(s.recovery.last_exit_type, c.type);
        EXPECT_EQ(s.recovery.invitee_id, "rx-a");
        EXPECT_EQ(s.recovery.last_exit_time, exit_time);
      }
      // Only a held conference with its receiver stays in the record for the recovery.
      bool same = std::string(c.raised) == "same";
      EXPECT_EQ(s.recovery.confid.rfind("rconf-", 0) == 0, same) << s.recovery.confid;
      if (same) {
        EXPECT_EQ(s.recovery.roomnum / 1000, 2u);
        EXPECT_EQ(s.recovery.creator_sdk_appid, 1400123u);
        EXPECT_EQ(s.recovery.secretkey.size(), 16u);
        EXPECT_EQ(s.recovery.enter_time, 1700000000000);
        ASSERT_EQ(s.recovery.members.size(), 2u);
        EXPECT_EQ(s.recovery.members[1].dkwuid, "rx-a");
      }
    });
    if (*c.event)
      events.push_back(c.event);
  }
  EXPECT_TRUE(WaitEvents({197}, events));
}

TEST_F(RecoveryRoadsTest, AReceiverOnlyLeavesAConferenceTheServerStillHolds) {
  WithSession([](Session& s) { s.login.role = kRoleReceiver; });
  // Nothing held: nothing changes.
  size_t ends = LogCount("QueryRecoveryret:80004");
  context_->cast_service().QueryRecovery(false);
  ASSERT_TRUE(WaitUntil([&] { return LogCount("QueryRecoveryret:80004") > ends; }));
  EXPECT_EQ(Received(31).size(), 1u);
  EXPECT_TRUE(Received(9).empty());

  // Whatever the record says (a normal exit here), the question goes out, and a held
  // conference is left.
  Record(1, 5, 1000);
  ASSERT_TRUE(peer_->Control("recovery with rx-a"));
  context_->cast_service().QueryRecovery(false);
  ASSERT_TRUE(WaitUntil([&] { return Received(9).size() == 1; }));
  EXPECT_EQ(Received(9)[0]["data"]["confid"].asString().rfind("rconf-", 0), 0u);
  EXPECT_TRUE(WaitEvents({109}, {"109=80022 "}));
  WithSession([](Session& s) {
    EXPECT_TRUE(s.room.confid.empty());
    EXPECT_EQ(s.recovery.last_exit_type, 1);  // the record is not the receiver's business
  });
  pump_.Drain();
  EXPECT_TRUE(Matching("recover ").empty());
}

TEST_F(RecoveryRoadsTest, RecoveringAnsweredByTheCheckAndTheRoad) {
  struct Case {
    const char* name;
    int32_t type;
    int64_t members;
    bool empty_record;
    std::vector<std::string> controls;
    int media;
    int code;
    const char* events;  // rows of 197 and 109, in order
    bool rejoined;       // the held conference became the live room
    bool cast_anew;      // a new cast to the same receiver
  } cases[] = {
      {"no record", 2, 2, true, {}, 0, 71013, "197=71013 ", false, false},
      {"a normal last exit", 1, 2, false, {}, 0, 71014, "197=71014 ", false, false},
      {"three members", 2, 3, false, {}, 0, 71014, "197=71014 ", false, false},
      {"held with its receiver", 2, 2, false, {"recovery with rx-a"}, 0, 0, "", true, false},
      {"held, the media join fails",
       2,
       2,
       false,
       {"recovery with rx-a"},
       7,
       7,
       "109=7 rx-a|TV rx-a|tv|2.2.0.6;",
       false,
       false},
      {"held without it, receiver free",
       2,
       2,
       false,
       {"recovery without", "rxstate rx-a free"},
       0,
       0,
       "",
       false,
       true},
      {"none held, receiver busy",
       2,
       2,
       false,
       {"rxstate rx-a busy"},
       0,
       71011,
       "197=71011 ",
       false,
       false},
      {"none held, the state query fails",
       2,
       2,
       false,
       {"wsonce 35 ret 80300"},
       0,
       80300,
       "197=80300 ",
       false,
       false},
      {"the query times out",
       2,
       2,
       false,
       {"wsonce 31 silent"},
       0,
       71005,
       "197=71005 ",
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(peer_->Control("recovery none"));
    ASSERT_TRUE(peer_->Control("rxstate rx-a room"));
    for (const std::string& line : c.controls)
      ASSERT_TRUE(peer_->Control(line));
    media_->enter_result = c.media;
    Record(c.type, c.members, 1000);
    if (c.empty_record)
      WithSession([](Session& s) { s.recovery.invitee_id.clear(); });
    first_line_ = peer_->Lines("").size();
    ClearTrace();
    auto out = std::make_shared<Outcome>();
    context_->DoRecover(false, [this, out](int code) {
      out->on_main = std::this_thread::get_id() == main_thread_;
      out->code = code;
      out->called = true;
      Note("done " + std::to_string(code));
    });
    if (c.code == 71005) {
      ASSERT_TRUE(WaitUntil([&] {
        clock_.Advance(500);
        pump_.Drain();
        return out->called;
      }));
    }
    ASSERT_TRUE(pump_.Wait([&] { return out->called; }));
    EXPECT_EQ(out->code, c.code);
    EXPECT_TRUE(out->on_main);
    if (c.code == 71005) {
      WithSession([](Session& s) {
        EXPECT_EQ(s.recovery.last_exit_type, 2);  // a question without an answer changes nothing
        EXPECT_EQ(s.recovery.invitee_id, "rx-a");
      });
    }
    if (c.rejoined) {
      ASSERT_TRUE(pump_.Wait([&] { return !Matching("users 1").empty(); }));
      EXPECT_EQ(Matching("users 1"), (std::vector<std::string>{"users 1 dkw-1 rx-a"}));
      WithSession([](Session& s) {
        EXPECT_TRUE(s.casting);
        EXPECT_EQ(s.room.confid.rfind("rconf-", 0), 0u);
        EXPECT_EQ(s.room.members.size(), 2u);
        EXPECT_EQ(s.recovery.last_exit_type, 0);
      });
      EXPECT_TRUE(context_->cast_service().snapshot().heartbeat_armed);
      ASSERT_TRUE(WaitUntil([&] { return Received(11).size() == 1; }));  // room info asked
      std::vector<std::string> media = Matching("media");
      ASSERT_EQ(media.size(), 1u);
      EXPECT_EQ(media[0].rfind("media enter 20", 0), 0u) << media[0];
      EXPECT_NE(media[0].find(" 1400123 16"), std::string::npos);
    }
    if (c.cast_anew) {
      std::vector<Json::Value> invites = Received(13);
      ASSERT_EQ(invites.size(), 1u);
      EXPECT_EQ(invites[0]["data"]["invitee_dkw_uid"].asString(), "rx-a");
      EXPECT_EQ(invites[0]["data"]["invitee_appid"].asString(), "rx-app");
      EXPECT_EQ(invites[0]["data"]["invitee_corpid"].asString(), "rx-corp");
      EXPECT_EQ(invites[0]["data"]["type"].asInt(), 2);
      EXPECT_EQ(LogCount("do cast by recovery"), 1u);
      WithSession([](Session& s) { EXPECT_TRUE(s.room.confid.rfind("conf-", 0) == 0); });
    }
    std::vector<std::string> expected;
    if (*c.events)
      expected.push_back(c.events);
    // The clean-up's own cancel (80011) of an earlier case may be sent late: left out.
    auto rows = [&] {
      std::vector<std::string> out;
      for (const std::string& e : Events({197, 109}))
        if (e.rfind("109=80011", 0) != 0)
          out.push_back(e);
      return out;
    };
    EXPECT_TRUE(WaitUntil([&] { return rows() == expected; }));
    EXPECT_EQ(rows(), expected);
    // Back to no cast for the next case.
    context_->CancelAllCast(80011, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !WithSession([](Session& s) { return s.casting; }); }));
    context_->GetReport()->FlushReportSync();
    pump_.Drain();
  }
}

TEST_F(RecoveryRoadsTest, DecliningLeavesTheHeldConferenceAndClearsTheRecord) {
  // With a conference in the record: it is left and the server's answer comes back.
  Record(2, 2, 1000);
  ASSERT_TRUE(peer_->Control("recovery with rx-a"));
  context_->QueryRecovery();
  ASSERT_TRUE(pump_.Wait([&] { return !Matching("recover ").empty(); }));
  std::string confid = WithSession([](Session& s) { return s.recovery.confid; });
  ASSERT_EQ(confid.rfind("rconf-", 0), 0u);
  Outcome out = Recover(true);
  EXPECT_EQ(out.code, 0);
  EXPECT_TRUE(out.on_main);
  ASSERT_EQ(Received(9).size(), 1u);
  EXPECT_EQ(Received(9)[0]["data"]["confid"].asString(), confid);
  EXPECT_EQ(ExitType(), 1);

  // Without one: nothing is sent and the callback is never called; the record is cleared.
  Record(2, 2, 1000);
  bool called = false;
  context_->DoRecover(true, [&](int) { called = true; });
  EXPECT_EQ(ExitType(), 1);
  DrainLooper(context_->network_looper());
  pump_.Drain();
  EXPECT_FALSE(called);
  EXPECT_EQ(Received(9).size(), 1u);
}

TEST_F(RecoveryRoadsTest, AcceptingAnInvitation) {
  struct Case {
    const char* name;
    const char* control;
    int media;
    int code;
    bool entered;  // the media join was tried
  } cases[] = {
      {"accepted", "", 0, 0, true},
      {"an inviter that does not fit", "wsonce 25 ret 71012", 0, 71012, false},
      {"the signature refused", "once /conference/getconfsign ret 21001", 0, 21001, false},
      {"the entry refused", "wsonce 7 ret 80100", 0, 80100, false},
      {"the media join fails", "", 9, 9, true},
  };
  WithSession([](Session& s) { s.login.role = kRoleReceiver; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The inviter's room on the server.
    auto created = std::make_shared<testing::Handoff<int>>();
    context_->cast_service().CreateRoom(CreateRoomParam{}, [created](int r) { created->Set(r); });
    int r = -1;
    ASSERT_TRUE(created->Get(r));
    ASSERT_EQ(r, 0);
    std::string confid = WithSession([](Session& s) {
      std::string id = s.room.confid;
      s.ClearRoomState();
      s.room.pin = "pin-old";
      return id;
    });
    if (*c.control) {
      ASSERT_TRUE(peer_->Control(c.control));
    }
    media_->enter_result = c.media;
    size_t pins = Received(1).size();
    ClearTrace();
    InviteeParam invitation;
    invitation.confid = confid;
    invitation.inviteer.dkwuid = "sender-9";
    auto out = std::make_shared<Outcome>();
    context_->AcceptInvite(invitation, [this, out](int code) {
      out->on_main = std::this_thread::get_id() == main_thread_;
      out->code = code;
      out->called = true;
      Note("done " + std::to_string(code));
    });
    ASSERT_TRUE(pump_.Wait([&] { return out->called; }));
    EXPECT_EQ(out->code, c.code);
    EXPECT_TRUE(out->on_main);
    EXPECT_EQ(Received(25).back()["data"]["dst_dkw_uid"].asString(), "sender-9");
    EXPECT_EQ(Received(25).back()["data"]["dst_pin"].asString(), "");
    // Whatever the outcome, the PIN is refreshed.
    ASSERT_TRUE(WaitUntil([&] { return Received(1).size() > pins; }));
    pump_.Drain();
    EXPECT_EQ(Matching("media enter").size(), c.entered ? 1u : 0u);
    bool casting = WithSession([](Session& s) { return s.casting; });
    EXPECT_EQ(casting, c.code == 0);
    if (c.code == 0) {
      EXPECT_EQ(WithSession([](Session& s) { return s.room.confid; }), confid);
      ASSERT_TRUE(pump_.Wait([&] { return !Matching("users 1").empty(); }));
      context_->CancelAllCast(80011, nullptr);
    } else {
      EXPECT_TRUE(WithSession([](Session& s) { return s.room.confid; }).empty());
      EXPECT_TRUE(Matching("users").empty());
    }
    if (c.media != 0) {
      // Cancelled with the join's own code; a receiver also cancels its rendering.
      EXPECT_EQ(Matching("media cancel render").size(), 1u);
      EXPECT_TRUE(WaitUntil([&] {
        for (const std::string& e : Events({109}))
          if (e.rfind("109=9 ", 0) == 0)
            return true;
        return false;
      }));
    }
    ASSERT_TRUE(WaitUntil([&] { return !WithSession([](Session& s) { return s.casting; }); }));
    pump_.Drain();
  }
}

// --- pausing, audio, meeting mode, messages to the peer, steering -------------------------

TEST_F(CastRoadsTest, PausingAndResumingTheCast) {
  Casting();
  struct Case {
    bool on;
    int media;
    bool accepted;
    int32_t flag;  // the cast-state command's flag
    const char* event;
  } cases[] = {
      {false, 0, true, 1, "110=0 "},
      {true, 0, true, 2, "112=0 "},
      {true, 3, false, 2, "112=3 "},
  };
  std::vector<std::string> events;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.on) + " " + std::to_string(c.media));
    media_->cast_result = c.media;
    size_t sent = Received(516).size();
    ClearTrace();
    EXPECT_EQ(context_->EnableCast(c.on), c.accepted);
    EXPECT_EQ(Matching("media"),
              (std::vector<std::string>{std::string("media cast ") + (c.on ? "1" : "0")}));
    EXPECT_EQ(WithSession([](Session& s) { return s.capture_processing; }), c.on);
    ASSERT_TRUE(pump_.Wait([&] { return !Matching("state 11").empty(); }));
    ASSERT_TRUE(WaitUntil([&] { return Received(516).size() == sent + 1; }));
    Json::Value d = Received(516).back()["data"];
    EXPECT_EQ(d["flag"].asInt(), c.flag);
    EXPECT_EQ(d["use_talvex_flag"].asInt(), 0);
    events.push_back(c.event);
  }
  EXPECT_TRUE(WaitEvents({110, 112}, events));
}

TEST_F(CastRoadsTest, SwitchingAudio) {
  struct Case {
    const char* name;
    bool allowed;  // the configuration's audio switch
    bool casting;
    bool on;
    int media;
    bool result;
    bool called;
    const char* event;
  } cases[] = {
      {"audio not allowed", false, true, true, 0, false, false, ""},
      {"no cast", true, false, true, 0, false, false, ""},
      {"accepted", true, true, true, 0, true, true, ""},
      {"refused on", true, true, true, 4, false, true, "210=1 "},
      {"refused off", true, true, false, 4, false, true, "210=0 "},
  };
  std::vector<std::string> events;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context_->GetConfig()->is_audio_enable = c.allowed;
    WithSession([&](Session& s) { s.casting = c.casting; });
    media_->audio_result = c.media;
    ClearTrace();
    EXPECT_EQ(context_->EnableAudio(c.on), c.result);
    EXPECT_EQ(Matching("media audio").size(), c.called ? 1u : 0u);
    if (*c.event)
      events.push_back(c.event);
  }
  WithSession([](Session& s) { s.casting = false; });
  EXPECT_TRUE(WaitEvents({210}, events));
}

TEST_F(CastRoadsTest, MeetingModeAnswersAfterTheServerAndTheMedia) {
  std::vector<std::string> meets;
  std::mutex meet_mutex;
  context_->AddMeetListener(this, [&](bool on, const MeetInfo& info) {
    std::lock_guard<std::mutex> g(meet_mutex);
    meets.push_back(std::string(on ? "on" : "off") + (info.meeting_code.empty() ? "" : " code"));
  });
  struct Case {
    const char* name;
    const char* control;
    LumoraRole role;
    bool on;
    int media;
    int code;
    bool media_called;
    bool raised;
  } cases[] = {
      {"refused by the server", "wsonce 516 ret 80400", kRoleSender, true, 0, 80400, false, false},
      {"switched on", "", kRoleSender, true, 0, 0, true, true},
      {"switched off", "", kRoleSender, false, 0, 0, true, true},
      {"the capture did not switch", "", kRoleSender, true, 6, 6, true, false},
      {"a receiver announces nothing", "", kRoleReceiver, true, 0, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.control) {
      ASSERT_TRUE(peer_->Control(c.control));
    }
    WithSession([&](Session& s) { s.login.role = c.role; });
    media_->cast_result = c.media;
    {
      std::lock_guard<std::mutex> g(meet_mutex);
      meets.clear();
    }
    ClearTrace();
    struct MeetOutcome {
      std::atomic<bool> called{false};
      bool on_main = false;
      int code = -1;
      size_t media_before = 0;
    };
    auto out = std::make_shared<MeetOutcome>();
    context_->EnableMeet(c.on, [this, out](int code) {
      out->media_before = Matching("media").size();
      out->on_main = std::this_thread::get_id() == main_thread_;
      out->code = code;
      out->called = true;
    });
    // A refusal comes on the cast service's thread: the main thread is pumped meanwhile.
    ASSERT_TRUE(WaitUntil([&] {
      pump_.Drain();
      return out->called.load();
    }));
    pump_.Drain();
    EXPECT_EQ(out->code, c.code);
    // A refusal comes at once on the cast service's thread, before any media call; an
    // acceptance only after the media service answered, on the main thread.
    EXPECT_EQ(out->on_main, c.media_called);
    EXPECT_EQ(out->media_before, c.media_called ? 1u : 0u);
    if (c.media_called) {
      EXPECT_EQ(Matching("media"),
                (std::vector<std::string>{std::string("media cast ") + (c.on ? "0" : "1")}));
    }
    std::lock_guard<std::mutex> g(meet_mutex);
    EXPECT_EQ(meets, c.raised ? std::vector<std::string>{c.on ? "on" : "off"}
                              : std::vector<std::string>{});
    Json::Value d = Received(516).back()["data"];
    EXPECT_EQ(d["use_talvex_flag"].asInt(), 1);
    EXPECT_EQ(d["flag"].asInt(), c.on ? 1 : 2);
  }
}

TEST_F(CastRoadsTest, MessagesToThePeerCarryTheirTypeAndText) {
  Casting();
  struct Case {
    const char* name;
    std::function<void(const ResultCallback&)> send;
    const char* control;
    int type;
    const char* text;
    int code;
  } cases[] = {
      {"a feature guide", [&](const ResultCallback& d) { context_->ShowFeatureGuide(2, d); }, "", 1,
       "{\"featureGuide\":2}", 0},
      {"an information query", [&](const ResultCallback& d) { context_->QueryInfoChange(3, d); },
       "", 4, "3", 0},
      {"any message", [&](const ResultCallback& d) { context_->SendC2CMessage(7, "hi there", d); },
       "", 7, "hi there", 0},
      {"a refused one", [&](const ResultCallback& d) { context_->SendC2CMessage(7, "", d); },
       "wsonce 33 ret 80500", 7, "", 80500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.control) {
      ASSERT_TRUE(peer_->Control(c.control));
    }
    size_t sent = Received(33).size();
    auto out = std::make_shared<Outcome>();
    c.send([this, out](int code) {
      out->on_main = std::this_thread::get_id() == main_thread_;
      out->code = code;
      out->called = true;
    });
    ASSERT_TRUE(pump_.Wait([&] { return out->called; }));
    EXPECT_EQ(out->code, c.code);
    EXPECT_TRUE(out->on_main);
    ASSERT_EQ(Received(33).size(), sent + 1);
    Json::Value envelope;
    ASSERT_TRUE(Json::Reader().parse(Received(33).back()["data"]["data"].asString(), envelope));
    EXPECT_EQ(envelope["dataType"].asInt(), c.type);
    EXPECT_EQ(envelope["data"].asString(), c.text);  // compact: no spaces, no line breaks
  }
  // The white-box text does nothing and never calls back.
  size_t sent = Received(33).size();
  bool called = false;
  context_->DoWhiteBoxText("x", [&](int) { called = true; });
  pump_.Drain();
  EXPECT_FALSE(called);
  EXPECT_EQ(Received(33).size(), sent);
}

TEST_F(CastRoadsTest, SteeringReachesTheMediaServiceOnTheMainThreadInCallOrder) {
  std::thread other([this] {
    context_->SetMaxFps(30);
    context_->UpdateScreenIndex(2);
    context_->EnableExternalCapture(true);
    context_->SetMaxFps(15);
  });
  other.join();
  EXPECT_TRUE(Matching("media").empty());  // nothing before the main thread runs the tasks
  ASSERT_TRUE(pump_.Wait([&] { return Matching("media").size() == 4; }));
  EXPECT_EQ(Matching("media"), (std::vector<std::string>{"media fps 30", "media screen 2",
                                                         "media external 1", "media fps 15"}));
}

}  // namespace
}  // namespace lumora::platform
