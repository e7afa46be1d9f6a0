#include "crash/hzq_customized_exception.h"

#include <gtest/gtest.h>

#include "crash/hzq_crash_data.h"

TEST(HzqCustomizedExceptionTest, StackLinesSkipAndRenumber) {
  const std::vector<std::string> lines = {"0 a", "1 b", "2 c", "3 d", "4 e"};
  struct {
    uint64_t category, skip;
    std::vector<std::string> expected;
  } cases[] = {
      {3, 1, {"0 b", "1 c", "2 d", "3 e"}},
      {3, 5, lines},
      {3, 0, lines},
      {5, 1, {"1 b", "2 c", "3 d", "4 e"}},  // only Cocoa stacks are renumbered
  };
  for (const auto& c : cases) {
    HzqCustomizedException e(c.category, "n", "r");
    EXPECT_TRUE(e.setCallStackSymbols(lines, c.skip));
    EXPECT_EQ(e.callStackReturnSymbols, c.expected) << c.category << " " << c.skip;
    EXPECT_FALSE(e.setCallStackSymbols(lines, 0));  // once only
  }
  HzqCustomizedException empty(3, "n", "r");
  EXPECT_FALSE(empty.setCallStackSymbols({}, 0));
  // An empty line is left out and still counted.
  HzqCustomizedException gaps(3, "n", "r");
  EXPECT_TRUE(gaps.setCallStackSymbols({"0 a", "1 b", "", "3 d"}, 1));
  EXPECT_EQ(gaps.callStackReturnSymbols, (std::vector<std::string>{"0 b", "2 d"}));
}

TEST(HzqCustomizedExceptionTest, ErrorsAreNamedByDomainAndCode) {
  HzqReportedError error{"D", 7, "described", {}};
  auto e = HzqCustomizedException::exceptionWithNSError(&error, "", {});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name(), "NSError(D:7)");
  EXPECT_EQ(e->reason(), "described");
  EXPECT_EQ(e->category(), 3u);
  EXPECT_FALSE(HzqCustomizedException::exceptionWithNSError(nullptr, "", {}));
  EXPECT_FALSE(HzqCustomizedException::exceptionWithNSException(nullptr, "", {}));
  EXPECT_FALSE(HzqCustomizedException::exceptionWithType(5, std::nullopt, "", std::nullopt, {}));
}

TEST(HzqCustomizedExceptionTest, CategoriesChooseTheReportType) {
  struct {
    uint64_t category;
    bool reported;
    const char* type;
  } cases[] = {
      {3, true, "102"}, {4, true, "104"}, {5, true, "107"}, {6, true, "106"}, {9, false, "102"}};
  for (const auto& c : cases) {
    auto e = HzqCustomizedException::exceptionWithType(c.category, std::string("JSError"), "bad",
                                                       std::vector<std::string>{"l1", "l2"}, {});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->crashType(), c.type);
    auto d = e->packetCrashData();
    EXPECT_EQ(d != nullptr, c.reported) << c.category;
    if (!d)
      continue;
    EXPECT_TRUE(d->isCustomizedException());
    EXPECT_EQ(d->handler.value_or(""), "Customized Exception Handler");
    EXPECT_EQ(d->type.value_or(""), "JSError");
    EXPECT_EQ(d->address.value_or("x"), "");
    EXPECT_EQ(d->errorStack.value_or(""), "l1\nl2");
    EXPECT_EQ(d->crashStack(), "l1\nl2");
  }
  auto unnamed = HzqCustomizedException::exceptionWithType(4, std::string(""), "r",
                                                           std::vector<std::string>{"l"}, {});
  EXPECT_EQ(unnamed->packetCrashData()->type.value_or(""), "Error");
}

TEST(HzqCustomizedExceptionTest, ReasonsCarryTheirExtraLines) {
  HzqReportedException source{"Name", "the reason", {"0 x"}, {}};
  auto blank = HzqCustomizedException::exceptionWithNSException(&source, " \n\t ", {});
  EXPECT_TRUE(blank->extraMessage.empty());
  EXPECT_EQ(blank->packetCrashData()->error.value_or(""), "the reason");
  source.userInfo = {{"k", "v"}};
  auto two =
      HzqCustomizedException::exceptionWithNSException(&source, "  first  ", {{"extra", "1"}});
  ASSERT_EQ(two->extraMessage.size(), 2u);
  auto d = two->packetCrashData();
  EXPECT_EQ(d->error.value_or(""), "the reason\n\n***[first\n" + two->extraMessage[1] + "]");
  EXPECT_EQ(d->userMaps.at("extra"), "1");
  EXPECT_EQ(two->callStackReturnSymbols, std::vector<std::string>{"0 x"});
}
