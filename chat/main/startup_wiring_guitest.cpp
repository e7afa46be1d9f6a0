// The window's real start-up (main) wires the pieces that ask the message
// store: the group scheme's membership check and the web view's
// "locateMessage", both answered by a signed-in user's real database.
#include "main/main.h"
#include "main/startup.h"

#include "common/zorvi_nav_config.h"
#include "manager/global_store.h"
#include "manager/im_database_manager.h"
#include "models/conversation.h"
#include "models/zorvi_base_info.h"
#include "testing/qt_test_support.h"
#include "testing/temp_preferences.h"
#include "tools/scheme_utils.h"
#include "utils/event_bus.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/channel/channel.h"
#include "platform/navigator/navigator.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <any>
#include <optional>

namespace {

class StartupWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    GlobalStore::reset();
    Log::setLogLevel(0);
    listener = Log::addRecordListener([this](const LogRecord& r) { lines << r.message; });
    // The page side of the web-view channel: what App asks the page to run.
    platform::channel::MethodChannel(messenger, QStringLiteral("webview_mac"))
        .setMethodCallHandler([this](const platform::channel::MethodCall& call,
                                     platform::channel::MethodResult result) {
          pageCalls << call.method + QLatin1Char(' ') +
                           call.arguments.toMap().value("function").toString() + QLatin1Char('(') +
                           call.arguments.toMap().value("argument").toString() + QLatin1Char(')');
          result.success();
        });
    for (const char* name : {"create_temp_and_scrollto_session", "message_history_status"}) {
      handles.emplace_back(name, EventBus::instance().addEvent(
                                     name, [this](const QString& n, const std::any& payload,
                                                  const std::any&) { record(n, payload); }));
    }
    app::WindowHost host;
    host.registrar = &registrar;
    host.navigator = navigator;
    host.window = &window;
    // Each start-up adds its steps to the window's record.
    const auto finished = [] {
      return app::startupSteps().count(QStringLiteral("19 global data"));
    };
    const auto before = finished();
    app::main({}, host);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return finished() > before; }));
    signIn();
  }
  void TearDown() override {
    testing_support::wait(IMDbManager::instance().closeDB());
    for (const auto& [name, h] : handles)
      EventBus::instance().removeEvent(name, h);
    platform::async::Clock::setCurrent(nullptr);
    GroupSchemeHandle::setMembershipCheck(nullptr);
    app::clearWindowHostForTest();
    app::setMainWindowForTest(std::nullopt);
    platform::async::setUnhandledHandler(nullptr);
    Log::removeRecordListener(listener);
    Log::setLogLevel(800);
  }
  // The signed-in user "me@d1" with a chat message, a group message and one
  // group membership.
  void signIn() {
    ZorviNavConfig::domain = QStringLiteral("d1");
    ZorviBaseInfo::_instance().userName = QStringLiteral("me");
    ZorviBaseInfo::_instance().domain = QStringLiteral("d1");
    IMDbManager& db = IMDbManager::instance();
    testing_support::wait(db.initDB(QStringLiteral("me")));
    platform::sql::Database raw = testing_support::wait(db.getDatabase());
    const char* inserts[] = {
        "insert into IM_SessionList (conversationid, realjid, chat_type) "
        "values ('bob@d1', 'bob@d1', 0)",
        "insert into IM_SessionList (conversationid, realjid, chat_type) "
        "values ('team@conference.d1', 'team@conference.d1', 1)",
        "insert into IM_Message (msgid, xmppid) values ('m-chat', 'bob@d1')",
        "insert into IM_Message (msgid, xmppid) values ('m-group', 'team@conference.d1')",
        "insert into IM_Message (msgid, xmppid) values ('m-orphan', 'gone@d1')",
        "insert into IM_Group_Member (memberid, groupid) values ('me@d1', 'team@conference.d1')",
        "insert into IM_Group_Member (memberid, groupid) values ('bob@d1', 'other@conference.d1')",
    };
    for (const char* sql : inserts)
      testing_support::wait(raw.execute(sql));
  }
  void record(const QString& name, const std::any& payload) {
    if (const auto* c = std::any_cast<Conversation>(&payload)) {
      events << name + QLatin1Char(' ') + c->id + QLatin1Char(' ') + c->realJid + QLatin1Char(' ') +
                    QString::number(c->chatType.value_or(-1));
    } else if (const auto* v = std::any_cast<QVariant>(&payload)) {
      const QVariantMap m = v->toMap();
      events << name + QLatin1Char(' ') + m.value("msgId").toString() + QLatin1Char(' ') +
                    m.value("lastUpdateTime").toString() + QLatin1Char(' ') +
                    (m.value("isHistoryStatus").toBool() ? "history" : "-");
    } else {
      events << name + QStringLiteral(" (unexpected payload)");
    }
  }
  bool logged(const QString& needle) const {
    for (const QString& l : lines)
      if (l.contains(needle))
        return true;
    return false;
  }
  // The page's call, as the native web view sends it to App.
  void pageSays(const QString& method, const QVariant& arguments) {
    testing_support::wait(
        platform::channel::MethodChannel(messenger, QStringLiteral("webview_mac:app"))
            .invokeMethod(method, arguments));
  }

  int argc = 1;
  char arg0[8] = "test";
  char* argv[2] = {arg0, nullptr};
  QApplication application{argc, argv};
  testing_support::TempPreferences prefs;
  platform::channel::Messenger messenger;
  platform::channel::Registrar registrar{messenger};
  QWidget window;
  platform::navigator::Navigator* navigator = new platform::navigator::Navigator(&window);
  QStringList lines, events, pageCalls;
  std::vector<std::pair<QString, int>> handles;
  int listener = 0;
  // A member, so it outlives the timers still pending when TearDown's own
  // waits run (the splash's navigation reads the clock when it logs).
  platform::async::ManualClock clock;
};

