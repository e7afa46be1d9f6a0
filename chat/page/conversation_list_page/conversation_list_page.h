// The mobile messages screen ("page/conversationListPage"): a network-loss
// banner that reconnects on a tap, the bar with the user's pending to-dos (and
// their menu of three to-do web pages) beside the entry to the favourites,
// today's to-do banner, and the filter tab bar with its four conversation
// lists. It keeps the to-do counters current from the services' events and
// counts the upcoming calendar schedules, refreshed every minute.
#pragma once

#include "page/conversation_list_page/conversation_list_component/conversation_list_state.h"
#include "page/today_todo_component/daily_todo_num.h"
#include "page/today_todo_component/today_todo_component.h"
#include "page_pc/home_page_pc/pc_conversation_tabbar_component/pc_conversation_tabbar_component.h"

#include "platform/async/clock.h"
#include "platform/pages/page.h"

#include <QString>

#include <cstdint>
#include <memory>

// The schedule refresh: one timer shared by every copy of a page's state, so
// that a copy made after the timer started still sees (and can stop) it.
struct ConversationListScheduleTimer {
  std::unique_ptr<platform::async::Timer> timer;
  bool active() const { return timer && timer->isActive(); }
  void cancel() {
    if (timer)
      timer->stop();
  }
};

struct ConversationListPageState {
  DailyTodoNum dailyTodoNum;
  std::int64_t allTodoCount = 0;
  // How many schedules begin at the earliest upcoming start, and the whole
  // minutes until then plus one.
  std::int64_t scheduleCount = 0;
  std::int64_t scheduleTime = 0;
  std::shared_ptr<ConversationListScheduleTimer> scheduleTimer =
      std::make_shared<ConversationListScheduleTimer>();
  PcConversationTabbarState tabbarState;
  TodayTodoState todayTodoState;
  bool networkStatus = true;

  ConversationListPageState clone() const { return *this; }
};

// The page's action creators (the action names are in ConversationListAction).
namespace ConversationListActionCreator {
platform::pages::Action updateNetworkStatus(bool online);
platform::pages::Action updateAllTodoCount(std::int64_t count);
platform::pages::Action updateScheduleCount(std::int64_t count);
platform::pages::Action updateScheduleTime(std::int64_t minutes);
platform::pages::Action setDailyTodoNum(const DailyTodoNum& counts);
platform::pages::Action updateTodayTodoCount(std::int64_t count);
}  // namespace ConversationListActionCreator

class ConversationListPage {
 public:
  static constexpr const char* kRoute = "page/conversationListPage";
  static constexpr const char* kWebPageRoute = "page/zorviWebviewPage";
  static constexpr const char* kCollectionRoute = "page/collectionMessageListPage";

  // The entries of the to-do menu, in the menu's order.
  enum class ActionItems { APPROVAL, DAILY, PROJECT };

  static std::shared_ptr<platform::pages::Page<ConversationListPageState>> create();

  // Re-reads the stored schedule start times, updates the two counts and starts
  // or stops the minute timer. A stored time that is not a whole number ends the
  // run with std::invalid_argument, the counts and the timer as they were.
  static QCoro::Task<void> updateSchedule(platform::pages::Context<ConversationListPageState> ctx);
  // The banner's tap: a new series of connection attempts unless one is under way.
  static void reconnectTapped();
  // The address a menu entry opens, from the client configuration (empty when
  // there is none).
  static QString entryUrl(ActionItems item);
};

// The hosted parts of the page state; their writes go back into it.
platform::pages::Connector<ConversationListPageState, PcConversationTabbarState>
MobileConversationTabbarConnector();
platform::pages::Connector<ConversationListPageState, TodayTodoState> TodayTodoComponentConnector();

void registerConversationListPage();
