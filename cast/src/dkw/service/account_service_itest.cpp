#include "dkw/service/account_service.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "dkw/message/account_message.h"
#include "dkw/service/report_service.h"
#include "dkw/testing/service_peer_fixture.h"
#include "dkw/util/c2s_util.h"

namespace lumora::platform {
namespace {

using AccountTestBase = testing::ServicePeerTest;

class AccountServiceTest : public AccountTestBase {
 protected:
  void SetUp() override {
    AccountTestBase::SetUp();
    Init();
  }
  Account& account() { return context_->account(); }

  // Login as the context does it: the nick goes to the device name first.
  int AcLogin(const std::string& nick = "my-mac") {
    LoginParam p;
    p.authority_code = "auth-code-1";
    p.username = "alice";
    p.password = "pw-secret-1";
    p.nick = nick;
    p.insid = 3;
    WithSession([&](Session& s) { s.login.device_name = nick; });
    testing::Handoff<int> result;
    account().Login(p, [&](int code) { result.Set(code); });
    int code = -1;
    EXPECT_TRUE(result.Get(code));
    return code;
  }
  // Moves the hand clock `ms` on as a real clock's time passes: the user configuration's poll
  // falls due once a period and is answered before the next one does. In one Advance an hour's
  // 58 polls would all leave at one instant, which the loop's own timers never make (a late one
  // fires once and starts its period anew, and they run on the monotonic clock, which a jump of
  // the wall clock does not move), and a request behind them waits out its time-out on a busy
  // machine.
  void AdvanceAsTimePasses(int64_t ms) {
    constexpr int64_t kPollPeriodMs = 60000;
    while (ms > 0) {
      const int64_t step = std::min(ms, kPollPeriodMs);
      clock_.Advance(step);
      ms -= step;
      // Every request sent has had its answer (or its failure).
      ASSERT_TRUE(WaitUntil([] { return LogCount("c2s send to http:") == LogCount(" rsp:"); }));
    }
  }
  // Listener records, in arrival order, pumped on the main thread.
  struct AcEvents {
    std::mutex mutex;
    std::vector<std::string> seen;
    void Add(const std::string& s) {
      std::lock_guard<std::mutex> g(mutex);
      seen.push_back(s);
    }
    std::vector<std::string> Take() {
      std::lock_guard<std::mutex> g(mutex);
      return seen;
    }
  };
};

TEST_F(AccountServiceTest, LoginVerifiesTheCompanyOnlyWhenItMust) {
  struct Case {
    bool switch_on;
    bool already;
    size_t verifies;
  } cases[] = {{true, false, 1}, {true, true, 0}, {false, false, 0}};
  size_t verified_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.switch_on) + std::to_string(c.already));
    context_->GetConfig()->corp_auth_switch = c.switch_on;
    WithSession([&](Session& s) { s.dkw_authed = c.already; });
    size_t logins_before = Count("REQUEST POST /account/login ");
    ASSERT_TRUE(peer_->Control("authcode auth-code-1"));
    EXPECT_EQ(AcLogin(), 0);
    ASSERT_TRUE(peer_->Sync());
    EXPECT_EQ(Count("REQUEST POST /corp/verify ") - verified_before, c.verifies);
    EXPECT_EQ(Count("REQUEST POST /account/login ") - logins_before, 1u);
    verified_before = Count("REQUEST POST /corp/verify ");
    EXPECT_TRUE(WithSession([](Session& s) { return s.dkw_authed; }) || !c.switch_on);
  }
  // The verification carries the company and the authorisation code as its ticket.
  std::vector<Json::Value> v = Bodies("/corp/verify");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0]["ticket"].asString(), "auth-code-1");
  EXPECT_EQ(v[0]["corpid"].asString(), "corp-a");
}

