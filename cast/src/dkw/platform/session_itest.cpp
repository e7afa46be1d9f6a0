#include "dkw/session.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include "base/net/net_test_support.h"

#include "dkw/lumora_config.h"
#include "dkw/lumora_context.h"
#include "dkw/testing/dkw_test_support.h"
#include "dkw/util/clock.h"
#include "dkw/util/local_cache_util.h"
#include "dkw/util/platform_util.h"

namespace lumora::platform {
namespace {

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::LumoraConfig& config = config::GetConfig();
    config.env = kEnvProduction;
    config.app_type = 4;
    config.role = 1;
    config.insid = 7;
  }
  void TearDown() override { LumoraContext::FreeInstance(); }

  // Fills every persisted and unpersisted group as a logged-in cast would.
  static void FillLoggedIn(Session& s) {
    s.is_login = true;
    s.login.app_id = "app-1";
    s.login.sign = "sign-secret";
    s.login.token = "token-secret";
    s.login.device_name = "desk";
    s.login.user_id = "user-1";
    s.login.password = "pw-secret";
    s.login.corpid = "corp-1";
    s.room.dkwuid = "uid-1";
    s.recovery.invitee_id = "rx-1";
    s.recovery.invitee_appid = "rx-app";
    s.recovery.invitee_corpid = "rx-corp";
    s.recovery.invitee_device_name = "room 3";
    s.recovery.last_exit_time = 1700000123456;
    s.recovery.last_exit_type = 2;
    s.recovery.max_member = (int64_t{1} << 32) + 2;  // persisted from its low 32 bits
    s.net_disconnected_duration = 75;
  }

  testing::ScopedDataHome home_;
};

TEST_F(SessionTest, FirstStartHasNoIdentityAndCountsDisconnectedFromNow) {
  ManualClock clock(1700000000999);
  ScopedClock use(&clock);
  Session s;
  EXPECT_EQ(s.cast_monitor_id, "0");
  EXPECT_EQ(s.net_disconnected_record_timestamp, -1);
  // Nothing kept yet is a first start's state, not an error.
  const auto lines = base::testing::LogLinesWhile([&] { s.Initialize(); });
  EXPECT_EQ(base::testing::LinesAt(lines, "I", "Initialize failed"), 1);
  EXPECT_EQ(base::testing::LinesAt(lines, "E", "failed"), 0);
  EXPECT_TRUE(s.login.app_id.empty());
  EXPECT_TRUE(s.room.dkwuid.empty());
  EXPECT_EQ(s.login.role, 1);
  EXPECT_EQ(s.login.insid, 7);
  EXPECT_EQ(s.cast_monitor_id, platform_helper::GetDefaultMonitorID());
  EXPECT_EQ(s.net_disconnected_record_timestamp, 1700000000);  // whole seconds
}

TEST_F(SessionTest, RestartBringsTheIdentityBackButNoTokenPasswordOrRoom) {
  {
    Session s;
    s.Initialize();
    FillLoggedIn(s);
    s.room.confid = "conf-1";
    base::MutexGuard lock(*s.mutex);
    s.FlushToLocalCache();
    s.FlushBreakdownToLocalCache();
  }
  Session s;
  s.Initialize();
  EXPECT_EQ(s.login.app_id, "app-1");
  EXPECT_EQ(s.login.device_name, "desk");
  EXPECT_EQ(s.login.user_id, "user-1");
  EXPECT_EQ(s.login.corpid, "corp-1");
  EXPECT_EQ(s.room.dkwuid, "uid-1");
  EXPECT_EQ(s.recovery.invitee_id, "rx-1");
  EXPECT_EQ(s.recovery.invitee_appid, "rx-app");
  EXPECT_EQ(s.recovery.invitee_corpid, "rx-corp");
  EXPECT_EQ(s.recovery.invitee_device_name, "room 3");
  EXPECT_EQ(s.recovery.last_exit_time, 1700000123456);
  EXPECT_EQ(s.recovery.last_exit_type, 2);
  EXPECT_EQ(s.recovery.max_member, 2);
  EXPECT_EQ(s.net_disconnected_duration, 75);
  EXPECT_FALSE(s.is_login);
  EXPECT_TRUE(s.login.token.empty());
  EXPECT_TRUE(s.login.sign.empty());
  EXPECT_TRUE(s.login.password.empty());
  EXPECT_TRUE(s.room.confid.empty());
  // Only the listed keys reach the store.
  EXPECT_FALSE(s.cache->IsMember("token"));
  EXPECT_EQ(s.cache->document().size(), 13u);
}

TEST_F(SessionTest, LoggedOutFlushWritesNothingWhileTheBreakdownFlushAlwaysWrites) {
  {
    Session s;
    s.Initialize();
    FillLoggedIn(s);
    s.is_login = false;
    base::MutexGuard lock(*s.mutex);
    s.FlushToLocalCache();
  }
  {
    Session s;
    s.Initialize();
    EXPECT_TRUE(s.login.app_id.empty());
    EXPECT_EQ(s.net_disconnected_duration, 0);
    s.net_disconnected_duration = 33;
    base::MutexGuard lock(*s.mutex);
    s.FlushBreakdownToLocalCache();  // logged out, and written all the same
  }
  Session s;
  s.Initialize();
  EXPECT_EQ(s.net_disconnected_duration, 33);
  EXPECT_TRUE(s.login.app_id.empty());
}

