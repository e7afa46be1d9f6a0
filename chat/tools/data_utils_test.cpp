#include "tools/data_utils.h"
#include "tools/time_utils.h"

#include "generated/l10n.h"
#include "utils/message_catalogue.h"

#include "platform/async/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

constexpr std::int64_t kNow = 1709726400000;  // Wednesday 2024-03-06 12:00 UTC

class Dates : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("TZ", "UTC");
    tzset();
    platform::async::Clock::setCurrent(&clock);
    MessageCatalogue::instance().reset();
    S::load({"en", std::nullopt});
  }
  void TearDown() override {
    platform::async::Clock::setCurrent(nullptr);
    MessageCatalogue::instance().reset();
  }
  platform::async::ManualClock clock{kNow};
};

TEST_F(Dates, FormatDatePatterns) {
  const QDateTime t = DateUtil::getDateTimeByMs(1709629623050);  // 2024-03-05 09:07:03.050
  const struct {
    QString pattern;
    QString out;
  } cases[] = {
      {"yyyy-MM-dd HH:mm:ss", "2024-03-05 09:07:03"},
      {"yy/M/d", "24/3/5"},
      {"H:m:s", "9:7:3"},
      {"SSS", "50"},  // two digits at least, not three
      {"yyyy-MM-dd HH:mm:ss.SSS", "2024-03-05 09:07:03.50"},
      {"", "2024-03-05 09:07:03"},  // the default pattern
      {"Mon d", "3on 5"},           // letters are replaced wherever they stand
  };
  for (const auto& c : cases)
    EXPECT_EQ(DateUtil::formatDate(t, c.pattern), c.out) << c.pattern.toStdString();
  EXPECT_EQ(DateUtil::formatDate(DateUtil::getDateTimeByMs(1709629623050 + 450), "SSS"), "500");
}

TEST_F(Dates, YesterdayLeapYearsAndIsoWeeks) {
  EXPECT_TRUE(DateUtil::isYesterday(QDate(2023, 12, 31), QDate(2024, 1, 1)));
  EXPECT_FALSE(DateUtil::isYesterday(QDate(2023, 12, 30), QDate(2024, 1, 1)));
  EXPECT_TRUE(DateUtil::isYesterday(QDate(2024, 2, 29), QDate(2024, 3, 1)));
  EXPECT_FALSE(DateUtil::isYesterday(QDate(2024, 3, 1), QDate(2024, 3, 1)));
  EXPECT_FALSE(DateUtil::isYesterday(QDate(2022, 12, 31), QDate(2024, 1, 1)));

  const struct {
    int year;
    bool leap;
  } leaps[] = {{2023, false}, {2024, true}, {1900, false}, {2000, true}};
  for (const auto& c : leaps)
    EXPECT_EQ(DateWeekExtensions::isLeapYear(c.year), c.leap) << c.year;

  for (const QDate d :
       {QDate(2024, 3, 1), QDate(2023, 3, 1), QDate(2024, 12, 31), QDate(2024, 1, 1)})
    EXPECT_EQ(DateUtil::getDayOfYear(d), DateWeekExtensions::ordinalDate(d))
        << d.toString().toStdString();
  EXPECT_EQ(DateUtil::getDayOfYear(QDate(2024, 3, 1)), 61);
  EXPECT_EQ(DateUtil::getDayOfYear(QDate(2023, 3, 1)), 60);

  const struct {
    QDate date;
    int week;
  } weeks[] = {{QDate(2021, 1, 1), 53}, {QDate(2024, 12, 31), 1}, {QDate(2020, 12, 31), 53},
               {QDate(2024, 1, 1), 1},  {QDate(2023, 1, 1), 52},  {QDate(2026, 12, 31), 53},
               {QDate(2027, 1, 1), 53}, {QDate(2024, 3, 6), 10}};
  for (const auto& c : weeks)
    EXPECT_EQ(DateWeekExtensions::weekOfYear(c.date), c.week) << c.date.toString().toStdString();
}

