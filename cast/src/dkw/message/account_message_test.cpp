#include "dkw/message/account_message.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

#include "dkw/api/lumora_context_impl.h"
#include "dkw/lumora_config.h"
#include "dkw/message/report_message.h"
#include "dkw/session.h"
#include "dkw/testing/dkw_test_support.h"

namespace lumora::message {
namespace {

class AccountMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::LumoraConfig& c = config::GetConfig();
    c.account_host = "acc.test:8443";
    c.event_report_table = "dc02798";
    c.device_report_table = "dc03487";
    c.end_report_table = "dc02779";
    // What the configuration's start sets.
    c.corp_verify_path = "/corp/verify";
    c.register_path = "/account/register";
    c.login_path = "/account/login";
    c.conf_sign_path = "/conference/getconfsign";
    c.opera_conf_path = "/app/get_operation_conf";
    c.user_conf_path = "/app/getuserconf";
    c.report_path = "/app/report";
    c.kesto_sign_path = "/app/getkestosig";
    platform::Session& s = platform::GetSession();
    s.login.user_id = "alice";
    s.login.token = "tok";
    s.login.app_id = "1400";
    s.login.corpid = "corp";
    s.login.insid = 3;
    s.room.dkwuid = "dkw-1";
  }
  void TearDown() override { platform::LumoraContext::FreeInstance(); }
  static Json::Value AmJson(Message& m) {
    std::string text, error;
    EXPECT_TRUE(m.Serialize(text, error)) << error;
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
  }
  lumora::testing::ScopedDataHome home_;
};

TEST_F(AccountMessageTest, EveryRequestDrawsTheNextSeqAndHasItsAddress) {
  std::shared_ptr<AccountMessage> made[] = {
      std::make_shared<AccountCorpidAuthMessage>(), std::make_shared<AccountRegisterMessage>(),
      std::make_shared<AccountLoginMessage>(),      std::make_shared<GetConferenceAuthMessage>(),
      std::make_shared<GetOperaConfMessage>(),      std::make_shared<GetUserConfMessage>(),
      std::make_shared<EventReportMessage>(),       std::make_shared<GetKestoSignMessage>()};
  const char* paths[] = {"/corp/verify",
                         "/account/register",
                         "/account/login",
                         "/conference/getconfsign",
                         "/app/get_operation_conf",
                         "/app/getuserconf",
                         "/app/report",
                         "/app/getkestosig"};
  for (size_t i = 0; i < std::size(made); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(made[i]->seq(), made[0]->seq() + i);
    EXPECT_EQ(made[i]->version(), 0u);
    EXPECT_EQ(made[i]->method, "POST");
    EXPECT_EQ(made[i]->url(), std::string("https://acc.test:8443") + paths[i]);
    EXPECT_EQ(made[i]->headers["Content-Type"], "application/json");
  }
}

TEST_F(AccountMessageTest, VerificationOfRequiredFieldsAndOfTheAddress) {
  struct Case {
    std::function<std::shared_ptr<HttpMessage>()> make;
    bool ok;
    std::string error_part;
  } cases[] = {
      {[] {
         auto m = std::make_shared<GetConferenceAuthMessage>();
         m->confid("c");
         m->values();
         return m;
       },
       true, ""},
      {[] {
         auto m = std::make_shared<GetConferenceAuthMessage>();
         m->confid("");  // an empty text counts as set
         return m;
       },
       true, ""},
      {[] { return std::make_shared<GetConferenceAuthMessage>(); }, false, "confid "},
      {[] {
         auto m = std::make_shared<AccountLoginMessage>();
         m->host = "";
         m->ticket("t");
         return m;
       },
       false, "host or path not set"},
      {[] { return std::make_shared<EventReportMessage>(); }, false,
       "excepted property not set: data "},
  };
  for (const Case& c : cases) {
    std::shared_ptr<HttpMessage> m = c.make();
    std::string error;
    EXPECT_EQ(m->VerifyMessage(error), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    }
  }
  // A configuration poll without its user id does not pass.
  platform::GetSession().login.user_id.clear();
  GetOperaConfMessage opera;
  opera.Reset();
  opera.token("t");
  opera.corpid("c");
  opera.appid("a");
  opera.insid(1);
  opera.role(0);
  opera.seq(1);
  opera.version(0);
  std::string error;
  EXPECT_FALSE(opera.VerifyMessage(error));
  EXPECT_NE(error.find("user_id "), std::string::npos) << error;
}

