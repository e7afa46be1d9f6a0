#include "mvc/sender/outside_text.h"

#include <gtest/gtest.h>

#include <string>

namespace lumora::controller::sender {
namespace {

TEST(OutsideText, ACastPushIsAWholeDataTypeAndAText) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  const struct {
    std::string text;
    bool taken;
    unsigned type;
    std::string data;
  } cases[] = {
      {R"({"dataType":7,"data":"hello"})", true, 7, "hello"},
      {R"({"dataType":7.0,"data":12})", true, 7, "12"},
      {R"({"dataType":3,"data":null})", true, 3, ""},
      {R"({"dataType":7.5,"data":"x"})", false, 0, ""},
      {R"({"dataType":-1,"data":"x"})", false, 0, ""},
      {R"({"dataType":"7","data":"x"})", false, 0, ""},
      {R"({"dataType":7,"data":["x"]})", false, 0, ""},
      {R"({"dataType":7,"data":"x"} trailing)", false, 0, ""},
      {deep, false, 0, ""},
      {std::string(), false, 0, ""},
  };
  for (const auto& c : cases) {
    const auto got = ReadCastPushText(c.text);
    ASSERT_EQ(got.has_value(), c.taken) << c.text.substr(0, 60);
    if (got) {
      EXPECT_EQ(got->type, c.type) << c.text;
      EXPECT_EQ(got->data, c.data) << c.text;
    }
  }
}

TEST(OutsideText, AnInterfaceConfigurationThatCannotBeReadIsNull) {
  EXPECT_EQ(ReadInterfaceConfiguration(R"({"title":"投屏"})")["title"].asString(), "投屏");
  for (const std::string& text : {std::string(), std::string("{"), std::string(2000, '[')})
    EXPECT_TRUE(ReadInterfaceConfiguration(text).isNull()) << text.substr(0, 20);
}

TEST(OutsideText, APingListTakesTheObjectsPlainValues) {
  using List = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(ReadPingList(R"({"b":"10.0.0.2","a":"h:80","n":null,"l":[1],"o":{},"t":true})"),
            (List{{"a", "h:80"}, {"b", "10.0.0.2"}, {"n", ""}, {"t", "true"}}));
  for (const std::string& text : {std::string(), std::string("[\"a\"]"),
                                  std::string("{\"a\":\"x\"} 1"), std::string(100, '{')})
    EXPECT_TRUE(ReadPingList(text).empty()) << text;
}

// The port the network check connects to: the URL's own, its scheme's, or none (0) when the
// address does not tell one.
TEST(OutsideText, AServerAddressGivesItsHostAndPort) {
  const struct {
    std::string address;
    std::string host;
    uint16_t port;
  } cases[] = {
      {"https://127.0.0.1:35601/sso", "127.0.0.1", 35601},
      {"https://media.example.test/sso?x=1", "media.example.test", 443},
      {"WSS://media.example.test", "media.example.test", 443},
      {"http://10.0.0.2/", "10.0.0.2", 80},
      {"ws://10.0.0.2#frag", "10.0.0.2", 80},
      {"127.0.0.1:8443", "127.0.0.1", 8443},
      {"https://[::1]:9443/x", "::1", 9443},
      {"https://[::1]/x", "::1", 443},
      {"media.example.test", "media.example.test", 0},
      {"ftp://media.example.test/x", "media.example.test", 0},
      {"https://127.0.0.1:0/", "127.0.0.1", 0},
      {"https://127.0.0.1:65536/", "127.0.0.1", 0},
      {"https://127.0.0.1:99999999999999999999/", "127.0.0.1", 0},
      {"https://127.0.0.1:44x3/", "127.0.0.1", 0},
      {"https://127.0.0.1:-1/", "127.0.0.1", 0},
      {"https://127.0.0.1:/", "127.0.0.1", 0},
      {"https://:443/", "", 0},
      {"https://[::1/x", "", 0},
      {"https://", "", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    const ServerAddress got = ReadServerAddress(c.address);
    EXPECT_EQ(got.host, c.host) << c.address;
    EXPECT_EQ(got.port, c.port) << c.address;
  }
}

}  // namespace
}  // namespace lumora::controller::sender
