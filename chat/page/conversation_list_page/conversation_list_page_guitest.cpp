// The mobile conversation list page by its route against both peers and the
// demo user's database, on the hand-driven clock: the schedule counts and their
// minute timer, the banner's reconnection, the to-do menu with its three web
// pages and its usage records, and the counters of the to-do bar.
#include "page/conversation_list_page/conversation_list_component/conversation_widget.h"
#include "page/conversation_list_page/conversation_list_page.h"

#include "common/zorvi_nav_config.h"
#include "generated/l10n.h"
#include "manager/im_database_manager.h"
#include "manager/im_http_manager.h"
#include "manager/web_socket_manager.h"
#include "models/client_config_entity.h"
#include "page/account_common/account_pages_fixture.h"
#include "page/mobile_home_pages.h"
#include "utils/log.h"
#include "views/custom_popup_menu.h"

#include "platform/errorreport/error_report.h"

#include <QLabel>
#include <QSslCertificate>

#include <algorithm>

namespace {

using ClpState = ConversationListPageState;
using Item = ConversationListPage::ActionItems;

class ConversationListPageTest : public account_test::AccountPagesTest {
 protected:
  void SetUp() override {
    AccountPagesTest::SetUp();
    registerMobileHomePages();
  }
  void TearDown() override {
    platform::errorreport::ErrorReport::close();
    AccountPagesTest::TearDown();
  }
  void openPage() {
    open(ConversationListPage::kRoute);
    ASSERT_NE(view<ClpState>(), nullptr);
  }
  platform::pages::Context<ClpState> ctx() const { return view<ClpState>()->context(); }
  void dispatch(const platform::pages::Action& a) {
    ctx().dispatch(a);
    testing_support::settle(5);
  }
  // The error-reporting client sends to the REST peer.
  void reportToPeer() {
    rest().route("/api/2/envelope/", {{"status", 200}, {"json", nlohmann::json::object()}});
    platform::errorreport::Options o;
    o.dsn = QStringLiteral("https://0123456789abcdef0123456789abcdef@127.0.0.1:%1/2")
                .arg(rest().port());
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(rest().caFile())));
    o.sslConfiguration = ssl;
    testing_support::wait(platform::errorreport::ErrorReport::init(o));
  }
  // The names of the transactions the peer has received, sorted.
  std::vector<std::string> sentTransactions() const {
    std::vector<std::string> names;
    for (const auto& r : rest().requestsTo("/api/2/envelope/")) {
      const std::string body = r.value("body", "");
      for (const QString& line : QString::fromStdString(body).split('\n')) {
        const auto j = nlohmann::json::parse(line.toStdString(), nullptr, false);
        if (j.is_object() && j.value("type", "") == "transaction" && j.contains("transaction"))
          names.push_back(j.value("transaction", ""));
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<PopupCustomMenuItem*> menuEntries() const {
    std::vector<PopupCustomMenuItem*> out;
    for (QWidget* w : nav->currentWidget()->findChildren<QWidget*>())
      if (auto* item = dynamic_cast<PopupCustomMenuItem*>(w))
        out.push_back(item);
    return out;
  }
};

TEST_F(ConversationListPageTest, TheScheduleCountsFollowTheStoredTimesAndTheirMinuteTimer) {
  openPage();
  // The start read an empty list.
  ASSERT_TRUE(waitFor([&] { return ctx().state().scheduleTimer != nullptr; }));
  const auto timer = [&] { return ctx().state().scheduleTimer->timer.get(); };
  const auto running = [&] { return ctx().state().scheduleTimer->active(); };
  EXPECT_EQ(timer(), nullptr);
  struct Step {
    const char* name;
    std::vector<std::int64_t> offsets;  // empty with `raw` set: stored as it stands
    const char* raw;
    std::int64_t count, minutes;
    bool timer, throws;
  };
  const Step steps[] = {
      {"three at the same earliest time and one later, 30 s away",
       {-5000, 30000, 30000, 30000, 600000},
       nullptr,
       3,
       1,
       true,
       false},
      {"one 90 s away", {90000}, nullptr, 1, 2, true, false},
      {"an empty list keeps the timer", {}, "[]", 0, 0, true, false},
      {"a time that is not a number keeps the values", {}, "[\"soon\"]", 0, 0, true, true},
      {"again upcoming", {120000, 120000}, nullptr, 2, 3, true, false},
      {"all past cancels the timer", {-1000, -2000}, nullptr, 0, 0, false, false},
  };
  platform::async::Timer* first = nullptr;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.raw)
      storeScheduleRaw(s.raw);
    else
      storeScheduleTimes(s.offsets);
    if (s.throws) {
      EXPECT_THROW(testing_support::wait(ConversationListPage::updateSchedule(ctx())),
                   std::invalid_argument);
    } else {
      testing_support::wait(ConversationListPage::updateSchedule(ctx()));
    }
    EXPECT_EQ(ctx().state().scheduleCount, s.count);
    EXPECT_EQ(ctx().state().scheduleTime, s.minutes);
    EXPECT_EQ(running(), s.timer);
    // A refresh while the timer runs makes no second one.
    if (!first)
      first = timer();
    if (s.timer) {
      EXPECT_EQ(timer(), first);
    }
  }
  // Started again, the timer re-reads every minute on the clock: nothing before
  // the minute is up, 3 once it is.
  storeScheduleTimes({180000});
  testing_support::wait(ConversationListPage::updateSchedule(ctx()));
  ASSERT_EQ(ctx().state().scheduleTime, 4);
  ASSERT_TRUE(running());
  advance(59000);
  EXPECT_EQ(ctx().state().scheduleTime, 4);
  advance(1000);
  ASSERT_TRUE(waitFor([&] { return ctx().state().scheduleTime == 3; }));
  // A schedule notice from the server re-reads at once.
  storeScheduleTimes({3600000 * 2});
  EventBus::instance().commit("schedule_changed_event_notice");
  ASSERT_TRUE(waitFor([&] { return ctx().state().scheduleTime == 121; }));
  // The timer and the listeners end with the page.
  const std::size_t listening = EventBus::instance().listenerCount("schedule_changed_event_notice");
  const std::size_t pending = clock.pending();
  nav->pop();
  testing_support::settle(20);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_LT(clock.pending(), pending);
  EXPECT_EQ(EventBus::instance().listenerCount("schedule_changed_event_notice"), listening - 1);
}