TEST_F(Dates, TodayWeekAndParsing) {
  EXPECT_TRUE(DateUtil::isToday(kNow - 3600000));
  EXPECT_FALSE(DateUtil::isToday(kNow - 13 * 3600000));
  EXPECT_FALSE(DateUtil::isToday(0));
  EXPECT_FALSE(DateUtil::isToday(std::nullopt));
  EXPECT_FALSE(DateUtil::isWeek(0, kNow));
  EXPECT_TRUE(DateUtil::isWeek(1709539200000, kNow));   // Monday of the same week
  EXPECT_FALSE(DateUtil::isWeek(1678089600000, kNow));  // its week number, a year earlier

  const struct {
    QString text;
    std::optional<std::int64_t> ms;
  } parses[] = {
      {"2024-03-06", 1709683200000},
      {"2024-03-06 12:00:00", kNow},
      {"2024-03-06T12:00:00Z", kNow},
      {"20240306", 1709683200000},
      {"2024-02-30", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"2024-03-06 25:00", std::nullopt},
  };
  for (const auto& c : parses)
    EXPECT_EQ(DateUtil::getDateMsByTimeStr(c.text), c.ms) << c.text.toStdString();
}

TEST_F(Dates, TimeLabels) {
  const struct {
    std::int64_t ms;
    QString message, conversation;
  } cases[] = {
      {1709715900000, "09:05", "09:05"},                // today
      {1709805600000, "10:00", "10:00"},                // later than now
      {1709683140000, "Yesterday 23:59", "Yesterday"},  // yesterday
      {1709539200000, "Monday08:00", "Monday"},         // this week
      {1708414200000, "2024-02-20 07:30", "02-20"},     // older
      {1709460000000, "2024-03-03 10:00", "03-03"},     // last week's Sunday
      {1678089600000, "2023-03-06 08:00", "03-06"},     // the same week a year earlier
      {0, "1970-01-01 00:00", "01-01"},                 // no stamp: not today
  };
  const TimeUtils::Now now = TimeUtils::Now::current();
  EXPECT_EQ(now.ms, kNow);
  for (const auto& c : cases) {
    EXPECT_EQ(TimeUtils::formatTimestamp(c.ms), c.message) << c.ms;
    EXPECT_EQ(TimeUtils::conversationFormatTimestamp(c.ms), c.conversation) << c.ms;
    EXPECT_EQ(TimeUtils::conversationFormatTimestamp(c.ms, now), c.conversation) << c.ms;
  }
  // A list labelled against one reading: a day later, today's stamp is yesterday's.
  const TimeUtils::Now tomorrow{kNow + 86400000, QDate(2024, 3, 7)};
  EXPECT_EQ(TimeUtils::conversationFormatTimestamp(1709715900000, tomorrow), "Yesterday");
  EXPECT_EQ(TimeUtils::conversationFormatTimestamp(1709683140000, tomorrow), "Tuesday");
  S::load({"zh", QString("CN")});
  EXPECT_EQ(TimeUtils::formatTimestamp(1709683140000), "昨天 23:59");
  EXPECT_EQ(TimeUtils::conversationFormatTimestamp(1709539200000), "星期一");
}

TEST_F(Dates, MomentAges) {
  const std::int64_t day = 86400000;
  const struct {
    std::int64_t ms;
    QString out;
  } cases[] = {
      {0, ""},
      {kNow - 9999, "just recently"},
      {kNow + 60000, "just recently"},  // in the future
      {kNow - 10000, "10sec(s) ago"},
      {kNow - 59999, "59sec(s) ago"},
      {kNow - 60000, "1min(s) ago"},
      {kNow - 3599999, "59min(s) ago"},
      {kNow - 3600000, "1hour(s) ago"},
      {kNow - day + 1, "23hour(s) ago"},
      {kNow - day, "1day(s) ago"},
      {kNow - 30 * day + 1, "29day(s) ago"},
      {kNow - 30 * day, "02-05"},     // exactly 30 days: a date of this year
      {1701388800000, "2023-12-01"},  // before this year
  };
  for (const auto& c : cases)
    EXPECT_EQ(TimeUtils::momentFormatTimestamp(c.ms), c.out) << c.ms;
}

}  // namespace
