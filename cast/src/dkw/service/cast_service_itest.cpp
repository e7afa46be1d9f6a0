#include "dkw/service/cast_service.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dkw/lumora_config.h"
#include "dkw/testing/service_peer_fixture.h"
#include "dkw/util/network_util.h"
#include "dkw/util/websocket_util.h"
#include "platform/notifycenter/notification_center.h"

namespace lumora::platform {
namespace {

using CastTestBase = testing::ServicePeerTest;

// What the context's listeners received, in order.
struct CsSeen {
  std::mutex mutex;
  std::vector<int> quality;
  std::vector<int> interrupts;
  std::vector<bool> breakdown;
  template <typename T>
  std::vector<T> Get(std::vector<T>& v) {
    std::lock_guard<std::mutex> g(mutex);
    return v;
  }
};

class CastServiceTest : public CastTestBase {
 protected:
  void SetUp() override {
    CastTestBase::SetUp();
    config::ConfigSettings s = config::GetConfigSettings();
    std::string host = "127.0.0.1:" + std::to_string(peer_->port());
    for (std::string& h : s.conference_host)
      h = host;
    config::SetConfigSettings(s);
    SetCastServerFallback({"http://fallback.test:15000", "fb-app", "fb-info"});
    kReconnectInterval = 2000;
    CsInit();
  }
  void TearDown() override {
    std::string logs = Logs();
    for (const char* secret : {"wstok-", "sig-url", "sig-url%26x"})
      EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
    SetCastServerFallback({});
    CastTestBase::TearDown();
  }

  void CsInit() {
    // The account token the report service sends while logged in; an unknown one would make
    // the platform renew its session (and signature) in the middle of a test.
    ASSERT_TRUE(peer_->Control("token tok-cast-1"));
    Init();
    context_->AddNetworkQualityChangeListener(this, [this](int q) {
      std::lock_guard<std::mutex> g(seen_.mutex);
      seen_.quality.push_back(q);
    });
    context_->AddCastInterruptListener(this, [this](int r) {
      std::lock_guard<std::mutex> g(seen_.mutex);
      seen_.interrupts.push_back(r);
    });
    context_->AddUpdateBreakdownInfoListener(this, [this](bool b) {
      std::lock_guard<std::mutex> g(seen_.mutex);
      seen_.breakdown.push_back(b);
    });
    // The login identity the account login would have stored, with characters that a URL
    // must carry encoded.
    WithSession([](Session& s) {
      s.login.app_id = "1400 7";
      s.login.user_id = "user one";
      s.login.sign = "sig-url&x";
      s.login.device_name = "My Mac \xC3\xA9&x=1";
      s.login.corpid = "corp&b";
      s.login.insid = 3;
      s.login.token = "tok-cast-1";
    });
  }
  // A fresh context, as after a restart (same data folder). With `reset_peer` the peer forgets
  // its state only once the old context is gone: a report the old context still sent with its
  // token would otherwise find the reset peer, be refused, and renew the account, whose new
  // signature the next login does not carry (answered 4002).
  void CsRestart(bool reset_peer = false) {
    LumoraContext::FreeInstance();
    pump_.Drain();
    if (reset_peer) {
      ASSERT_TRUE(peer_->Control("reset"));
    }
    context_ = LumoraContextImpl::GetInstance();
    CsInit();
  }
  CastService& cast() { return context_->cast_service(); }

  int CsLogin() {
    auto result = std::make_shared<testing::Handoff<int>>();
    cast().Login(LoginParam{}, [result](int code) { result->Set(code); });
    int code = -1;
    EXPECT_TRUE(result->Get(code));
    return code;
  }
  // Logged in with the command channel's token in the session.
  // The token's line is waited for too: the token is stored before its refresh is armed and
  // logged, and a test that counts those lines must not count the login's.
  void CsLoggedIn() {
    size_t armed = LogCount("UpdateWsHttpToken session_rest:");
    ASSERT_EQ(CsLogin(), 0);
    ASSERT_TRUE(WaitUntil(
        [&] { return WithSession([](Session& s) { return !s.ws_http_token.empty(); }); }));
    ASSERT_TRUE(WaitUntil([&] { return LogCount("UpdateWsHttpToken session_rest:") > armed; }));
  }
  // Lines reach the test through a pipe: Sync makes sure every line printed so far is in.
  std::vector<Json::Value> Connects() {
    EXPECT_TRUE(peer_->Sync());
    std::vector<Json::Value> out;
    for (const std::string& line : Lines("WSCONNECT ")) {
      Json::Value v;
      Json::Reader().parse(line.substr(10), v);
      out.push_back(v);
    }
    return out;
  }
  // The WebSocket requests the peer received of one command.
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
  bool WaitConnects(size_t n) {
    return WaitUntil([&] { return Connects().size() >= n; });
  }
  void DrainNetwork() { DrainLooper(context_->network_looper()); }
  void DrainLogic() { DrainLooper(context_->logic_looper()); }
  // Moves the clock by one heartbeat period and waits for `results` results in all.
  bool Tick(int results) {
    clock_.Advance(2000);
    return WaitUntil([&] { return cast().snapshot().heartbeat_results >= results; });
  }
  void InRoom(LumoraRole role = kRoleSender) {
    WithSession([&](Session& s) {
      s.casting = true;
      s.room.confid = "conf-9";
      s.login.role = role;
    });
  }