TEST_F(AccountServiceTest, AVerificationRefusalEndsTheLoginAndMayRaiseAuthExpiry) {
  struct Case {
    int code;
    bool expire_event;
  } cases[] = {{21016, true}, {21017, true}, {21018, false}, {21019, true}};
  AcEvents events;
  context_->AddAuthExpireListener(this, [&] { events.Add("expire"); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_TRUE(peer_->Control("once /corp/verify ret " + std::to_string(c.code)));
    size_t logins_before = Count("REQUEST POST /account/login ");
    LoginParam p;
    p.username = "alice";
    testing::Handoff<int> result;
    account().Login(p, [&](int code) {
      events.Add("done " + std::to_string(code));
      result.Set(code);
    });
    int code = 0;
    ASSERT_TRUE(result.Get(code));
    EXPECT_EQ(code, c.code);
    pump_.Drain();
    std::vector<std::string> seen = events.Take();
    if (c.expire_event) {
      ASSERT_TRUE(pump_.Wait(
          [&] { return events.Take().size() == seen.size() + 1 || seen.back() == "expire"; }));
      seen = events.Take();
      ASSERT_GE(seen.size(), 2u);
      EXPECT_EQ(seen[seen.size() - 2], "done " + std::to_string(c.code));
      EXPECT_EQ(seen.back(), "expire");
    } else {
      EXPECT_EQ(seen.back(), "done " + std::to_string(c.code));
    }
    ASSERT_TRUE(peer_->Sync());
    EXPECT_EQ(Count("REQUEST POST /account/login "), logins_before);
    EXPECT_FALSE(WithSession([](Session& s) { return s.dkw_authed; }));
    events.seen.clear();
  }
}

TEST_F(AccountServiceTest, ALoginFillsTheSessionAndItsTicketCarriesATimestamp) {
  context_->GetConfig()->corp_auth_switch = false;
  struct Case {
    std::string nick;
    std::string device_name;
  } cases[] = {{"", "peer-nick"}, {"my-mac", "my-mac"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nick);
    ASSERT_EQ(AcLogin(c.nick), 0);
    WithSession([&](Session& s) {
      EXPECT_EQ(s.login.device_name, c.device_name);
      EXPECT_EQ(s.login.user_id, "alice");
      EXPECT_EQ(s.login.password, "pw-secret-1");
      EXPECT_EQ(s.login.auth_code, "auth-code-1");
      EXPECT_EQ(s.login.corpid, "corp-a");
      EXPECT_EQ(s.login.token.rfind("tok-", 0), 0u);
      EXPECT_EQ(s.login.sign.rfind("sig-", 0), 0u);
      EXPECT_EQ(s.login.app_id.rfind("1400", 0), 0u);
      EXPECT_EQ(s.login.insid, 3);
    });
  }
  ASSERT_TRUE(peer_->Sync());
  std::vector<Json::Value> t = Tickets("/account/login");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0]["user_id"].asString(), "alice");
  EXPECT_EQ(t[0]["password"].asString(), "pw-secret-1");
  EXPECT_EQ(t[0]["corpid"].asString(), "corp-a");
  EXPECT_EQ(t[0]["timestamp"].asInt64(), clock_.NowMs() / 1000);
  EXPECT_TRUE(t[0]["rom_version"].asString().rfind("Linux", 0) == 0);
  // Seq draws from one counter for every account request, in order.
  std::vector<Json::Value> b = Bodies("/account/login");
  EXPECT_GT(b[1]["seq"].asUInt(), b[0]["seq"].asUInt());
  EXPECT_EQ(b[0]["version"].asUInt64(), 0u);
}

