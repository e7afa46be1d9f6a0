// The left rail as a user meets it: its badges, what a tap on each entry
// dispatches, the to-do web view opened once and shown again, and the avatar
// menu that waits for the panes to switch back from the to-do tab.
#include "page/user_card_page/user_card_page.h"
#include "page_pc/home_page_pc/status_bar/status_bar_component.h"
#include "routers_config/route_config.h"

#include "common/zorvi_nav_config.h"
#include "models/client_config_entity.h"
#include "page/conversation_list_page/conversation_list_component/conversation_list_state.h"
#include "page_pc/home_page_pc/home_page_pc_action.h"
#include "page_pc/home_page_pc/top_title_bar_action.h"
#include "testing/menu_surface.h"
#include "testing/qt_test_support.h"
#include "testing/temp_preferences.h"
#include "testing/window_recorder.h"
#include "tools/vantle_device_info.h"
#include "utils/event_bus.h"
#include "utils/pc_webview_control.h"
#include "utils/storage_util.h"
#include "views/custom_popup_menu.h"

#include "platform/async/clock.h"
#include "platform/channel/channel.h"
#include "platform/navigator/navigator.h"

#include "testing/widget_app.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct SbgHost {
  StatusBarState bar;
};

class SbgHostView : public platform::pages::View<SbgHost> {
 public:
  void build() override {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(slot("statusBar"));
    row->addStretch(1);
  }
  void render(const SbgHost&) override {}
};

class StatusBarTest : public ::testing::Test {
 public:
  // The process's one application object.
  static void SetUpTestSuite() { testing_support::widgetApp(); }