  CsSeen seen_;
};

TEST_F(CastServiceTest, LoginConnectsWithTheFirstFormAndTheServersPushCompletesIt) {
  ASSERT_EQ(CsLogin(), 0);
  WithSession([](Session& s) {
    EXPECT_TRUE(s.is_login);
    EXPECT_TRUE(s.is_online);
    EXPECT_EQ(s.room.dkwuid, "dkw-1");
    EXPECT_EQ(s.room.account_type, 2u);
    EXPECT_EQ(s.net_disconnected_record_timestamp, -1);
  });
  std::vector<Json::Value> c = Connects();
  ASSERT_EQ(c.size(), 1u);
  // Every text arrives as it was, once the peer has decoded the query.
  EXPECT_EQ(c[0]["app_id"].asString(), "1400 7");
  EXPECT_EQ(c[0]["app_uid"].asString(), "user one");
  EXPECT_EQ(c[0]["app_sign"].asString(), "match");
  EXPECT_EQ(c[0]["device"].asString(), "My Mac \xC3\xA9&x=1");
  EXPECT_EQ(c[0]["os"].asString(), "macOS");
  EXPECT_EQ(c[0]["version"].asString(), "2.2.0.6");
  EXPECT_EQ(c[0]["version_id"].asString(), "2000200000006");
  EXPECT_EQ(c[0]["dkw_version"].asString(), "2000200000006");
  EXPECT_EQ(c[0]["insid"].asString(), "3");
  EXPECT_EQ(c[0]["corpid"].asString(), "corp-a");  // the configuration's, on a first connect
  EXPECT_FALSE(c[0].isMember("isreconnect"));
  // The login asks for the command channel's token.
  ASSERT_TRUE(WaitUntil([&] { return Count("REQUEST POST /websocket/gettoken ") == 1; }));

  // Logged in already: at once, and the channel is not touched.
  EXPECT_EQ(CsLogin(), 0);
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(Connects().size(), 1u);
  EXPECT_EQ(LogCount("generate ws url:"), 1u);
}

TEST_F(CastServiceTest, FailedFirstLoginsCompleteWithTheirCodeAndLeaveNoChannel) {
  struct Case {
    const char* name;
    const char* script;  // control lines before the login
    int code;
    bool sign_renewed;
    bool timeout;  // the login waits for the login time-out
  } cases[] = {
      {"refused with 4002", "wslogin ret 4002", 4002, true, false},
      {"refused with another code", "wslogin ret 4100", 4100, false, false},
      {"no push in time", "wslogin silent", kCastLoginTimeout, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t renewals = LogCount("FireAppSignExpire");
    size_t connects = Connects().size();
    ASSERT_TRUE(peer_->Control(c.script));
    auto result = std::make_shared<testing::Handoff<int>>();
    cast().Login(LoginParam{}, [result](int code) { result->Set(code); });
    if (c.timeout) {
      ASSERT_TRUE(WaitUntil([&] { return cast().snapshot().login_timeout_armed; }));
      EXPECT_EQ(cast().snapshot().login_timeout_delay, 5000);
      clock_.Advance(4999);
      DrainLogic();
      EXPECT_TRUE(cast().snapshot().login_pending);
      clock_.Advance(1);
    }
    int code = -1;
    ASSERT_TRUE(result->Get(code));
    EXPECT_EQ(code, c.code);
    EXPECT_FALSE(WithSession([](Session& s) { return s.is_login; }));
    // The channel is closed behind the failure, so the next login connects anew.
    ASSERT_TRUE(WaitUntil([&] { return cast().websocket()->GetState() == 0; }));
    EXPECT_EQ(LogCount("FireAppSignExpire") > renewals, c.sign_renewed);
    EXPECT_EQ(Connects().size(), connects + 1);
  }
  ASSERT_EQ(CsLogin(), 0);
  EXPECT_EQ(Connects().size(), 4u);
}

TEST_F(CastServiceTest, AChannelLostBeforeTheLoginCompletesItWith71006) {
  struct Case {
    const char* name;
    const char* script;
    bool sign_renewed;
  } cases[] = {
      {"closed with 4002", "wsclose 4002", true},
      {"dropped", "wsdrop", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t renewals = LogCount("FireAppSignExpire");
    ASSERT_TRUE(peer_->Control("wslogin silent"));
    auto result = std::make_shared<testing::Handoff<int>>();
    cast().Login(LoginParam{}, [result](int code) { result->Set(code); });
    ASSERT_TRUE(WaitUntil([&] { return cast().snapshot().login_timeout_armed; }));
    ASSERT_TRUE(peer_->Control(c.script));
    int code = -1;
    ASSERT_TRUE(result->Get(code));
    EXPECT_EQ(code, kWsNotReady);
    EXPECT_FALSE(cast().snapshot().login_timeout_armed);
    // The renewal follows the login's completion on the same thread.
    DrainNetwork();
    EXPECT_EQ(LogCount("FireAppSignExpire") > renewals, c.sign_renewed);
  }
  // A connect that fails outright.
  context_->GetConfig()->wss_host = "127.0.0.1:1";
  EXPECT_EQ(CsLogin(), kWsNotReady);
}

TEST_F(CastServiceTest, ALoginWhileAConnectIsUnderWayWaitsForThatConnection) {
  ASSERT_TRUE(peer_->Control("wslogin silent"));
  auto first = std::make_shared<testing::Handoff<int>>();
  auto second = std::make_shared<testing::Handoff<int>>();
  cast().Login(LoginParam{}, [first](int code) { first->Set(code); });
  ASSERT_TRUE(WaitUntil([&] { return cast().snapshot().login_timeout_armed; }));
  cast().Login(LoginParam{}, [second](int code) { second->Set(code); });
  clock_.Advance(5000);
  int code = -1;
  ASSERT_TRUE(second->Get(code));
  EXPECT_EQ(code, kCastLoginTimeout);
  EXPECT_FALSE(first->Get(code, std::chrono::milliseconds(0)));
  EXPECT_EQ(Connects().size(), 1u);
}

TEST_F(CastServiceTest, ClosesGrowTheReconnectDelayAndAReopenResetsIt) {
  CsLoggedIn();
  // A real close from the server, then further closes of the same lost channel.
  ASSERT_TRUE(peer_->Control("wsclose 1000"));
  ASSERT_TRUE(WaitUntil([&] { return cast().snapshot().reconnect_armed; }));
  std::vector<int64_t> delays = {cast().snapshot().reconnect_delay};
  std::shared_ptr<WebsocketUtil> ws = cast().websocket();
  for (int i = 0; i < 4; ++i) {
    context_->network_looper()->PostRunnable([ws] { ws->OnClose(nullptr, 1006, ""); },
                                             base::kDefaultTaskGroup);
    DrainNetwork();
    delays.push_back(cast().snapshot().reconnect_delay);
  }
  EXPECT_EQ(delays, (std::vector<int64_t>{2000, 4000, 6000, 8000, 8000}));
  WithSession([](Session& s) {
    EXPECT_FALSE(s.is_online);
    EXPECT_EQ(s.net_disconnected_record_timestamp, NowMs() / 1000);
  });

  clock_.Advance(7999);
  DrainLogic();
  EXPECT_EQ(Connects().size(), 1u);
  clock_.Advance(1);
  ASSERT_TRUE(WaitConnects(2));
  std::vector<Json::Value> c = Connects();
  // The reconnect form: the session's role and company, the dkw uid, the reconnect mark.
  EXPECT_EQ(c[1]["isreconnect"].asString(), "1");
  EXPECT_EQ(c[1]["dkw_uid"].asString(), "dkw-1");
  EXPECT_EQ(c[1]["corpid"].asString(), "corp&b");
  EXPECT_EQ(c[1]["device"].asString(), "My Mac \xC3\xA9&x=1");
  ASSERT_TRUE(WaitUntil([&] { return !cast().snapshot().reconnect_armed; }));
  ASSERT_TRUE(WaitUntil([&] { return WithSession([](Session& s) { return s.is_online; }); }));
  // The network thread resets the delay just after it marks the session online.
  EXPECT_TRUE(WaitUntil([&] { return kReconnectInterval.load() == 2000; }))
      << "the reopen left the reconnect delay at " << kReconnectInterval.load();
  // Every close while logged in reports the loss; the reopen reports it back, posted to the
  // main thread after the session is marked online.
  ASSERT_TRUE(WaitUntil([&] {
    pump_.Drain();
    return seen_.Get(seen_.quality).size() >= 6;
  }));
  EXPECT_EQ(seen_.Get(seen_.quality), (std::vector<int>{6, 6, 6, 6, 6, 0}));

  ASSERT_TRUE(peer_->Control("wsclose 1000"));
  ASSERT_TRUE(WaitUntil([&] { return cast().snapshot().reconnect_armed; }));
  EXPECT_EQ(cast().snapshot().reconnect_delay, 2000);

  // After a logout a fresh login is a first connection again.
  cast().Logout();
  WithSession([](Session& s) { s.ClearLoginState(); });
  WithSession([](Session& s) {
    s.login.app_id = "1400 7";
    s.login.sign = "sig-url&x";
  });
  ASSERT_EQ(CsLogin(), 0);
  c = Connects();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_FALSE(c[2].isMember("isreconnect"));
  EXPECT_EQ(c[2]["corpid"].asString(), "corp-a");
}

TEST_F(CastServiceTest, ARecoveredNetworkForcesAReconnectOfAnOpenChannel) {
  CsLoggedIn();
  size_t pushes = LogCount("kInitConnect success");
  size_t tokens = LogCount("UpdateWsHttpToken session_rest:");
  auto& centre = ::platform::notifycenter::NotificationCenter::Default();
  centre.Post(kNetworkRecoveryNotification, 0);
  pump_.Drain();  // the monitor's reconnect task, on the main thread
  ASSERT_TRUE(WaitConnects(2));
  EXPECT_EQ(Connects()[1]["isreconnect"].asString(), "1");
  ASSERT_TRUE(WaitUntil([&] { return WithSession([](Session& s) { return s.is_online; }); }));
  // The reconnection's login push is handled whole (it marks the session logged in again and
  // asks for a new token) before the logout below, which it would otherwise undo.
  ASSERT_TRUE(WaitUntil([&] {
    return LogCount("kInitConnect success") > pushes &&
           LogCount("UpdateWsHttpToken session_rest:") > tokens;
  }));
  pump_.Drain();
  std::vector<int> q = seen_.Get(seen_.quality);
  ASSERT_GE(q.size(), 2u);
  EXPECT_EQ(q[0], 6);
  EXPECT_EQ(q.back(), 0);
  EXPECT_TRUE(cast().snapshot().reconnect_flag);

  // Not logged in: a waiting login ends with 71006 and nothing reconnects.
  cast().Logout();
  WithSession([](Session& s) { s.is_login = false; });
  ASSERT_TRUE(peer_->Control("wslogin silent"));
  auto result = std::make_shared<testing::Handoff<int>>();
  cast().Login(LoginParam{}, [result](int code) { result->Set(code); });
  ASSERT_TRUE(WaitUntil([&] { return cast().snapshot().login_timeout_armed; }));
  cast().ReconnectWebSocket();
  int code = -1;
  ASSERT_TRUE(result->Get(code));
  EXPECT_EQ(code, kWsNotReady);
  EXPECT_FALSE(cast().snapshot().login_timeout_armed);
  EXPECT_EQ(Connects().size(), 3u);
}

TEST_F(CastServiceTest, TimersKeepTheirFloors) {
  struct Case {
    void (CastService::*arm)(int64_t);
    int64_t CastService::Snapshot::*delay;
    int64_t asked;
    int64_t armed;
  } cases[] = {
      {&CastService::SetupReconnectTimer, &CastService::Snapshot::reconnect_delay, 500, 2000},
      {&CastService::SetupReconnectTimer, &CastService::Snapshot::reconnect_delay, 7000, 7000},
      {&CastService::SetupSessionUpdateTimer, &CastService::Snapshot::session_update_delay, 0,
       10000},
      {&CastService::SetupSessionUpdateTimer, &CastService::Snapshot::session_update_delay, 20000,
       20000},
      {&CastService::SetupLoginTimeoutTimer, &CastService::Snapshot::login_timeout_delay, 1000,
       5000},
      {&CastService::SetupCheckLocalBreakdownTimer, &CastService::Snapshot::breakdown_delay, 1000,
       60000},
      {&CastService::SetupCheckLocalBreakdownTimer, &CastService::Snapshot::breakdown_delay, 90000,
       90000},
  };
  for (const Case& c : cases) {
    (cast().*c.arm)(c.asked);
    EXPECT_EQ(cast().snapshot().*c.delay, c.armed) << c.asked;
  }
  // Logged out, the reconnect and session-update expiries do nothing.
  clock_.Advance(20000);
  DrainLogic();
  ASSERT_TRUE(peer_->Sync());
  EXPECT_TRUE(Connects().empty());
  EXPECT_EQ(Count("REQUEST POST /websocket/gettoken "), 0u);
}

TEST_F(CastServiceTest, TheHttpsHeartbeatJoinsAfterThreeFailuresAndLeavesAfterThreeSuccesses) {
  for (LumoraRole role : {kRoleSender, kRoleReceiver}) {
    SCOPED_TRACE(role);
    CsRestart(true);
    first_line_ = peer_->Lines("").size();
    CsLoggedIn();
    InRoom(role);
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(peer_->Control("wsonce 3 ret 1"));
    cast().EnableHeartBeatLoop(true);
    for (int i = 1; i <= 3; ++i) {
      ASSERT_TRUE(Tick(i));
      EXPECT_EQ(cast().snapshot().continuous_failures, i);
      EXPECT_EQ(cast().snapshot().http_heartbeat, i == 3);
      EXPECT_TRUE(WithSession([](Session& s) { return s.quality.heartbeat_failed; }));
    }
    ASSERT_TRUE(Tick(5));  // both paths answer
    EXPECT_TRUE(cast().snapshot().http_heartbeat);
    EXPECT_EQ(cast().snapshot().continuous_failures, 0);
    EXPECT_EQ(cast().snapshot().failures_since_success, 0);
    EXPECT_FALSE(WithSession([](Session& s) { return s.quality.heartbeat_failed; }));
    ASSERT_TRUE(Tick(7));
    EXPECT_FALSE(cast().snapshot().http_heartbeat);
    EXPECT_EQ(WithSession([](Session& s) { return s.recovery.last_exit_time; }), NowMs());

    // The HTTPS heartbeat: the session's identity and token, the room, time-out kind 1, and
    // the number the next WebSocket request would have had.
    std::vector<Json::Value> http = Bodies("/websocket/wscmd");
    ASSERT_EQ(http.size(), 2u);
    std::string token = WithSession([](Session& s) { return s.ws_http_token; });
    EXPECT_EQ(http[0]["token"].asString(), token);
    EXPECT_EQ(http[0]["dkw_uid"].asString(), "dkw-1");
    EXPECT_EQ(http[0]["app_uid"].asString(), "user one");
    EXPECT_EQ(http[0]["role"].asInt(), role);
    EXPECT_EQ(http[0]["dkw_version"].asUInt64(), 2000200000006u);
    EXPECT_EQ(http[0]["data"]["cmd"].asInt(), 3);
    EXPECT_EQ(http[0]["data"]["data"]["confid"].asString(), "conf-9");
    EXPECT_EQ(http[0]["data"]["data"]["conf_timeout_type"].asInt(), 1);
    std::vector<Json::Value> ws = Received(3);
    ASSERT_EQ(ws.size(), 5u);
    for (const Json::Value& hb : ws) {
      EXPECT_EQ(hb["data"]["confid"].asString(), "conf-9");
      EXPECT_EQ(hb["data"]["conf_timeout_type"].asInt(), role == kRoleReceiver ? 0 : 1);
    }
    EXPECT_EQ(http[0]["data"]["seq"].asInt() + 1, ws[4]["seq"].asInt());
    EXPECT_EQ(ws[3]["seq"].asInt() + 1, http[0]["data"]["seq"].asInt());
    cast().EnableHeartBeatLoop(false);
  }
}

TEST_F(CastServiceTest, TheHeartbeatGivesTheRoomUp) {
  struct Case {
    const char* name;
    const char* answer;
    int ticks;
  } cases[] = {{"thirty failures", "wsonce 3 ret 1", 30},
               {"the server's 92003", "wsonce 3 ret 92003", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CsRestart(true);
    CsLoggedIn();
    InRoom();
    {
      std::lock_guard<std::mutex> g(seen_.mutex);
      seen_.interrupts.clear();
    }
    size_t http_failures = LogCount("HttpHeartBeatret:7");
    for (int i = 0; i < c.ticks; ++i) {
      ASSERT_TRUE(peer_->Control(c.answer));
      ASSERT_TRUE(peer_->Control("once /websocket/wscmd ret 7"));
    }
    cast().EnableHeartBeatLoop(true);
    for (int i = 1; i <= c.ticks; ++i) {
      ASSERT_TRUE(Tick(i)) << i << " results:" << cast().snapshot().heartbeat_results;
      if (i < c.ticks) {
        EXPECT_TRUE(cast().snapshot().heartbeat_armed) << i;
      }
    }
    EXPECT_FALSE(cast().snapshot().heartbeat_armed);
    ASSERT_TRUE(pump_.Wait([&] { return !seen_.Get(seen_.interrupts).empty(); }))
        << LogCount("Interrupt:80009") << " " << LogCount("Interrupt but not in casting");
    EXPECT_EQ(seen_.Get(seen_.interrupts), std::vector<int>{kCastHeartbeatGiveUp});
    EXPECT_EQ(WithSession([](Session& s) { return s.cancel_reason; }), 80009u);
    // From the fourth tick on the HTTPS heartbeat went too; its failures never counted.
    size_t http_sent = c.ticks > 3 ? static_cast<size_t>(c.ticks - 3) : 0u;
    EXPECT_TRUE(WaitUntil([&] {
      return LogCount("HttpHeartBeatret:7") - http_failures == http_sent;
    })) << LogCount("HttpHeartBeatret:7") - http_failures;
  }
}

TEST_F(CastServiceTest, WhileHttpsAnswersTheRoomStaysUpWithTheWebSocketFailing) {
  CsLoggedIn();
  InRoom();
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(peer_->Control("wsonce 3 ret 1"));
  cast().EnableHeartBeatLoop(true);
  int results = 0;
  for (int tick = 1; tick <= 35; ++tick) {
    results += tick <= 3 ? 1 : 2;
    ASSERT_TRUE(Tick(results)) << tick;
    EXPECT_LE(cast().snapshot().continuous_failures, tick <= 3 ? tick : 1);
  }
  EXPECT_TRUE(cast().snapshot().heartbeat_armed);
  EXPECT_TRUE(cast().snapshot().http_heartbeat);
  pump_.Drain();
  EXPECT_TRUE(seen_.Get(seen_.interrupts).empty());
  cast().EnableHeartBeatLoop(false);
}

TEST_F(CastServiceTest, TheTokenRefreshFollowsTheTokensRest) {
  CsLoggedIn();
  struct Case {
    const char* name;
    const char* script;
    int64_t armed;
    const char* log;
    bool renewal;
  } cases[] = {
      {"rest 7200", "wstokenrest 7200", 7100000, "UpdateWsHttpToken session_rest:7200000", false},
      {"rest 60", "wstokenrest 60", 10000, "UpdateWsHttpToken session_rest:60000", false},
      {"expired", "once /websocket/gettoken ret 94003", 10000, "UpdateWsHttpTokenret:94003", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = WithSession([](Session& s) { return s.ws_http_token; });
    size_t lines = LogCount(c.log);
    size_t renewals = LogCount("FireAppSignExpire");
    ASSERT_TRUE(peer_->Control(c.script));
    cast().UpdateWsHttpToken();
    ASSERT_TRUE(WaitUntil([&] { return LogCount(c.log) > lines; }));
    EXPECT_EQ(cast().snapshot().session_update_delay, c.armed);
    std::string after = WithSession([](Session& s) { return s.ws_http_token; });
    EXPECT_EQ(after == before, c.renewal);  // a failure keeps the token it had
    if (c.renewal)                          // the expiry is raised after the failure's log line
      EXPECT_TRUE(WaitUntil([&] { return LogCount("FireAppSignExpire") > renewals; }));
    else
      EXPECT_EQ(LogCount("FireAppSignExpire"), renewals);
  }
  // Logged out: nothing is asked.
  ASSERT_TRUE(peer_->Sync());
  size_t asked = Count("REQUEST POST /websocket/gettoken ");
  WithSession([](Session& s) { s.is_login = false; });
  cast().UpdateWsHttpToken();
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(Count("REQUEST POST /websocket/gettoken "), asked);
}

TEST_F(CastServiceTest, TheLoginPushTakesTheServersBreakdownFlag) {
  // A setting of 0 counts any outage as a breakdown: the check that every successful login
  // runs keeps the local flag set then.
  struct Case {
    const char* name;
    const char* userconf;  // the push's user configuration text
    int64_t setting;
    bool server_after;
    std::vector<bool> raised;
  } cases[] = {
      {"declared", "{\"breakdown\":1}", 1440, true, {true}},
      {"declared again", "{\"breakdown\":1}", 1440, true, {}},
      {"cleared while broken locally", "{\"breakdown\":0}", 0, false, {}},
      {"a text number is not a number", "{\"breakdown\":\"1\"}", 0, false, {}},
      {"1.0 counts", "{\"breakdown\":1.0}", 0, true, {}},
      {"not JSON", "{breakdown", 1440, true, {}},
      {"cleared", "{\"breakdown\":0}", 1440, false, {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(peer_->Control(std::string("wsuserconf ") + c.userconf));
    context_->GetConfig()->local_breakdown_time_diff = c.setting;
    WithSession([&](Session& s) { s.is_login = false; });
    size_t before = seen_.Get(seen_.breakdown).size();
    cast().Logout();
    ASSERT_EQ(CsLogin(), 0);
    pump_.Drain();
    EXPECT_EQ(WithSession([](Session& s) { return s.server_breakdown; }), c.server_after);
    EXPECT_EQ(WithSession([](Session& s) { return s.local_breakdown; }), c.setting == 0);
    std::vector<bool> got = seen_.Get(seen_.breakdown);
    EXPECT_EQ(std::vector<bool>(got.begin() + static_cast<long>(before), got.end()), c.raised);
  }
}

TEST_F(CastServiceTest, TheLocalBreakdownCheckCountsTheTimeWithoutAChannel) {
  const int64_t now = NowMs() / 1000;
  struct Case {
    const char* name;
    int64_t setting;
    int64_t disconnected_since;  // -1: connected
    bool server;
    bool local;
    std::vector<bool> raised;
  } cases[] = {
      {"a day down", 1440, now - 86400, false, true, {true}},
      {"still down: nothing new", 1440, now, false, true, {}},
      {"connected again clears it", 1440, -1, false, false, {false}},
      {"switched off", -1, now - 200000, false, false, {}},
      {"switched off, the server's flag alone", -1, now, true, false, {true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context_->GetConfig()->local_breakdown_time_diff = c.setting;
    WithSession([&](Session& s) {
      s.net_disconnected_record_timestamp = c.disconnected_since;
      s.server_breakdown = c.server;
    });
    size_t before = seen_.Get(seen_.breakdown).size();
    CastService::CheckLocalBreakdown();
    pump_.Drain();
    EXPECT_EQ(WithSession([](Session& s) { return s.local_breakdown; }), c.local);
    std::vector<bool> got = seen_.Get(seen_.breakdown);
    EXPECT_EQ(std::vector<bool>(got.begin() + static_cast<long>(before), got.end()), c.raised);
  }
  EXPECT_EQ(WithSession([](Session& s) { return s.net_disconnected_duration; }), 200000);

  // The outage counts across a restart: 86000 s before, 400 s after.
  context_->GetConfig()->local_breakdown_time_diff = 1440;
  WithSession([](Session& s) {
    s.server_breakdown = false;
    s.net_disconnected_duration = 86000;
    s.net_disconnected_record_timestamp = -2;
    s.FlushBreakdownToLocalCache();
  });
  CsRestart();
  pump_.Drain();
  EXPECT_EQ(WithSession([](Session& s) { return s.net_disconnected_duration; }), 86000);
  EXPECT_FALSE(WithSession([](Session& s) { return s.local_breakdown; }));
  WithSession([](Session& s) { s.net_disconnected_record_timestamp = NowMs() / 1000 - 400; });
  size_t before = seen_.Get(seen_.breakdown).size();
  CastService::CheckLocalBreakdown();
  pump_.Drain();
  EXPECT_TRUE(WithSession([](Session& s) { return s.overall_breakdown; }));
  EXPECT_EQ(seen_.Get(seen_.breakdown).size(), before + 1);
}

TEST_F(CastServiceTest, AbilityRecordsAgainstTheSimulatedReceiver) {
  CsLoggedIn();
  const std::string full =
      "{\"url\":\"https://127.0.0.1:1\",\"cmd-multi-app\":\"peer-app\","
      "\"cmd-multi-info\":\"peer-info\",\"client_encryption_support\":%d,"
      "\"encryption_flag\":1,\"talvex_flag\":%d}";
  auto record = [&](int encrypt, int talvex) {
    char buf[512];
    std::snprintf(buf, sizeof buf, full.c_str(), encrypt, talvex);
    return std::string(buf);
  };
  struct Case {
    const char* name;
    LumoraRole role;
    bool in_room;
    bool meet;
    bool encryption_support;
    std::string receiver;  // the simulated receiver's record
    const char* script;    // how the server answers, empty for the record
    int result;
    bool encryption_flag;
    bool talvex_flag;
    int updates;      // command-23 requests the query sends on its own
    int restarts;     // engine restarts
    const char* url;  // the engine server URL afterwards
  } cases[] = {
      {"first receiver that can encrypt, no encryption here", kRoleSender, false, false, false,
       record(1, 1), "", 0, false, true, 1, 0, ""},
      {"first receiver that cannot encrypt", kRoleSender, false, false, true, record(0, 0), "", 0,
       false, false, 1, 0, ""},
      {"first receiver that can encrypt, encryption here", kRoleSender, false, false, true,
       record(1, 1), "", 0, true, true, 1, 0, ""},
      {"a further receiver that cannot encrypt", kRoleSender, true, false, true, record(0, 1), "",
       kCastEncryptionRefused, true, true, 0, 0, ""},
      {"a further receiver without meetings in meeting mode", kRoleSender, true, true, true,
       record(0, 0), "", kCastMeetingRefused, true, true, 0, 0, ""},
      {"a further receiver without meetings", kRoleSender, true, false, true, record(1, 0), "", 0,
       true, false, 0, 0, ""},
      {"no record at all", kRoleSender, false, false, true, "{}", "", 0, false, false, 1, 0, ""},
      {"a sender gets 92025", kRoleSender, false, false, true, record(1, 1), "wsonce 25 ret 92025",
       kCastDefaultServer, true, true, 0, 0, ""},
      {"a receiver takes the sender's settings", kRoleReceiver, false, false, false, record(1, 1),
       "", 0, true, true, 0, 1, "https://127.0.0.1:1"},
      {"the same settings again", kRoleReceiver, false, false, false, record(0, 1), "", 0, false,
       true, 0, 0, "https://127.0.0.1:1"},
      {"an empty URL falls back", kRoleReceiver, false, false, false,
       "{\"url\":\"\",\"cmd-multi-app\":\"a\",\"cmd-multi-info\":\"b\"}", "", 0, false, true, 0, 1,
       "http://fallback.test:15000"},
      {"the fallback again restarts again", kRoleReceiver, false, false, false,
       "{\"url\":\"\",\"cmd-multi-app\":\"a\",\"cmd-multi-info\":\"b\"}", "", 0, false, true, 0, 1,
       "http://fallback.test:15000"},
      {"a receiver gets 92025", kRoleReceiver, false, false, false, record(1, 1),
       "wsonce 25 ret 92025", 0, true, true, 0, 1, "http://fallback.test:15000"},
      {"another role changes nothing", 2, true, true, true, record(0, 0), "", 0, true, true, 0, 0,
       "http://fallback.test:15000"},
      {"a server code passes through", kRoleSender, false, false, true, record(1, 1),
       "wsonce 25 ret 5123", 5123, true, true, 0, 0, "http://fallback.test:15000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::LumoraConfig& config = *context_->GetConfig();
    config.encryption_support = c.encryption_support;
    if (c.role == kRoleSender && c.in_room)
      config.encryption_flag = true;
    config.talvex_flag = true;
    config.encryption_flag = true;
    // Set under the session's lock, as the room operations do.
    WithSession([&](Session& s) {
      s.login.role = c.role;
      s.casting = c.in_room;
      s.meet_enabled = c.meet;
    });
    ASSERT_TRUE(peer_->Control("receiver " + c.receiver));
    if (*c.script) {
      ASSERT_TRUE(peer_->Control(c.script));
    }
    size_t updates = Lines("ABILITY ").size();
    size_t restarts = LogCount("FireRestartMediaService");
    size_t refusals = LogCount("a not-support-talvex-receiver can`t be invited to talvex!");
    auto result = std::make_shared<testing::Handoff<int>>();
    GetAbilityParam p{"pin-4711", "dkw-peer"};
    cast().GetAbilityInfo(p, [result](int code) { result->Set(code); });
    int code = -1;
    ASSERT_TRUE(result->Get(code));
    EXPECT_EQ(code, c.result);
    EXPECT_EQ(config.encryption_flag.load(), c.encryption_flag);
    EXPECT_EQ(config.talvex_flag.load(), c.talvex_flag);
    EXPECT_EQ(LogCount("FireRestartMediaService") - restarts, static_cast<size_t>(c.restarts));
    EXPECT_EQ(LogCount("a not-support-talvex-receiver can`t be invited to talvex!") - refusals,
              c.result == kCastMeetingRefused ? 1u : 0u);
    if (c.role == kRoleReceiver || *c.url) {
      EXPECT_EQ(config.stream_media_url.get(), c.url);
    }
    ASSERT_TRUE(WaitUntil(
        [&] { return Lines("ABILITY ").size() == updates + static_cast<size_t>(c.updates); }));
    if (c.updates) {
      // The record goes as JSON text, with the flag as it now stands.
      Json::Value info;
      ASSERT_TRUE(Json::Reader().parse(Lines("ABILITY ").back().substr(8), info));
      EXPECT_EQ(info["encryption_flag"].asInt(), c.encryption_flag ? 1 : 0);
      EXPECT_TRUE(info.isMember("cmd-multi-app"));
      EXPECT_EQ(info["client_full_range_support"].asInt(), 1);
    }
  }
  // The query named the peer both ways.
  std::vector<Json::Value> asked = Received(25);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0]["data"]["dst_pin"].asString(), "pin-4711");
  EXPECT_EQ(asked[0]["data"]["dst_dkw_uid"].asString(), "dkw-peer");
  EXPECT_EQ(asked[0]["data"]["dkw_uid"].asString(), "dkw-1");
}

TEST_F(CastServiceTest, UninitializeTearsDownOnceAndLogoutKeepsTheService) {
  CsLoggedIn();
  cast().Logout();
  EXPECT_EQ(cast().websocket()->GetState(), 0);
  EXPECT_FALSE(cast().snapshot().reconnect_armed);
  cast().Uninitialize();
  EXPECT_EQ(cast().websocket(), nullptr);
  EXPECT_EQ(cast().network(), nullptr);
  EXPECT_FALSE(NetworkMonitorExists());
  CastService::Snapshot s = cast().snapshot();
  EXPECT_FALSE(s.breakdown_armed || s.heartbeat_armed || s.login_timeout_armed);
  cast().Uninitialize();  // finds everything empty
  EXPECT_EQ(cast().websocket(), nullptr);
}

}  // namespace
}  // namespace lumora::platform
