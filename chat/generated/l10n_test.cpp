#include "generated/l10n.h"
#include "generated/messages_all.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

class Strings : public ::testing::Test {
 protected:
  void SetUp() override { MessageCatalogue::instance().reset(); }
  void TearDown() override { MessageCatalogue::instance().reset(); }
};

TEST_F(Strings, BothLocalesAndTheFallbacks) {
  const AppLocale zhCN{"zh", QString("CN")}, en{"en", std::nullopt}, enUS{"en", QString("US")},
      zh{"zh", std::nullopt}, zhTW{"zh", QString("TW")}, emptyRegion{"zh", QString("")};
  const struct {
    const char* what;
    AppLocale locale;
    QString connecting, prompt, dontDisturb, loadFailed;
  } cases[] = {
      {"zh_CN", zhCN, "服务器连接中..", "提示", "免打扰", "加载失败"},
      {"en", en, "connecting...", "Prompt", "免打扰", "load_failed"},
      {"en_US: the language part", enUS, "connecting...", "Prompt", "免打扰", "load_failed"},
      {"zh: no table, English source texts", zh, "connecting...", "Prompt", "免打扰",
       "load_failed"},
      {"zh_TW: no table", zhTW, "connecting...", "Prompt", "免打扰", "load_failed"},
      {"empty region: the language alone", emptyRegion, "connecting...", "Prompt", "免打扰",
       "load_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MessageCatalogue::instance().reset();
    const S s = S::load(c.locale);
    EXPECT_EQ(s.common_connecting(), c.connecting);
    EXPECT_EQ(s.common_prompt(), c.prompt);
    EXPECT_EQ(s.tab_dontdisturb(), c.dontDisturb);
    EXPECT_EQ(s.load_failed(), c.loadFailed);
  }
}

TEST_F(Strings, BeforeAnyLoadAccessorsGiveTheirSourceText) {
  EXPECT_EQ(S::current().common_ok(), "Ok");
  EXPECT_EQ(S::current().schedule_comming(3, 5), "3 schedule in 5min(s)");
}

TEST_F(Strings, ALoadSwitchesEveryAccessorAndKeepsEarlierTables) {
  S::load({"zh", QString("CN")});
  EXPECT_EQ(S::current().common_date_yesterday(), "昨天");
  S::load({"en", std::nullopt});
  EXPECT_EQ(S::current().common_date_yesterday(), "Yesterday");
  EXPECT_TRUE(MessageCatalogue::instance().isRegistered("zh_CN"));
  S::load({"zh", QString("CN")});
  EXPECT_EQ(S::current().common_date_yesterday(), "昨天");
}

TEST_F(Strings, ScheduleCommingPutsBothNumbersInEachLanguagesOrder) {
  S::load({"en", QString("US")});
  EXPECT_EQ(S::current().schedule_comming(3, 5), "3 schedule in 5min(s)");
  EXPECT_EQ(S::current().schedule_comming(12, 0), "12 schedule in 0min(s)");
  S::load({"zh", QString("CN")});
  EXPECT_EQ(S::current().schedule_comming(3, 5), "5分钟后有3个日程");
  EXPECT_EQ(S::current().schedule_comming(12, 45), "45分钟后有12个日程");
}

TEST_F(Strings, TextsWithTheirBlanksAndTheKeywordKey) {
  S::load({"en", std::nullopt});
  const S s;
  EXPECT_EQ(s.copy_password(), "Copy the password ");
  EXPECT_EQ(s.try_to_connect_to_wifi(), "Connect to the WiFi ");
  EXPECT_EQ(s.groupchat_members_count(), " Member(s)");
  EXPECT_EQ(s.delete_(), "Delete");  // the key "delete" is a C++ keyword
  S::load({"zh", QString("CN")});
  EXPECT_EQ(s.copy_password(), "复制WiFi密码 ");
  EXPECT_EQ(s.groupchat_members_count(), " 成员");
  EXPECT_EQ(s.delete_(), "删除");
}

TEST_F(Strings, BothTablesHoldEveryKey) {
  EXPECT_GE(S::keyCount, 245);
  EXPECT_EQ(messages_en().messages.size(), std::size_t(S::keyCount));
  EXPECT_EQ(messages_zh_CN().messages.size(), std::size_t(S::keyCount));
  for (const auto& [key, fn] : messages_en().messages) {
    EXPECT_TRUE(messages_zh_CN().messages.count(key)) << key.toStdString();
    EXPECT_FALSE(fn({"1", "2"}).isEmpty()) << key.toStdString();
  }
}

TEST_F(Strings, LocaleNamesAndSupport) {
  EXPECT_EQ(MessageCatalogue::canonicalizedLocale("en_us"), "en_US");
  EXPECT_EQ(MessageCatalogue::canonicalizedLocale("zh-cn"), "zh_CN");
  EXPECT_EQ(MessageCatalogue::canonicalizedLocale("en"), "en");
  EXPECT_TRUE(initializeMessages("en_GB"));
  EXPECT_FALSE(initializeMessages("fr"));
  EXPECT_EQ(_findGeneratedMessagesFor("zh_cn"), &messages_zh_CN());
  EXPECT_EQ(_findGeneratedMessagesFor("zh_TW"), nullptr);

  const AppLocalizationDelegate delegate;
  EXPECT_TRUE(delegate.isSupported({"zh", QString("TW")}));
  EXPECT_TRUE(delegate.isSupported({"en", QString("AU")}));
  EXPECT_FALSE(delegate.isSupported({"fr", QString("FR")}));
  EXPECT_FALSE(delegate.shouldReload(delegate));
  int n = 0;
  const AppLocale* supported = AppLocalizationDelegate::supportedLocales(&n);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(supported[0].toString(), "en");
  EXPECT_EQ(supported[1].toString(), "zh_CN");
}

}  // namespace
