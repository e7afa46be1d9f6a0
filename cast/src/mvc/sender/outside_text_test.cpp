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

}  // namespace
}  // namespace lumora::controller::sender
