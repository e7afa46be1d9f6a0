#include "dkw/util/log_mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumora::platform {
namespace {

const std::vector<std::string> kKeys = {
    "password",
    "ticket",
    "corpticket",
    "token",
    "sign",
    "app_sign",
    "token_sign",
    "corp_token",
    "confsig",
    "confsign",
    "secretkey",
    "kestosig",
    "auth_code",
    "authority_code",
    "pin",
    "dst_pin",
    "invitee_pin",
    "meeting_password",
    "meeting_participate_key",
    "participate_key",
};

TEST(MaskForLog, EveryKeyInEveryForm) {
  for (const std::string& key : kKeys) {
    SCOPED_TRACE(key);
    const std::string secret = "S3cr-" + key;
    const std::string forms[] = {
        // A JSON body, the key at the top and deep inside.
        "{\"" + key + "\":\"" + secret + "\",\"cmd\":5}",
        "{\"data\":{\"list\":[{\"x\":1,\"" + key + "\":\"" + secret + "\"}]}}",
        // JSON text inside a JSON string.
        "{\"extra\":\"{\\\"" + key + "\\\":\\\"" + secret + "\\\"}\"}",
        // A key=value row, alone and inside a JSON string.
        "a=1&" + key + "=" + secret + "&b=2",
        "{\"dc_info\":[{\"msg\":\"a=1&" + key + "=" + secret + "\"}]}",
        // An address with a query.
        "{\"url\":\"https://h/p?x=1&" + key + "=" + secret + "\"}",
        // A frame: request line, headers and a JSON body.
        "POST /app?" + key + "=" + secret + " HTTP/1.1\r\nHost: h\r\n\r\n{\"" + key + "\":\"" +
            secret + "\"}",
        // Text that is not JSON at all, and broken JSON.
        "send " + key + ": " + secret + " done",
        "{\"" + key + "\":\"" + secret + "\",",
    };
    for (const std::string& form : forms) {
      std::string masked = MaskForLog(form);
      EXPECT_EQ(masked.find(secret), std::string::npos) << form << " -> " << masked;
      EXPECT_NE(masked.find("***"), std::string::npos) << masked;
    }
  }
}

TEST(MaskForLog, ShapesAndWhatStays) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"{\"cmd\":7,\"seq\":3,\"data\":{\"pin\":123456,\"confid\":\"c\"}}",
       "{\"cmd\":7,\"data\":{\"confid\":\"c\",\"pin\":\"***\"},\"seq\":3}"},
      {"{\"token\":\"\",\"sign\":null}", "{\"sign\":null,\"token\":\"\"}"},  // nothing to hide
      {"{\"Password\":\"x\",\"Pin\":[1,2]}", "{\"Password\":\"***\",\"Pin\":\"***\"}"},
      {"{\"secretkey\":[1,2,3],\"roomnum\":5}", "{\"roomnum\":5,\"secretkey\":\"***\"}"},
      {"{\"name\":\"\xe4\xb8\xad\"}", "{\"name\":\"\xe4\xb8\xad\"}"},
      {"GET / HTTP/1.1\r\nAuthorization: Bearer abc def\r\nHost: h\r\n\r\n",
       "GET / HTTP/1.1\r\nAuthorization: ***\r\nHost: h\r\n\r\n"},
      {"{\"headers\":{\"Authorization\":\"Basic eA==\"}}",
       "{\"headers\":{\"Authorization\":\"***\"}}"},
      // Event 108 rows carry the PIN in their extra text; other rows keep it.
      {"api_key=108&error_code=0&extra_one=654321&tm=1",
       "api_key=108&error_code=0&extra_one=***&tm=1"},
      {"api_key=1080&extra_one=keep", "api_key=1080&extra_one=keep"},
      {"api_key=104&extra_one=keep", "api_key=104&extra_one=keep"},
      {"{\"dc_info\":[{\"msg\":\"api_key=108&extra_one=654321\"},{\"msg\":\"api_key=5&extra_one="
       "k\"}]}",
       "{\"dc_info\":[{\"msg\":\"api_key=108&extra_one=***\"},{\"msg\":\"api_key=5&extra_one=k\"}]"
       "}"},
      {"{\"api_key\":108,\"extra_one\":\"654321\"}", "{\"api_key\":108,\"extra_one\":\"***\"}"},
      {"{\"api_key\":107,\"extra_one\":\"k\"}", "{\"api_key\":107,\"extra_one\":\"k\"}"},
      // Keys that only contain a secret word stay.
      {"pinned=1&signal=2&tokens=3", "pinned=1&signal=2&tokens=3"},
      {"", ""},
      {"plain words", "plain words"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(MaskForLog(c.in), c.out);
  }
}

TEST(MaskForLog, MalformedAndDeepInputStaysBounded) {
  std::string deep;
  const int levels = 10;  // each level escapes the one inside, doubling its backslashes
  for (int i = 0; i < levels; ++i)
    deep = "{\"inner\":\"" + [&] {
      std::string escaped;
      for (char c : deep) {
        if (c == '"' || c == '\\')
          escaped += '\\';
        escaped += c;
      }
      return escaped;
    }() + "\",\"pin\":\"1\"}";
  std::string masked = MaskForLog(deep);
  size_t masks = 0;
  for (size_t at = masked.find("***"); at != std::string::npos; at = masked.find("***", at + 1))
    ++masks;
  EXPECT_EQ(masks, static_cast<size_t>(levels)) << masked;
  for (const std::string& odd :
       {std::string(3000, '['), std::string(3000, '{'), std::string("{\"pin\":\"unterminated"),
        std::string("pin="), std::string("pin:"), std::string("\"pin\":\""),
        std::string("\x01\xff{\"a\"", 6)}) {
    SCOPED_TRACE(odd.substr(0, 12));
    std::string out = MaskForLog(odd);
    EXPECT_EQ(out.find("unterminated"), std::string::npos);
    // The thread's reader goes on after a refused or too deep text: a frame after it is
    // masked whole.
    EXPECT_EQ(MaskForLog(R"({"cmd":7,"token":"t-1","data":{"pin":"1234"}})"),
              R"({"cmd":7,"data":{"pin":"***"},"token":"***"})");
  }
}

}  // namespace
}  // namespace lumora::platform
