#include "mvc/lumora_user_info.h"

#include <gtest/gtest.h>

#include "base/net/net_test_support.h"
#include "base/store/store.h"
#include "dkw/base_adapter.h"
#include "dkw/testing/dkw_test_support.h"
#include "mvc/mvc_settings.h"
#include "peers/harness/temp_dir.h"

namespace lumora::controller {
namespace {

class LumoraUserInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetControllerSettings();
    ControllerSettings s = saved_;
    s.store_dir = dir_.path();
    SetControllerSettings(s);
  }
  void TearDown() override { SetControllerSettings(saved_); }
  InitializeParam Params() {
    InitializeParam p;
    p.lumora_app_type = 5;
    p.insid = 3;
    p.role = 0;
    p.corpid = "corp-start";
    p.nick = "desk";
    p.ins_subtype = "app";
    return p;
  }
  // The raw rows of the account's table.
  Json::Value Row(const LumoraUserInfo& info, const char* key) {
    std::unique_ptr<base::Store> store = baseadapter::NewStoreService();
    EXPECT_EQ(store->Init(dir_.path(), kControllerDB, info.TableName()), 0);
    Json::Value v;
    store->Get(key, v);
    return v;
  }
  void PutRow(const LumoraUserInfo& info, const char* key, const Json::Value& v) {
    std::unique_ptr<base::Store> store = baseadapter::NewStoreService();
    ASSERT_EQ(store->Init(dir_.path(), kControllerDB, info.TableName()), 0);
    store->Put(key, v);
  }

  peers::TempDir dir_{"mvc-account"};
  ControllerSettings saved_;
};

TEST_F(LumoraUserInfoTest, RoundTripThroughANewObjectWithAHexCheckValue) {
  LumoraUserInfo a;
  a.Initialize(Params());
  a.app_type = 5;
  a.insid = 7;
  a.role = 1;
  a.corpid = "corp-x";
  a.auth_code = "auth-x";
  a.dkwuid = "dkw-9";
  a.username = "serial123";
  a.b_register = true;
  ASSERT_TRUE(a.StoreToLocal());

  Json::Value check = Row(a, "LocalCacheUtil_sha1_control");
  ASSERT_TRUE(check.isString());
  EXPECT_EQ(check.asString().size(), 40u);
  EXPECT_EQ(check.asString().find_first_not_of("0123456789abcdef"), std::string::npos);
  std::string text = Row(a, "LocalCacheUtil_control").asString();
  EXPECT_EQ(check.asString(), baseadapter::HexEncode(baseadapter::Sha1Encode(
                                  text + GetControllerSettings().cache_check_constant)));

  LumoraUserInfo b;
  b.Initialize(Params());
  EXPECT_EQ(b.app_type, 5);
  EXPECT_EQ(b.insid, 7);
  EXPECT_EQ(b.role, 1);
  EXPECT_EQ(b.corpid, "corp-x");
  EXPECT_EQ(b.auth_code, "auth-x");
  EXPECT_EQ(b.dkwuid, "dkw-9");
  EXPECT_EQ(b.username, "serial123");
  EXPECT_TRUE(b.b_register);
  EXPECT_EQ(b.nick, "desk");  // not stored: from the start parameters
}

TEST_F(LumoraUserInfoTest, OneEditedCharacterRejectsTheDocument) {
  LumoraUserInfo a;
  a.Initialize(Params());
  a.corpid = "corp-x";
  a.username = "u1";
  a.b_register = true;
  ASSERT_TRUE(a.StoreToLocal());
  std::string text = Row(a, "LocalCacheUtil_control").asString();
  size_t at = text.find("corp-x");
  ASSERT_NE(at, std::string::npos);
  text[at + 5] = 'y';
  PutRow(a, "LocalCacheUtil_control", Json::Value(text));
  LumoraUserInfo b;
  // A damaged document is an error; a device that never kept one only says so.
  auto lines = base::testing::LogLinesWhile([&] { b.Initialize(Params()); });
  EXPECT_EQ(base::testing::LinesAt(lines, "E", "load config failed"), 1);
  EXPECT_EQ(b.corpid, "corp-start");
  EXPECT_EQ(b.username, "");
  EXPECT_FALSE(b.b_register);
  ControllerSettings fresh = GetControllerSettings();
  peers::TempDir other{"mvc-account-fresh"};
  fresh.store_dir = other.path();
  SetControllerSettings(fresh);
  LumoraUserInfo c;
  lines = base::testing::LogLinesWhile([&] { c.Initialize(Params()); });
  EXPECT_EQ(base::testing::LinesAt(lines, "I", "load config failed"), 1);
  EXPECT_EQ(base::testing::LinesAt(lines, "E", "load config failed"), 0);
}