TEST_F(AccountServiceTest, LifetimesArmTheRefreshWithAFloorAndTheRefreshTicketHasNoTimestamp) {
  context_->GetConfig()->corp_auth_switch = false;
  struct Case {
    int token_rest, sign_rest;
    int64_t armed_ms;
  } cases[] = {{3600, 7200, 3500000}, {400, 200, 100000}, {100, 100, 10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.armed_ms);
    ASSERT_TRUE(
        peer_->Control("rest " + std::to_string(c.token_rest) + " " + std::to_string(c.sign_rest)));
    SetLoggedIn(false);
    ASSERT_EQ(AcLogin(), 0);
    SetLoggedIn(true);
    size_t refreshes = LogCount("account UpdateSession");
    AdvanceAsTimePasses(c.armed_ms - 1);
    EXPECT_EQ(LogCount("account UpdateSession"), refreshes);
    size_t tickets = Tickets("/account/login").size();
    clock_.Advance(1);
    EXPECT_EQ(LogCount("account UpdateSession"), refreshes + 1);
    ASSERT_TRUE(WaitUntil([&] { return Tickets("/account/login").size() == tickets + 1; }));
    Json::Value refresh = Tickets("/account/login").back();
    EXPECT_FALSE(refresh.isMember("timestamp"));
    EXPECT_EQ(refresh["user_id"].asString(), "alice");
    EXPECT_EQ(refresh["nick"].asString(), "my-mac");
  }
}

TEST_F(AccountServiceTest, ARefreshRaisesInnerEventOneAndAFailedOneRetriesInTenSeconds) {
  context_->GetConfig()->corp_auth_switch = false;
  ASSERT_TRUE(peer_->Control("rest 200 200"));
  ASSERT_EQ(AcLogin(), 0);
  SetLoggedIn(true);
  std::string first = WithSession([](Session& s) { return s.login.token; });
  testing::Handoff<bool> updated;
  context_->AddInnerEventListener(this, InnerEvent::SessionUpdated, [&] { updated.Set(true); });
  AcEvents events;
  context_->AddAuthExpireListener(this, [&] { events.Add("expire"); });

  ASSERT_TRUE(peer_->Control("once /account/login ret 21007"));
  size_t refreshes = LogCount("account UpdateSession");
  clock_.Advance(100000);
  ASSERT_TRUE(pump_.Wait([&] { return !events.Take().empty(); }));
  // The failure re-armed the refresh for 10 s.
  ASSERT_TRUE(WaitUntil([&] { return LogCount("SetupSessionUpdateTimer 10000") >= 1; }));
  clock_.Advance(9999);
  EXPECT_EQ(LogCount("account UpdateSession"), refreshes + 1);
  clock_.Advance(1);
  EXPECT_EQ(LogCount("account UpdateSession"), refreshes + 2);
  bool on = false;
  ASSERT_TRUE(updated.Get(on));
  std::string second = WithSession([](Session& s) { return s.login.token; });
  EXPECT_NE(second, first);
  context_->ClearInnerEventListener(this, InnerEvent::SessionUpdated);
}

TEST_F(AccountServiceTest, NoTimerSendsAfterLogout) {
  context_->GetConfig()->corp_auth_switch = false;
  ASSERT_TRUE(peer_->Control("rest 200 200"));
  ASSERT_EQ(AcLogin(), 0);
  // The login's own first polls are on their way.
  ASSERT_TRUE(WaitUntil([&] { return Count("REQUEST POST /app/getuserconf ") >= 1; }));
  context_->Logout();
  size_t refreshes = LogCount("account UpdateSession");
  ASSERT_TRUE(peer_->Sync());
  size_t polls = Count("REQUEST POST /app/getuserconf ");
  clock_.Advance(600000);
  EXPECT_EQ(LogCount("account UpdateSession"), refreshes);
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(Count("REQUEST POST /app/getuserconf "), polls);
}