TEST_F(ConversationListPageTest, TheBannerReconnectsOnlyWhenNoAttemptIsUnderWay) {
  loginDemo();
  openPage();
  auto* banner = part<QWidget>("networkBanner");
  ASSERT_NE(banner, nullptr);
  EXPECT_FALSE(banner->isVisible());
  EventBus::instance().commit("network_status_change", false);
  testing_support::settle(5);
  ASSERT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->height(), 36);
  EXPECT_EQ(part<QLabel>("networkBannerText")->text(),
            QStringLiteral("当前无网络连接，请检查网络后点击重试"));

  WebSocketManager& socket = WebSocketManager::instance();
  const SocketConnectStatus was = socket.isSocketConnected;
  // An attempt under way: the tap starts no new series (its count stays).
  socket.isSocketConnected = SocketConnectStatus::ing;
  socket.reconnectTimes = 3;
  const int before = count("login_completed");
  click(banner);
  EXPECT_EQ(socket.reconnectTimes, 3);
  socket.isSocketConnected = was;
  // No attempt: a new series starts at once and signs in again at the IM peer.
  click(banner);
  EXPECT_EQ(socket.reconnectTimes, 1);
  ASSERT_TRUE(advanceUntil([&] { return count("login_completed") > before; }, 5000, 100));
  EXPECT_EQ(count("login_completed"), before + 1);
  EventBus::instance().commit("network_status_change", true);
  testing_support::settle(5);
  EXPECT_FALSE(banner->isVisible());
}

