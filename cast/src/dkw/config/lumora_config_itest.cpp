#include "dkw/lumora_config.h"

#include <gtest/gtest.h>

#include <json/json.h>
#include "base/net/net_test_support.h"

#include "dkw/lumora_context.h"
#include "dkw/message/config_center_message.h"
#include "dkw/testing/dkw_test_support.h"
#include "dkw/util/local_cache_util.h"
#include "dkw/util/platform_util.h"

namespace lumora::config {
namespace {

ConfigSettings LcDeployment() {
  ConfigSettings s;
  s.conference_host[0] = "conf-prod:4431";
  s.conference_host[1] = "conf-pre";
  s.conference_host[2] = "conf-test";
  for (int t = 0; t < 4; ++t)
    for (int e = 0; e < 3; ++e)
      s.account_host[t][e] = "acc-t" + std::to_string(t + 1) + "-e" + std::to_string(e);
  s.config_center_url[0] = "https://cc-prod";
  s.config_center_url[1] = "https://cc-pre";
  s.config_center_url[2] = "https://cc-test:8443";
  s.private_config_center_url = "https://cc-private";
  s.log_storage_host = "store.example";
  s.storage_app_id = "1234567890";
  s.console_url = "https://console.example";
  s.public_key = "KEY-public";
  s.private_public_key = "KEY-private";
  return s;
}

// A configuration-centre reply document with `data` merged over a complete one.
Json::Value LcReply(const std::string& data_json = "{}") {
  Json::Value doc;
  Json::Reader().parse(R"({"ret":0,"data":{"corpid":"reply-corp","domain":{
      "account":"https://acc.reply:8443/ignored","conn":"wss://ws.reply:9443/x",
      "conn_cmd":"https://cmd.reply","file":"https://files.reply:9000/store",
      "console":"https://console.reply/","netinfo":"[\"a\"]"},
      "stream_media":{"url":"sm.reply","cmd_multi_app":"app","cmd_multi_info":"info",
      "encryption_support":1},"ui":{"config":"{\"k\":1}"},
      "common":{"config":"{\"end_log_report\":-1,\"local_breakdown_time_diff\":30}"}}})",
                       doc);
  Json::Value over;
  Json::Reader().parse(data_json, over);
  for (const std::string& key : over.getMemberNames())
    doc["data"][key] = over[key];
  return doc;
}

class LumoraConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetConfigSettings();
    SetConfigSettings(LcDeployment());
  }
  void TearDown() override {
    SetConfigSettings(saved_);
    platform::LumoraContext::FreeInstance();
  }
  static void Init(LumoraConfig& c,
                   LumoraAppType type,
                   const std::string& url = "",
                   const std::string& corpid = "start-corp",
                   const std::string& auth = "") {
    c.Initialize(type, 11, 1, "normal", url, kRoleSender, corpid, auth, 2, 1, false, false);
  }
  static void Apply(LumoraConfig& c, const Json::Value& doc) {
    message::ConfigCenterRespMessage m;
    std::string error;
    ASSERT_TRUE(m.Deserialize(doc, error)) << error;
    c.ParseConfig(&m);
  }

  testing::ScopedDataHome home_;
  ConfigSettings saved_;
};

TEST_F(LumoraConfigTest, EnvironmentAndAppTypeChooseTheBuiltInAddresses) {
  struct Case {
    int env;
    int app_type;
    std::string conference, account, center, login_path, key;
  } cases[] = {
      {0, 0, "conf-prod:4431", "", "", "/account/login", "KEY-public"},
      {0, 4, "conf-prod:4431", "acc-t4-e0", "https://cc-prod", "/account/login", "KEY-public"},
      {2, 3, "conf-test", "acc-t3-e2", "", "/account/login4zeltra", "KEY-public"},
      {7, 4, "conf-prod:4431", "", "https://cc-prod", "/account/login", "KEY-public"},
      {7, 1, "conf-prod:4431", "", "", "/account/login", "KEY-public"},
      {1, 5, "conf-pre", "", "https://cc-private", "/account/login", "KEY-private"},
      {1, 6, "conf-pre", "", "https://cc-pre", "/account/login", "KEY-public"},
      {2, 2, "conf-test", "acc-t2-e2", "", "/account/login", "KEY-public"},
  };
  for (const auto& c : cases) {
    LumoraConfig config;
    config.env = static_cast<EnvConfig>(c.env);
    Init(config, c.app_type);
    std::string label = std::to_string(c.env) + "/" + std::to_string(c.app_type);
    EXPECT_EQ(config.wss_host.get(), c.conference) << label;
    EXPECT_EQ(config.ws_http_host.get(), c.conference) << label;
    EXPECT_EQ(config.account_host.get(), c.account) << label;
    EXPECT_EQ(config.config_center_url.get(), c.center) << label;
    EXPECT_EQ(config.login_path.get(), c.login_path) << label;
    EXPECT_EQ(config.config_pub_key.get(), c.key) << label;
    EXPECT_FALSE(config.local_config_loaded) << label;
  }
}

