#include "tools/time_utils.h"

#include "generated/l10n.h"
#include "tools/data_utils.h"

namespace {

enum class StampAge { Today, Yesterday, ThisWeek, Older };

// Each local-time conversion looks the time zone up again (a file check per call),
// so the stamp and now are converted once each and the calendar tests run on the dates.
StampAge stampAge(std::int64_t ms, const QDate& day, const TimeUtils::Now& now) {
  const QDate& today = now.today;
  if (ms > now.ms || (ms != 0 && day == today))
    return StampAge::Today;
  if (DateUtil::isYesterday(day, today))
    return StampAge::Yesterday;
  if (ms > 0 && DateUtil::isWeek(day, today))
    return StampAge::ThisWeek;
  return StampAge::Older;
}

}  // namespace

TimeUtils::Now TimeUtils::Now::current() {
  const std::int64_t ms = DateUtil::nowMs();
  return Now{ms, DateUtil::getDateTimeByMs(ms).date()};
}

QString TimeUtils::formatTimestamp(std::int64_t ms) {
  const QDateTime at = DateUtil::getDateTimeByMs(ms);
  const QString clock = DateUtil::formatDate(at, QStringLiteral("HH:mm"));
  switch (stampAge(ms, at.date(), Now::current())) {
    case StampAge::Today:
      return clock;
    case StampAge::Yesterday:
      return S::current().common_date_yesterday() + QLatin1Char(' ') + clock;
    case StampAge::ThisWeek:
      return DateUtil::getWeekday(at.date()) + clock;
    case StampAge::Older:
      break;
  }
  return DateUtil::formatDate(at, QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString TimeUtils::conversationFormatTimestamp(std::int64_t ms) {
  return conversationFormatTimestamp(ms, Now::current());
}

QString TimeUtils::conversationFormatTimestamp(std::int64_t ms, const Now& now) {
  const QDateTime at = DateUtil::getDateTimeByMs(ms);
  switch (stampAge(ms, at.date(), now)) {
    case StampAge::Today:
      return DateUtil::formatDate(at, QStringLiteral("HH:mm"));
    case StampAge::Yesterday:
      return S::current().common_date_yesterday();
    case StampAge::ThisWeek:
      return DateUtil::getWeekday(at.date());
    case StampAge::Older:
      break;
  }
  return DateUtil::formatDate(at, QStringLiteral("MM-dd"));
}

QString TimeUtils::momentFormatTimestamp(std::int64_t ms) {
  if (ms == 0)
    return QString();
  const std::int64_t now = DateUtil::nowMs();
  const std::int64_t d = now - ms;
  const S s = S::current();
  if (d < 10000)
    return s.just_recently();
  if (d < 60000)
    return QString::number(d / 1000) + s.sec_ago();
  if (d < 3600000)
    return QString::number(d / 60000) + s.min_ago();
  if (d < 86400000)
    return QString::number(d / 3600000) + s.hour_ago();
  if (d < 2592000000LL)
    return QString::number(d / 86400000) + s.day_ago();
  const QDateTime nowDate = DateUtil::getDateTimeByMs(now);
  const QDateTime yearStart(QDate(nowDate.date().year(), 1, 1), QTime(0, 0));
  const std::int64_t sinceYearStart = now - yearStart.toMSecsSinceEpoch();
  return DateUtil::formatDateMs(
      ms, d < sinceYearStart ? QStringLiteral("MM-dd") : QStringLiteral("yyyy-MM-dd"));
}
