// The window's real start-up (main) wires the pieces that ask the message
// store: the group scheme's membership check and the web view's
// "locateMessage", both answered by a signed-in user's real database; and in
// the main window it sends HTTP failures to the error-reporting client.
#include "main/main.h"
#include "main/startup.h"

#include "common/zorvi_nav_config.h"
#include "manager/common_bridge_manager.h"
#include "manager/global_store.h"
#include "manager/im_database_manager.h"
#include "models/conversation.h"
#include "models/zorvi_base_info.h"
#include "testing/qt_test_support.h"
#include "testing/temp_preferences.h"
#include "testing/widget_app.h"
#include "tools/dio_manager.h"
#include "tools/net_settings.h"
#include "tools/scheme_utils.h"
#include "utils/emotion/emotion_util.h"
#include "utils/event_bus.h"

#include "peers/chat_rest/rest_peer.h"
#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/channel/channel.h"
#include "platform/errorreport/error_report.h"
#include "platform/navigator/navigator.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <any>
#include <optional>
#include <sstream>

namespace {

// The shortcuts of the favourite stickers as the registry holds them (read
// from the store only when none is held yet).
QCoro::Task<void> swFavourites(QStringList* into) {
  const std::shared_ptr<EmotionMap> favourites = co_await EmotionUtil::getFavorEmotion(false);
  *into = favourites ? favourites->shortcuts : QStringList();
}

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
          const QVariantMap a = call.arguments.toMap();
          pageCalls << call.method + QLatin1Char(' ') +
                           (a.contains("identifier") ? a.value("identifier").toString() + ":"
                                                     : QString()) +
                           a.value("functionName").toString() + QLatin1Char('(') +
                           a.value("executeString").toString() + QLatin1Char(')');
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
    beforeStart();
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
    ZorviNavConfig::resetForTest();
  }
  // What a fixture adds to the window before its start-up runs.
  virtual void beforeStart() {}
  // The signed-in user "me@d1" with a chat message, a group message and one
  // group membership.
  void signIn() {
    ZorviNavConfig::domain = QStringLiteral("d1");
    ZorviNavConfig::httpurl = QStringLiteral("https://im.corp.example");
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
  // The page's call, as the native web view sends it to App: from view 7,
  // showing a page of the company's servers.
  void pageSays(const QString& method, QVariantMap arguments) {
    arguments.insert("identifier", 7);
    arguments.insert("url", "https://im.corp.example/page.html");
    rawPageCall(method, arguments);
  }
  void rawPageCall(const QString& method, const QVariant& arguments) {
    testing_support::wait(
        platform::channel::MethodChannel(messenger, QStringLiteral("webview_mac:app"))
            .invokeMethod(method, arguments));
  }

  // The process's one application object (a second one beside it breaks
  // the widget globals that Qt keeps in the first).
  QApplication& application = testing_support::widgetApp();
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

// A sticker added with "添加到表情" shows in the favourites at once: the root
// reads them again from the store on "favor_emo_update".
TEST_F(StartupWiring, AStickerAddedToTheFavouritesShowsThereAtOnce) {
  platform::sql::Database raw = testing_support::wait(IMDbManager::instance().getDatabase());
  const auto add = [&raw](const char* key) {
    const platform::sql::Args args{std::string(key),
                                   "https://im.corp.example/e/" + std::string(key) + ".png"};
    testing_support::wait(raw.rawInsert(
        "insert into IM_USER_CONFIG (pkey, subkey, value) values ('kCollectionCacheKey', ?, ?)",
        args));
  };
  add("smile");
  ASSERT_EQ(testing_support::wait(EmotionUtil::getFavorEmotion(true))->shortcuts,
            QStringList({"smile"}));
  add("wink");
  QStringList shown;
  platform::async::spawn(swFavourites(&shown));
  // Held once read: the stored addition alone does not reach them.
  EXPECT_EQ(shown, QStringList({"smile"}));
  EventBus::instance().commit(QStringLiteral("favor_emo_update"), true);
  EXPECT_TRUE(testing_support::pumpUntil([&] {
    platform::async::spawn(swFavourites(&shown));
    return shown.size() == 2;
  })) << shown.join(',').toStdString();
  EXPECT_EQ(shown, QStringList({"wink", "smile"}));  // the newest first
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
      {{{"messageId", "m-missing"}}, {}, {}, {"runJavaScript 7:messageIdNotExist(1)"}},
      {{{"messageId", "m-orphan"}}, {}, {}, {"runJavaScript 7:messageIdNotExist(1)"}},
      {{}, {}, {}, {"runJavaScript 7:messageIdNotExist(1)"}},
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

// A page that asks before anyone has signed in: nothing is opened and the
// page is not told either (there is no store to ask).
TEST_F(StartupWiring, LocateMessageWithNobodySignedInDoesNothing) {
  platform::async::Clock::setCurrent(&clock);
  testing_support::wait(IMDbManager::instance().closeDB());
  pageSays(QStringLiteral("locateMessage"), QVariantMap{{"messageId", "m-chat"}});
  ASSERT_TRUE(testing_support::pumpUntil(
      [&] { return logged("locateMessage before the message store is open: m-chat"); }));
  clock.advance(1000);
  testing_support::settle(20);
  EXPECT_TRUE(events.isEmpty()) << events.join('\n').toStdString();
  EXPECT_TRUE(pageCalls.isEmpty()) << pageCalls.join('\n').toStdString();
}

// Pages are answered only while their view shows a company server over TLS,
// by the address the plug-in records; the session key goes into the calling view.
TEST_F(StartupWiring, PageCallsAreAnsweredOnlyForTheCompanysServers) {
  // The key carries the wall time: held still, the test's key is the one the page gets.
  platform::async::Clock::setCurrent(&clock);
  const QString key = ZorviBaseInfo::_instance().thirdPartKeyWithValue();
  pageSays(QStringLiteral("getQckey"), {});
  ASSERT_TRUE(testing_support::pumpUntil([&] { return !pageCalls.isEmpty(); }));
  ASSERT_EQ(pageCalls.size(), 1);
  EXPECT_TRUE(pageCalls[0].startsWith("runJavaScript 7:setQckey(\"")) << pageCalls[0].toStdString();
  EXPECT_TRUE(pageCalls[0].contains(key)) << pageCalls[0].toStdString();
  struct Case {
    const char* name;
    QVariant arguments;
  } refused[] = {
      {"another host", QVariantMap{{"identifier", 8}, {"url", "https://localhost/page.html"}}},
      {"plain http", QVariantMap{{"identifier", 8}, {"url", "http://im.corp.example/x"}}},
      {"no address", QVariantMap{{"identifier", 8}}},
      {"a bare identifier", 8},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    pageCalls.clear();
    lines.clear();
    for (const char* method : {"getQckey", "closeH5", "locateMessage"})
      rawPageCall(QString::fromLatin1(method), c.arguments);
    ASSERT_TRUE(testing_support::pumpUntil([&] {
      return logged("web view call locateMessage refused for a page outside the company's servers");
    }));
    testing_support::settle(20);
    EXPECT_TRUE(pageCalls.isEmpty()) << pageCalls.join('\n').toStdString();
  }
  // closeH5 closes the calling view.
  pageCalls.clear();
  pageSays(QStringLiteral("closeH5"), {});
  ASSERT_TRUE(testing_support::pumpUntil([&] { return !pageCalls.isEmpty(); }));
  EXPECT_EQ(pageCalls, QStringList{"closeWebView 7:()"});
  // A box the plug-in closed itself is forgotten through App's own close, whatever page it
  // showed: the news is the plug-in's, not the page's.
  pageCalls.clear();
  rawPageCall(QStringLiteral("webViewClosed"), QVariantMap{{"identifier", 9}});
  ASSERT_TRUE(testing_support::pumpUntil([&] { return !pageCalls.isEmpty(); }));
  EXPECT_EQ(pageCalls, QStringList{"closeWebView 9:()"});
}

// The main window: the bridge plug-in answers "enumProcess", and the
// error-reporting address is set, so start-up switches reporting on.
class StartupWiringInTheMainWindow : public StartupWiring {
 protected:
  void beforeStart() override {
    peer.route("/api/2/envelope/", {{"status", 200}, {"json", nlohmann::json::object()}});
    qputenv("ZORVI_ERROR_REPORT_DSN",
            QStringLiteral("https://0123456789abcdef0123456789abcdef@127.0.0.1:%1/2")
                .arg(peer.port())
                .toUtf8());
    NetSettings::setCaFile(QString::fromStdString(peer.caFile()));
    platform::channel::MethodChannel(messenger, QString::fromLatin1(CommonBridgeManager::kChannel))
        .setMethodCallHandler(
            [](const platform::channel::MethodCall& call, platform::channel::MethodResult result) {
              if (call.method == QLatin1String("enumProcess"))
                result.success(QStringLiteral("macosProcess"));
              else
                result.success();
            });
  }
  void TearDown() override {
    DioManager::instance().closeDio();
    platform::errorreport::ErrorReport::close();
    qunsetenv("ZORVI_ERROR_REPORT_DSN");
    NetSettings::setCaFile(QString());
    StartupWiring::TearDown();
  }
  // The exceptions of the events the peer received, as "type: value".
  QStringList reportedExceptions() const {
    QStringList out;
    for (const auto& request : peer.requestsTo("/api/2/envelope/")) {
      std::istringstream body(request["body"].get<std::string>());
      for (std::string line; std::getline(body, line);) {
        const auto item = nlohmann::json::parse(line, nullptr, false);
        if (!item.is_object() || !item.contains("exception"))
          continue;
        for (const auto& e : item["exception"].value("values", nlohmann::json::array()))
          out << QString::fromStdString(e.value("type", "") + ": " + e.value("value", ""));
      }
    }
    return out;
  }

  peers::RestPeer peer;
};

TEST_F(StartupWiringInTheMainWindow, FailedHttpRequestsReachTheErrorReportingClient) {
  ASSERT_EQ(app::isMainWindow(), std::optional<bool>(true));
  ASSERT_TRUE(app::startupSteps().contains(QStringLiteral("16 error reporting and root view")));
  ASSERT_TRUE(platform::errorreport::ErrorReport::isEnabled());
  // A request that succeeds, then one that fails: once the failure's event is
  // in, it is the only one (the success, sent first, left none before it).
  peer.route("/wiring/ok", {{"json", {{"ret", true}}}});
  peer.route("/wiring/broken", {{"status", 500}, {"text", "boom"}});
  auto& dio = DioManager::instance();
  const QString base = QString::fromStdString(peer.base());
  EXPECT_TRUE(testing_support::wait(dio.getRequestSync(base + "/wiring/ok?token=tk-wiring")).ret);
  EXPECT_FALSE(
      testing_support::wait(dio.getRequestSync(base + "/wiring/broken?token=tk-wiring")).ret);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return !reportedExceptions().isEmpty(); }));
  const QStringList reported = reportedExceptions();
  ASSERT_EQ(reported.size(), 1) << reported.join('\n').toStdString();
  EXPECT_TRUE(reported[0].startsWith("HttpStatusException: ")) << reported[0].toStdString();
  EXPECT_TRUE(reported[0].contains("/wiring/broken")) << reported[0].toStdString();
  EXPECT_TRUE(reported[0].contains("500")) << reported[0].toStdString();
  EXPECT_FALSE(reported[0].contains("tk-wiring")) << reported[0].toStdString();
}

}  // namespace
