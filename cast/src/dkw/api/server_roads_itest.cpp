#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dkw/api/lumora_context_impl.h"
#include "dkw/lumora_config.h"
#include "dkw/media_service.h"
#include "dkw/report.h"
#include "dkw/service/cast_service.h"
#include "dkw/testing/service_peer_fixture.h"
#include "dkw/util/c2s_util.h"

namespace lumora::platform {
namespace {

// The engine as the login road sees it: Start answers what the test set and is recorded.
class RoadMedia : public MediaService {
 public:
  int Start(const MediaStartParam& p) override {
    std::lock_guard<std::mutex> g(mutex);
    starts.push_back(p);
    return start_result;
  }
  std::mutex mutex;
  std::vector<MediaStartParam> starts;
  int start_result = 0;
};

class ServerRoadsTest : public testing::ServicePeerTest {
 protected:
  void SetUp() override {
    ServicePeerTest::SetUp();
    config::ConfigSettings s = config::GetConfigSettings();
    std::string host = "127.0.0.1:" + std::to_string(peer_->port());
    for (std::string& h : s.conference_host)
      h = host;
    s.console_url = "https://console.example/base";
    config::SetConfigSettings(s);
    auto media = std::make_unique<RoadMedia>();
    media_ = media.get();
    context_->ReplaceMediaService(std::move(media));
    context_->SetUpEnv(kEnvProduction);
    InitializeParam p;
    p.lumora_app_type = 1;
    p.insid = 3;
    p.corpid = "corp-a";
    p.auth_code = "auth-code-1";
    p.using_mavix = false;
    p.ins_type = 1;
    p.ins_subtype = "normal";
    context_->Initialize(p);
    log::SetLogLevel(7);
    context_->GetConfig()->corp_auth_switch = false;
    context_->GetConfig()->config_center_url = peer_->Url();
  }
  void TearDown() override {
    std::string logs = Logs();
    for (const char* secret : {"wstok-", "ct-", "cts-"})
      EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
    ServicePeerTest::TearDown();
  }

  // Runs an operation whose completion comes on the main thread; pumps until it came.
  template <typename Result>
  struct Outcome {
    bool called = false;
    bool on_main = false;
    Result value{};
  };
  LoginParam Param() {
    LoginParam p;
    p.username = "alice";
    p.password = "pw-secret-1";
    p.nick = "road-mac";
    p.insid = 3;
    return p;
  }
  Outcome<int> RoadLogin() {
    auto out = std::make_shared<Outcome<int>>();
    std::thread::id main = std::this_thread::get_id();
    context_->Login(Param(), [out, main](int code) {
      out->called = true;
      out->on_main = std::this_thread::get_id() == main;
      out->value = code;
    });
    EXPECT_TRUE(pump_.Wait([&] { return out->called; }));
    return *out;
  }
  // The event rows sent so far, as "code=result", after the report service has sent them.
  // A row needs the identities of a logged-in session; a failed road has cleared them.
  std::vector<std::string> EventRows() {
    WithSession([](Session& s) {
      s.is_login = true;
      s.login.token = "tok-road";
      if (s.login.app_id.empty())
        s.login.app_id = "1400";
      if (s.login.user_id.empty())
        s.login.user_id = "alice";
      if (s.room.dkwuid.empty())
        s.room.dkwuid = "dkw-1";
    });
    EXPECT_TRUE(peer_->Control("token tok-road"));
    context_->GetReport()->FlushReportSync();
    EXPECT_TRUE(peer_->Sync());
    std::vector<std::string> out;
    for (const Json::Value& row : Rows("dc02798"))
      out.push_back(row["api_key"].asString() + "=" + row["error_code"].asString());
    return out;
  }