TEST_F(StartupWiring, TheGroupSchemeAsksTheMessageStoreForMembership) {
  struct Case {
    const char* group;
    const char* verdict;  // the handler's log line
    bool opened;          // the group's conversation is opened
  } cases[] = {
      {"team@conference.d1", "检查是否在群isInGroup:true", true},
      {"other@conference.d1", "检查是否在群isInGroup:false", false},  // someone else's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    lines.clear();
    events.clear();
    SchemeUtils::sendScheme(QStringLiteral("zorvi://group?id=") + c.group);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return logged("检查是否在群"); }));
    EXPECT_TRUE(logged(c.verdict)) << lines.join('\n').toStdString();
    testing_support::settle(20);
    const QStringList opened{
        QStringLiteral("create_temp_and_scrollto_session %1 %1 1").arg(c.group)};
    EXPECT_EQ(events, c.opened ? opened : QStringList());
  }
}

TEST_F(StartupWiring, LocateMessageOpensTheConversationThenScrollsToTheMessage) {
  platform::async::Clock::setCurrent(&clock);
  struct Case {
    QVariantMap arguments;
    QStringList opened;   // committed at once
    QStringList history;  // committed 500 ms later
    QStringList page;     // page functions run
  } cases[] = {
      {{{"messageId", "m-chat"}, {"lastUpdateTime", 1700000000123.9}},
       {"create_temp_and_scrollto_session bob@d1 bob@d1 0"},
       {"message_history_status m-chat 1700000000123 history"},
       {}},
      {{{"messageId", "m-group"}},
       {"create_temp_and_scrollto_session team@conference.d1 team@conference.d1 1"},
       {"message_history_status m-group 0 history"},
       {}},
      // Unknown, without a conversation row, or no id at all: the page is told.
      {{{"messageId", "m-missing"}}, {}, {}, {"executeScript messageIdNotExist(1)"}},
      {{{"messageId", "m-orphan"}}, {}, {}, {"executeScript messageIdNotExist(1)"}},
      {{}, {}, {}, {"executeScript messageIdNotExist(1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.value("messageId").toString().toStdString());
    events.clear();
    pageCalls.clear();
    pageSays(QStringLiteral("locateMessage"), c.arguments);
    if (!c.opened.isEmpty()) {
      ASSERT_TRUE(testing_support::pumpUntil([&] { return !events.isEmpty(); }));
      testing_support::settle(10);
      EXPECT_EQ(events, c.opened);
      clock.advance(499);
      testing_support::settle(10);
      EXPECT_EQ(events, c.opened);
      clock.advance(1);
      ASSERT_TRUE(testing_support::pumpUntil([&] { return events.size() > c.opened.size(); }));
      EXPECT_EQ(events, c.opened + c.history);
    } else {
      ASSERT_TRUE(testing_support::pumpUntil([&] { return !pageCalls.isEmpty(); }));
      clock.advance(1000);
      testing_support::settle(10);
      EXPECT_TRUE(events.isEmpty()) << events.join('\n').toStdString();
    }
    EXPECT_EQ(pageCalls, c.page);
  }
}

}  // namespace