TEST_F(AccountServiceTest, VersionTooOldRaisesAForcedUpdateWithWhatTheReplyHolds) {
  context_->GetConfig()->corp_auth_switch = false;
  struct Case {
    std::string body;
    std::string msg, url;
    bool not_found_line;
  } cases[] = {
      {R"({"ret":21008,"data":{"message":"too old","update_url":"https://u/x"}})", "too old",
       "https://u/x", false},
      {R"({"ret":21008,"data":{"message":"only text"}})", "only text", "", false},
      {R"({"ret":21008})", "", "", true},
      {R"({"ret":21008,"data":"flat"})", "", "", true},
  };
  std::vector<UpdateInfo> got;
  context_->AddForceUpdateListener(this, [&](const UpdateInfo& i) { got.push_back(i); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    size_t lines = LogCount(" version too old but update info not found.");
    ASSERT_TRUE(peer_->Control("once /account/login body " + c.body));
    EXPECT_EQ(AcLogin(), 21008);
    ASSERT_TRUE(pump_.Wait([&] { return !got.empty(); }));
    EXPECT_TRUE(got[0].need_update);
    EXPECT_TRUE(got[0].b_force_update);
    EXPECT_EQ(got[0].msg, c.msg);
    EXPECT_EQ(got[0].force_url, c.url);
    EXPECT_EQ(LogCount(" version too old but update info not found.") - lines,
              c.not_found_line ? 1u : 0u);
    got.clear();
  }
}

TEST_F(AccountServiceTest, RegistrationSkipsVerificationAndPassesServerCodesOn) {
  struct Case {
    std::string script;
    int code;
    bool expire;
  } cases[] = {{"", 0, false}, {"ret 21017", 21017, true}, {"ret 21018", 21018, false}};
  int expiries = 0;
  context_->AddAuthExpireListener(this, [&] { ++expiries; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    if (!c.script.empty()) {
      ASSERT_TRUE(peer_->Control("once /account/register " + c.script));
    }
    RegisterParam p;
    p.username = "bob";
    p.password = "pw-secret-2";
    p.nick = "n";
    testing::Handoff<int> result;
    context_->Register(p, [&](int code) { result.Set(code); });
    int code = -1;
    ASSERT_TRUE(pump_.Wait([&] { return result.Get(code, std::chrono::milliseconds(0)); }));
    EXPECT_EQ(code, c.code);
    DrainLooper(context_->network_looper());  // the expiry is raised after the completion
    pump_.Drain();
    EXPECT_EQ(expiries, c.expire ? 1 : 0);
    expiries = 0;
  }
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(Count("REQUEST POST /corp/verify "), 0u);
  std::vector<Json::Value> t = Tickets("/account/register");
  ASSERT_FALSE(t.empty());
  EXPECT_FALSE(t[0].isMember("timestamp"));
  EXPECT_FALSE(t[0].isMember("language"));
  EXPECT_EQ(Bodies("/account/register")[0]["corpticket"].asString(), "auth-code-1");
}

TEST_F(AccountServiceTest, TheConferenceSignatureAndItsEvent) {
  context_->GetConfig()->corp_auth_switch = false;
  ASSERT_EQ(AcLogin(), 0);
  struct Case {
    bool expire_first;
    int code;
    std::string sign;
  } cases[] = {{false, 0, "confsig-conf-9"}, {true, 94003, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    if (c.expire_first) {
      ASSERT_TRUE(peer_->Control("expire"));
    }
    testing::Handoff<std::pair<int, std::string>> result;
    account().ConferenceAuth("conf-9", [&](int code, const std::string& sign) {
      result.Set({code, sign});
    });
    std::pair<int, std::string> got;
    ASSERT_TRUE(result.Get(got));
    EXPECT_EQ(got.first, c.code);
    EXPECT_EQ(got.second, c.sign);
  }
  Json::Value body = Bodies("/conference/getconfsign")[0];
  EXPECT_EQ(body["confid"].asString(), "conf-9");
  EXPECT_EQ(body["user_id"].asString(), "alice");
  EXPECT_EQ(body["insid"].asInt(), 3);
  // Both attempts queued event 105 with their result; the log shows no signature.
  ASSERT_EQ(AcLogin(), 0);  // a valid token again, for the report
  SetLoggedIn(true);
  context_->GetReport()->FlushReportSync();
  ASSERT_TRUE(peer_->Sync());
  std::vector<std::string> results;
  for (const Json::Value& row : Rows("dc02798")) {
    if (row["api_key"].asString() == "105")
      results.push_back(row["error_code"].asString());
  }
  EXPECT_EQ(results, (std::vector<std::string>{"0", "94003"}));
  EXPECT_EQ(Logs().find("confsig-"), std::string::npos);
}

TEST_F(AccountServiceTest, OperationConfigurationRaisesOnlyOnChange) {
  ASSERT_EQ(AcLogin(), 0);
  SetLoggedIn(true);
  std::vector<OperationInfo> got;
  context_->AddUpdateOperationInfoListener(this, [&](const OperationInfo& i) { got.push_back(i); });
  struct Step {
    std::string reply;  // the standing reply; empty: no "operation_conf"
    size_t events;      // events so far
    std::string text;
  } steps[] = {
      {R"({"text":"hello","picture":"https://p/1","extra":"x"})", 1, "hello"},
      {R"({"text":"hello","picture":"https://p/1","extra":"x"})", 1, "hello"},
      {"", 2, ""},
      {R"({"text":"again"})", 3, "again"},
  };
  // The login armed the poll and its first reply re-armed it.
  ASSERT_TRUE(WaitUntil([&] { return LogCount("SetupGetOperaConfTimer 300000") == 2; }));
  size_t replies = 2;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.reply);
    std::string data = s.reply.empty() ? "{}" : "{\"operation_conf\":" + s.reply + "}";
    ASSERT_TRUE(peer_->Control("reply /app/get_operation_conf {\"ret\":0,\"data\":" + data + "}"));
    account().GetOperaConf();
    ++replies;
    ASSERT_TRUE(WaitUntil([&] { return LogCount("SetupGetOperaConfTimer 300000") >= replies; }));
    pump_.Drain();
    ASSERT_EQ(got.size(), s.events);
    EXPECT_EQ(got.back().text, s.text);
  }
  EXPECT_EQ(got[0].url, "https://p/1");
  EXPECT_EQ(got[0].extra, "x");
  EXPECT_EQ(got[1].url, "");
  EXPECT_EQ(session().login.operation_info.text, "again");
}

TEST_F(AccountServiceTest, UserConfigurationBreakdownCases) {
  ASSERT_EQ(AcLogin(), 0);
  std::vector<bool> got;
  context_->AddUpdateBreakdownInfoListener(this, [&](bool b) { got.push_back(b); });
  struct Case {
    std::string userconf;  // a JSON text inside the reply's string
    bool local;
    bool server, overall;
    size_t events;
  } cases[] = {
      {R"({"breakdown":1})", false, true, true, 1},
      {R"({"breakdown":2})", false, false, false, 2},
      {R"({"breakdown":1})", true, true, true, 3},
      {R"({"breakdown":1})", true, true, true, 3},     // no change: no event
      {R"({"breakdown":"1"})", false, true, true, 3},  // not an integer: untouched
      {R"(not json)", false, true, true, 3},
      {R"([1])", false, true, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userconf);
    WithSession([&](Session& s) { s.local_breakdown = c.local; });
    Json::Value reply;
    reply["ret"] = 0;
    reply["data"]["userconf"] = c.userconf;
    Json::FastWriter w;
    std::string text = w.write(reply);
    text.pop_back();
    ASSERT_TRUE(peer_->Control("reply /app/getuserconf " + text));
    size_t before = Count("REQUEST POST /app/getuserconf ");
    context_->account().GetUserConf();
    ASSERT_TRUE(WaitUntil([&] { return Count("REQUEST POST /app/getuserconf ") > before; }));
    // The reply lands on the network looper; a second request behind it is a barrier.
    testing::Handoff<int> barrier;
    auto req = std::make_shared<message::GetUserConfMessage>();
    auto resp = std::make_shared<message::GetUserConfResp>();
    C2SUtil::SendToHttpServer(
        context_->network_looper(), req, resp,
        [&](int code, std::shared_ptr<message::HttpResp>) { barrier.Set(code); });
    int code = -1;
    ASSERT_TRUE(barrier.Get(code));
    DrainLooper(context_->network_looper());
    pump_.Drain();
    WithSession([&](Session& s) {
      EXPECT_EQ(s.server_breakdown, c.server);
      EXPECT_EQ(s.overall_breakdown, c.overall);
    });
    EXPECT_EQ(got.size(), c.events);
  }
  EXPECT_EQ(got, (std::vector<bool>{true, false, true}));
}

TEST_F(AccountServiceTest, PollingTimersKeepTheirFloors) {
  context_->GetConfig()->corp_auth_switch = false;
  ASSERT_EQ(AcLogin(), 0);
  SetLoggedIn(true);
  ASSERT_TRUE(WaitUntil([&] {
    return Count("REQUEST POST /app/getuserconf ") >= 1 &&
           LogCount("SetupGetOperaConfTimer 300000") == 2;  // the login's and its reply's
  }));
  account().SetupGetOperaConfTimer(1000);
  account().SetupGetUserConfTimer(1000);
  ASSERT_TRUE(peer_->Sync());
  size_t opera = Count("REQUEST POST /app/get_operation_conf ");
  clock_.Advance(59999);
  EXPECT_EQ(LogCount("SetupGetUserConfTimer 60000"), 2u);  // the login's and ours
  EXPECT_EQ(LogCount("SetupGetOperaConfTimer 300000"), 3u);
  size_t users = Count("REQUEST POST /app/getuserconf ");
  clock_.Advance(1);
  ASSERT_TRUE(WaitUntil([&] { return Count("REQUEST POST /app/getuserconf ") == users + 1; }));
  clock_.Advance(240000 - 1);
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(Count("REQUEST POST /app/get_operation_conf "), opera);
}

TEST_F(AccountServiceTest, AContextLoginThatFailsAtTheAccountLogsOutBeforeItsCallback) {
  ASSERT_TRUE(peer_->Control("once /corp/verify ret 21019"));
  WithSession([](Session& s) { s.is_login = true; });
  LoginParam p;
  p.username = "alice";
  p.nick = "my-mac";
  int code = -1;
  bool logged_in_at_callback = true;
  context_->Login(p, [&](int c) {
    code = c;
    logged_in_at_callback = WithSession([](Session& s) { return s.is_login; });
  });
  ASSERT_TRUE(pump_.Wait([&] { return code != -1; }));
  EXPECT_EQ(code, 21019);
  EXPECT_FALSE(logged_in_at_callback);
  // The login's event 101 carries the code.
  WithSession([](Session& s) { s.login.user_id = "alice"; });
  ASSERT_EQ(AcLogin(), 0);
  SetLoggedIn(true);
  context_->GetReport()->FlushReportSync();
  ASSERT_TRUE(peer_->Sync());
  bool seen = false;
  for (const Json::Value& row : Rows("dc02798"))
    seen = seen || (row["api_key"].asString() == "101" && row["error_code"].asString() == "21019");
  EXPECT_TRUE(seen);
}

TEST_F(AccountServiceTest, NoSecretReachesTheLog) {
  context_->GetConfig()->corp_auth_switch = true;
  ASSERT_TRUE(peer_->Control("authcode auth-code-1"));
  ASSERT_EQ(AcLogin(), 0);
  SetLoggedIn(true);
  clock_.Advance(7200000);
  ASSERT_TRUE(WaitUntil([&] { return Tickets("/account/login").size() >= 2; }));
  ASSERT_TRUE(WaitUntil([&] { return LogCount("account session_rest:") >= 1; }));
  std::string logs = Logs();
  EXPECT_NE(logs.find("account login complete session_rest:"), std::string::npos);
  for (const char* secret : {"pw-secret-1", "tok-", "sig-", "auth-code-1"})
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  std::string sealed = Bodies("/account/login")[0]["ticket"].asString();
  EXPECT_EQ(logs.find(sealed.substr(0, 40)), std::string::npos);
}

}  // namespace
}  // namespace lumora::platform
