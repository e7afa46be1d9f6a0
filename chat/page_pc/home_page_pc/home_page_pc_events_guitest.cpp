// The desktop home's events against both peers and the demo user's database:
// the next-schedule counter and its timer on the hand-driven clock, opening a
// conversation from elsewhere, removing the open one, the to-do counts.
#include "manager/home_peers_fixture.h"

#include "generated/l10n.h"
#include "manager/conversation_list_data_manager.h"
#include "manager/global_store.h"
#include "manager/im_database_manager.h"
#include "manager/todo_manager.h"
#include "models/conversation.h"
#include "models/result/todo_enter_unread_result.h"
#include "models/stuff_struct_info.h"
#include "module/message_list/message_list_state.h"
#include "page/conversation_list_page/conversation_list_component/conversation_list_state.h"
#include "page/search_page/search_tab_component/search_tab_component.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "page_pc/home_page_pc/home_page_pc_action.h"
#include "page_pc/home_page_pc/home_page_pc_events.h"
#include "provider/dialogue_provider.h"
#include "tools/notification_service.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/storage_util.h"

#include "platform/pages/page.h"

#include <QAbstractItemView>
#include "testing/widget_app.h"

#include <QApplication>
#include <QLabel>
#include <QScrollBar>

namespace {

class HomeEventsTest : public home_test::HomePeersTest {
 public:
  // One application for the suite; one that the suite made ends with it, so
  // that a later suite that makes its own application per test starts alone.
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void TearDown() override {
    widget.reset();
    testing_support::settle(10);
    // The home started the notifications; the next test starts without them.
    NotificationService::reset();
    HomePeersTest::TearDown();
  }
  // Opens the home; the actions of `record` that reach it are kept in `seen`, in order (types
  // that none of the home's own page-level effects takes).
  void openHome(const std::vector<const char*>& record = {}) {
    auto page = HomePagePc::create();
    for (const char* type : record) {
      ASSERT_FALSE(page->effects.handles(type)) << type;
      page->effects.on(type, [this](const platform::pages::Action& a,
                                    const platform::pages::Context<HomePagePcState>&) {
        seen.push_back(describe(a));
      });
    }
    widget.reset(page->build());
    widget->resize(1000, 420);
    widget->show();
    testing_support::settle(10);
  }
  platform::pages::View<HomePagePcState>* view() {
    return static_cast<platform::pages::View<HomePagePcState>*>(widget.get());
  }
  HomePagePcState state() { return view()->context().state(); }
  // An action as "type" or "type(conversation id)".
  static std::string describe(const platform::pages::Action& a) {
    if (const auto* c = std::any_cast<ConversationPtr>(&a.payload))
      return a.type + "(" + (*c ? (*c)->id.toStdString() : std::string("null")) + ")";
    if (const auto* b = std::any_cast<bool>(&a.payload))
      return a.type + (*b ? "(true)" : "(false)");
    if (const auto* r = std::any_cast<SearchRowPayload>(&a.payload))
      return a.type + (r->empty ? "(empty)" : "(rows)");
    return a.type;
  }
  std::unique_ptr<QWidget> widget;
  std::vector<std::string> seen;
};

// Every log line, the fine ones too, while it lives.
class LogLines {
 public:
  LogLines() : level_(Log::level().value) {
    Log::setLogLevel(0);
    id_ = Log::addRecordListener([this](const LogRecord& r) { lines.push_back(r.message); });
  }
  ~LogLines() {
    Log::removeRecordListener(id_);
    Log::setLogLevel(level_);
  }
  int with(const QString& part) const {
    return int(std::count_if(lines.begin(), lines.end(),
                             [&](const QString& l) { return l.contains(part); }));
  }
  std::vector<QString> lines;

