// The start-up's pieces in a window: the guarded zone (what is logged, what is
// reported and by which window), the clean-up of wrongly typed preferences,
// the session-key gate of web pages, the error-report configuration, and the
// root view's locale, home and lifecycle.
#include "main/app_error_reporting.h"
#include "main/my_app.h"
#include "main/startup.h"
#include "main/window_host_view.h"

#include "common/constants.h"
#include "common/zorvi_nav_config.h"
#include "manager/global_store.h"
#include "models/client_config_entity.h"
#include "models/result/json/base/json_convert_content.h"
#include "network/socket_exceptions.h"
#include "testing/qt_test_support.h"
#include "testing/temp_preferences.h"
#include "testing/widget_app.h"
#include "tools/file_util.h"
#include "tools/http_exception.h"
#include "tools/net_settings.h"
#include "utils/event_bus.h"
#include "utils/storage_util.h"

#include "peers/chat_rest/rest_peer.h"
#include "platform/async/spawn.h"
#include "platform/errorreport/error_report.h"
#include "platform/errorreport/stack_trace.h"
#include "platform/filedialogs/file_dialogs.h"
#include "platform/navigator/navigator.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QLabel>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

using platform::errorreport::ErrorReport;

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    GlobalStore::reset();
    Log::setLogLevel(0);  // the finest lines too
    listener = Log::addRecordListener([this](const LogRecord& r) { lines << r.message; });
  }
  void TearDown() override {
    Log::removeRecordListener(listener);
    Log::setLogLevel(800);
    ErrorReport::close();
    app::setMainWindowForTest(std::nullopt);
    platform::async::setUnhandledHandler(nullptr);
  }
  void reportTo(peers::RestPeer& peer) {
    peer.route("/api/2/envelope/", {{"status", 200}, {"json", nlohmann::json::object()}});
    platform::errorreport::Options o;
    o.dsn =
        QStringLiteral("https://0123456789abcdef0123456789abcdef@127.0.0.1:%1/2").arg(peer.port());
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(peer.caFile())));
    o.sslConfiguration = ssl;
    testing_support::wait(ErrorReport::init(o));
  }
  bool logged(const QString& needle) const {
    for (const QString& l : lines)
      if (l.contains(needle))
        return true;
    return false;
  }
  // The process's one application object (a second one beside it breaks
  // the widget globals that Qt keeps in the first).
  QApplication& application = testing_support::widgetApp();
  testing_support::TempPreferences prefs;
  QStringList lines;
  int listener = 0;
};

TEST_F(Startup, AnErrorInATaskIsLoggedEverywhereAndReportedOnlyByTheMainWindow) {
  peers::RestPeer peer;
  reportTo(peer);
  app::installGuardedZone();
  auto failing = []() -> QCoro::Task<void> {
    co_await platform::async::sleepFor(0);
    throw std::runtime_error("boom in a task");
  };
  struct Case {
    std::optional<bool> main;
    size_t reports;
  } cases[] = {{std::nullopt, 0}, {false, 0}, {true, 1}};
  size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.main ? (*c.main ? "main" : "secondary") : "role not yet known");
    app::setMainWindowForTest(c.main);
    lines.clear();
    platform::async::spawn(failing);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return logged("发生异常 其他上报异常"); }));
    EXPECT_TRUE(
        logged("发生异常 type:std::runtime_error, msg : {exception: boom in a task, stackTrace: "));
    testing_support::pumpUntil([&] { return peer.requestsTo("/api/2/envelope/").size() > before; },
                               c.reports ? 10000 : 300);
    EXPECT_EQ(peer.requestsTo("/api/2/envelope/").size() - before, c.reports);
    before = peer.requestsTo("/api/2/envelope/").size();
  }
  const std::string body = peer.requestsTo("/api/2/envelope/").back()["body"];
  EXPECT_NE(body.find("boom in a task"), std::string::npos);
  EXPECT_NE(body.find("\"mechanism\":{\"handled\":false,\"type\":\"zone\"}"), std::string::npos)
      << body;
}

