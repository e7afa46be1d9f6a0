#include "tools/data_utils.h"

#include <cstdlib>

#include "generated/l10n.h"

#include "platform/async/clock.h"

#include <QRegularExpression>

const std::map<int, int> MONTH_DAY = {{1, 31}, {2, 28}, {3, 31}, {4, 30},  {5, 31},  {6, 30},
                                      {7, 31}, {8, 31}, {9, 30}, {10, 31}, {11, 30}, {12, 31}};

namespace {
constexpr int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Replaces every `doubled` by the two-digit value, else every `single` by the
// plain value; nothing when the single letter is absent.
void fill(QString& p, const QString& single, const QString& doubled, int value) {
  if (!p.contains(single))
    return;
  if (p.contains(doubled)) {
    p.replace(doubled,
              value <= 9 ? QStringLiteral("0") + QString::number(value) : QString::number(value));
  } else {
    p.replace(single, QString::number(value));
  }
}
}  // namespace

int DateWeekExtensions::ordinalDate(const QDate& date) {
  int day = kDaysBeforeMonth[date.month() - 1] + date.day();
  if (isLeapYear(date.year()) && date.month() > 2)
    ++day;
  return day;
}

bool DateWeekExtensions::isLeapYear(int year) {
  if (year % 4 != 0)
    return false;
  if (year % 100 != 0)
    return true;
  return year % 400 == 0;
}

int DateWeekExtensions::weekOfYear(const QDate& date) {
  const int w = (ordinalDate(date) - date.dayOfWeek() + 10) / 7;
  if (w == 0)
    return weekOfYear(QDate(date.year() - 1, 12, 28));
  if (w == 53) {
    const bool thursday =
        QDate(date.year(), 1, 1).dayOfWeek() == 4 || QDate(date.year(), 12, 31).dayOfWeek() == 4;
    return thursday ? 53 : 1;
  }
  return w;
}

QDateTime DateUtil::getDateTimeByMs(std::int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms);
}

QString DateUtil::formatDateMs(std::int64_t ms, const QString& format) {
  return formatDate(getDateTimeByMs(ms), format);
}

QString DateUtil::formatDate(const QDateTime& date, const QString& format) {
  QString p = format.isEmpty() ? DEFAULT_PATTERN : format;
  const QDate d = date.date();
  const QTime t = date.time();
  if (p.contains(QLatin1String("yy"))) {
    if (p.contains(QLatin1String("yyyy"))) {
      p.replace(QLatin1String("yyyy"), QString::number(d.year()));
    } else {
      const int yy = d.year() % 100;
      p.replace(QLatin1String("yy"),
                yy <= 9 ? QStringLiteral("0") + QString::number(yy) : QString::number(yy));
    }
  }
  fill(p, QStringLiteral("M"), QStringLiteral("MM"), d.month());
  fill(p, QStringLiteral("d"), QStringLiteral("dd"), d.day());
  fill(p, QStringLiteral("H"), QStringLiteral("HH"), t.hour());
  fill(p, QStringLiteral("m"), QStringLiteral("mm"), t.minute());
  fill(p, QStringLiteral("s"), QStringLiteral("ss"), t.second());
  fill(p, QStringLiteral("S"), QStringLiteral("SSS"), t.msec());
  return p;
}

QString DateUtil::getNowDateStr() {
  return formatDateMs(nowMs());
}

std::int64_t DateUtil::nowMs() {
  return platform::async::Clock::current().wallMs();
}

std::optional<std::int64_t> DateUtil::getDateMsByTimeStr(const QString& text) {
  static const QRegularExpression re(QStringLiteral(
      R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d{1,6}))?)?)?)?\s*(Z)?$)"));
  const auto m = re.match(text.trimmed());
  if (!m.hasMatch())
    return std::nullopt;
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  if (!date.isValid())
    return std::nullopt;
  int msec = 0;
  if (!m.captured(7).isEmpty())
    msec = m.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
  const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), msec);
  if (!time.isValid())
    return std::nullopt;
  const QDateTime dt =
      m.captured(8).isEmpty() ? QDateTime(date, time) : QDateTime(date, time, Qt::UTC);
  if (!dt.isValid())
    return std::nullopt;
  return dt.toMSecsSinceEpoch();
}

bool DateUtil::isToday(std::optional<std::int64_t> ms, std::optional<std::int64_t> locMs) {
  if (!ms || *ms == 0)
    return false;
  const QDate a = getDateTimeByMs(*ms).date();
  const QDate b = getDateTimeByMs(locMs ? *locMs : nowMs()).date();
  return a == b;
}

bool DateUtil::isYesterday(const QDate& date, const QDate& now) {
  if (date.year() == now.year())
    return getDayOfYear(now) - getDayOfYear(date) == 1;
  return now.year() - date.year() == 1 && date.month() == 12 && date.day() == 31 &&
         now.month() == 1 && now.day() == 1;
}

bool DateUtil::isYesterdayByMs(std::int64_t ms, std::int64_t nowMs) {
  return isYesterday(getDateTimeByMs(ms).date(), getDateTimeByMs(nowMs).date());
}

int DateUtil::getDayOfYear(const QDate& date) {
  int day = date.day();
  for (int m = 1; m < date.month(); ++m)
    day += MONTH_DAY.at(m);
  if (DateWeekExtensions::isLeapYear(date.year()) && date.month() > 2)
    ++day;
  return day;
}

bool DateUtil::isWeek(std::optional<std::int64_t> ms, std::int64_t nowMs) {
  if (!ms || *ms <= 0)
    return false;
  return isWeek(getDateTimeByMs(*ms).date(), getDateTimeByMs(nowMs).date());
}

bool DateUtil::isWeek(const QDate& date, const QDate& now) {
  // The week's number alone would also match the same week of another year.
  return std::abs(date.daysTo(now)) < 7 &&
         DateWeekExtensions::weekOfYear(date) == DateWeekExtensions::weekOfYear(now);
}

QString DateUtil::getWeekday(const QDate& date) {
  switch (date.dayOfWeek()) {
    case 1:
      return S::current().common_date_monday();
    case 2:
      return S::current().common_date_tuesday();
    case 3:
      return S::current().common_date_wednesday();
    case 4:
      return S::current().common_date_thursday();
    case 5:
      return S::current().common_date_friday();
    case 6:
      return S::current().common_date_saturday();
    case 7:
      return S::current().common_date_sunday();
    default:
      return QString();
  }
}

QString DateUtil::getWeekdayByMs(std::int64_t ms) {
  return getWeekday(getDateTimeByMs(ms).date());
}
