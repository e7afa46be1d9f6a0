// The start-up flow manager over a real company cache in a temporary configuration folder:
// first launch, partial documents, truncation and restart, the private-mode decision, the
// bind link's effect on a stored company and the allowed private hosts.
#include "app_sender/app_manager.h"

#include <gtest/gtest.h>

#include "dkw/base_adapter.h"
#include "dkw/testing/dkw_test_support.h"
#include "dkw/util/helper_settings.h"
#include "dkw/util/local_cache_util.h"

namespace app::sender {
namespace {

class AppManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = GetAppSenderSettings(); }
  void TearDown() override {
    m()->UnInitialize();
    SetAppSenderSettings(saved_);
  }
  static AppManager* m() { return AppManager::getInstance(); }
  // The document stored for `env`, read through a fresh cache utility.
  static Json::Value Stored(lumora::EnvConfig env = lumora::kEnvProduction) {
    lumora::platform_helper::LocalCacheUtil cache(lumora::baseadapter::GetconfigDir(), kCorpCacheDb,
                                                  AppManager::TableName(env));
    if (!cache.LoadCache())
      return Json::Value();
    return cache.document();
  }
  static void Store(const Json::Value& doc) {
    lumora::platform_helper::LocalCacheUtil cache(lumora::baseadapter::GetconfigDir(), kCorpCacheDb,
                                                  AppManager::TableName(lumora::kEnvProduction));
    for (const std::string& key : doc.getMemberNames())
      cache[key] = doc[key];
    cache.FlushToLocalCache();
  }

  lumora::testing::ScopedDataHome home_;
  AppSenderSettings saved_;
};

TEST_F(AppManagerTest, FirstLaunchStoresOnlyAFreshUserName) {
  m()->Initialize(lumora::kEnvProduction);
  EXPECT_FALSE(m()->HasCorpInfoCache());
  EXPECT_FALSE(m()->user_name.empty());
  Json::Value doc = Stored();
  ASSERT_TRUE(doc.isObject());
  EXPECT_EQ(doc.getMemberNames(), std::vector<std::string>{"username"});
  EXPECT_EQ(doc["username"].asString(), m()->user_name);
  // A second Initialize changes nothing, not even the environment.
  m()->Initialize(lumora::kEnvTest);
  EXPECT_EQ(m()->env, lumora::kEnvProduction);
}

TEST_F(AppManagerTest, CompanyIdWithoutNameRestoresNoCompanyButTheRest) {
  Json::Value doc(Json::objectValue);
  doc["corpid"] = "corp-a";
  doc["username"] = "device-7";
  doc["corp_auth_url"] = "https://127.0.0.1/auth";
  doc["config_center_url"] = "https://127.0.0.1/cc";
  doc["is_private"] = true;
  Store(doc);
  m()->Initialize(lumora::kEnvProduction);
  EXPECT_FALSE(m()->HasCorpInfoCache());
  EXPECT_EQ(m()->user_name, "device-7");
  EXPECT_EQ(m()->corp_auth_url, "https://127.0.0.1/auth");
  EXPECT_EQ(m()->config_center_url, "https://127.0.0.1/cc");
  EXPECT_TRUE(m()->is_private);
}

TEST_F(AppManagerTest, TruncationIsKeptOverARestart) {
  m()->Initialize(lumora::kEnvProduction);
  m()->SetCorpInfo("corp-a", "公司甲");
  EXPECT_EQ(Stored()["corpname"].asString(), "公司甲");
  m()->UnInitialize();
  m()->Initialize(lumora::kEnvProduction);
  ASSERT_TRUE(m()->HasCorpInfoCache());
  EXPECT_EQ(m()->corp_name, "公司甲");
  EXPECT_TRUE(m()->TruncateCorpInfoCache());
  std::string made = m()->user_name;
  EXPECT_EQ(Stored().getMemberNames(), std::vector<std::string>{"username"});
  m()->UnInitialize();
  EXPECT_TRUE(m()->user_name.empty());
  m()->Initialize(lumora::kEnvProduction);
  EXPECT_FALSE(m()->HasCorpInfoCache());
  EXPECT_EQ(m()->user_name, made);
}

TEST_F(AppManagerTest, ADamagedDocumentLeavesOnlyANewUserName) {
  lumora::platform_helper::HelperSettings hs = lumora::platform_helper::GetHelperSettings();
  lumora::platform_helper::HelperSettings other = hs;
  other.cache_check_constant = "00000000-0000-4000-8000-000000000001";
  lumora::platform_helper::SetHelperSettings(other);
  Json::Value doc(Json::objectValue);
  doc["corpid"] = "corp-a";
  doc["corpname"] = "公司甲";
  doc["username"] = "device-7";
  Store(doc);  // written with another check constant
  lumora::platform_helper::SetHelperSettings(hs);
  m()->Initialize(lumora::kEnvProduction);
  EXPECT_FALSE(m()->HasCorpInfoCache());
  EXPECT_NE(m()->user_name, "device-7");
  EXPECT_EQ(Stored().getMemberNames(), std::vector<std::string>{"username"});
}