TEST_F(Startup, TheZoneTellsTheConnectionLevelKinds) {
  auto run = [&](std::exception_ptr e) {
    lines.clear();
    testing_support::wait(app::reportErrorAndLog(app::makeDetails(e, {})));
  };
  run(std::make_exception_ptr(SocketException("reset by peer")));
  EXPECT_TRUE(logged(
      "发生异常 type:SocketException, msg : {exception: reset by peer, stackTrace: unknown}"));
  EXPECT_FALSE(logged("其他上报异常"));
  EXPECT_FALSE(logged("长连接发生异常"));

  GlobalStore::dispatch(GlobalActionCreator::updateLoginStatus("connected"));
  run(std::make_exception_ptr(TlsHandshakeException("bad certificate")));
  EXPECT_TRUE(logged("发生异常 SocketManager 长连接发生异常 : "));
  EXPECT_TRUE(logged(",  hasLogined: false"));
  EXPECT_EQ(GlobalStore::state().loginStatus, "connected");  // nobody signed in: only logged

  prefs.signIn("alice");
  run(std::make_exception_ptr(ProtobufParseException("broken frame")));
  EXPECT_TRUE(logged(",  hasLogined: true"));
  EXPECT_EQ(GlobalStore::state().loginStatus, "disconnected");

  run(std::make_exception_ptr(HttpException("GET https://h/v2/x failed")));
  EXPECT_TRUE(logged("发生异常 v2地址上报异常"));
  run(std::make_exception_ptr(HttpException("GET https://h/v3/x failed")));
  EXPECT_TRUE(logged("发生异常 其他上报异常"));
}

TEST_F(Startup, TheFrameworkHandlerSkipsTheClipboardNoiseButTheZoneStillLogsIt) {
  peers::RestPeer peer;
  reportTo(peer);
  app::setMainWindowForTest(true);
  testing_support::wait(app::frameworkErrorHandler(app::makeDetails(
      std::make_exception_ptr(std::runtime_error("Unable to open clipboard")), {})));
  EXPECT_TRUE(logged("stackTrace: unknown}"));
  // Only the zone's own capture went out, not the framework's.
  EXPECT_EQ(peer.requestsTo("/api/2/envelope/").size(), 1u);
  testing_support::wait(app::frameworkErrorHandler(
      app::makeDetails(std::make_exception_ptr(std::logic_error("layout")), "frame1\nframe2")));
  EXPECT_EQ(peer.requestsTo("/api/2/envelope/").size(), 3u);  // framework + zone
}

TEST_F(Startup, ClearErrorDataCleansTheSignedInUsersTextValuesOnly) {
  StorageUtil& s = StorageUtil::_ins();
  // Nobody signed in: the empty user's keys are not anybody's; nothing goes.
  s.putString("auto_reply_to", "9");
  testing_support::wait(app::clearErrorData());
  EXPECT_TRUE(s.containsKey("auto_reply_to"));
  s.removeValue("auto_reply_to");

  prefs.signIn("alice");
  s.putString("auto_reply_from", "8");
  s.putInt("auto_reply_to", 24);
  s.putString("leave_computer_beyond_minutes", "5");
  s.putString("is_language_chinese", "x");  // not one of the three
  testing_support::wait(app::clearErrorData());
  EXPECT_FALSE(s.containsKey("auto_reply_from"));
  EXPECT_EQ(s.getInt("auto_reply_to"), 24);
  EXPECT_FALSE(s.containsKey("leave_computer_beyond_minutes"));
  EXPECT_TRUE(s.containsKey("is_language_chinese"));
}

// The session key goes to a page only on the origin (scheme, host and port) of one of the
// company's servers.
TEST_F(Startup, OnlyPagesOfTheCompanysServersGetTheSessionKey) {
  ZorviNavConfig::resetForTest();
  ZorviNavConfig::httpurl = "https://im.corp.example:8443";
  ZorviNavConfig::mobileurl = "https://m.corp.example";
  struct Case {
    const char* page;
    bool allowed;
  } cases[] = {
      {"https://im.corp.example:8443/page.html", true},
      {"https://M.CORP.EXAMPLE/x", true},
      {"https://m.corp.example:443/x", true},
      {"https://im.corp.example/page.html", false},       // another port of the host
      {"https://im.corp.example:9443/page.html", false},  // likewise
      {"https://m.corp.example:8443/x", false},
      {"http://im.corp.example/page.html", false},  // not over TLS
      {"https://evil.example/?h=im.corp.example", false},
      {"https://im.corp.example.evil.example/", false},
      {"", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::mayReadSessionKey(c.page), c.allowed) << c.page;
  ZorviNavConfig::resetForTest();
}

TEST_F(Startup, TheReportFilterThinsOutMissingDownloadsOnly) {
  NetSettings::setImServiceUrl("https://im.corp.example");
  auto event = [](int status, const QString& url) {
    platform::errorreport::Event e;
    HttpStatusException ex(status, url);
    e.exception = platform::errorreport::Throwable{
        platform::errorreport::demangle(typeid(ex).name()), ex.what(), "zone", status, url};
    return e;
  };
  const QString dl = "https://im.corp.example/file/v2/download/abc";
  struct Case {
    int status;
    QString url;
    double random;
    bool kept;
  } cases[] = {
      {404, dl, 0.5, false},
      {404, dl, 0.01, true},
      {419, dl, 0.2, false},
      {500, dl, 0.5, true},
      {404, "https://im.corp.example/file/v3/x", 0.5, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::errorReportFilter(event(c.status, c.url), c.random).has_value(), c.kept)
        << c.status << " " << c.url.toStdString() << " " << c.random;
  platform::errorreport::Event plain;
  plain.message = "x";
  EXPECT_TRUE(app::errorReportFilter(plain, 0.9).has_value());
}

TEST_F(Startup, TheSampleRateComesFromTheConfigurationAndTheLastVipMatch) {
  auto config = [](const char* json) {
    return std::optional<ClientConfig>(fromJsonAsT<ClientConfig>(Json::parse(json)));
  };
  EXPECT_EQ(app::transactionSampleRate(std::nullopt, "alice"), 1.0);
  EXPECT_EQ(app::transactionSampleRate(config("{}"), "alice"), 1.0);
  EXPECT_EQ(app::transactionSampleRate(
                config(R"({"error_report":{"default_config":{"sampling_rate":0.25}}})"), "alice"),
            0.25);
  const auto vip = config(R"({"error_report":{"default_config":{"sampling_rate":0.25},
      "vipusers":[{"username":"alice","sampling_rate":0.5},{"username":"bob"},
                  {"username":"alice","sampling_rate":0.75}]}})");
  EXPECT_EQ(app::transactionSampleRate(vip, "alice"), 0.75);
  EXPECT_EQ(app::transactionSampleRate(vip, "bob"), 1.0);
  EXPECT_EQ(app::transactionSampleRate(vip, "carol"), 0.25);
}

