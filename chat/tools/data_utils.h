// Local dates: formatting with a letter pattern, comparisons, ISO weeks.
// Times are milliseconds since 1970; dates are local unless said otherwise.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

// Days per month (February without the leap day).
extern const std::map<int, int> MONTH_DAY;

// The date extension: ordinal day, leap year, ISO 8601 week number.
struct DateWeekExtensions {
  static int ordinalDate(const QDate& date);
  static bool isLeapYear(int year);
  static int weekOfYear(const QDate& date);
};

class DateUtil {
 public:
  // Used when formatDate is given no pattern.
  static inline const QString DEFAULT_PATTERN = QStringLiteral("yyyy-MM-dd HH:mm:ss");

  static QDateTime getDateTimeByMs(std::int64_t ms);
  static QString formatDateMs(std::int64_t ms, const QString& format = QString());
  // Letters of the pattern are replaced wherever they stand (see the .cpp).
  static QString formatDate(const QDateTime& date, const QString& format = QString());
  static QString getNowDateStr();
  // "2024-01-31", "2024-01-31 10:20[:30[.123]]", "2024-01-31T10:20:30[Z]", "20240131";
  // none when the text does not parse.
  static std::optional<std::int64_t> getDateMsByTimeStr(const QString& text);

  static bool isToday(std::optional<std::int64_t> ms, std::optional<std::int64_t> locMs = {});
  static bool isYesterdayByMs(std::int64_t ms, std::int64_t nowMs);
  static bool isYesterday(const QDate& date, const QDate& now);
  static bool isWeek(const QDate& date, const QDate& now);
  static int getDayOfYear(const QDate& date);
  static bool yearIsEqual(const QDate& a, const QDate& b) { return a.year() == b.year(); }
  static bool isWeek(std::optional<std::int64_t> ms, std::int64_t nowMs);
  // The localised weekday name, "" for no weekday.
  static QString getWeekday(const QDate& date);
  static QString getWeekdayByMs(std::int64_t ms);
  // Now on the window's clock.
  static std::int64_t nowMs();
};
