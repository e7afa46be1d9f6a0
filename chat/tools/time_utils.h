// Time labels of messages, conversation rows and feed posts (local time).
#pragma once

#include <QString>

#include <cstdint>

class TimeUtils {
 public:
  // "HH:mm" today; "<yesterday> HH:mm"; "<weekday>HH:mm" this week; else "yyyy-MM-dd HH:mm".
  static QString formatTimestamp(std::int64_t ms);
  // "HH:mm" today; "<yesterday>"; "<weekday>" this week; else "MM-dd".
  static QString conversationFormatTimestamp(std::int64_t ms);
  // The age of a post: "just recently", "N sec(s) ago" ... "N day(s) ago", then a date.
  static QString momentFormatTimestamp(std::int64_t ms);
};