// The toolkit's own texts (here the file dialog's) follow the interface
// language: Chinese by default, English after the switch.
TEST_F(Startup, TheToolkitsOwnTextsFollowTheInterfaceLanguage) {
  const auto dialogText = [] { return QCoreApplication::translate("QFileDialog", "Look in:"); };
  QWidget window;
  app::WindowHost host;
  host.navigator = new platform::navigator::Navigator(&window);
  host.window = &window;
  std::unique_ptr<_MyAppState> state(
      MyApp::createState(host, QVariant(QVariantMap{{"class", "PhotoViewWindow"}})));
  testing_support::settle(20);
  const QString chinese = dialogText();
  EXPECT_NE(chinese, "Look in:");
  EXPECT_TRUE(chinese.contains(QChar(0x67E5))) << chinese.toStdString();  // 查
  StorageUtil::_ins().putBool("is_language_chinese", false);
  EventBus::instance().commit("pc_refresh_main_page", QVariantMap{});
  testing_support::settle(20);
  EXPECT_EQ(dialogText(), "Look in:");
  StorageUtil::_ins().putBool("is_language_chinese", true);
  EventBus::instance().commit("pc_refresh_main_page", QVariantMap{});
  testing_support::settle(20);
  EXPECT_EQ(dialogText(), chinese);
}

// The file dialogs open in the user's home, never the process's working
// folder, and from then on in the folder of the last choice while it exists.
TEST(FileDialogs, OpenAtHomeOrInTheLastFolderChosen) {
  QTemporaryDir home;
  QTemporaryDir elsewhere;
  ASSERT_TRUE(home.isValid() && elsewhere.isValid());
  const QByteArray oldHome = qgetenv("HOME");
  qputenv("HOME", home.path().toUtf8());
  const QString oldCwd = QDir::currentPath();
  QDir::setCurrent(elsewhere.path());
  const auto restore = qScopeGuard([&] {
    QDir::setCurrent(oldCwd);
    qputenv("HOME", oldHome);
    platform::filedialogs::lastFolder().clear();
  });
  namespace fd = platform::filedialogs;
  fd::lastFolder().clear();
  EXPECT_EQ(fd::startFolder(), QDir::homePath());
  EXPECT_EQ(QDir(fd::startFolder()).canonicalPath(), QDir(home.path()).canonicalPath());
  ASSERT_TRUE(QDir(home.path()).mkpath("photos/2026"));
  fd::remember(home.filePath("photos/a.txt"), false);
  EXPECT_EQ(fd::startFolder(), home.filePath("photos"));
  fd::remember(home.filePath("photos/2026"), true);
  EXPECT_EQ(fd::startFolder(), home.filePath("photos/2026"));
  fd::remember(QString(), false);  // cancelled: the folder stays
  EXPECT_EQ(fd::startFolder(), home.filePath("photos/2026"));
  ASSERT_TRUE(QDir(home.filePath("photos")).removeRecursively());
  EXPECT_EQ(fd::startFolder(), QDir::homePath());
}

