#include "page_pc/home_page_pc/home_page_pc_events.h"
#include "page/conversation_list_page/search_bar_component/search_bar_component.h"

#include "cache/cache_data.h"
#include "manager/conversation_list_data_manager.h"
#include "manager/global_store.h"
#include "manager/im_database_manager.h"
#include "manager/im_http_manager.h"
#include "manager/session_services.h"
#include "manager/todo_manager.h"
#include "models/conversation.h"
#include "models/result/todo_enter_unread_result.h"
#include "module/recent_conversation_list.h"
#include "page/conversation_list_page/conversation_list_component/conversation_list_state.h"
#include "page/conversation_list_page/conversation_list_component/conversation_widget.h"
#include "page/large_avatar_page/large_avatar_page.h"
#include "page/search_page/search_tab_component/search_tab_component.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "page_pc/home_page_pc/home_page_pc_action.h"
#include "provider/dialogue_provider.h"
#include "tools/notification_service.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/pc_webview_control.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"

#include <QAbstractItemView>
#include <QScrollBar>
#include <QStackedWidget>

#include <algorithm>
#include <stdexcept>

using platform::pages::Action;
using platform::pages::makeAction;
using HpeCtx = platform::pages::Context<HomePagePcState>;

namespace {

struct HpeInstance {
  std::vector<std::pair<QString, EventBus::Handle>> handles;
  std::unique_ptr<platform::async::Timer> scheduleTimer;
};

std::map<const void*, HpeInstance>& hpeInstances() {
  static std::map<const void*, HpeInstance> m;
  return m;
}

std::int64_t hpeDecimal(const std::string& text) {
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw std::invalid_argument("calendar time is not a decimal number: " + text);
  try {
    return std::stoll(text);
  } catch (const std::out_of_range&) {
    throw std::invalid_argument("calendar time out of range: " + text);
  }
}

// The scroll of the "all" list to the row of `id`, on the list's one row pitch.
void hpeScrollTo(const HpeCtx& ctx, int row) {
  QWidget* root = ctx.widget();
  if (!root)
    return;
  QAbstractItemView* all = HomePagePcEvents::allListView(root);
  if (!all)
    return;
  const double perUnit = double(ConversationWidget::kRowHeight) / kConversationRowPitch;
  const double top = all->verticalScrollBar()->value() / perUnit;
  const double h = all->viewport()->height() / perUnit;
  const double end = (row + 1) * kConversationRowPitch;
  if (end > top + h || end < top + kConversationRowPitch)
    ctx.dispatch(makeAction(
        ConversationListAction::scrollRequest,
        ConversationScrollPayload{ConversationListType::all, row * kConversationRowPitch, false}));
}

QCoro::Task<void> hpeOpenFromElsewhere(HpeCtx ctx, ConversationPtr c) {
  Log::d(QStringLiteral("跳转到指定会话 arg:") + c->id + QStringLiteral(",  ctx:") +
         QString::number(quintptr(ctx.widget()), 16));
  if (ctx.state().statusBarState.index != 0) {
    ctx.dispatch(StatusBarActionCreator::setCurrentTabIndex(0));
    commonStatusBarTapAction([ctx](const Action& a) { ctx.dispatch(a); });
  }
  if (ctx.state().tabbarState.tabIndex != 0)
    ctx.dispatch(makeAction(PcConversationTabbarAction::changeTabIndex, 0));
  auto row = std::make_shared<RecentConversation>();
  row->conversationid = c->id.toStdString();
  row->time = platform::async::Clock::current().wallMs();
  row->chat_type = c->chatType.value_or(0);
  row->realjid = c->id.toStdString();
  CacheData::tempConversationCache[c->id] = row;
  co_await ConversationListDataManager::instance().updateConversationList();
  if (!ctx.isAlive())
    co_return;
  ctx.dispatch(HomePagePcActionCreator::openConversation(c));
  const auto& rows = ConversationListDataManager::instance().conversationList;
  const auto it = std::find_if(rows.begin(), rows.end(),
                               [&](const ConversationPtr& r) { return r && r->id == c->id; });
  if (it == rows.end())
    co_return;
  const int index = int(it - rows.begin());
  co_await platform::async::sleepFor(HomePagePcEvents::scrollDelayMs);
  if (ctx.isAlive())
    hpeScrollTo(ctx, index);
}

void hpeTodoCounts(const HpeCtx& ctx, const std::any& payload) {
  if (const auto* list = std::any_cast<std::vector<TodoEnterUnreadResult>>(&payload)) {
    std::int64_t today = 0, all = 0;
    for (const TodoEnterUnreadResult& r : *list) {
      const QString key = QString::fromStdString(r.key.value_or(std::string()));
      if (key.compare(QLatin1String("todo_today"), Qt::CaseInsensitive) == 0)
        today = r.unreadNum.value_or(0);
      if (key.compare(QLatin1String("todo_all"), Qt::CaseInsensitive) == 0)
        all = r.unreadNum.value_or(0);
    }
    ctx.dispatch(StatusBarActionCreator::updateAllTodoCount(int(all)));
    ctx.dispatch(makeAction(HomePagePcAction::updateTodayTodoCount, today));
  } else if (const auto* n = std::any_cast<std::int64_t>(&payload)) {
    ctx.dispatch(StatusBarActionCreator::updateAllTodoCount(int(*n)));
  } else if (const auto* i = std::any_cast<int>(&payload)) {
    ctx.dispatch(StatusBarActionCreator::updateAllTodoCount(*i));
  } else {
    return;
  }
  platform::async::spawn(
      PCWebViewControl::executeScript(QStringLiteral("refreshTodo"), QStringLiteral("1")));
}

void hpeOnEvent(const HpeCtx& ctx, const QString& e, const std::any& payload) {
  if (!ctx.isAlive())
    return;
  if (e == QLatin1String("network_status_change")) {
    if (const bool* b = std::any_cast<bool>(&payload))
      ctx.dispatch(makeAction(HomePagePcAction::setNetworkStatus, *b));
  } else if (e == QLatin1String("reconnect_times_change")) {
    if (const int* t = std::any_cast<int>(&payload))
      ctx.dispatch(makeAction(HomePagePcAction::setReconnectTimes, *t));
  } else if (e == QLatin1String("connect_status_change")) {
    ctx.dispatch(makeAction(HomePagePcAction::updateConnectStatus,
                            std::string(GlobalStore::state().loginStatus)));
  } else if (e == QLatin1String("update_unread_total")) {
    int total = 0;
    if (const int* n = std::any_cast<int>(&payload))
      total = *n;
    else if (const auto* l = std::any_cast<std::int64_t>(&payload))
      total = int(*l);
    ctx.dispatch(StatusBarActionCreator::updateUnreadCount(total));
    platform::async::spawn(NotificationService::instance().updateBadge(total));
  } else if (e == QLatin1String("get_todo_update_from_socket")) {
    Log::f("GET_TODO_UPDATE_FROM_SOCKET in pc page");
    const QString* text = std::any_cast<QString>(&payload);
    const bool isNew = text && *text == QLatin1String("newTodo");
    platform::async::spawn([isNew]() -> QCoro::Task<void> {
      co_await ImHttpManager::getTodoNum();
      if (isNew)
        co_await ImHttpManager::queryTodoStatus();
    });
  } else if (e == QLatin1String("todo_enter_event_notice")) {
    hpeTodoCounts(ctx, payload);
  } else if (e == QLatin1String("schedule_changed_event_notice")) {
    Log::d("收到日程通知");
    platform::async::spawn(HomePagePcEvents::updateSchedule(ctx));
  } else if (e == QLatin1String("PC_OPEN_SYSTEM_SETTING")) {
    platform::async::spawn(TodoManager::closeTodoCreator());
    ctx.dispatch(StatusBarActionCreator::setCurrentTabIndex(8));
  } else if (e == QLatin1String("pc_webview_closed")) {
    // The to-do creator closed, perhaps after adding one: the rail's count is fetched again,
    // and the to-do pages are told to refresh with it.
    const auto* view = std::any_cast<std::optional<int>>(&payload);
    if (view && TodoManager::creatorClosed(*view))
      platform::async::spawn([]() -> QCoro::Task<void> {
        auto counts = ImHttpManager::getTodoNum();
        co_await std::move(counts);
      });
  } else if (e == QLatin1String("create_temp_and_scrollto_session")) {
    const auto* c = std::any_cast<ConversationPtr>(&payload);
    if (c && *c && ctx.widget())
      platform::async::spawn(hpeOpenFromElsewhere(ctx, *c));
  } else if (e == QLatin1String("destroy_group")) {
    if (const auto* items = std::any_cast<QStringList>(&payload); items && items->size() >= 2)
      SessionServices::current().showToast(
          QStringLiteral("【群组（") + items->at(1) + QStringLiteral(")】已被销毁"), 2000);
  } else if (e == QLatin1String("remove_session")) {
    const QString* id = std::any_cast<QString>(&payload);
    const ConversationPtr open = ctx.state().currentDesktopConversation;
    if (open && (id ? *id : QString()) == open->id) {
      ctx.dispatch(
          makeAction(ConversationListAction::setConversation, std::make_shared<Conversation>()));
      ctx.dispatch(HomePagePcActionCreator::refreshConversation(std::make_shared<Conversation>()));
      ctx.dispatch(HomePagePcActionCreator::setDialogueDataInitSource());
    }
  } else if (e == QLatin1String("pc_refresh_main_page")) {
    const ConversationPtr open = ctx.state().currentDesktopConversation;
    auto empty = std::make_shared<Conversation>();
    ctx.dispatch(HomePagePcActionCreator::refreshConversation(empty));
    ctx.dispatch(makeAction(ConversationListAction::setConversation, empty));
    ctx.dispatch(HomePagePcActionCreator::refreshConversation(open));
    ctx.dispatch(makeAction(ConversationListAction::setConversation, open));
    ctx.dispatch(HomePagePcActionCreator::setDialogueDataInitSource());
    SearchRowPayload none;
    none.empty = true;  // leaves every tab's rows as they are
    ctx.dispatch(makeAction(SearchTabAction::searchResult, none));
    ctx.dispatch(SearchBarActionCreator::refresh());
    ctx.dispatch(WorkbenchPcActionCreator::refresh());
  } else if (e == QLatin1String("SET_WINDOW_MAX_ICON")) {
    ctx.dispatch(makeAction(HomePagePcAction::setIsMax, payload));
  } else if (e == QLatin1String("orgstruct_sync_done")) {
    ctx.dispatch(makeAction(HomePagePcAction::refreshStuffStructure));
  } else if (e == QLatin1String("PC_SHOW_AVATAR_DIALOG")) {
    const QVariantMap* args = std::any_cast<QVariantMap>(&payload);
    showAvatarDialog(ctx.widget(), args ? *args : QVariantMap());
  } else if (e == QLatin1String("set_todo_show_webview")) {
    // Only a message row asks for the to-do creator.
    const auto* row = std::any_cast<std::shared_ptr<DialogueProvider>>(&payload);
    if (row && *row)
      platform::async::spawn(TodoManager::showTodoCreator(
          [ctx](const Action& a) { ctx.dispatch(a); }, ctx.widget(), *row));
  }
}

const char* const kHpeEvents[] = {"network_status_change",
                                  "reconnect_times_change",
                                  "connect_status_change",
                                  "update_unread_total",
                                  "get_todo_update_from_socket",
                                  "todo_enter_event_notice",
                                  "schedule_changed_event_notice",
                                  "PC_OPEN_SYSTEM_SETTING",
                                  "create_temp_and_scrollto_session",
                                  "destroy_group",
                                  "remove_session",
                                  "PC_SHOW_AVATAR_DIALOG",
                                  "pc_refresh_main_page",
                                  "SET_WINDOW_MAX_ICON",
                                  "orgstruct_sync_done",
                                  "set_todo_show_webview",
                                  "pc_webview_closed"};

}  // namespace