TEST_F(ConversationListPageTest, TheTodoMenuOpensItsThreePagesAndRecordsEachUse) {
  reportToPeer();
  // The configuration the server hands out names the menu's three pages.
  const std::string base = rest().base();
  const nlohmann::json config = {{"mobileApproveListUrl", base + "/todo/approve"},
                                 {"mobileTodoProjectUrl", base + "/todo/project"},
                                 {"notepadListUrl", base + "/todo/notepad"}};
  rest().route("/package/newapi/configuration/getClientconfigJsonNew.belmo",
               {{"json", {{"ret", true}, {"errcode", 0}, {"errmsg", ""}, {"data", config}}}});
  testing_support::wait(ImHttpManager::getClientConfig());
  ASSERT_TRUE(ZorviNavConfig::clientConfig());
  attachStandIn(QString::fromLatin1(ConversationListPage::kWebPageRoute));
  openPage();
  QWidget* page = nav->currentWidget();
  // The peer's to-do counters fill the entry's badge and the menu's counts.
  ASSERT_TRUE(testing_support::wait(ImHttpManager::getTodoNum()));
  ASSERT_TRUE(waitFor([&] { return ctx().state().allTodoCount != 0; }));
  const DailyTodoNum counts = ctx().state().dailyTodoNum;
  EXPECT_EQ(counts.all, ctx().state().allTodoCount);
  EXPECT_EQ(part<QLabel>("todoBadge")->text(),
            ConversationWidget::badgeText(ctx().state().allTodoCount));
  auto& refreshes = listenTo("get_todo_update_from_socket");

  struct Case {
    Item item;
    const char* entry;
    const char* key;
    std::int64_t count;
    const char* transaction;
  };
  const Case cases[] = {
      {Item::APPROVAL, "todoMenuApprove", "mobileApproveListUrl", counts.approval,
       "ToDo-MobileTome-ApproveEntry"},
      {Item::DAILY, "todoMenuDaily", "notepadListUrl", counts.daily, "ToDo-MobileTome-DailyEntry"},
      {Item::PROJECT, "todoMenuProject", "mobileTodoProjectUrl", counts.project,
       "ToDo-MobileTome-ProjectEntry"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    click(part<QWidget>("todoEntry"));
    ASSERT_TRUE(waitFor([&] { return menuEntries().size() == 3; }));
    const auto entries = menuEntries();
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](QWidget* w) { return w->objectName() == c.entry; });
    ASSERT_NE(it, entries.end());
    EXPECT_EQ((*it)->geometry().height(), 48);
    EXPECT_EQ((*it)->findChild<QLabel*>("todoMenuCount")->text(), QString::number(c.count));
    click(*it);
    // The web page shows the entry's address; closing it asks for the counts again.
    ASSERT_TRUE(waitFor([&] { return nav->currentWidget()->objectName() == "routeStandIn"; }));
    auto* shown = dynamic_cast<platform::pages::View<RouteStandIn>*>(nav->currentWidget());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->context().state().args.value("url").toString().toStdString(),
              config[c.key].get<std::string>());
    EXPECT_EQ(ConversationListPage::entryUrl(c.item).toStdString(),
              config[c.key].get<std::string>());
    const std::size_t asked = refreshes.size();
    nav->pop();
    ASSERT_TRUE(waitFor([&] { return refreshes.size() == asked + 1; }));
    EXPECT_EQ(nav->currentWidget(), page);
    const auto* payload = std::any_cast<QVariantMap>(&refreshes.back());
    ASSERT_NE(payload, nullptr);
    EXPECT_TRUE(payload->isEmpty());
    expected.insert(expected.end(), {"ToDo-MobileTome", c.transaction});
  }
  // Closed without a choice: nothing opens, and the bare record is made.
  const std::size_t asked = refreshes.size();
  click(part<QWidget>("todoEntry"));
  ASSERT_TRUE(waitFor([&] { return menuEntries().size() == 3; }));
  nav->pop();
  testing_support::settle(10);
  EXPECT_EQ(nav->currentWidget(), page);
  expected.insert(expected.end(), {"ToDo-MobileTome", "ToDo-MobileTome-"});
  std::sort(expected.begin(), expected.end());
  ASSERT_TRUE(waitFor([&] { return sentTransactions().size() == expected.size(); }, 10000));
  EXPECT_EQ(sentTransactions(), expected);
  EXPECT_EQ(refreshes.size(), asked);
  // An entry without an address opens nothing.
  ZorviNavConfig::clientConfig()->notepadListUrl.reset();
  click(part<QWidget>("todoEntry"));
  ASSERT_TRUE(waitFor([&] { return menuEntries().size() == 3; }));
  const auto entries = menuEntries();
  auto daily = std::find_if(entries.begin(), entries.end(),
                            [](QWidget* w) { return w->objectName() == "todoMenuDaily"; });
  ASSERT_NE(daily, entries.end());
  click(*daily);
  testing_support::settle(20);
  EXPECT_EQ(nav->currentWidget(), page);
  // Every record is sent before the client ends with the test.
  expected.insert(expected.end(), {"ToDo-MobileTome", "ToDo-MobileTome-DailyEntry"});
  std::sort(expected.begin(), expected.end());
  ASSERT_TRUE(waitFor([&] { return sentTransactions().size() == expected.size(); }, 10000));
  EXPECT_EQ(sentTransactions(), expected);
}