  RoadMedia* media_ = nullptr;
};

TEST_F(ServerRoadsTest, ASuccessfulLoginRunsEveryStageAndStartsTheEngine) {
  Outcome<int> r = RoadLogin();
  EXPECT_EQ(r.value, 0);
  EXPECT_TRUE(r.on_main);
  WithSession([](Session& s) {
    EXPECT_TRUE(s.is_login);
    EXPECT_EQ(s.login.device_name, "road-mac");
  });
  {
    std::lock_guard<std::mutex> g(media_->mutex);
    ASSERT_EQ(media_->starts.size(), 1u);
    const MediaStartParam& p = media_->starts[0];
    EXPECT_EQ(std::to_string(p.app_id), WithSession([](Session& s) { return s.login.app_id; }));
    EXPECT_EQ(p.identifier, 0u);  // the peer's "dkw-1" is not a number
    EXPECT_EQ(p.account_type, 2u);
    EXPECT_FALSE(p.test_env);
    EXPECT_TRUE(p.log_path.empty());
  }
  EXPECT_EQ(LogCount("Flush config ToLocalCache:1"), 1u);
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(Lines("ABILITY ").size(), 1u);
  std::vector<std::string> events;
  // The report's rows travel on their own connection: the control round trip can come back
  // before the peer has read them, so the rows are read until all four are in.
  WaitUntil([&] {
    events = EventRows();
    return events.size() >= 4;
  });
  // The login push completes the road's stage (103) before it reports itself (102).
  EXPECT_EQ(events, (std::vector<std::string>{"100=0", "101=0", "103=0", "102=0"}));
  EXPECT_EQ(Rows("dc03487").size(), 1u);  // the device report
}

TEST_F(ServerRoadsTest, TheFirstFailingStageLogsOutAndHandsItsCodeOn) {
  struct Case {
    const char* name;
    const char* script;
    int start_result;
    int code;
    size_t starts;
    std::vector<std::string> events;  // the road's own rows (101 account, 103 cast server)
  } cases[] = {
      {"account", "once /account/login ret 21001", 0, 21001, 0, {"101=21001"}},
      {"cast server", "wslogin ret 4100", 0, 4100, 0, {"101=0", "103=4100"}},
      {"abilities", "wsonce 23 ret 7777", 0, 7777, 0, {"101=0", "103=0"}},
      {"engine", "", 91, 91, 1, {"101=0", "103=0"}},
  };
  size_t rows_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t starts = media_->starts.size();
    size_t stores = LogCount("Flush config ToLocalCache:1");
    if (*c.script) {
      ASSERT_TRUE(peer_->Control(c.script));
    }
    media_->start_result = c.start_result;
    Outcome<int> r = RoadLogin();
    EXPECT_EQ(r.value, c.code);
    EXPECT_TRUE(r.on_main);
    // Logged out before the code was handed on.
    WithSession([](Session& s) {
      EXPECT_FALSE(s.is_login);
      EXPECT_TRUE(s.login.sign.empty());
    });
    EXPECT_EQ(media_->starts.size() - starts, c.starts);
    EXPECT_EQ(LogCount("Flush config ToLocalCache:1"), stores);
    ASSERT_TRUE(peer_->Sync());
    EXPECT_TRUE(Rows("dc03487").empty());  // no device report
    // The report's rows travel on their own connection: the control round trip can come
    // back before the peer has read them, so the rows are read until the road's are in.
    std::vector<std::string> rows;
    std::vector<std::string> road;
    WaitUntil([&] {
      rows = EventRows();
      road.clear();
      for (size_t i = rows_before; i < rows.size(); ++i) {
        if (rows[i].rfind("101=", 0) == 0 || rows[i].rfind("103=", 0) == 0)
          road.push_back(rows[i]);
      }
      return road.size() >= c.events.size();
    });
    rows_before = rows.size();
    EXPECT_EQ(road, c.events);
    WithSession([](Session& s) { s.ClearLoginState(); });
    context_->Logout();
  }
}

TEST_F(ServerRoadsTest, RegistrationHandsTheAccountCodeToTheMainThread) {
  for (int code : {0, 21002}) {
    if (code != 0) {
      ASSERT_TRUE(peer_->Control("once /account/register ret " + std::to_string(code)));
    }
    auto out = std::make_shared<Outcome<int>>();
    std::thread::id main = std::this_thread::get_id();
    RegisterParam p;
    p.username = "bob";
    p.password = "pw-secret-2";
    context_->Register(p, [out, main](int c) {
      out->called = true;
      out->on_main = std::this_thread::get_id() == main;
      out->value = c;
    });
    ASSERT_TRUE(pump_.Wait([&] { return out->called; }));
    EXPECT_EQ(out->value, code);
    EXPECT_TRUE(out->on_main);
  }
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(Lines("WSCONNECT ").size(), 0u);  // registration never reaches the cast server
}

TEST_F(ServerRoadsTest, TheVersionCheck) {
  struct Case {
    const char* name;
    const char* reply;  // a standing reply, empty for the peer's own
    int code;
    bool need_update;
    const char* url;
    const char* extra;
  } cases[] = {
      {"a newer version", "", 0, true, "https://dl.peer/lumora.pkg", "{\"notes\":1}"},
      {"latest 0 with a version",
       "{\"ret\":0,\"data\":{\"latest\":0,\"version_info\":{\"version_int\":\"1\",\"url\":\"u\","
       "\"md5\":\"m\"}}}",
       0, false, "u", ""},
      {"latest 1 without a version", "{\"ret\":0,\"data\":{\"latest\":1}}", 0, true, "", ""},
      {"a version without its url",
       "{\"ret\":0,\"data\":{\"latest\":1,\"version_info\":{\"version_int\":\"1\","
       "\"md5\":\"m\"}}}",
       kC2SInvalidReply, false, "", ""},
      {"a version that is not an object",
       "{\"ret\":0,\"data\":{\"latest\":1,\"version_info\":\"x\"}}", kC2SInvalidReply, false, "",
       ""},
      {"a refusal", "{\"ret\":7}", 7, false, "", ""},
      {"not JSON", "{\"ret\":", kC2SInvalidReply, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(peer_->Control("reset"));
    if (*c.reply) {
      std::string r = c.reply;
      ASSERT_TRUE(peer_->Control(r.back() == '}' ? "reply /version/highest " + r
                                                 : "once /version/highest body " + r));
    }
    auto out = std::make_shared<Outcome<UpdateInfo>>();
    int code = -1;
    context_->CheckUpdateFromServer("user-7", [out, &code](int c2, const UpdateInfo& info) {
      out->called = true;
      code = c2;
      out->value = info;
    });
    ASSERT_TRUE(pump_.Wait([&] { return out->called; }));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(out->value.need_update, c.need_update);
    EXPECT_EQ(out->value.url, c.url);
    EXPECT_EQ(out->value.extra, c.extra);
    EXPECT_FALSE(out->value.b_force_update);
  }
  ASSERT_TRUE(peer_->Sync());
  std::vector<Json::Value> t = Tickets("/version/highest");
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t[0]["user_id_update"].asString(), "user-7");
  EXPECT_EQ(t[0]["version_int"].asUInt64(), 2000200000006u);
  EXPECT_EQ(t[0]["platform"].asInt(), 2);
  EXPECT_EQ(t[0]["appType"].asInt(), 1);
  EXPECT_EQ(t[0]["appSubType"].asString(), "normal");
  EXPECT_EQ(t[0]["corpid"].asString(), "corp-a");
}

TEST_F(ServerRoadsTest, TheBindPageAddress) {
  struct Case {
    const char* console;
    const char* token;
    const char* sign;
    const char* url;
  } cases[] = {
      {"https://c.test/base", "t1", "s1", "https://c.test/base/bind.html#/home/?ct=t1&token=s1"},
      {"https://c.test/", "t1", "s1", "https://c.test/bind.html#/home/?ct=t1&token=s1"},
      {"", "t1", "s1", "bind.html#/home/?ct=t1&token=s1"},
      {"https://c.test", "a&b=c", "s 1",
       "https://c.test/bind.html#/home/?ct=a%26b%3Dc&token=s%201"},
  };
  for (const Case& c : cases) {
    CorpTokenInfo t;
    t.corp_token = c.token;
    t.token_sign = c.sign;
    EXPECT_EQ(config::BuildCorpBindUrl(c.console, "bind.html#/home/", t), c.url) << c.console;
  }

  // Against the server: the token it issued, the number sent as "rest".
  struct Call {
    const char* script;
    int code;
    bool has_url;
  } calls[] = {{"", 0, true}, {"once /corp/token/get ret 5", 5, false}};
  for (const Call& c : calls) {
    SCOPED_TRACE(c.script);
    if (*c.script) {
      ASSERT_TRUE(peer_->Control(c.script));
    }
    auto out = std::make_shared<Outcome<std::string>>();
    int code = -1;
    context_->GetCorpBindUrlFromServer("user-7", 60, [out, &code](int c2, const std::string& u) {
      out->called = true;
      code = c2;
      out->value = u;
    });
    ASSERT_TRUE(pump_.Wait([&] { return out->called; }));
    EXPECT_EQ(code, c.code);
    if (c.has_url) {
      EXPECT_EQ(out->value.rfind("https://console.example/base/bind.html#/home/?ct=ct-", 0), 0u)
          << out->value;
      EXPECT_NE(out->value.find("&token=cts-"), std::string::npos);
    } else {
      EXPECT_TRUE(out->value.empty());
    }
  }
  ASSERT_TRUE(peer_->Sync());
  std::vector<Json::Value> t = Tickets("/corp/token/get");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0]["user_id"].asString(), "user-7");
  EXPECT_EQ(t[0]["rest"].asUInt(), 60u);
  EXPECT_EQ(t[0]["corpid"].asString(), "corp-a");

  // A token without its signature object: both empty, code 0.
  ASSERT_TRUE(
      peer_->Control("reply /corp/token/get {\"ret\":0,\"data\":{\"corp_token\":\"ct-x\"}}"));
  auto out = std::make_shared<Outcome<std::string>>();
  context_->GetCorpBindUrlFromServer("user-7", 1, [out](int, const std::string& u) {
    out->called = true;
    out->value = u;
  });
  ASSERT_TRUE(pump_.Wait([&] { return out->called; }));
  EXPECT_EQ(out->value, "https://console.example/base/bind.html#/home/?ct=ct-x&token=");
}

}  // namespace
}  // namespace lumora::platform