HomeScheduleFigures HomePagePcEvents::nextSchedule(const std::vector<std::string>& times,
                                                   std::int64_t nowMs) {
  std::vector<std::int64_t> sorted;
  sorted.reserve(times.size());
  for (const std::string& t : times)
    sorted.push_back(hpeDecimal(t));
  std::sort(sorted.begin(), sorted.end());
  std::int64_t next = 0, count = 0;
  for (std::int64_t t : sorted) {
    if (next == 0) {
      if (t > nowMs) {
        next = t;
        count = 1;
      }
    } else if (t == next) {
      ++count;
    }
  }
  if (count < 1 || next < 1)
    return {};
  return {count, (next - nowMs) / 60000 + 1};
}

void HomePagePcEvents::start(const HpeCtx& ctx) {
  auto& inst = hpeInstances()[ctx.widget()];
  for (const char* n : kHpeEvents) {
    const QString name = QString::fromLatin1(n);
    inst.handles.emplace_back(name, EventBus::instance().addEvent(
                                        name,
                                        [ctx](const QString& e, const std::any& payload,
                                              const std::any&) { hpeOnEvent(ctx, e, payload); },
                                        ctx.widget()));
  }
}

void HomePagePcEvents::end(const HpeCtx& ctx) {
  auto it = hpeInstances().find(ctx.widget());
  if (it == hpeInstances().end())
    return;
  for (const auto& [name, h] : it->second.handles)
    EventBus::instance().removeEvent(name, h);
  // The timer ends with the page: its tick would act on a page that is gone.
  hpeInstances().erase(it);
}