TEST_F(ConversationListPageTest, TheBarsShowTheirCountsAndIgnoreOtherPayloads) {
  openPage();
  auto* badge = part<QLabel>("todoBadge");
  ASSERT_NE(badge, nullptr);
  auto* today = part<QWidget>("todayTodo");
  ASSERT_NE(today, nullptr);
  EXPECT_EQ(part<QWidget>("todoBar")->height(), 36);
  EXPECT_EQ(part<QLabel>("todoEntryText")->text(), S::current().todo_tome());
  struct Case {
    std::any payload;  // of "todo_enter_event_notice"
    std::int64_t count;
    const char* badge;  // nullptr: none shown
  };
  const Case cases[] = {{std::int64_t(99), 99, "99"},
                        {std::int64_t(100), 100, "99+"},
                        {QStringLiteral("12"), 100, "99+"},
                        {std::int64_t(0), 0, nullptr},
                        {7, 7, "7"}};
  for (const Case& c : cases) {
    EventBus::instance().commit("todo_enter_event_notice", c.payload);
    testing_support::settle(5);
    EXPECT_EQ(ctx().state().allTodoCount, c.count);
    EXPECT_EQ(badge->isVisible(), c.badge != nullptr) << c.count;
    if (c.badge) {
      EXPECT_EQ(badge->text(), QString::fromLatin1(c.badge));
    }
  }
  // Today's to-do banner sits under the bar and shows only a count that is not 0.
  EXPECT_FALSE(today->isVisible());
  dispatch(ConversationListActionCreator::updateTodayTodoCount(5));
  ASSERT_TRUE(today->isVisible());
  EXPECT_EQ(today->findChild<QLabel*>("todayTodoText")->text(),
            QStringLiteral("今日有5项待办任务"));
  EXPECT_GT(today->y(), part<QWidget>("todoBar")->y());
  dispatch(ConversationListActionCreator::updateTodayTodoCount(0));
  EXPECT_FALSE(today->isVisible());
  // The counters by kind come with "get_todo_update_item_num"; other payloads change nothing.
  DailyTodoNum n;
  n.all = 9;
  n.approval = 4;
  n.daily = 5;
  EventBus::instance().commit("get_todo_update_item_num", n);
  EventBus::instance().commit("get_todo_update_item_num", QString("x"));
  testing_support::settle(5);
  EXPECT_EQ(ctx().state().dailyTodoNum, n);
}

}  // namespace
