// What the desktop home hears on the event bus, and its next-schedule counter.
#pragma once

#include "platform/pages/page.h"

#include <cstdint>
#include <string>
#include <vector>

struct HomePagePcState;
class QAbstractItemView;
class QWidget;

struct HomeScheduleFigures {
  std::int64_t count = 0;
  std::int64_t minutes = 0;
};

class HomePagePcEvents {
 public:
  // The number of calendar entries that start at the next start after `nowMs`
  // and the minutes until then (rounded up by one whole minute). Throws
  // std::invalid_argument for a time that is not a decimal number.
  static HomeScheduleFigures nextSchedule(const std::vector<std::string>& times,
                                          std::int64_t nowMs);

  // The stored calendar start times (decimal milliseconds), logged as read.
  static QCoro::Task<std::vector<std::string>> readScheduleTimes();

  // Registers the page's listeners and, at the end, removes them and stops the
  // schedule timer.
  static void start(const platform::pages::Context<HomePagePcState>& ctx);
  static void end(const platform::pages::Context<HomePagePcState>& ctx);
  // Reads the cached calendar times and updates the counter and its timer.
  static QCoro::Task<void> updateSchedule(platform::pages::Context<HomePagePcState> ctx);
  // Whether the page's 60-second schedule timer runs.
  static bool scheduleTimerRunning(const platform::pages::Context<HomePagePcState>& ctx);
  // The list of the conversation tab bar's "all" tab in a home page's widget.
  static QAbstractItemView* allListView(QWidget* home);
  // The delay before the list scrolls to a conversation opened from elsewhere (a setting).
  static inline int scrollDelayMs = 200;
};
