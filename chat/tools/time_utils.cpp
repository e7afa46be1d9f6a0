#include "tools/time_utils.h"

#include "generated/l10n.h"
#include "tools/data_utils.h"

QString TimeUtils::formatTimestamp(std::int64_t ms) {
  const std::int64_t now = DateUtil::nowMs();
  if (ms > now || DateUtil::isToday(ms, now))
    return DateUtil::formatDateMs(ms, QStringLiteral("HH:mm"));
  if (DateUtil::isYesterdayByMs(ms, now))
    return S::current().common_date_yesterday() + QLatin1Char(' ') +
           DateUtil::formatDateMs(ms, QStringLiteral("HH:mm"));
  if (DateUtil::isWeek(ms, now))
    return DateUtil::getWeekdayByMs(ms) + DateUtil::formatDateMs(ms, QStringLiteral("HH:mm"));
  return DateUtil::formatDateMs(ms, QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString TimeUtils::conversationFormatTimestamp(std::int64_t ms) {
  const std::int64_t now = DateUtil::nowMs();
  if (ms > now || DateUtil::isToday(ms, now))
    return DateUtil::formatDateMs(ms, QStringLiteral("HH:mm"));
  if (DateUtil::isYesterdayByMs(ms, now))
    return S::current().common_date_yesterday();
  if (DateUtil::isWeek(ms, now))
    return DateUtil::getWeekdayByMs(ms);
  return DateUtil::formatDateMs(ms, QStringLiteral("MM-dd"));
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