TEST_F(SessionTest, EnvironmentAndAppTypeHaveCachesOfTheirOwn) {
  {
    Session s;
    s.Initialize();
    FillLoggedIn(s);
    base::MutexGuard lock(*s.mutex);
    s.FlushToLocalCache();
  }
  config::GetConfig().env = kEnvTest;
  {
    Session s;
    s.Initialize();
    EXPECT_TRUE(s.room.dkwuid.empty());
  }
  // The table name ends in the environment's and the app type's digits: 0 and 4.
  platform_helper::LocalCacheUtil cache(platform_helper::GetConfigDir(), kSessionCacheDb,
                                        std::string(kSessionCacheTablePrefix) + "04");
  ASSERT_TRUE(cache.LoadCache());
  EXPECT_EQ(cache.Get("dkwuid").asString(), "uid-1");
}

TEST_F(SessionTest, ClearsEmptyTheirGroupsAndKeepTheRest) {
  Session s;
  s.Initialize();
  FillLoggedIn(s);
  s.casting = s.capture_processing = s.recovering = s.is_online = true;
  s.room.conf_code = "cc";
  s.room.confid = "conf";
  s.room.roomnum = 9;
  s.room.creator_sdk_appid = 8;
  s.room.secretkey = {1, 2};
  s.room.members.resize(2);
  s.room.pin = "246810";
  s.room.account_type = 3;
  s.cast_stat.enter_time = 5;
  s.cast_stat.max_room_member = 4;
  s.quality = SessionQuality{10, 11, 12, true, true};
  s.ws_http_token = "ws-secret";
  s.dkw_authed = true;
  s.login.operation_info.text = "banner";

  base::MutexGuard lock(*s.mutex);
  s.ClearRoomState();
  EXPECT_FALSE(s.casting || s.capture_processing || s.recovering);
  EXPECT_TRUE(s.room.conf_code.empty() && s.room.confid.empty());
  EXPECT_TRUE(s.room.secretkey.empty() && s.room.members.empty());
  EXPECT_EQ(s.room.roomnum + s.room.creator_sdk_appid, 0u);
  EXPECT_EQ(s.cast_stat.enter_time, 0);
  EXPECT_EQ(s.quality.ping + s.quality.loss_rate + s.quality.resend_loss_rate, 0u);
  EXPECT_FALSE(s.quality.heartbeat_failed || s.quality.zero_fps);
  EXPECT_EQ(s.room.pin, "246810");
  EXPECT_EQ(s.cast_stat.max_room_member, 4);
  EXPECT_EQ(s.room.dkwuid, "uid-1");
  EXPECT_TRUE(s.is_login);

  s.ClearLoginState();
  EXPECT_FALSE(s.is_login || s.is_online);
  for (const std::string* text :
       {&s.login.app_id, &s.login.sign, &s.login.token, &s.login.device_name, &s.login.user_id,
        &s.login.password, &s.login.auth_code, &s.login.corpid, &s.room.dkwuid, &s.ws_http_token})
    EXPECT_TRUE(text->empty());
  EXPECT_EQ(s.login.insid, 0);
  EXPECT_EQ(s.login.role, 0);
  EXPECT_EQ(s.room.account_type, 0u);
  EXPECT_TRUE(s.dkw_authed);
  EXPECT_EQ(s.login.operation_info.text, "banner");

  s.ClearRecover();
  EXPECT_TRUE(s.recovery.invitee_id.empty());
  EXPECT_EQ(s.recovery.last_exit_type, 1);
  EXPECT_EQ(s.recovery.last_exit_time, 0);
  EXPECT_EQ(s.recovery.invitee_appid, "rx-app");
  EXPECT_EQ(s.recovery.invitee_device_name, "room 3");
}

TEST_F(SessionTest, UninitializeKeepsTheRunningCastsRecoveryDataInTheStore) {
  {
    Session s;
    s.Initialize();
    FillLoggedIn(s);
    s.Uninitialize();  // takes the lock itself
    EXPECT_FALSE(s.is_login);
    EXPECT_TRUE(s.recovery.invitee_id.empty());
  }
  Session s;
  s.Initialize();
  EXPECT_EQ(s.recovery.invitee_id, "rx-1");
  EXPECT_EQ(s.recovery.last_exit_type, 2);
}

TEST_F(SessionTest, PersistedValuesOfTheWrongTypeReadAsEmpty) {
  {
    platform_helper::LocalCacheUtil cache(platform_helper::GetConfigDir(), kSessionCacheDb,
                                          std::string(kSessionCacheTablePrefix) + "04");
    cache["app_id"] = 12;
    cache["recovery.last_exit_time"] = "soon";
    cache["recovery.last_exit_type"] = Json::Value(Json::objectValue);
    cache["dkwuid"] = "uid-ok";
    cache.FlushToLocalCache();
  }
  Session s;
  s.Initialize();
  EXPECT_EQ(s.login.app_id, "");
  EXPECT_EQ(s.recovery.last_exit_time, 0);
  EXPECT_EQ(s.recovery.last_exit_type, 0);
  EXPECT_EQ(s.room.dkwuid, "uid-ok");
}

}  // namespace
}  // namespace lumora::platform