TEST_F(LumoraUserInfoTest, RegisteredWithoutAUserNameCountsAsUnregistered) {
  LumoraUserInfo a;
  a.Initialize(Params());
  a.username = "";
  a.b_register = true;
  ASSERT_TRUE(a.StoreToLocal());
  LumoraUserInfo b;
  b.Initialize(Params());
  EXPECT_FALSE(b.b_register);
}

TEST_F(LumoraUserInfoTest, TableNamesFollowEnvironmentAndAppType) {
  const struct {
    EnvConfig env;
    int app_type;
    const char* suffix;
  } cases[] = {{kEnvProduction, 5, "05"}, {kEnvTest, 4, "24"}, {kEnvPreRelease, 1, "11"}};
  for (const auto& c : cases) {
    LumoraUserInfo info;
    info.env = c.env;
    info.app_type = c.app_type;
    EXPECT_EQ(info.TableName(),
              std::string("table_controller_config_84196098920d40c7a1e306413cfc3178") + c.suffix);
  }
  // Another environment is another device account.
  LumoraUserInfo prod;
  prod.Initialize(Params());
  prod.username = "prod-user";
  prod.StoreToLocal();
  LumoraUserInfo test;
  test.env = kEnvTest;
  test.Initialize(Params());
  EXPECT_EQ(test.username, "");
}

TEST_F(LumoraUserInfoTest, GeneratedPasswordIsEightDigitsKeptPerDataFolder) {
  LumoraUserInfo a;
  a.Initialize(Params());
  ASSERT_EQ(a.password.size(), 8u);
  EXPECT_EQ(a.password.find_first_not_of("0123456789"), std::string::npos);
  LumoraUserInfo again;
  again.Initialize(Params());
  EXPECT_EQ(again.password, a.password);  // kept across runs

  peers::TempDir other("mvc-account2");
  ControllerSettings s = GetControllerSettings();
  s.store_dir = other.path();
  SetControllerSettings(s);
  // Another data folder makes its own (8 random digits: a clash is a one in 10^8 event).
  LumoraUserInfo b;
  b.Initialize(Params());
  EXPECT_EQ(b.password.size(), 8u);
  EXPECT_NE(b.password, a.password);

  s.device_password = "13572468";  // a configured password wins
  SetControllerSettings(s);
  LumoraUserInfo c;
  c.Initialize(Params());
  EXPECT_EQ(c.password, "13572468");
}

TEST_F(LumoraUserInfoTest, UserNameIsTheSerialAndTheSecondAndResetKeepsTheCompany) {
  LumoraUserInfo a;
  std::string one = a.GenerateUsername(), two = a.GenerateUsername();
  EXPECT_FALSE(one.empty());
  // Same second, same text (the two calls straddle a second only rarely: then both differ
  // in their last digits alone).
  EXPECT_EQ(one.substr(0, one.size() - 2), two.substr(0, two.size() - 2));
  a.Initialize(Params());
  a.auth_code = "x";
  a.dkwuid = "d";
  a.b_register = true;
  a.Reset();
  EXPECT_EQ(a.app_type, 0);
  EXPECT_EQ(a.auth_code, "");
  EXPECT_FALSE(a.b_register);
  EXPECT_EQ(a.corpid, "corp-start");
  EXPECT_EQ(a.dkwuid, "d");
  EXPECT_EQ(a.ins_subtype, "app");
}

}  // namespace
}  // namespace lumora::controller