TEST(WindowTitles, EachWindowNamesWhatItShowsInTheInterfaceLanguage) {
  testing_support::widgetApp();
  testing_support::TempPreferences prefs;
  const struct {
    const char* windowClass;  // none: the main window
    const char* zh;
    const char* en;
  } cases[] = {
      {nullptr, "Zorvi", "Zorvi"},
      {"PhotoViewWindow", "图片查看", "Photo Viewer"},
      {"UserCardInfoWindow", "个人资料", "Profile"},
      {"GroupCardInfoWindow", "群资料", "Group Profile"},
      {"AboutWindowWindow", "关于 Zorvi", "About Zorvi"},
      {"GroupInvitationWindow", "选择成员", "Choose Members"},
      {"ScreenCaptureWindow", "截图", "Screenshot"},
      {"CollectionMessageDetailWindow", "收藏详情", "Favourite"},
  };
  for (bool chinese : {true, false}) {
    StorageUtil::_ins().putBool("is_language_chinese", chinese);
    QStringList titles;
    for (const auto& c : cases) {
      WindowState state = MainWindowState{};
      if (c.windowClass)
        state = SecondaryWindowState{c.windowClass, QString(), {}};
      const QString title = MyApp::windowTitle(state);
      EXPECT_EQ(title, QString::fromUtf8(chinese ? c.zh : c.en)) << c.windowClass;
      titles << title;
    }
    titles.removeDuplicates();
    EXPECT_EQ(titles.size(), int(std::size(cases))) << "no two kinds share a title";
  }
  // A second instance (多开) says so beside what it shows.
  StorageUtil::_ins().putBool("is_language_chinese", true);
  Constants::IS_MULTIPLE_OPEN = true;
  EXPECT_EQ(MyApp::windowTitle(MainWindowState{}), "Zorvi (多开)");
  EXPECT_EQ(MyApp::mainWindowTitle("登录"), "Zorvi (多开) - 登录");
  Constants::IS_MULTIPLE_OPEN = false;
  EXPECT_EQ(MyApp::mainWindowTitle("登录"), "Zorvi - 登录");
}

TEST_F(Startup, TheRootShowsItsHomeInTheSavedLocaleAndCommitsTheLifecycle) {
  struct Case {
    std::optional<bool> chinese;
    const char* language;
  } locales[] = {{std::nullopt, "zh_CN"}, {true, "zh_CN"}, {false, "en_US"}};
  for (const auto& c : locales) {
    if (c.chinese)
      StorageUtil::_ins().putBool("is_language_chinese", *c.chinese);
    EXPECT_EQ(MyApp::locale().toString(), c.language);
  }

  QWidget window;
  auto* nav = new platform::navigator::Navigator(&window);
  app::WindowHost host;
  host.navigator = nav;
  host.window = &window;
  auto* state = MyApp::createState(host, QVariant(QVariantMap{{"class", "PhotoViewWindow"}}));
  testing_support::settle(20);
  ASSERT_NE(state->home(), nullptr);
  EXPECT_EQ(state->home()->shownClass(), "PhotoViewWindow");
  // The title names what the window shows (in the English chosen last), never the window class.
  EXPECT_EQ(window.windowTitle(), "Photo Viewer");
  EXPECT_TRUE(logged("route page/PhotoViewGalleryPage (PhotoViewGalleryPage"));
  // A route without its page shows nothing made up in its place.
  EXPECT_TRUE(state->home()->findChildren<QLabel*>().isEmpty());

  const int before = state->buildCount();
  EventBus::instance().commit("pc_refresh_main_page", QVariantMap{});
  testing_support::settle(20);
  EXPECT_EQ(state->buildCount(), before + 1);

  QStringList events;
  auto h1 = EventBus::instance().addEvent(
      "ON_APPLICATION_RESUME",
      [&](const QString& n, const std::any&, const std::any&) { events << n; });
  auto h2 = EventBus::instance().addEvent(
      "ON_APPLICATION_INACTIVE",
      [&](const QString& n, const std::any&, const std::any&) { events << n; });
  app::usageStartTime = 0;
  lines.clear();
  testing_support::wait(state->didChangeAppLifecycleState(AppLifecycleState::hidden));
  EXPECT_TRUE(events.isEmpty());
  EXPECT_TRUE(lines.isEmpty());
  testing_support::wait(state->didChangeAppLifecycleState(AppLifecycleState::resumed));
  EXPECT_GT(app::usageStartTime, 0);
  testing_support::wait(state->didChangeAppLifecycleState(AppLifecycleState::inactive));
  testing_support::wait(state->didChangeAppLifecycleState(AppLifecycleState::paused));
  EXPECT_EQ(events, (QStringList{"ON_APPLICATION_RESUME", "ON_APPLICATION_INACTIVE"}));
  EXPECT_TRUE(logged("前后台切换 进入后台"));
  EventBus::instance().removeEvent("ON_APPLICATION_RESUME", h1);
  EventBus::instance().removeEvent("ON_APPLICATION_INACTIVE", h2);
  delete state;
}

}  // namespace