 protected:
  void SetUp() override {
    platform::async::Clock::setCurrent(&clock);
    PCWebViewControl::resetForTest();
    PCWebViewControl::setMessengerForTest(&messenger);
    page = std::make_shared<platform::pages::Page<SbgHost>>();
    page->addSlot<StatusBarState>("statusBar", StatusBarComponent::create(),
                                  {[](const SbgHost& h) { return h.bar; },
                                   [](SbgHost& h, const StatusBarState& b) { h.bar = b; }});
    // Everything the rail sends to the other panes is recorded by name.
    for (const char* type :
         {StatusBarAction::setCurrentTabIndex, StatusBarAction::toTodoTab,
          HomePagePcAction::changeRecordSearchShow, HomePagePcAction::reduceTranspondViewContent,
          TopTitleBarComponentAction::setCurrentMucPlugin, ConversationListAction::scrollToUnread,
          "collection/searchMessage", "workbench/setSelectedWebViewShow"})
      page->effects.on(
          type, [this](const platform::pages::Action& a, const platform::pages::Context<SbgHost>&) {
            std::string line = a.type;
            if (const int* n = std::any_cast<int>(&a.payload))
              line += " " + std::to_string(*n);
            actions.push_back(line);
          });
    page->view = platform::pages::viewOf<SbgHost, SbgHostView>();
    nav = std::make_unique<platform::navigator::Navigator>();
    nav->resize(800, 600);
    root = page->build();
    rootTask = std::make_unique<QCoro::Task<QVariant>>(nav->push(root));
    nav->show();
    pump();
  }
  void TearDown() override {
    nav.reset();
    pump();
    PCWebViewControl::resetForTest();
    ZorviNavConfig::clientConfig().reset();
    platform::async::Clock::setCurrent(nullptr);
  }
  void pump() {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
  // The native web view: answers "showWebView" with the next tag and records every call.
  void answerWebViews() {
    platform::channel::MethodChannel(messenger, QStringLiteral("webview_mac"))
        .setMethodCallHandler(
            [this](const platform::channel::MethodCall& call, platform::channel::MethodResult r) {
              const QVariantMap m = call.arguments.toMap();
              QString line = call.method;
              for (const char* k : {"url", "identifier", "left", "top", "right", "bottom"})
                if (m.contains(k))
                  line += QStringLiteral(" %1=%2").arg(k, m.value(k).toString());
              webCalls << line;
              if (call.method == QLatin1String("showWebView"))
                r.success(QVariantMap{{"tag", nextTag++}});
              else
                r.success();
            });
  }
  void dispatch(const platform::pages::Action& a) {
    rootView()->dispatch(a);
    pump();
  }
  platform::pages::View<SbgHost>* rootView() {
    return static_cast<platform::pages::View<SbgHost>*>(root);
  }
  StatusBarState state() { return rootView()->context().state().bar; }
  QWidget* entry(const char* name) { return root->findChild<QWidget*>(QString::fromLatin1(name)); }
  void tap(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    pump();
  }
  void setTab(int tab) {
    dispatch(StatusBarActionCreator::setCurrentTabIndex(tab));
    actions.clear();
    webCalls.clear();
  }
  int menuDepth() const { return nav->depth(); }

  testing_support::TempPreferences prefs;
  platform::async::ManualClock clock;
  platform::channel::Messenger messenger;
  std::shared_ptr<platform::pages::Page<SbgHost>> page;
  std::unique_ptr<platform::navigator::Navigator> nav;
  QWidget* root = nullptr;
  std::unique_ptr<QCoro::Task<QVariant>> rootTask;
  std::vector<std::string> actions;
  QStringList webCalls;
  int nextTag = 7;
};

TEST_F(StatusBarTest, BadgesShowTheCountsAsTheRailDrawsThem) {
  struct Case {
    int count;
    const char* unread;  // nullptr: no badge
    int unreadWidth;
    const char* todo;
  };
  const Case cases[] = {
      {0, nullptr, 0, nullptr}, {1, "1", 22, "1"},       {99, "99", 22, "99"},
      {100, "100", 28, "..."},  {999, "999", 28, "..."}, {1000, "...", 28, "..."},
      {-3, nullptr, 0, "-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    dispatch(StatusBarActionCreator::updateUnreadCount(c.count));
    dispatch(StatusBarActionCreator::updateAllTodoCount(c.count));
    auto* unread = entry("statusBarSessions")->findChild<QLabel*>("badge");
    auto* todo = entry("statusBarTodo")->findChild<QLabel*>("badge");
    EXPECT_EQ(unread->isVisibleTo(root), c.unread != nullptr);
    EXPECT_EQ(todo->isVisibleTo(root), c.todo != nullptr);
    if (c.unread) {
      EXPECT_EQ(unread->text(), QString::fromLatin1(c.unread));
      EXPECT_EQ(unread->maximumWidth(), c.unreadWidth);
      EXPECT_LE(unread->width(), c.unreadWidth);
      EXPECT_LE(unread->height(), 15);
    }
    if (c.todo) {
      EXPECT_EQ(todo->text(), QString::fromLatin1(c.todo));
      EXPECT_LE(todo->width(), 22);
    }
  }
}

TEST_F(StatusBarTest, ATapOnTheSelectedEntryDoesNothingExceptOnSessions) {
  const std::pair<int, const char*> entries[] = {
      {3, "statusBarFavourites"}, {1, "statusBarTodo"},      {5, "statusBarStructure"},
      {2, "statusBarContacts"},   {6, "statusBarWorkbench"}, {8, "statusBarSettings"}};
  dispatch(StatusBarActionCreator::setStructureVisible(true));
  for (const auto& [tab, name] : entries) {
    SCOPED_TRACE(name);
    setTab(tab);
    tap(entry(name));
    EXPECT_TRUE(actions.empty());
    EXPECT_EQ(state().index, tab);
  }
  setTab(0);
  tap(entry("statusBarSessions"));
  QTest::mouseDClick(entry("statusBarSessions"), Qt::LeftButton);
  pump();
  // The click, the double click's own first press and its second press.
  const std::string scroll = ConversationListAction::scrollToUnread;
  EXPECT_GE(std::count(actions.begin(), actions.end(), scroll), 2);
  for (const std::string& a : actions)
    EXPECT_EQ(a, scroll);
}

TEST_F(StatusBarTest, ATapOnAnotherEntrySelectsItsPaneAndClearsTheOverlays) {
  const std::vector<std::string> common = {
      std::string(HomePagePcAction::changeRecordSearchShow),
      std::string(HomePagePcAction::reduceTranspondViewContent),
      std::string(TopTitleBarComponentAction::setCurrentMucPlugin)};
  struct Case {
    const char* name;
    int from;
    std::vector<std::string> before;  // what comes before the common step
    std::vector<std::string> after;
    int tab;
  };
  const std::string sel = StatusBarAction::setCurrentTabIndex;
  const Case cases[] = {
      {"statusBarFavourites", 0, {sel + " 3", "collection/searchMessage"}, {}, 3},
      {"statusBarContacts", 0, {sel + " 2"}, {}, 2},
      {"statusBarWorkbench", 0, {sel + " 6"}, {"workbench/setSelectedWebViewShow"}, 6},
      {"statusBarSettings", 0, {sel + " 8"}, {}, 8},
      {"statusBarStructure", 8, {sel + " 5"}, {}, 5},
      {"statusBarSessions", 8, {sel + " 0"}, {}, 0},
      {"statusBarTodo", 0, {}, {StatusBarAction::toTodoTab, sel + " 1"}, 1},
  };
  answerWebViews();
  dispatch(StatusBarActionCreator::setStructureVisible(true));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setTab(c.from);
    tap(entry(c.name));
    std::vector<std::string> want = c.before;
    want.insert(want.end(), common.begin(), common.end());
    want.insert(want.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(actions, want);
    EXPECT_EQ(state().index, c.tab);
    EXPECT_TRUE(webCalls.contains("hideAllWebView"));
  }
}

TEST_F(StatusBarTest, TheOrganisationEntryIsThereOnlyWhileVisible) {
  const int settingsBefore = entry("statusBarContacts")->y();
  dispatch(StatusBarActionCreator::setStructureVisible(true));
  root->layout();
  pump();
  EXPECT_TRUE(entry("statusBarStructure")->isVisibleTo(root));
  EXPECT_GT(entry("statusBarContacts")->y(), settingsBefore);
  dispatch(StatusBarActionCreator::setStructureVisible(false));
  pump();
  EXPECT_FALSE(entry("statusBarStructure")->isVisibleTo(root));
  EXPECT_EQ(entry("statusBarContacts")->y(), settingsBefore);
}

TEST_F(StatusBarTest, TheTodoWebViewIsOpenedOnceAndShownAgain) {
  ClientConfig config;
  config.todoListUrl = "https://todo.example.com/list?a=1 b";
  ZorviNavConfig::clientConfig() = config;
  // Without a native side the opening answers -1 and the next visit tries again.
  dispatch(StatusBarActionCreator::toTodoTab());
  EXPECT_EQ(state().index, 1);
  EXPECT_EQ(state().scheduleId, -1);
  answerWebViews();
  setTab(0);
  tap(entry("statusBarTodo"));
  EXPECT_EQ(state().scheduleId, 7);
  ASSERT_TRUE(!webCalls.isEmpty());
  EXPECT_EQ(webCalls.last(),
            "showWebView url=https://todo.example.com/list?a=1%20b left=66 top=20 right=0 "
            "bottom=-40");
  setTab(0);
  tap(entry("statusBarTodo"));
  EXPECT_EQ(state().scheduleId, 7);
  EXPECT_EQ(webCalls, QStringList({"hideAllWebView", "showViewWithIdentifier identifier=7"}));
}

TEST_F(StatusBarTest, TheCalendarOpensInTheAppOnlyWhenAllowed) {
  answerWebViews();
  StorageUtil::_ins().putString("staff_calendar_url", "https://cal.example.com/", true);
  // Not allowed: the in-app page gets the address and the tab stays.
  setTab(0);
  dispatch(StatusBarActionCreator::toCalendarTab());
  EXPECT_EQ(state().index, 0);
  EXPECT_TRUE(webCalls.isEmpty());
  StorageUtil::_ins().putBool("open_oa_within_app", true);
  dispatch(StatusBarActionCreator::toCalendarTab());
  EXPECT_EQ(state().index, 4);
  EXPECT_EQ(state().calendarId, 7);
  EXPECT_EQ(webCalls, QStringList({"showWebView url=https://cal.example.com/ left=66 top=0 "
                                   "right=0 bottom=-50"}));
  dispatch(StatusBarActionCreator::toCalendarTab());
  EXPECT_EQ(state().calendarId, 7);
  EXPECT_EQ(webCalls.last(), "showViewWithIdentifier identifier=7");
}

TEST_F(StatusBarTest, TheCalendarsAddressIsTheSettingElseTheClientConfigurations) {
  const std::optional<ClientConfig> saved = ZorviNavConfig::clientConfig();
  const struct {
    const char* setting;     // null: not set
    const char* configured;  // null: no client configuration
    const char* want;
  } cases[] = {
      {nullptr, nullptr, ""},
      {nullptr, "https://127.0.0.1:1/calendar", "https://127.0.0.1:1/calendar"},
      {"https://cal.example.com/", "https://127.0.0.1:1/calendar", "https://cal.example.com/"},
      {"", "https://127.0.0.1:1/calendar", "https://127.0.0.1:1/calendar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting ? c.setting : "-") + " / " +
                 (c.configured ? c.configured : "-"));
    StorageUtil::_ins().putString("staff_calendar_url", c.setting ? c.setting : "", true);
    ZorviNavConfig::clientConfig().reset();
    if (c.configured) {
      ClientConfig config;
      config.calendarUrl = c.configured;
      ZorviNavConfig::clientConfig() = config;
    }
    EXPECT_EQ(StatusBarComponent::calendarUrl(), QString::fromLatin1(c.want));
  }
  ZorviNavConfig::clientConfig() = saved;
}

TEST_F(StatusBarTest, TheAvatarMenuWaitsThirtyMillisecondsOnTheTodoTab) {
  answerWebViews();
  QWidget* avatar = entry("statusBarAvatar");
  // On the sessions tab the menu opens at once.
  tap(avatar);
  ASSERT_EQ(menuDepth(), 2);
  std::vector<PopupCustomMenuItem*> rows;
  for (QWidget* w : nav->currentWidget()->findChildren<QWidget*>())
    if (auto* item = dynamic_cast<PopupCustomMenuItem*>(w))
      rows.push_back(item);
  ASSERT_EQ(rows.size(), 4u);
  for (PopupCustomMenuItem* row : rows)
    EXPECT_EQ(row->geometry().height(), 44);
  // Dismissing it does nothing.
  actions.clear();
  webCalls.clear();
  nav->pop();
  pump();
  ASSERT_EQ(menuDepth(), 1);
  EXPECT_TRUE(actions.empty());
  EXPECT_TRUE(webCalls.isEmpty());

  setTab(1);
  tap(avatar);
  EXPECT_EQ(state().index, 0) << "back to sessions first";
  EXPECT_EQ(menuDepth(), 1);
  clock.advance(29);
  pump();
  EXPECT_EQ(menuDepth(), 1);
  clock.advance(1);
  pump();
  EXPECT_EQ(menuDepth(), 2);
}

TEST_F(StatusBarTest, TheAvatarMenuShowsItsWhiteSurfaceUnderItsRows) {
  tap(entry("statusBarAvatar"));
  ASSERT_EQ(menuDepth(), 2);
  QWidget* panel = nav->currentWidget();
  ASSERT_EQ(panel->objectName(), "popupMenuPanel");
  EXPECT_EQ(panel->height(), 4 * 44);
  const QImage shot = testing_support::menuPanelShot(nav.get(), panel);
  EXPECT_EQ(testing_support::menuOffSurface(shot, QColor(Qt::white), 10), "");
  nav->pop();
  pump();
  EXPECT_EQ(menuDepth(), 1);
}

TEST_F(StatusBarTest, TheHeaderMenuOpensTheOwnCardAndTheAboutBoxAsWindows) {
  // The own card window shows the user card page.
  if (!RouteConfig::isBuilt(QString::fromLatin1(UserCardPage::kRoute)))
    registerUserCardPage();
  testing_support::WindowRecorder windows;
  ASSERT_TRUE(windows.listening()) << windows.error().toStdString();
  CardInfo me;
  me.xmppId = "mia@zorvi";
  EventBus::instance().commit("SELFCARD_READY", me);
  pump();
  // Chooses the menu's row `row` (0: own profile, 3: about).
  auto choose = [&](int row) {
    tap(entry("statusBarAvatar"));
    ASSERT_EQ(menuDepth(), 2);
    std::vector<PopupCustomMenuItem*> rows;
    for (QWidget* w : nav->currentWidget()->findChildren<QWidget*>())
      if (auto* item = dynamic_cast<PopupCustomMenuItem*>(w))
        rows.push_back(item);
    ASSERT_EQ(rows.size(), 4u);
    QTest::mouseClick(rows[std::size_t(row)], Qt::LeftButton);
    pump();
    EXPECT_EQ(menuDepth(), 1);
  };
  const QString card = QStringLiteral("UserCardInfoWindow-mia@zorvi");
  choose(0);
  QList<QJsonObject> opened = windows.windows(1);
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0].value("class").toString(), "UserCardInfoWindow");
  EXPECT_EQ(opened[0].value("userIdDomain").toString(), "mia@zorvi");
  EXPECT_EQ(opened[0].value("newWindowWidth").toDouble(), 400);
  EXPECT_EQ(opened[0].value("newWindowHeight").toDouble(), 600);
  const QList<std::int64_t> first = MultipleWindowUtils::windowsOf(card);
  ASSERT_EQ(first.size(), 1);
  // Chosen again, the card replaces the first one under its handle.
  choose(0);
  opened = windows.windows(2);
  ASSERT_EQ(opened.size(), 2);
  EXPECT_EQ(opened[1].value("userIdDomain").toString(), "mia@zorvi");
  const QList<std::int64_t> second = MultipleWindowUtils::windowsOf(card);
  ASSERT_EQ(second.size(), 1);
  EXPECT_NE(second[0], first[0]);