TEST_F(LumoraConfigTest, StartValuesAndConstants) {
  LumoraConfig config;
  EXPECT_EQ(config.corpid.get(), "default");
  EXPECT_EQ(config.auth_code.get(), "null");
  EXPECT_EQ(config.file_scheme.get(), "https");
  EXPECT_EQ(config.local_breakdown_time_diff, 1440);
  Init(config, 4, "https://mine.example:4443", "", "");
  EXPECT_EQ(config.config_center_url.get(), "https://mine.example:4443");  // wins
  EXPECT_EQ(config.auth_code.get(), "null");
  EXPECT_EQ(config.corpid.get(), "");  // an empty start value, not "default"
  EXPECT_EQ(config.file_path.get(), "/files/v2/1234567890/lumora-log/macOS");
  EXPECT_EQ(config.file_host.get(), "store.example");
  EXPECT_EQ(config.console_url.get(), "https://console.example");
  EXPECT_EQ(config.wss_query.get().substr(0, 13), "?app_id=%s&ap");
  EXPECT_EQ(config.event_report_table.get(), "dc02798");
  EXPECT_EQ(config.insid, 11);
  EXPECT_EQ(config.language, 2);
}

TEST_F(LumoraConfigTest, TheCachedReplyOfThisEnvironmentLoadsAndStartValuesWinOverIt) {
  {
    // Environment 0 with app type 4: the table name ends in 0 and 4.
    platform_helper::LocalCacheUtil cache(platform_helper::GetConfigDir(), kConfigCacheDb,
                                          std::string(kConfigCacheTablePrefix) + "04");
    cache[kLocalConfigStoreKey] = LcReply();
    cache.FlushToLocalCache();
  }
  LumoraConfig config;
  Init(config, 4, "", "start-corp", "code-1");
  EXPECT_TRUE(config.local_config_loaded);
  EXPECT_EQ(config.ui_config.get(), "{\"k\":1}");
  EXPECT_EQ(config.wss_host.get(), "ws.reply:9443");
  EXPECT_EQ(config.corpid.get(), "start-corp");
  EXPECT_EQ(config.auth_code.get(), "code-1");
  EXPECT_FALSE(config.end_log_report);

  // Nothing kept for this environment yet: a fresh device's state, told as information.
  LumoraConfig other;
  other.env = kEnvTest;
  const auto lines = base::testing::LogLinesWhile([&] { Init(other, 4); });
  EXPECT_FALSE(other.local_config_loaded);
  EXPECT_EQ(other.wss_host.get(), "conf-test");
  EXPECT_EQ(base::testing::LinesAt(lines, "I", "load local cache config failed:"), 1);
  EXPECT_EQ(base::testing::LinesAt(lines, "E", "load"), 0);
}

TEST_F(LumoraConfigTest, AStoredDocumentThatDoesNotParseLeavesTheBuiltInValues) {
  {
    platform_helper::LocalCacheUtil cache(platform_helper::GetConfigDir(), kConfigCacheDb,
                                          std::string(kConfigCacheTablePrefix) + "04");
    Json::Value bad = LcReply();
    bad["data"]["domain"].removeMember("account");
    cache[kLocalConfigStoreKey] = bad;
    cache.FlushToLocalCache();
  }
  LumoraConfig config;
  const auto lines = base::testing::LogLinesWhile([&] { Init(config, 4); });
  EXPECT_FALSE(config.local_config_loaded);
  EXPECT_EQ(config.wss_host.get(), "conf-prod:4431");
  EXPECT_EQ(base::testing::LinesAt(lines, "E", "load local cache config failed:"), 1);
}