TEST_F(AppManagerTest, PrivateModeFollowsTheLinkWhileOneIsHeld) {
  AppSenderSettings s;
  s.allowed_private_hosts = {"127.0.0.1"};
  SetAppSenderSettings(s);
  m()->Initialize(lumora::kEnvProduction);
  m()->is_private = true;
  EXPECT_TRUE(m()->IsPrivateMode());
  m()->SetExternalParams("ct", "tk", "公司乙", "", "", false);
  EXPECT_FALSE(m()->IsPrivateMode());
  m()->SetExternalParams("ct", "tk", "公司乙", "https://127.0.0.1:9/a", "https://127.0.0.1:9",
                         true);
  EXPECT_TRUE(m()->IsPrivateMode());
}

TEST_F(AppManagerTest, SetCorpInfoTakesTheLinkEndpointsOnlyWithALink) {
  m()->Initialize(lumora::kEnvProduction);
  m()->corp_auth_url = "https://127.0.0.1/auth";
  m()->config_center_url = "https://127.0.0.1/cc";
  m()->is_private = true;
  m()->SetCorpInfo("corp-a", "公司甲");
  Json::Value doc = Stored();
  EXPECT_EQ(doc["config_center_url"].asString(), "https://127.0.0.1/cc");
  EXPECT_TRUE(doc["is_private"].asBool());
  // A link held, even an empty one, replaces them, even by empty texts.
  m()->SetExternalParams("", "", "", "", "", false);
  m()->SetCorpInfo("corp-b", "公司乙");
  doc = Stored();
  EXPECT_EQ(doc["corpid"].asString(), "corp-b");
  EXPECT_EQ(doc["corp_auth_url"].asString(), "");
  EXPECT_EQ(doc["config_center_url"].asString(), "");
  EXPECT_FALSE(doc["is_private"].asBool());
}

TEST_F(AppManagerTest, TheTestEnvironmentHasItsOwnTable) {
  EXPECT_EQ(AppManager::TableName(lumora::kEnvTest)
                .substr(AppManager::TableName(lumora::kEnvTest).size() - 2),
            "24");
  EXPECT_EQ(AppManager::TableName(lumora::kEnvPreRelease).back(), '4');
  EXPECT_NE(AppManager::TableName(lumora::kEnvProduction), AppManager::TableName(lumora::kEnvTest));
  m()->Initialize(lumora::kEnvTest);
  m()->SetCorpInfo("corp-t", "测试企业");
  EXPECT_EQ(Stored(lumora::kEnvTest)["corpid"].asString(), "corp-t");
  EXPECT_TRUE(Stored(lumora::kEnvProduction).isNull());
}

TEST_F(AppManagerTest, APrivateLinkMayPointOnlyAtAllowedHttpsHosts) {
  AppSenderSettings s;
  s.allowed_private_hosts = {"cc.corp.example", "127.0.0.1"};
  SetAppSenderSettings(s);
  m()->Initialize(lumora::kEnvProduction);
  struct Case {
    const char* auth;
    const char* center;
    bool kept;
  } cases[] = {
      {"https://cc.corp.example/tools/get_corp_auth_secure", "https://cc.corp.example", true},
      {"", "https://127.0.0.1:8443/base", true},
      {"https://evil.example/a", "https://cc.corp.example", false},
      {"", "http://cc.corp.example", false},
      {"", "https://cc.corp.example.evil.example", false},
      {"", "https://user@cc.corp.example", false},
      {"", "https://cc.corp.example:bad@evil.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.auth) + " " + c.center);
    m()->has_external = false;
    m()->external_param.Reset();
    m()->SetExternalParams("ct", "tk", "n", c.auth, c.center, true);
    EXPECT_EQ(m()->has_external, c.kept);
    EXPECT_EQ(m()->external_param.corp_token, c.kept ? "ct" : "");
  }
  // With no host allowed (the default) every private link is refused.
  SetAppSenderSettings(AppSenderSettings());
  m()->has_external = false;
  m()->SetExternalParams("ct", "tk", "n", "", "https://127.0.0.1", true);
  EXPECT_FALSE(m()->has_external);
}

}  // namespace
}  // namespace app::sender
