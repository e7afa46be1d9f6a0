#include "platform/jsontext/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::jsontext {
namespace {

std::string Nested(int depth, const std::string& inner = "1") {
  std::string text;
  for (int i = 0; i < depth; ++i)
    text += i % 2 ? "{\"k\":" : "[";
  text += inner;
  for (int i = depth - 1; i >= 0; --i)
    text += i % 2 ? "}" : "]";
  return text;
}

std::vector<std::string> g_lines;
void Collect(const std::string& line) {
  g_lines.push_back(line);
}

class JsonTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    setLogSink(&Collect);
  }
  void TearDown() override { setLogSink(nullptr); }
};

TEST_F(JsonTextTest, RefusesMalformedDeepAndLargeTextsWithoutThrowing) {
  struct Case {
    const char* name;
    std::string text;
    const char* why;  // a piece of the error
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"cut off", "{\"a\":[1,2", ""},
      {"trailing text", "{\"a\":1} x", ""},
      {"bare word", "hello", ""},
      {"5000 deep", Nested(5000), "nested deeper than 64"},
      {"1500 deep inside an object", "{\"account_host\":" + Nested(1500) + "}",
       "nested deeper than 64"},
      {"65 deep", Nested(65), "nested deeper than 64"},
      // A quote inside a comment hid the brackets after it from the depth look, and the
      // reader took comments: 999 deep got in, and written back it was refused.
      {"a comment hiding 999 deep",
       "/* \" */" + std::string(999, '[') + std::string(999, ']') + "/* \" */", ""},
      {"a comment before", "/* note */ {\"a\":1}", ""},
      {"a comment inside", "{\"a\": /* note */ 1}", ""},
      {"a comment after", "{\"a\":1} // note", ""},
      // The reader took these two with comments off, and the quote hid the brackets after it.
      {"a comment before a key", "{ // note\n \"a\": 1}", "a comment"},
      {"a comment before a key hiding 999 deep",
       "{ // \"\n \"a\": " + std::string(999, '[') + std::string(999, ']') + "}", "a comment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_lines.clear();
    Json::Value out(42);
    std::string error;
    EXPECT_FALSE(parse(c.text, out, &error, "the test text"));
    EXPECT_TRUE(out.isNull());
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].rfind("refused the test text: ", 0), 0u) << g_lines[0];
  }
  Json::Value out;
  std::string error;
  EXPECT_FALSE(parse(std::string(100, ' ') + "1", out, &error, "big", Limits{64, 64}));
  EXPECT_NE(error.find("above the bound of 64"), std::string::npos) << error;
}

TEST_F(JsonTextTest, ReadsWhatIsWellFormedUpToTheBound) {
  Json::Value out;
  std::string error = "stale";
  ASSERT_TRUE(parse(Nested(64, "\"x\""), out, &error));
  EXPECT_TRUE(error.empty());
  ASSERT_TRUE(parse(R"({"dataType":3,"data":"[[[[\"not nesting\"]]]] {{{{"})", out));
  EXPECT_EQ(out["dataType"].asInt(), 3);
  EXPECT_EQ(out["data"].asString(), "[[[[\"not nesting\"]]]] {{{{");
  // Brackets inside strings, escaped quotes included, do not count as nesting.
  ASSERT_TRUE(parse("[\"\\\"" + std::string(500, '[') + "\"]", out));
  EXPECT_TRUE(g_lines.empty());
}

TEST_F(JsonTextTest, ObjectsOnlyWhereAnObjectIsWanted) {
  Json::Value out;
  std::string error;
  EXPECT_FALSE(parseObject("[1,2]", out, &error, "reply"));
  EXPECT_EQ(error, "the text is not a JSON object");
  EXPECT_TRUE(out.isNull());
  EXPECT_TRUE(parseObject(" {\"a\":1}\n", out, &error));
  EXPECT_EQ(out["a"].asInt(), 1);
}

TEST(JsonTextDepth, CountsNestingOutsideStrings) {
  EXPECT_EQ(nestingDepth("[[{}],[[[]]]]", 100), 4);
  EXPECT_EQ(nestingDepth("\"[[[[\"", 100), 0);
  EXPECT_EQ(nestingDepth(std::string(10000, '['), 5), 6);
}

// Where comments are read, the look skips them as the reader does: brackets inside count for
// nothing, and a quote inside hides nothing after the comment.
TEST(JsonTextDepth, SkipsCommentsWhereTheyAreRead) {
  const struct {
    std::string text;
    int depth;
  } cases[] = {
      {"// [[[[\n[1]", 1},   {"/* [[[[ */[1]", 1},
      {"// \"\n[[[1]]]", 3}, {"/* \" */[[[1]]]/* \" */", 3},
      {"// x\r[[1]]", 2},    {"[\"// not a comment [[\"]", 1},
      {"[/* open [[[", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(nestingDepth(c.text, 100, true), c.depth);
  }
  Json::Value out;
  Limits limits;
  limits.comments = true;
  EXPECT_FALSE(parse("/* \" */" + std::string(65, '[') + std::string(65, ']'), out, nullptr,
                     "commented", limits));
  ASSERT_TRUE(parse("{\"a\": /* note */ 1} // end", out, nullptr, "commented", limits));
  EXPECT_EQ(out["a"].asInt(), 1);
}

}  // namespace
}  // namespace platform::jsontext