 private:
  int level_;
  int id_ = 0;
};

TEST(HomeScheduleFigures, TheNextStartAndHowManyStartThen) {
  const std::int64_t now = 1'800'000'000'000;
  auto t = [](std::int64_t offset) { return std::to_string(now + offset); };
  struct Case {
    const char* name;
    std::vector<std::string> times;
    std::int64_t count, minutes;
  };
  const Case cases[] = {
      {"two at the next start", {t(-300000), t(600000), t(600000), t(1800000)}, 2, 11},
      {"unsorted input", {t(1800000), t(600000), t(-1), t(600000)}, 2, 11},
      {"one millisecond short of ten minutes", {t(599999)}, 1, 10},
      {"exactly now is not upcoming", {t(0), t(0)}, 0, 0},
      {"all past", {t(-1), t(-600000)}, 0, 0},
      {"nothing", {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HomeScheduleFigures f = HomePagePcEvents::nextSchedule(c.times, now);
    EXPECT_EQ(f.count, c.count);
    EXPECT_EQ(f.minutes, c.minutes);
  }
  for (const char* bad : {"", "12a", "-5", " 1", "99999999999999999999999"})
    EXPECT_THROW(HomePagePcEvents::nextSchedule({t(1), bad}, now), std::invalid_argument) << bad;
}

TEST_F(HomeEventsTest, TheScheduleCounterAndItsTimerFollowTheCalendarCache) {
  openHome();
  auto ctx = view()->context();
  struct Step {
    const char* name;
    std::vector<std::int64_t> offsets;  // empty with `raw` set: stored as it stands
    const char* raw;
    std::int64_t count, minutes;
    bool timer;
  };
  const Step steps[] = {
      {"upcoming entries start the timer",
       {-300000, 600000, 600000, 1800000},
       nullptr,
       2,
       11,
       true},
      {"one millisecond short of ten minutes", {599999}, nullptr, 1, 10, true},
      {"an empty cache gives nothing and leaves the timer alone", {}, "[]", 0, 0, true},
      {"upcoming again", {120000}, nullptr, 1, 3, true},
      {"a time that is not a number keeps the values", {}, "[\"soon\"]", 1, 3, true},
      {"all past gives nothing and stops the timer", {-1000, -2000}, nullptr, 0, 0, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.raw)
      storeScheduleRaw(s.raw);
    else
      storeScheduleTimes(s.offsets);
    testing_support::wait(HomePagePcEvents::updateSchedule(ctx));
    EXPECT_EQ(state().scheduleCount, s.count);
    EXPECT_EQ(state().scheduleTime, s.minutes);
    EXPECT_EQ(HomePagePcEvents::scheduleTimerRunning(ctx), s.timer);
    auto* tip = widget->findChild<QLabel*>("scheduleTip");
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->isVisibleTo(widget.get()), s.minutes >= 1 && s.minutes <= 60);
  }
  // A running timer counts down every minute on the clock: nothing changes before the minute
  // is up, and once it is, the re-read gives 3. The clock stands still while the re-read runs:
  // a clock moved on meanwhile would count from a later now.
  storeScheduleTimes({180000});
  testing_support::wait(HomePagePcEvents::updateSchedule(ctx));
  ASSERT_EQ(state().scheduleTime, 4);
  advance(59000);
  EXPECT_EQ(state().scheduleTime, 4);
  advance(1000);
  ASSERT_TRUE(waitFor([&] { return state().scheduleTime == 3; }));
  // A server notice re-reads the cache at once.
  storeScheduleTimes({3600000 * 2});
  EventBus::instance().commit("schedule_changed_event_notice");
  ASSERT_TRUE(waitFor([&] { return state().scheduleTime == 121; }));
  // The timer ends with the page.
  storeScheduleTimes({180000});
  testing_support::wait(HomePagePcEvents::updateSchedule(ctx));
  ASSERT_TRUE(HomePagePcEvents::scheduleTimerRunning(ctx));
  const std::size_t pending = clock.pending();
  widget.reset();
  EXPECT_LT(clock.pending(), pending);
}

TEST_F(HomeEventsTest, EventsOfTheRailTheTodoCountsAndTheOpenConversation) {
  loginDemo();
  openHome();
  // The settings item of the window menu selects the settings pane.
  EventBus::instance().commit("PC_OPEN_SYSTEM_SETTING");
  EXPECT_EQ(state().statusBarState.index, 8);

  struct TodoCase {
    const char* name;
    std::any payload;
    std::int64_t today, all;
  };
  auto entry = [](const char* key, std::int64_t n) {
    TodoEnterUnreadResult r;
    r.key = key;
    r.unreadNum = n;
    return r;
  };
  const TodoCase todos[] = {
      {"a today entry in capitals only", std::vector{entry("TODO_TODAY", 3)}, 3, 0},
      {"the last match wins",
       std::vector{entry("todo_all", 4), entry("todo_today", 1), entry("Todo_All", 9)}, 1, 9},
      {"a plain count sets the total only", std::int64_t(12), 1, 12},
      {"another payload is ignored", QString("12"), 1, 12},
      {"none left today", std::vector{entry("todo_today", 0), entry("todo_all", 2)}, 0, 2},
      {"a hundred today", std::vector{entry("todo_today", 100)}, 100, 0},
  };
  // Today's banner in the list column shows only while today's count is not 0.
  auto* banner = widget->findChild<QWidget*>(QStringLiteral("todayTodo"));
  ASSERT_NE(banner, nullptr);
  for (const TodoCase& c : todos) {
    SCOPED_TRACE(c.name);
    EventBus::instance().commit("todo_enter_event_notice", c.payload);
    EXPECT_EQ(state().todayTodoState.todayTodoCount, c.today);
    EXPECT_EQ(state().statusBarState.allTodoCount, c.all);
    EXPECT_EQ(!banner->isHidden(), c.today != 0);
  }
  EXPECT_EQ(widget->findChild<QLabel*>(QStringLiteral("todayTodoText"))->text(),
            QStringLiteral("今日有99+项待办任务"));

  // A group destroyed is told only with its name.
  home.toasts.clear();
  EventBus::instance().commit("destroy_group", QStringList{"g@conference"});
  EXPECT_TRUE(home.toasts.isEmpty());
  EventBus::instance().commit("destroy_group", QStringList{"g@conference", "Ops"});
  EXPECT_EQ(home.toasts, QStringList{"【群组（Ops)】已被销毁"});

  auto open = std::make_shared<Conversation>();
  open->id = "chen.hao@zorvi.local";
  open->chatType = 0;
  view()->dispatch(HomePagePcActionCreator::refreshConversation(open));
  EventBus::instance().commit("remove_session", QString("someone.else@zorvi.local"));
  ASSERT_TRUE(state().currentDesktopConversation);
  EXPECT_EQ(state().currentDesktopConversation->id, open->id);
  EventBus::instance().commit("remove_session", open->id);
  ASSERT_TRUE(state().currentDesktopConversation);
  EXPECT_TRUE(state().currentDesktopConversation->id.isEmpty());
}

TEST_F(HomeEventsTest, AConversationOpenedFromElsewhereIsListedOpenedAndScrolledTo) {
  loginDemo();
  bool done = false;
  platform::async::spawn([&done]() -> QCoro::Task<void> {
    co_await LoginCompleteManager::loginComplete();
    done = true;
  });
  ASSERT_TRUE(advanceUntil([&] { return done; }, 5000, 500));
  openHome();
  ASSERT_TRUE(advanceUntil(
      [&] { return ConversationListDataManager::instance().conversationList.size() >= 8; }, 3000,
      100));
  view()->dispatch(StatusBarActionCreator::setCurrentTabIndex(8));
  // Someone of the directory without a message yet.
  ASSERT_TRUE(
      advanceUntil([&] { return rows("select xmppid from IM_User").size() >= 21; }, 5000, 500));
  QString someone;
  for (const auto& u : rows("select xmppid from IM_User order by xmppid")) {
    const QString id = QString::fromStdString(u["xmppid"].get<std::string>());
    const auto& l = ConversationListDataManager::instance().conversationList;
    if (std::none_of(l.begin(), l.end(), [&](const ConversationPtr& c) { return c->id == id; }))
      someone = id;
  }
  ASSERT_FALSE(someone.isEmpty());
  auto target = std::make_shared<Conversation>();
  target->id = someone;
  target->chatType = 0;
  EventBus::instance().commit("create_temp_and_scrollto_session", target);
  ASSERT_TRUE(advanceUntil(
      [&] {
        return state().currentDesktopConversation &&
               state().currentDesktopConversation->id == target->id;
      },
      3000, 50));
  EXPECT_EQ(state().statusBarState.index, 0);
  const auto& listed = ConversationListDataManager::instance().conversationList;
  const auto it = std::find_if(listed.begin(), listed.end(),
                               [&](const ConversationPtr& c) { return c->id == target->id; });
  ASSERT_NE(it, listed.end()) << "listed without messages";
  // After the scroll delay the row lies inside the visible part of the "all" list
  // (the panes have been laid out again in the meantime).
  testing_support::settle(20);
  clock.advance(HomePagePcEvents::scrollDelayMs);
  testing_support::settle(20);
  QAbstractItemView* all = HomePagePcEvents::allListView(widget.get());
  ASSERT_NE(all, nullptr);
  const int row = int(it - listed.begin());
  const QRect r = all->visualRect(all->model()->index(row, 0));
  EXPECT_TRUE(all->viewport()->rect().contains(r))
      << "row " << row << " at " << r.y() << " of " << all->model()->rowCount() << " in "
      << all->viewport()->height() << " scrolled " << all->verticalScrollBar()->value() << " views "
      << widget->findChildren<QAbstractItemView*>("conversationListView").size();
}

// Search opens a conversation by the same event: an older one is opened where
// it is listed, and the list keeps its time order.
TEST_F(HomeEventsTest, AnOlderConversationOpenedFromElsewhereKeepsItsPlaceInTheList) {
  loginDemo();
  bool done = false;
  platform::async::spawn([&done]() -> QCoro::Task<void> {
    co_await LoginCompleteManager::loginComplete();
    done = true;
  });
  ASSERT_TRUE(advanceUntil([&] { return done; }, 5000, 500));
  openHome();
  const auto& listed = ConversationListDataManager::instance().conversationList;
  ASSERT_TRUE(advanceUntil([&] { return listed.size() >= 8; }, 3000, 100));
  const auto order = [&] {
    QStringList ids;
    for (const ConversationPtr& c : listed)
      ids << c->id;
    return ids;
  };
  const QStringList before = order();
  const QString older = before[before.size() - 2];
  // The demo's messages carry times of the peer's day: the opening comes after them.
  const auto newest = rows("select max(last_update_time) as t from IM_SessionList").front()["t"];
  clock.setWallMs(
      (newest.is_string() ? std::stoll(newest.get<std::string>()) : newest.get<std::int64_t>()) +
      60000);
  auto target = std::make_shared<Conversation>();
  target->id = older;
  target->chatType = 0;
  EventBus::instance().commit("create_temp_and_scrollto_session", target);
  ASSERT_TRUE(advanceUntil(
      [&] {
        return state().currentDesktopConversation &&
               state().currentDesktopConversation->id == older;
      },
      3000, 50));
  // The opening waited for the list's rebuild before it opened the conversation.
  EXPECT_EQ(order().join(',').toStdString(), before.join(',').toStdString())
      << "opened " << older.toStdString();
}

// The events of the connection, the counters, the slots' refresh, the window's maximised state,
// the organisation synchronisation and the to-do creator: event in, the home's state, the
// actions it dispatches, the REST calls or the stand-in's line out.
TEST_F(HomeEventsTest, TheOtherEventsOfTheHomeAndWhatEachChanges) {
  namespace H = HomePagePcAction;
  openHome({H::setDialogueDataInitSource, H::setIsMax, ConversationListAction::setConversation,
            MessageListComponentAction::updateConversation, SearchTabAction::searchResult,
            SearchBarAction::refresh, WorkbenchPcAction::refresh});
  auto* banner = widget->findChild<QLabel*>("statusTip");
  ASSERT_NE(banner, nullptr);
  auto bannerShows = [&](const QString& text) {
    return banner->isVisibleTo(widget.get()) && banner->text().contains(text);
  };
  const QString offline = "当前无网络连接，请检查网络后点击重试";
  LogLines log;
  const std::size_t before = rest().requests().size();
  const std::string kTodoNum = "/package/newapi/workplatform/daily_todo/all_num/get.belmo";
  const std::string kTodoList = "/package/newapi/workplatform/daily_todo/client/list.belmo";
  // The to-do calls since the test began, in the order the peer had them.
  auto todoCalls = [&] {
    std::vector<std::string> out;
    const auto all = rest().requests();
    for (std::size_t i = before; i < all.size(); ++i) {
      const std::string path = all[i].value("path", "");
      if (path == kTodoNum)
        out.push_back("num");
      else if (path == kTodoList && (out.empty() || out.back() != "list"))
        out.push_back("list");  // one sync, however many pages
    }
    return out;
  };
  using Calls = std::vector<std::string>;
  auto open = std::make_shared<Conversation>();
  open->id = "chen.hao@zorvi.local";
  open->chatType = 0;
  auto message = std::make_shared<DialogueProvider>();
  message->msgid = "m-todo-1";

  struct Case {
    const char* name;
    std::function<void()> before;  // may be empty
    const char* event;
    std::any payload;
    std::function<bool()> until;  // may be empty: the reaction is immediate
    std::function<void()> check;
  };
  const Case cases[] = {
      {"the connection status is read from the global store",
       [] { GlobalStore::dispatch(GlobalActionCreator::updateLoginStatus("connected")); },
       "connect_status_change",
       QString(),
       {},
       [&] {
         EXPECT_EQ(state().loginStatus, "connected");
         EXPECT_FALSE(banner->isVisibleTo(widget.get())) << banner->text().toStdString();
       }},
      {"a lost network shows the banner",
       {},
       "network_status_change",
       false,
       {},
       [&] {
         EXPECT_FALSE(state().networkStatus);
         EXPECT_TRUE(bannerShows(offline)) << banner->text().toStdString();
       }},
      {"the network back hides it",
       {},
       "network_status_change",
       true,
       {},
       [&] {
         EXPECT_TRUE(state().networkStatus);
         EXPECT_FALSE(banner->isVisibleTo(widget.get()));
       }},
      {"a synchronisation shows its banner",
       [] { GlobalStore::dispatch(GlobalActionCreator::updateLoginStatus("updating")); },
       "connect_status_change",
       {},
       {},
       [&] {
         EXPECT_EQ(state().loginStatus, "updating");
         EXPECT_TRUE(bannerShows(S::current().common_synchronizing()))
             << banner->text().toStdString();
       }},
      {"the reconnection count",
       {},
       "reconnect_times_change",
       3,
       {},
       [&] { EXPECT_EQ(state().reconnectTimes, 3); }},
      {"the unread total reaches the rail",
       {},
       "update_unread_total",
       42,
       {},
       [&] { EXPECT_EQ(state().statusBarState.unreadCount, 42); }},
      {"a wide unread total too",
       {},
       "update_unread_total",
       std::int64_t(1000),
       {},
       [&] { EXPECT_EQ(state().statusBarState.unreadCount, 1000); }},
      {"no unread total is 0",
       {},
       "update_unread_total",
       std::any(),
       {},
       [&] { EXPECT_EQ(state().statusBarState.unreadCount, 0); }},
      {"a to-do notice asks for the counts only",
       {},
       "get_todo_update_from_socket",
       QString("todo"),
       [&] { return state().statusBarState.allTodoCount == 5; },
       [&] {
         EXPECT_EQ(log.with("GET_TODO_UPDATE_FROM_SOCKET in pc page"), 1);
         EXPECT_EQ(todoCalls(), Calls{"num"});
       }},
      {"a new to-do also syncs the to-dos after the counts",
       [&] { view()->dispatch(StatusBarActionCreator::updateAllTodoCount(0)); },
       "get_todo_update_from_socket", QString("newTodo"),
       [&] { return state().statusBarState.allTodoCount == 5 && todoCalls().size() >= 3; },
       [&] {
         EXPECT_EQ(state().statusBarState.allTodoCount, 5);
         EXPECT_EQ(log.with("GET_TODO_UPDATE_FROM_SOCKET in pc page"), 1);
         EXPECT_EQ(todoCalls(), (Calls{"num", "num", "list"}));
       }},
      {"another view closed asks for nothing",
       [&] {
         TodoManager::setCreatorForTest(7, open->id);
         view()->dispatch(StatusBarActionCreator::updateAllTodoCount(0));
       },
       "pc_webview_closed",
       std::optional<int>(8),
       {},
       [&] {
         EXPECT_EQ(todoCalls(), (Calls{"num", "num", "list"}));
       }},
      {"the to-do creator closed fetches the rail's count again",
       {},
       "pc_webview_closed",
       std::optional<int>(7),
       [&] { return state().statusBarState.allTodoCount == 5; },
       [&] {
         EXPECT_EQ(todoCalls(), (Calls{"num", "num", "list", "num"}));
         EXPECT_FALSE(TodoManager::creatorClosed(7));
       }},
      {"a refresh closes and reopens the open conversation and refreshes the bars",
       [&] {
         view()->dispatch(HomePagePcActionCreator::refreshConversation(open));
         seen.clear();
       },
       "pc_refresh_main_page",
       QString(),
       {},
       [&] {
         const std::string id = open->id.toStdString();
         EXPECT_EQ(seen, (std::vector<std::string>{
                             "MessageListComponentAction.updateConversation()",
                             "convList/setConversation()",
                             "MessageListComponentAction.updateConversation(" + id + ")",
                             "convList/setConversation(" + id + ")",
                             "homePc/setDialogueDataInitSource",
                             "searchTab/searchResult(empty)",
                             "searchBar/refresh",
                             "workbench/refresh",
                         }));
         ASSERT_TRUE(state().currentDesktopConversation);
         EXPECT_EQ(state().currentDesktopConversation->id, open->id);
       }},
      {"the maximised mark is passed on",
       {},
       "SET_WINDOW_MAX_ICON",
       true,
       {},
       [&] { EXPECT_EQ(seen, std::vector<std::string>{"homePc/setIsMax(true)"}); }},
      {"an organisation sync shows the structure when the preference allows",
       [&] {
         StorageUtil::_ins().putBool("str_invisible", true);
         exec("insert into IM_User (xmppid, userid, name, descinfo) values (?, ?, ?, ?)",
              {std::string("lin.yu@zorvi.local"), std::string("lin.yu"), std::string("Lin Yu"),
               std::string("Zorvi/Ops")});
       },
       "orgstruct_sync_done", QString(),
       [&] { return state().stuffStructureState.rootStruct != nullptr; },
       [&] {
         EXPECT_TRUE(state().structureVisible);
         EXPECT_TRUE(state().statusBarState.structureVisible);
         const auto root = state().stuffStructureState.rootStruct;
         ASSERT_NE(root->child("Zorvi"), nullptr);
         EXPECT_NE(root->child("Zorvi")->child("Ops"), nullptr);
       }},
      {"and hides it when the preference says so",
       [] { StorageUtil::_ins().putBool("str_invisible", false); }, "orgstruct_sync_done",
       QString(), [&] { return !state().structureVisible; },
       [&] { EXPECT_FALSE(state().statusBarState.structureVisible); }},
      // The creator itself is shown by the to-do manager's tests; this row is not stored.
      {"a message row goes to the to-do creator",
       {},
       "set_todo_show_webview",
       std::shared_ptr<DialogueProvider>(message),
       {},
       [&] { EXPECT_EQ(log.with("服务未接入"), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before)
      c.before();
    seen.clear();
    log.lines.clear();
    EventBus::instance().commit(c.event, c.payload);
    if (c.until) {
      ASSERT_TRUE(waitFor(c.until));
    }
    c.check();
  }
}

}  // namespace
