// Time labels of messages, conversation rows and feed posts (local time).
#pragma once

#include <QDate>
#include <QString>

#include <cstdint>

class TimeUtils {
 public:
  // "HH:mm" today; "<yesterday> HH:mm"; "<weekday>HH:mm" this week; else "yyyy-MM-dd HH:mm".
  static QString formatTimestamp(std::int64_t ms);
  // The wall clock and its local date, read once for labelling many stamps.
  struct Now {
    std::int64_t ms = 0;
    QDate today;
    static Now current();
  };
  // "HH:mm" today; "<yesterday>"; "<weekday>" this week; else "MM-dd".
  static QString conversationFormatTimestamp(std::int64_t ms);
  static QString conversationFormatTimestamp(std::int64_t ms, const Now& now);
  // The age of a post: "just recently", "N sec(s) ago" ... "N day(s) ago", then a date.
  static QString momentFormatTimestamp(std::int64_t ms);
};
