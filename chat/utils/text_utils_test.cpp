#include "utils/text_utils.h"
#include "utils/common_util.h"

#include "models/zorvi_base_info.h"

#include "platform/async/clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(TextUtil, Tests) {
  EXPECT_FALSE(TextUtil::isStrictNotEmpty(QString("null")));
  EXPECT_TRUE(TextUtil::isStrictNotEmpty(QString(" ")));
  EXPECT_FALSE(TextUtil::isStrictNotEmpty(std::nullopt));
  EXPECT_TRUE(TextUtil::isNotEmpty(QString("null")));
  EXPECT_FALSE(TextUtil::isNotEmpty(QString()));
  const std::vector<int> empty, one{1};
  EXPECT_TRUE(TextUtil::isListEmpty<std::vector<int>>(nullptr));
  EXPECT_TRUE(TextUtil::isListEmpty(&empty));
  EXPECT_TRUE(TextUtil::isListNotEmpty(&one));

  for (const char* s :
       {"a(b", "x]", "{", "|", "\\", "it's", "50%", "a,b", ";", "=", "<", ">", "!", "/", "\""})
    EXPECT_TRUE(TextUtil::containsSqlSpecialChars(s)) << s;
  EXPECT_FALSE(TextUtil::containsSqlSpecialChars("plain text-with_ok.chars?"));
  EXPECT_TRUE(TextUtil::containsChinese(QString::fromUtf8("abc中")));
  EXPECT_FALSE(TextUtil::containsChinese(QString::fromUtf8("abcー한")));
}

TEST(TextUtil, SplitWithSeparatorKeepsSeparators) {
  const struct {
    QString text, sep;
    QStringList out;
  } cases[] = {
      {"a-b-", "-", {"a", "-", "b", "-"}},
      {"-a", "-", {"-", "a"}},
      {"a--b", "-", {"a", "-", "-", "b"}},
      {"hi @bob and @amy!", "@\\w+", {"hi ", "@bob", " and ", "@amy", "!"}},
      {"none", "-", {"none"}},
      {"", "-", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TextUtil::splitWithSeparator(c.text, c.sep), c.out) << c.text.toStdString();
}

TEST(UrlUtils, AddBaseParamsOnUrl) {
  auto& info = ZorviBaseInfo::_instance();
  info.reset();
  info.userName = "san.zhang";
  info.domain = "corp.example";
  const QString all = "u=san.zhang&d=corp.example&p=Mac&v=2024081214";
  const struct {
    QString in, out;
  } cases[] = {
      {"https://h/x.belmo", "https://h/x.belmo?" + all},
      {"https://h/x.belmo?a=1", "https://h/x.belmo?a=1&" + all},
      {"https://h/x.belmo?a=1&", "https://h/x.belmo?a=1&" + all},
      {"https://h/x?u=a&d=b&p=c&v=d", "https://h/x?u=a&d=b&p=c&v=d&"},
      // "menu=" holds "u=": counted as present.
      {"https://h/x?menu=1", "https://h/x?menu=1&d=corp.example&p=Mac&v=2024081214"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UrlUtils::addBaseParamsOnUrl(c.in), c.out) << c.in.toStdString();

  // Values are percent-encoded, so a name cannot add parameters of its own.
  info.userName = "a&v=1 b";
  info.domain = QString::fromUtf8("域");
  EXPECT_EQ(UrlUtils::addBaseParamsOnUrl("https://h/x"),
            "https://h/x?u=a%26v%3D1%20b&d=%E5%9F%9F&p=Mac&v=2024081214");
  info.reset();
}

TEST(CommonUtil, DebounceRunsTheLastCallbackOnce500msAfterTheLastCall) {
  platform::async::ManualClock clock;
  platform::async::Clock::setCurrent(&clock);
  std::vector<int> ran;
  CommonUtil::debounce([&] { ran.push_back(1); });
  clock.advance(400);
  CommonUtil::debounce([&] { ran.push_back(2); });  // from elsewhere: cancels the first
  clock.advance(499);
  EXPECT_TRUE(ran.empty());
  clock.advance(1);
  EXPECT_EQ(ran, std::vector<int>{2});
  clock.advance(5000);
  EXPECT_EQ(ran, std::vector<int>{2});
  CommonUtil::debounce([&] { ran.push_back(3); });
  clock.advance(500);
  EXPECT_EQ(ran, (std::vector<int>{2, 3}));
  platform::async::Clock::setCurrent(nullptr);
}

}  // namespace