  choose(3);
  opened = windows.windows(3);
  ASSERT_EQ(opened.size(), 3);
  const VantleDeviceInfo& device = VantleDeviceInfo::instance();
  EXPECT_EQ(opened[2].value("class").toString(), "AboutWindowWindow");
  EXPECT_EQ(opened[2].value("appname").toString(), device.appName);
  EXPECT_EQ(opened[2].value("version").toString(), device.version);
  EXPECT_EQ(opened[2].value("buildVersion").toString(), device.buildVersion);
  EXPECT_EQ(MultipleWindowUtils::windowsOf(QStringLiteral("AboutWindow")).size(), 1);
}

TEST_F(StatusBarTest, TheOwnCardAndTheUpdateDotFollowTheirEvents) {
  CardInfo me;
  me.name = "Mia";
  me.xmppId = "mia@zorvi";
  EventBus::instance().commit("SELFCARD_READY", me);
  pump();
  ASSERT_TRUE(state().card);
  EXPECT_EQ(state().card->xmppId, "mia@zorvi");
  EventBus::instance().commit("show_hide_update_redpoint", true);
  pump();
  EXPECT_TRUE(state().updateRedPoint);
  EventBus::instance().commit("show_hide_update_redpoint", QString("yes"));
  pump();
  EXPECT_FALSE(state().updateRedPoint) << "a payload that is not a bool counts as none";
  // An event without a card clears it.
  EventBus::instance().commit("REFRESH_PERSONAL_INFO", std::any());
  pump();
  EXPECT_FALSE(state().card);
  // Once the rail has gone, its listener is gone too.
  nav.reset();
  pump();
  EventBus::instance().commit("SELFCARD_READY", me);
}

}  // namespace