TEST_F(LumoraConfigTest, RepliesApplyWithPortsKeptAndPlainSchemesRefused) {
  LumoraConfig config;
  Init(config, 4);
  Apply(config, LcReply());
  EXPECT_EQ(config.account_host.get(), "acc.reply:8443");
  EXPECT_EQ(config.account_scheme.get(), "https");
  EXPECT_EQ(config.wss_host.get(), "ws.reply:9443");
  EXPECT_EQ(config.wss_scheme.get(), "wss");
  EXPECT_EQ(config.ws_http_host.get(), "cmd.reply");
  EXPECT_EQ(config.file_host.get(), "files.reply:9000");
  EXPECT_EQ(config.file_path.get(), "/store/lumora-log/macOS");
  EXPECT_EQ(config.console_url.get(), "https://console.reply/");
  EXPECT_EQ(config.corpid.get(), "reply-corp");
  EXPECT_EQ(config.netinfo.get(), "[\"a\"]");
  EXPECT_EQ(config.stream_media_url.get(), "sm.reply");
  EXPECT_TRUE(config.encryption_support);
  EXPECT_EQ(config.local_breakdown_time_diff, 30);

  // Plain schemes and addresses that do not parse change nothing.
  Apply(config, LcReply(R"({"domain":{"account":"http://acc.plain","conn":"ws://ws.plain",
      "conn_cmd":"http://cmd.plain","file":"ftp://files.plain","console":"http://console.plain"}})"));
  EXPECT_EQ(config.account_host.get(), "acc.reply:8443");
  EXPECT_EQ(config.wss_host.get(), "ws.reply:9443");
  EXPECT_EQ(config.ws_http_host.get(), "cmd.reply");
  EXPECT_EQ(config.file_host.get(), "files.reply:9000");
  EXPECT_EQ(config.console_url.get(), "https://console.reply/");
  Apply(config, LcReply(R"({"domain":{"account":"https://bad host","conn":"::",
      "conn_cmd":"%zz","file":"https://files.plain"}})"));
  EXPECT_EQ(config.account_host.get(), "acc.reply:8443");
  EXPECT_EQ(config.file_path.get(), "//lumora-log/macOS");  // no path: "/"

  // Absent stream media clears its members; absent ui clears the UI text.
  Json::Value bare = LcReply();
  bare["data"].removeMember("stream_media");
  bare["data"].removeMember("ui");
  Apply(config, bare);
  EXPECT_EQ(config.stream_media_url.get(), "");
  EXPECT_EQ(config.cmd_multi_app.get(), "");
  EXPECT_EQ(config.cmd_multi_info.get(), "");
  EXPECT_FALSE(config.encryption_support);
  EXPECT_EQ(config.ui_config.get(), "");

  config.ParseConfig(nullptr);  // nothing happens
  EXPECT_EQ(config.corpid.get(), "reply-corp");
}

TEST_F(LumoraConfigTest, SwitchRuleAndTheBreakdownLimit) {
  struct Step {
    const char* common;  // the text of common.config; null: no common object
    bool end_log_report;
    int64_t limit;
    std::string ips;
  } steps[] = {
      {R"({"end_log_report":0})", true, 1440, ""},
      {R"({"end_log_report":-1,"local_breakdown_time_diff":-5})", false, -5, ""},
      {R"({"end_log_report":2,"local_breakdown_time_diff":0,"corp_ip_list":"[1]"})", false, -5,
       "[1]"},
      {nullptr, false, -5, "[1]"},
      {R"({"end_log_report":1,"corp_ip_list":""})", true, -5, "[1]"},
  };
  LumoraConfig config;
  Init(config, 4);
  for (const auto& s : steps) {
    Json::Value doc = LcReply();
    if (s.common)
      doc["data"]["common"]["config"] = s.common;
    else
      doc["data"].removeMember("common");
    Apply(config, doc);
    const char* label = s.common ? s.common : "(none)";
    EXPECT_EQ(config.end_log_report, s.end_log_report) << label;
    EXPECT_EQ(config.local_breakdown_time_diff, s.limit) << label;
    EXPECT_EQ(config.corp_ip_list.get(), s.ips) << label;
  }
}

TEST_F(LumoraConfigTest, MalformedRepliesDoNotDeserialise) {
  const char* bad[] = {
      R"({"ret":0})",
      R"({"ret":0,"data":{"corpid":"c"}})",
      R"({"ret":0,"data":{"corpid":"c","domain":{"account":"a","conn":"b","conn_cmd":"c"}}})",
      R"({"ret":0,"data":{"corpid":5,"domain":{"account":"a","conn":"b","conn_cmd":"c",
          "file":"d"}}})",
      R"({"ret":0,"data":{"corpid":"c","domain":{"account":"a","conn":"b","conn_cmd":"c",
          "file":"d"},"stream_media":[1]}})",
      R"({"ret":0,"data":{"corpid":"c","domain":"https://a"}})",
      R"({"ret":"0","data":{}})",
  };
  for (const char* text : bad) {
    message::ConfigCenterRespMessage m;
    std::string error;
    EXPECT_FALSE(m.Deserialize(std::string(text), error)) << text;
  }
}

}  // namespace
}  // namespace lumora::config
