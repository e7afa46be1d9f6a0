#include <gtest/gtest.h>
#include <json/json.h>

#include "base/log/logger.h"
#include "base/net/net_settings.h"
#include "base/threading/mutex.h"
#include "dkw/api/lumora_context_impl.h"
#include "dkw/lumora_config.h"
#include "dkw/session.h"
#include "dkw/testing/dkw_test_support.h"
#include "dkw/util/clock.h"
#include "dkw/util/platform_util.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"

namespace lumora::config {
namespace {

class ConfigCenterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new peers::TempDir("cc-test");
    certs_ = new peers::TestCertificates(peers::makeTestCertificates(dir_->path()));
    peer_ = new testing::CastPlatformPeer(dir_->path());
  }
  static void TearDownTestSuite() {
    delete peer_;
    delete certs_;
    delete dir_;
  }
  void SetUp() override {
    saved_net_ = base::GetNetSettings();
    base::NetSettings net = saved_net_;
    net.tls_ca_file = certs_->caCertPath;
    base::SetNetSettings(net);
    saved_ = GetConfigSettings();
    ConfigSettings s;
    s.public_key = peer_->public_key();
    SetConfigSettings(s);
    ASSERT_TRUE(peer_->Control("reset"));
    context_ = platform::LumoraContextImpl::GetInstance();
  }
  void TearDown() override {
    platform::LumoraContext::FreeInstance();
    pump_.Drain();
    SetConfigSettings(saved_);
    base::SetNetSettings(saved_net_);
  }
  void Init(const std::string& url, EnvConfig env = kEnvProduction) {
    context_->SetUpEnv(env);
    InitializeParam p;
    p.lumora_app_type = 4;
    p.insid = 3;
    p.ui_version = 1;
    p.corpid = "corp-a";
    p.config_url = url;
    context_->Initialize(p);
  }
  struct Pulled {
    int code = -1;
    Json::Value ui;
  };
  Pulled Pull(const std::string& userid = "") {
    Pulled out;
    bool done = false;
    LoadConfigParam param;
    param.userid = userid;
    context_->LoadConfigFromServer(param, [&](int code, const Json::Value& ui) {
      out.code = code;
      out.ui = ui;
      done = true;
    });
    EXPECT_TRUE(pump_.Wait([&] { return done; }));
    EXPECT_TRUE(peer_->Sync());
    return out;
  }
  int64_t Timestamp() {
    platform::Session& s = *context_->GetSession();
    base::MutexGuard lock(*s.mutex);
    return s.net_disconnected_record_timestamp;
  }
  void SetTimestamp(int64_t v) {
    platform::Session& s = *context_->GetSession();
    base::MutexGuard lock(*s.mutex);
    s.net_disconnected_record_timestamp = v;
  }
  static Json::Value LastTicket() {
    std::vector<std::string> lines = peer_->Lines("TICKET /config/pull ");
    Json::Value t;
    if (!lines.empty())
      Json::Reader().parse(lines.back().substr(strlen("TICKET /config/pull ")), t);
    return t;
  }
  static Json::Value LastBody() {
    std::vector<std::string> lines = peer_->Lines("REQUEST POST /config/pull ");
    Json::Value b;
    if (!lines.empty())
      Json::Reader().parse(lines.back().substr(strlen("REQUEST POST /config/pull ")), b);
    return b;
  }
  std::string Reply(const std::string& ui_config) {
    std::string base = "127.0.0.1:" + std::to_string(peer_->port());
    std::string ui = ui_config.empty() ? "" : ",\"ui\":{\"config\":" + ui_config + "}";
    return "reply /config/pull {\"ret\":0,\"data\":{\"corpid\":\"corp-reply\",\"domain\":{"
           "\"account\":\"https://" +
           base + "\",\"conn\":\"wss://" + base + "\",\"conn_cmd\":\"https://" + base +
           "\",\"file\":\"https://" + base + "/f\"}" + ui + "}}";
  }

  static peers::TempDir* dir_;
  static peers::TestCertificates* certs_;
  static testing::CastPlatformPeer* peer_;
  testing::ScopedDataHome home_;
  testing::MainPump pump_;
  platform::LumoraContextImpl* context_ = nullptr;
  base::NetSettings saved_net_;
  ConfigSettings saved_;
};

peers::TempDir* ConfigCenterTest::dir_ = nullptr;
peers::TestCertificates* ConfigCenterTest::certs_ = nullptr;
testing::CastPlatformPeer* ConfigCenterTest::peer_ = nullptr;