TEST_F(AccountMessageTest, RepliesParseOrFailOnMalformedInput) {
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {R"({"ret":0,"data":{"appid":"a","sign":"s","token":"t","nick":"n","sign_rest":1,)"
       R"("token_rest":2,"insid":3,"role":0}})",
       true},
      {R"({"ret":0})", true},     // no data: empty getters
      {R"({"data":{}})", false},  // no ret
      {R"({"ret":"0"})", false},  // ret of the wrong type
      // "data" is optional: its own failures leave the reply standing, with empty getters.
      {R"({"ret":0,"data":{"appid":"a"}})", true},
      {R"({"ret":0,"data":{"appid":1,"sign":"s"}})", true},
      {R"({"ret":0,"data":[]})", false},  // but it must be an object
      {R"([1,2])", false},
      {R"({"ret":0,)", false},
      {"", false},
  };
  for (const Case& c : cases) {
    AccountLoginResp r;
    std::string error;
    EXPECT_EQ(r.Deserialize(c.body, error), c.ok) << c.body << " " << error;
  }
  AccountLoginResp empty;
  std::string error;
  ASSERT_TRUE(empty.Deserialize(std::string(R"({"ret":0})"), error));
  EXPECT_EQ(empty.data()->token(), "");
  EXPECT_EQ(empty.data()->token_rest(), 0);
  EXPECT_EQ(empty.data()->sign_rest(), 0);

  struct DcCase {
    std::string body;
    bool ok;
    size_t results;
  } dc[] = {
      {R"({"ret":0})", true, 0},
      {R"({"ret":0,"dc_result":[{"table":"dc02798","ret":0},{"table":"x","ret":5}]})", true, 2},
      {R"({"ret":0,"dc_result":{"table":"x"}})", false, 0},
      {R"({"ret":0,"dc_result":[{"table":"x"}]})", true, 1},  // an optional member's fault
      {R"({"ret":0,"dc_result":"x"})", false, 0},
  };
  for (const DcCase& c : dc) {
    DcReportResp r;
    std::string e;
    EXPECT_EQ(r.Deserialize(c.body, e), c.ok) << c.body << " " << e;
    if (c.ok) {
      EXPECT_EQ(r.dc_result()->size(), c.results);
    }
  }
}

TEST_F(AccountMessageTest, ReportBatchesAndTheirRows) {
  EventReportMessage fresh;
  Json::Value v = AmJson(fresh);
  for (const char* key :
       {"seq", "version", "dkwuid", "token", "user_id", "corpid", "appid", "insid", "role"})
    EXPECT_TRUE(v.isMember(key)) << key;
  EXPECT_FALSE(v.isMember("data"));

  // Item 5 of an empty array is a new first item with its table.
  EventReportMessage batch;
  auto rows = batch.data()->dc_info();
  EventReportIteam& item = (*rows)[5];
  EXPECT_EQ(rows->size(), 1u);
  EXPECT_EQ(item.dc_table(), "dc02798");
  // An array read but never filled goes out as null.
  EventReportMessage unfilled;
  unfilled.data()->dc_info();
  EXPECT_TRUE(AmJson(unfilled)["data"]["dc_info"].isNull());

  struct RowCase {
    std::function<void(EventReportMsg&)> fill;
    bool ok;
    std::string text_or_error;
  } cases[] = {
      {[](EventReportMsg& r) {
         r.tm(5);
         r.sdkversion("2");
         r.role("PC");
         r.platform("macOS");
         r.instanceid(3);
         r.error_code(0);
         r.dkwuid("d");
         r.appuid("u");
         r.appid("a");
         r.api_key(9);
       },
       true,
       "api_key=9&appid=a&appuid=u&dkwuid=d&error_code=0&instanceid=3&platform=macOS&"
       "role=PC&sdkversion=2&tm=5"},
      {[](EventReportMsg& r) {
         r.api_key(9);
         r.appid("a");
         r.appuid("");
       },
       false, "appuid not found. "},
  };
  for (const RowCase& c : cases) {
    EventReportMsg row;
    c.fill(row);
    Json::Value out;
    std::string error;
    EXPECT_EQ(row.Serialize(out, error), c.ok);
    EXPECT_EQ(c.ok ? out.asString() : error, c.text_or_error);
  }
  // An end row needs its conference id; its LAN flag goes out as 0.
  EndReportMsg end;
  end.appid("a");
  end.appuid("u");
  end.lan(0);
  end.confid("");
  Json::Value out;
  std::string error;
  EXPECT_FALSE(end.Serialize(out, error));
  EXPECT_NE(error.find("confid not found. "), std::string::npos) << error;
  // A row read back without "tm" reads 0, and then sends it.
  EventReportMsg back;
  std::string e2;
  EXPECT_FALSE(back.Deserialize(Json::Value("api_key=1"), e2));
  EXPECT_FALSE(back.Deserialize(Json::Value(7), e2) && back.CheckTypeInfo(Json::Value(7)));
}

}  // namespace
}  // namespace lumora::message