QAbstractItemView* HomePagePcEvents::allListView(QWidget* home) {
  auto* tabbar = home ? home->findChild<QWidget*>(QStringLiteral("conversationTabbar")) : nullptr;
  auto* stack = tabbar ? tabbar->findChild<QStackedWidget*>() : nullptr;
  QWidget* first = stack ? stack->widget(0) : nullptr;
  return first ? first->findChild<QAbstractItemView*>(QStringLiteral("conversationListView"))
               : nullptr;
}

bool HomePagePcEvents::scheduleTimerRunning(const HpeCtx& ctx) {
  auto it = hpeInstances().find(ctx.widget());
  return it != hpeInstances().end() && it->second.scheduleTimer &&
         it->second.scheduleTimer->isActive();
}

QCoro::Task<std::vector<std::string>> HomePagePcEvents::readScheduleTimes() {
  std::vector<std::string> times = co_await IMDbManager::instance().selectCalendarScheduleTimes();
  QStringList shown;
  for (const std::string& t : times)
    shown << QString::fromStdString(t);
  Log::d(QStringLiteral("更新日程通知 ") + shown.join(QLatin1Char(',')));
  co_return times;
}

QCoro::Task<void> HomePagePcEvents::updateSchedule(HpeCtx ctx) {
  std::vector<std::string> times;
  try {
    times = co_await readScheduleTimes();
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("calendar times not read: ") + QString::fromUtf8(e.what()));
    co_return;
  }
  if (!ctx.isAlive())
    co_return;
  if (times.empty()) {
    ctx.dispatch(makeAction(HomePagePcAction::updateScheduleCount, std::int64_t(0)));
    ctx.dispatch(makeAction(HomePagePcAction::updateScheduleTime, std::int64_t(0)));
    co_return;
  }
  HomeScheduleFigures f;
  try {
    f = nextSchedule(times, platform::async::Clock::current().wallMs());
  } catch (const std::invalid_argument& e) {
    // The counter keeps its values.
    Log::w(QString::fromUtf8(e.what()));
    co_return;
  }
  ctx.dispatch(makeAction(HomePagePcAction::updateScheduleCount, f.count));
  ctx.dispatch(makeAction(HomePagePcAction::updateScheduleTime, f.minutes));
  auto it = hpeInstances().find(ctx.widget());
  if (it == hpeInstances().end())
    co_return;
  auto& timer = it->second.scheduleTimer;
  const HomePagePcState s = ctx.state();
  if (s.scheduleCount > 0 && s.scheduleTime > 0) {
    if (timer && timer->isActive())
      co_return;
    timer = std::make_unique<platform::async::Timer>();
    timer->startPeriodic(60000, [ctx] {
      Log::f(QStringLiteral("_updateSchedule  ") + QString::number(ctx.state().scheduleTime));
      platform::async::spawn(HomePagePcEvents::updateSchedule(ctx));
    });
  } else if (timer) {
    timer->stop();
  }
}