TEST_F(ConfigCenterTest, TicketsNameTheCompanyOrTheUserAndTheServerOpensThem) {
  platform::ManualClock clock(1700000123999);
  platform::ScopedClock use(&clock);
  Init(peer_->Url());
  struct Case {
    std::string userid;
    bool corpid_in_body;
  } cases[] = {{"", true}, {"user-9", false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(peer_->Control(Reply("\"{}\"")));
    Pulled p = Pull(c.userid);
    EXPECT_EQ(p.code, 0) << c.userid;
    EXPECT_TRUE(peer_->Lines("TICKET-BAD").empty());
    Json::Value ticket = LastTicket();
    Json::Value body = LastBody();
    EXPECT_EQ(body.isMember("corpid"), c.corpid_in_body) << c.userid;
    EXPECT_EQ(body["userid"].asString(), c.userid);
    EXPECT_EQ(body["version"].asInt(), 0);
    EXPECT_EQ(ticket.isMember("corpid"), c.corpid_in_body) << c.userid;
    EXPECT_EQ(ticket.isMember("userid"), !c.corpid_in_body) << c.userid;
    EXPECT_EQ(ticket["timestamp"].asInt64(), 1700000123);
    EXPECT_EQ(ticket["app_version_int"].asUInt64(), 2000200000006u);
    EXPECT_EQ(ticket["uiversion"].asInt(), 1);
    EXPECT_EQ(ticket["insid"].asInt(), 3);
  }
  EXPECT_EQ(LastTicket()["userid"].asString(), "user-9");
  // The sealed ticket went out, and no log line shows it.
  std::string sealed = LastBody()["ticket"].asString();
  ASSERT_GT(sealed.size(), 100u);
  std::string logs = testing::ReadLogs(platform_helper::GetLogDir());
  EXPECT_NE(logs.find("/config/pull"), std::string::npos);
  EXPECT_EQ(logs.find(sealed.substr(0, 40)), std::string::npos);
}

TEST_F(ConfigCenterTest, ASuccessfulPullAppliesTheReplyAndHandsBackTheUiConfiguration) {
  Init(peer_->Url());
  ASSERT_TRUE(peer_->Control(Reply("\"{\\\"theme\\\":2}\"")));
  Pulled p = Pull();
  EXPECT_EQ(p.code, 0);
  EXPECT_EQ(p.ui["theme"].asInt(), 2);
  LumoraConfig& config = *context_->GetConfig();
  EXPECT_EQ(config.wss_host.get(), "127.0.0.1:" + std::to_string(peer_->port()));
  EXPECT_EQ(config.corpid.get(), "corp-reply");

  ASSERT_TRUE(peer_->Control(Reply("")));  // no ui object
  p = Pull();
  EXPECT_EQ(p.code, 0);
  EXPECT_TRUE(p.ui.isNull());
  EXPECT_EQ(config.ui_config.get(), "");
}

TEST_F(ConfigCenterTest, FailuresFallBackToTheCachedReplyOrMarkTheOutageOnce) {
  platform::ManualClock clock(1700000500000);
  platform::ScopedClock use(&clock);
  Init(peer_->Url());
  SetTimestamp(-1);
  // No cached reply yet: the code comes back and the outage starts now, once.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(peer_->Control("once /config/pull status 500"));
  Pulled p = Pull();
  EXPECT_EQ(p.code, 6000);
  EXPECT_TRUE(p.ui.isNull());
  EXPECT_EQ(Timestamp(), 1700000500);
  // Less than the cast service's minute: its breakdown check moves the mark on as it counts.
  clock.Advance(30000);
  ASSERT_TRUE(peer_->Control("once /config/pull ret 1001"));
  EXPECT_EQ(Pull().code, 1001);
  EXPECT_EQ(Timestamp(), 1700000500);  // the first time stays

  // A good pull fills the cache; later failures are answered from it.
  ASSERT_TRUE(peer_->Control(Reply("\"{\\\"cached\\\":true}\"")));
  EXPECT_EQ(Pull().code, 0);
  context_->GetConfig()->StoreLocalConfig();
  SetTimestamp(-1);
  const char* failures[] = {"once /config/pull ret 1001", "once /config/pull malformed",
                            "once /config/pull omit data.domain.account"};
  for (const char* f : failures) {
    ASSERT_TRUE(peer_->Control(f));
    p = Pull();
    EXPECT_EQ(p.code, 0) << f;
    EXPECT_TRUE(p.ui["cached"].asBool()) << f;
    EXPECT_EQ(Timestamp(), -1) << f;
  }

  // 340011 never uses the cache and marks the platform connected.
  SetTimestamp(42);
  ASSERT_TRUE(peer_->Control("once /config/pull ret 340011"));
  p = Pull();
  EXPECT_EQ(p.code, 340011);
  EXPECT_TRUE(p.ui.isNull());
  EXPECT_EQ(Timestamp(), -1);
}

TEST_F(ConfigCenterTest, TheCachedReplySurvivesARestartOnlyOnceStored) {
  Init(peer_->Url());
  ASSERT_TRUE(peer_->Control(Reply("\"{\\\"n\\\":1}\"")));
  EXPECT_EQ(Pull().code, 0);
  Init(peer_->Url());  // not stored: nothing to load
  EXPECT_FALSE(context_->GetConfig()->local_config_loaded);
  EXPECT_EQ(Pull().code, 0);
  context_->GetConfig()->StoreLocalConfig();
  Init(peer_->Url());
  EXPECT_TRUE(context_->GetConfig()->local_config_loaded);
  EXPECT_EQ(context_->GetConfig()->ui_config.get(), "{\"n\":1}");
  EXPECT_EQ(context_->GetConfig()->corpid.get(), "corp-a");  // the start value wins
}

TEST_F(ConfigCenterTest, AServerWithAnUntrustedCertificateIsNotBelieved) {
  peers::TempDir other_dir("cc-other-ca");
  peers::makeTestCertificates(other_dir.path());  // a CA this client does not trust
  testing::CastPlatformPeer stranger(other_dir.path());
  Init(stranger.Url());
  Pulled p = Pull();
  EXPECT_NE(p.code, 0);
  EXPECT_TRUE(p.ui.isNull());
  EXPECT_TRUE(stranger.Lines("REQUEST").empty());
}

}  // namespace
}  // namespace lumora::config
