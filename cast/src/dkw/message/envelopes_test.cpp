#include "dkw/message/envelopes.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include "base/threading/mutex.h"
#include "dkw/lumora_context.h"
#include "dkw/session.h"

namespace lumora::message {
namespace {

struct EnvUrlCase {
  const char* name;
  std::string explicit_url;
  std::map<std::string, std::string> params;
  std::string want;
};

TEST(EnvelopesTest, HttpUrlComposesInKeyOrderEncodesValuesAndYieldsToAnExplicitUrl) {
  const EnvUrlCase cases[] = {
      {"no parameters", "", {}, "https://h.example:8443/app/report"},
      {"key order", "", {{"b", "2"}, {"a", "1"}}, "https://h.example:8443/app/report?a=1&b=2"},
      {"reserved characters encoded",
       "",
       {{"q", "a&b=c d/é"}},
       "https://h.example:8443/app/report?q=a%26b%3Dc%20d%2F%C3%A9"},
      {"unreserved kept", "", {{"k", "Az09-._~"}}, "https://h.example:8443/app/report?k=Az09-._~"},
      {"explicit url wins", "https://other/x?raw=a&b", {{"a", "1"}}, "https://other/x?raw=a&b"},
  };
  for (const auto& c : cases) {
    HttpMessage m;
    m.scheme = "https";
    m.host = "h.example:8443";
    m.path = "/app/report";
    m.params = c.params;
    m.url(c.explicit_url);
    EXPECT_EQ(m.url(), c.want) << c.name;
  }
}

TEST(EnvelopesTest, HttpMessageCarriesJsonContentTypeAndVerifiesItsAddress) {
  HttpMessage m;
  EXPECT_EQ(m.headers.at("Content-Type"), "application/json");
  std::string error;
  EXPECT_FALSE(m.VerifyMessage(error));
  EXPECT_EQ(error, "host or path not set");
  m.host = "h";
  m.path = "/p";
  error.clear();
  EXPECT_TRUE(m.VerifyMessage(error)) << error;
}

// A request with its own data, as the cast requests are built.
class EnvTestData : public ConferenceMessageData {
 public:
  EnvTestData() { Initlize(); }
  DKW_FIELD(std::string, pin, false)
};

class EnvTestRequest : public ConferenceMessage {
 public:
  EnvTestRequest() { Initlize(); }
  void Initlize() override { cmd(kCmdGetAbilityInfo); }
  DKW_FIELD(EnvTestData, data, true)
};

TEST(EnvelopesTest, RequestFrameHasItsKeysInByteOrderAndTheSessionUidInData) {
  platform::Session& session = platform::GetSession();
  {
    base::MutexGuard lock(*session.mutex);
    session.room.dkwuid = "uid-7";
  }
  EnvTestRequest req;
  req.data()->pin("123456");
  req.seq(9);
  std::string text, error;
  ASSERT_TRUE(req.Serialize(text, error)) << error;
  EXPECT_EQ(text, R"({"cmd":25,"data":{"dkw_uid":"uid-7","pin":"123456"},"seq":9})");
  {
    base::MutexGuard lock(*session.mutex);
    session.room.dkwuid.clear();
  }
  platform::LumoraContext::FreeInstance();
}

struct EnvParseCase {
  const char* name;
  const char* text;
  bool ok;
  int ret;
};

TEST(EnvelopesTest, AnswersAndRepliesParseOnlyWithTheirRequiredMembers) {
  const EnvParseCase wss[] = {
      {"full answer", R"({"cmd":4,"ret":0,"seq":3})", true, 0},
      {"server code", R"({"cmd":4,"ret":1001,"seq":3})", true, 1001},
      {"no ret", R"({"cmd":4,"seq":3})", false, 0},
      {"ret of the wrong type", R"({"cmd":4,"ret":"0","seq":3})", false, 0},
      {"not an object", R"([1,2])", false, 0},
      {"not JSON", R"({"cmd":4,)", false, 0},
      {"empty", "", false, 0},
  };
  for (const auto& c : wss) {
    WssResp r;
    std::string error;
    EXPECT_EQ(r.Deserialize(std::string(c.text), error), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(r.ret(), c.ret) << c.name;
    } else {
      EXPECT_FALSE(error.empty()) << c.name;
    }
  }
  const EnvParseCase http[] = {
      {"ret only", R"({"ret":0})", true, 0},
      {"extra members ignored", R"({"ret":94003,"msg":"expired"})", true, 94003},
      {"no ret", R"({"data":{}})", false, 0},
      {"ret of the wrong type", R"({"ret":1.5})", false, 0},
  };
  for (const auto& c : http) {
    HttpResp r;
    std::string error;
    EXPECT_EQ(r.Deserialize(std::string(c.text), error), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(r.ret(), c.ret) << c.name;
    }
  }
}

}  // namespace
}  // namespace lumora::message
