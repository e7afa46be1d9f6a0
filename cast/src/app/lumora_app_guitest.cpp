// The program's real start path against the cast-platform test server: settings from a file
// (and the two environment overrides), Qt's queued invocation as the main-thread poster, the
// start-up flow's windows, the main window and its main view driven by what the controller
// reports, a refused code's text, the casting window and the ends of a cast, the bind link's
// pieces, and quitting with a running cast.
#include "app/bind_success.h"
#include "app/casting_toolbar_view.h"
#include "app/casting_window_controller.h"
#include "app/corp_bind_window.h"
#include "app/dkw_system_util.h"
#include "app/hover_button.h"
#include "app/hover_label.h"
#include "app/lumora_app.h"
#include "app/network_detect_window.h"
#include "app/receiver_list.h"
#include "app/screen_panel.h"
#include "app/sleep_watcher.h"
#include "app/toolbar_button.h"
#include "mvc/sender/casting_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>

#include "app/about_window.h"
#include "app/alert_views.h"
#include "app/loading_window.h"
#include "app/lumora_crash_report.h"
#include "app/main_cast_view.h"
#include "app/main_cast_window_controller.h"
#include "app/more_menu.h"
#include "app/show_more_view.h"
#include "app/update_framework.h"
#include "app/update_views.h"
#include "app_sender/app_manager.h"
#include "base/net/net_settings.h"
#include "base/util/base_util.h"
#include "device/hzq_device_util.h"
#include "dkw/lumora_config.h"
#include "dkw/lumora_context.h"
#include "dkw/report.h"
#include "dkw/session.h"
#include "dkw/testing/dkw_test_support.h"
#include "mvc/lumora_user_info.h"
#include "mvc/mvc_common.h"
#include "mvc/sender/main_cast_controller.h"
#include "peers/harness/private_bus.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"
#include "platform/mainthread/main_thread.h"
#include "platform/userdefaults/user_defaults.h"
#include "suite_test_path.h"
#include "util/hzq_settings.h"

namespace lumora::app {
namespace {

class LumoraAppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new peers::TempDir("lumora-app");
    certs_ = new peers::TestCertificates(peers::makeTestCertificates(dir_->path()));
    peer_ = new testing::CastPlatformPeer(dir_->path());
  }
  static void TearDownTestSuite() {
    delete peer_;
    delete certs_;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_TRUE(peer_->Control("reset"));
    ASSERT_TRUE(peer_->Control("authcode auth-code-1"));
    // The company the start-up flow binds by code, whose authorisation the login verifies.
    ASSERT_TRUE(peer_->Control("corp corp-a 公司甲 auth-code-1"));
    ASSERT_TRUE(peer_->Control("corpcode 5501 4711 corp-a"));
    ASSERT_TRUE(peer_->Sync());
    first_line_ = peer_->Lines("").size();
    settings_path_ = files_.file("settings.json");
    setenv("LUMORA_SETTINGS", settings_path_.c_str(), 1);
    unsetenv("LUMORA_CA_FILE");
    unsetenv("LUMORA_CONFIG_URL");
    // The crash module starts with the program: its files (none stored, so nothing to upload)
    // stay in the test's folder.
    setenv("XDG_DATA_HOME", files_.file("data").c_str(), 1);
    saved_net_ = base::GetNetSettings();
  }
  void TearDown() override {
    if (app_) {
      bool done = false;
      app_->Quit([&] { done = true; });
      Spin([&] { return done; });
    }
    app_.reset();
    unsetenv("LUMORA_SETTINGS");
    unsetenv("LUMORA_CA_FILE");
    unsetenv("LUMORA_CONFIG_URL");
    unsetenv("XDG_DATA_HOME");
    base::SetNetSettings(saved_net_);
    std::string logs = testing::ReadLogs(baseadapter::GetLogDir());
    for (const char* secret : {"tok-", "sig-", "auth-code-1", "spin-"})
      EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }

  // The deployment pointed at the server.
  Json::Value Deployment() {
    std::string host = "127.0.0.1:" + std::to_string(peer_->port());
    Json::Value d(Json::objectValue);
    Json::Value three(Json::arrayValue);
    for (int i = 0; i < 3; ++i)
      three.append(host);
    d["conference_host"] = three;
    Json::Value account(Json::arrayValue);
    for (int i = 0; i < 4; ++i)
      account.append(three);
    d["account_host"] = account;
    d["log_storage_host"] = host;
    d["storage_app_id"] = "1234567890";
    d["public_key"] = peer_->public_key();
    d["tls_ca_file"] = certs_->caCertPath;
    d["config_url"] = peer_->Url();
    d["using_mavix"] = false;
    Json::Value bases(Json::arrayValue);
    for (int i = 0; i < 3; ++i)
      bases.append(peer_->Url());
    d["config_center_url"] = bases;
    d["corp_auth_url"] = bases;
    for (const std::string& line : peer_->Lines("FLOWKEY corp_auth ")) {
      std::string pem;
      base::Base64Decode(line.substr(18), pem);
      d["corp_auth_public_key"] = pem;
    }
    // The crash module's start report goes to a closed loopback port, never off the machine.
    d["crash"]["uploadHost"] = "127.0.0.1:9";
    return d;
  }
  void WriteSettings(const Json::Value& d) {
    std::ofstream(settings_path_) << Json::StyledWriter().write(d);
  }
  // Runs the Qt loop until `done` holds; every round checks that nothing waits in the
  // main-thread layer's own queue (the poster hands everything to Qt).
  bool Spin(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
      if (t.elapsed() > ms)
        return false;
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      max_pending_ = std::max(max_pending_, ::platform::mainthread::pendingCount());
    }
    return true;
  }
  void StartProgram(const LinkParams* params = nullptr) {
    app_ = std::make_unique<LumoraApp>();
    app_->Start(params);
  }
  MainCastWindowController* Wc() const { return app_->windowController(); }
  // The program started and logged in, casting to the peer's receiver; `quits` counts the
  // window side's quits.
  void StartCasting(int* quits) {
    WriteSettings(Deployment());
    StartProgram();
    app_->setQuitHandler([quits] { ++*quits; });
    ASSERT_TRUE(LoggedIn());
    TypeCode("4711");
    View()->confirmBtn()->click();
    ASSERT_TRUE(Spin([&] { return Casting() != nullptr; }));
    ASSERT_TRUE(Spin([&] { return app_->controller()->cast_state() == 3; }));
  }
  // How often `line` is in the program's log so far.
  static size_t LogCount(const std::string& line) {
    const std::string logs = testing::ReadLogs(baseadapter::GetLogDir());
    size_t n = 0;
    for (size_t at = logs.find(line); at != std::string::npos; at = logs.find(line, at + 1))
      ++n;
    return n;
  }
  MainCastViewController* Vc() const { return Wc() ? Wc()->mainViewController() : nullptr; }
  MainCastViewCloud* View() const { return Vc() ? Vc()->mainCastView() : nullptr; }
  CastingWindowController* Casting() const {
    return Vc() ? Vc()->castingWindowController() : nullptr;
  }
  // The error line's text while it shows.
  QString ErrorText() const {
    return View()->alertLabel()->isHidden() ? QString() : View()->alertLabel()->text();
  }
  void TypeCode(const QString& code) {
    View()->pinValueTextField()->setText(code);
    View()->pinTextFieldChange();
  }
  // Types the code and presses the cast button once it takes presses, until the cast is
  // under way. A new company's binding logs in a second time on a fresh controller (queued
  // by the binding): a press that went to the controller before it is pressed again once.
  bool CastByCode(const QString& code) {
    for (int press = 0; press < 2; ++press) {
      TypeCode(code);
      if (!Spin([&] { return View()->confirmBtn()->isEnabled(); }))
        return false;
      std::weak_ptr<controller::sender::MainCastController> pressed = Vc()->controller();
      View()->confirmBtn()->click();
      if (!Spin([&] {
            return pressed.expired() || Casting() != nullptr ||
                   (app_->controller() && app_->controller()->cast_state() != 0);
          }))
        return false;
      if (!pressed.expired())
        return true;
      if (!Spin([&] { return app_->controller() && app_->controller()->logged_in(); }))
        return false;
    }
    return false;
  }
  // The start-up flow's bind-by-code step with the peer's company code and cast code.
  bool BindByCode(const QString& corp_code = QStringLiteral("5501")) {
    // The company-binding window takes the binding; the loading window is gone.
    if (!Spin([&] {
          return Wc()->corpBindWindowController() &&
                 Wc()->corpBindWindowController()->dkwWindow()->isVisible();
        }))
      return false;
    EXPECT_FALSE(Wc()->dkwWindow()->isVisible());
    EXPECT_EQ(Wc()->loadingWindowController(), nullptr);
    CorpBindView* v = Wc()->corpBindWindowController()->corpBindView();
    v->corpValueTextField()->clear();
    v->pinValueTextField()->clear();
    QTest::keyClicks(v->corpValueTextField(), corp_code);
    QTest::keyClicks(v->pinValueTextField(), QStringLiteral("4711"));
    v->bindConfirmBtn()->click();
    return true;
  }
  bool LoggedIn() {
    if (!BindByCode())
      return false;
    return Spin([&] {
      return Wc()->mainViewShown() && app_->controller() && app_->controller()->logged_in() &&
             View()->loggedIn();
    });
  }
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> all = peer_->Lines("");
    std::vector<std::string> out;
    for (size_t i = first_line_; i < all.size(); ++i)
      if (all[i].rfind(prefix, 0) == 0)
        out.push_back(all[i]);
    return out;
  }
  size_t WsCount(int cmd) const {
    size_t n = 0;
    for (const std::string& line : Lines("WSRECV ")) {
      Json::Value v;
      Json::Reader().parse(line.substr(7), v);
      n += v["cmd"].asInt() == cmd;
    }
    return n;
  }

  static peers::TempDir* dir_;
  static peers::TestCertificates* certs_;
  static testing::CastPlatformPeer* peer_;
  testing::ScopedDataHome home_;
  peers::TempDir files_{"lumora-settings"};
  std::string settings_path_;
  std::unique_ptr<LumoraApp> app_;
  size_t first_line_ = 0;
  size_t max_pending_ = 0;
  base::NetSettings saved_net_;
};

peers::TempDir* LumoraAppTest::dir_ = nullptr;
peers::TestCertificates* LumoraAppTest::certs_ = nullptr;
testing::CastPlatformPeer* LumoraAppTest::peer_ = nullptr;

TEST_F(LumoraAppTest, StartFromTheSettingsFileLogsInWithNothingInTheBuiltInQueue) {
  WriteSettings(Deployment());
  StartProgram();
  EXPECT_TRUE(::platform::mainthread::hasPoster());
  ASSERT_TRUE(LoggedIn());
  EXPECT_EQ(max_pending_, 0u);
  // The file's CA and configuration address reached the platform.
  EXPECT_EQ(base::GetNetSettings().tls_ca_file, certs_->caCertPath);
  EXPECT_EQ(platform::LumoraContext::GetInstance()->GetConfig()->config_center_url.get(),
            peer_->Url());
  EXPECT_EQ(ErrorText(), "");
  // Keys the file lacked are written back with their defaults, for the user only.
  ::platform::userdefaults::UserDefaults back(settings_path_);
  ASSERT_TRUE(back.load());
  EXPECT_TRUE(back.contains("device_password"));
  EXPECT_TRUE(back.contains("cache_check_uuid"));
  EXPECT_TRUE(back.value("crash").isMember("transportSecurity"));
  EXPECT_EQ(back.value("crash")["uploadHost"].asString(), "127.0.0.1:9");
  struct stat st {};
  ASSERT_EQ(::stat(settings_path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A settings file that is not JSON is kept beside and the user is told where, once: the next
// start finds the fresh file and says nothing.
TEST_F(LumoraAppTest, ABrokenSettingsFileIsKeptAndTheUserToldOnce) {
  std::ofstream(settings_path_) << "{\"device_password\": \"cut off";
  auto told = [] {
    QStringList texts;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
        texts << box->informativeText();
    return texts;
  };
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    StartProgram();
    QApplication::processEvents();
    const QStringList texts = told();
    if (start == 0) {
      ASSERT_EQ(texts.size(), 1) << texts.join("|").toStdString();
      EXPECT_TRUE(texts[0].startsWith(QStringLiteral("设置文件无法读取")));
      const std::string kept = texts[0].mid(texts[0].indexOf(QChar(0xFF1A)) + 1).toStdString();
      EXPECT_EQ(kept.rfind(settings_path_ + ".broken-", 0), 0u) << kept;
      std::ifstream in(kept);
      std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(back, "{\"device_password\": \"cut off");
      for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w))
          w->close();
    } else {
      EXPECT_TRUE(texts.isEmpty()) << texts.join("|").toStdString();
    }
    bool done = false;
    app_->Quit([&] { done = true; });
    ASSERT_TRUE(Spin([&] { return done; }));
    app_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(LumoraAppTest, EnvironmentOverridesTheCaAndTheConfigurationAddress) {
  Json::Value d = Deployment();
  d["tls_ca_file"] = "/nonexistent/ca.pem";
  d["config_url"] = "https://127.0.0.1:1";
  WriteSettings(d);
  setenv("LUMORA_CA_FILE", certs_->caCertPath.c_str(), 1);
  setenv("LUMORA_CONFIG_URL", peer_->Url().c_str(), 1);
  StartProgram();
  ASSERT_TRUE(LoggedIn());
  EXPECT_EQ(base::GetNetSettings().tls_ca_file, certs_->caCertPath);
  EXPECT_EQ(platform::LumoraContext::GetInstance()->GetConfig()->config_center_url.get(),
            peer_->Url());
  // The overrides are not written into the file.
  ::platform::userdefaults::UserDefaults back(settings_path_);
  ASSERT_TRUE(back.load());
  EXPECT_EQ(back.stringValue("config_url"), "https://127.0.0.1:1");
}

TEST_F(LumoraAppTest, RefusedCodeShowsItsTextAndACastEndsWithTheRoomsExitOnQuit) {
  WriteSettings(Deployment());
  StartProgram();
  ASSERT_TRUE(LoggedIn());
  ASSERT_TRUE(peer_->Control("wsonce 25 ret 92011"));
  TypeCode("000000");
  View()->confirmBtn()->click();
  ASSERT_TRUE(Spin([&] { return !ErrorText().isEmpty(); }));
  EXPECT_EQ(ErrorText(), QStringLiteral("投屏码输入有误，请检查后重新输入"));
  EXPECT_EQ(app_->controller()->cast_state(), 0);

  TypeCode("4711");
  View()->confirmBtn()->click();
  ASSERT_TRUE(Spin([&] { return app_->controller()->cast_state() == 3; }));
  EXPECT_TRUE(Vc()->isScreenCasting());
  EXPECT_TRUE(app_->controller()->casting_controller());
  ASSERT_TRUE(peer_->Sync());
  size_t exits = WsCount(9);
  bool done = false;
  app_->Quit([&] { done = true; });
  ASSERT_TRUE(Spin([&] { return done; }));
  app_.reset();
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(WsCount(9), exits + 1);
  EXPECT_EQ(max_pending_, 0u);
}

TEST_F(LumoraAppTest, TheCastingWindowShowsTheReceiversPausesResumesAndItsEndQuits) {
  WriteSettings(Deployment());
  StartProgram();
  int quits = 0;
  app_->setQuitHandler([&] { ++quits; });
  ASSERT_TRUE(LoggedIn());
  EXPECT_EQ(Casting(), nullptr);
  // The network-detection window; the cast's start closes it.
  Wc()->showNetworkDetect();
  ASSERT_NE(Wc()->networkDetectWindowController(), nullptr);
  EXPECT_TRUE(Wc()->networkDetectWindowController()->dkwWindow()->isVisible());
  TypeCode("4711");
  View()->confirmBtn()->click();
  ASSERT_TRUE(Spin([&] { return Casting() != nullptr; }));
  EXPECT_EQ(Wc()->networkDetectWindowController(), nullptr);
  // The casting window replaces the main window while the cast runs.
  EXPECT_FALSE(Wc()->dkwWindow()->isVisible());
  EXPECT_TRUE(Wc()->isScreenCasting());
  CastingToolbarViewCloud* bar = Casting()->toolbar()->toolbarView();
  EXPECT_TRUE(Casting()->toolbar()->view()->isVisible());
  ASSERT_TRUE(Spin([&] { return bar->castingLabel()->text() == QStringLiteral("TV rx-by-pin"); }))
      << bar->castingLabel()->text().toStdString();
  EXPECT_EQ(bar->partFrame(bar->listButton()), QRectF());  // one receiver: no arrow
  ASSERT_TRUE(peer_->Control("rxjoin rx-2"));
  ASSERT_TRUE(Spin([&] { return !bar->partFrame(bar->listButton()).isEmpty(); }));
  bar->listBtnDidClick();
  ASSERT_NE(bar->addToolbar(), nullptr);
  EXPECT_EQ(bar->addToolbar()->currentViewArray().size(), 2);
  // One of the two leaves: the cast goes on to the other, and the strip says so.
  ASSERT_TRUE(peer_->Control("rxleave rx-2"));
  ASSERT_TRUE(Spin([&] {
    ScreenPanel* notice = bar->reconnectNotice();
    auto* text = notice ? notice->findChild<QLabel*>("ReconnectAlertText") : nullptr;
    return text && notice->isVisible() && text->text() == QStringLiteral("一个接收端已断开");
  }));
  EXPECT_EQ(bar->partFrame(bar->listButton()), QRectF());  // one receiver again: no arrow
  ASSERT_TRUE(peer_->Control("rxjoin rx-2"));
  ASSERT_TRUE(Spin([&] { return !bar->partFrame(bar->listButton()).isEmpty(); }));
  std::shared_ptr<controller::sender::CastingController> casting =
      app_->controller()->casting_controller();
  ASSERT_TRUE(casting);
  Casting()->toolbar()->toolBarDidClick(bar->pauseBarView()->titleTextField()->text());
  EXPECT_TRUE(casting->paused());
  EXPECT_EQ(bar->pauseBarView()->titleTextField()->text(), QStringLiteral("继续投屏"));
  Casting()->toolbar()->toolBarDidClick(bar->pauseBarView()->titleTextField()->text());
  EXPECT_FALSE(casting->paused());
  EXPECT_EQ(bar->pauseBarView()->titleTextField()->text(), QStringLiteral("暂停投屏"));
  // No extended display can be added here: the plug-in refuses while the click runs, and the
  // button keeps reading what is true, greyed, with the alert saying why.
  Casting()->toolbar()->toolBarDidClick(QStringLiteral("启用扩展屏"));
  ASSERT_TRUE(Spin([&] { return Casting()->extendScreenAlert() != nullptr; }));
  EXPECT_EQ(bar->extendBarView()->titleTextField()->text(), QStringLiteral("启用扩展屏"));
  EXPECT_TRUE(bar->extendBarView()->clickDisabled());
  Casting()->extendScreenAlert()->close();
  ASSERT_TRUE(peer_->Sync());
  size_t exits = WsCount(9);
  // The end button: exit code 0 starts the quit sequence, which ends the window side once the
  // report queue is empty (well before the 8 s bound).
  QElapsedTimer ended;
  ended.start();
  Casting()->toolbar()->toolBarDidClick(QStringLiteral("结束投屏"));
  ASSERT_TRUE(Spin([&] {
    peer_->Sync();
    return quits == 1 && Casting() == nullptr && WsCount(9) > exits;
  }));
  EXPECT_LT(ended.elapsed(), MainCastViewController::kQuitAtLatestMs);
  EXPECT_EQ(Vc(), nullptr);  // the window side has exited
  EXPECT_FALSE(Wc()->dkwWindow()->isVisible());
  EXPECT_EQ(casting->cast_state(), 0u);
  EXPECT_EQ(DKWSystemUtil::sharedInstance().displaySleepAssertionID(), 0u);
  bool done = false;
  app_->Quit([&] { done = true; });
  ASSERT_TRUE(Spin([&] { return done; }));
}

// A private system bus with the test logind on it, as the program's system bus.
struct LogindBus {
  LogindBus() {
    if (manager)
      setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  }
  ~LogindBus() { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
  // logind's PrepareForSleep(start), sent by the peer.
  bool sendPrepareForSleep(bool start) const {
    QDBusConnection c =
        QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "lumora-sleep-test");
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Test", "SendPrepareForSleep");
    call << start;
    const bool ok = c.call(call).type() == QDBusMessage::ReplyMessage;
    QDBusConnection::disconnectFromBus("lumora-sleep-test");
    return ok;
  }
  peers::PrivateBus bus;
  std::unique_ptr<peers::PeerProcess> manager =
      bus.startPeer(std::string(SUITE_SOURCE_DIR) + "/peers/logind/logind_peer.py");
};

TEST_F(LumoraAppTest, SleepEndsTheCastWith80021AndTheMainWindowReturns) {
  LogindBus logind;
  ASSERT_TRUE(logind.manager);
  int quits = 0;
  ASSERT_NO_FATAL_FAILURE(StartCasting(&quits));
  QPointer<CastingStripWindow> strip = Casting()->toolbar()->view();
  // The computer's coming sleep, as logind announces it on the system bus; the wake-up that
  // follows a sleep is no reason to end anything.
  ASSERT_TRUE(Spin([&] { return Vc()->sleepWatcher() && Vc()->sleepWatcher()->listening(); }));
  const size_t closed = LogCount("castingWindowControllerDidClose:80021");
  const size_t woke = LogCount("receiveScreenAwakeNote");
  const size_t lists = LogCount("ScreenAwake ");
  ASSERT_TRUE(logind.sendPrepareForSleep(false));
  // The wake logs both display lists (each its displays, or its error line) and ends nothing.
  ASSERT_TRUE(Spin([&] { return LogCount("receiveScreenAwakeNote") == woke + 1; }));
  EXPECT_GE(LogCount("ScreenAwake "), lists + 2);
  EXPECT_EQ(LogCount("active display ID ") + LogCount("getActiveDisplayList == 0") > 0, true);
  EXPECT_EQ(LogCount("online display ID ") + LogCount("getOnlineDisplayList == 0") > 0, true);
  EXPECT_NE(Casting(), nullptr);
  ASSERT_TRUE(logind.sendPrepareForSleep(true));
  ASSERT_TRUE(Spin([&] { return !strip || !strip->isVisible(); }));
  ASSERT_TRUE(Spin([&] { return Casting() == nullptr; }));
  // The cast ended with the sleep's code, which the window delegate got.
  EXPECT_TRUE(
      Spin([&] { return LogCount("castingWindowControllerDidClose:80021") == closed + 1; }));
  EXPECT_EQ(quits, 0);
  // The main window again, with an empty field and the button off.
  EXPECT_TRUE(Wc()->mainViewShown());
  EXPECT_FALSE(Vc()->isScreenCasting());
  EXPECT_FALSE(Vc()->quitSequenceRunning());
  EXPECT_EQ(View()->pinValueTextField()->text(), "");
  EXPECT_FALSE(View()->confirmBtn()->isEnabled());
  EXPECT_EQ(DKWSystemUtil::sharedInstance().displaySleepAssertionID(), 0u);
  bool done = false;
  app_->Quit([&] { done = true; });
  ASSERT_TRUE(Spin([&] { return done; }));
}

TEST_F(LumoraAppTest, QuitDuringACastEndsItWith80022AndQuitsAfterTheReportDrain) {
  int quits = 0;
  ASSERT_NO_FATAL_FAILURE(StartCasting(&quits));
  ASSERT_TRUE(peer_->Sync());
  const size_t exits = WsCount(9);
  const size_t closed = LogCount("castingWindowControllerDidClose:80022");
  const size_t terminating = LogCount("applicationWillTerminate");
  const size_t closed_by_force = LogCount("castingWindowControllerDidClose:0");
  const size_t drained = LogCount("report finished, exit") + LogCount("not logged, exit directly");
  std::shared_ptr<controller::sender::CastingController> casting =
      app_->controller()->casting_controller();
  ASSERT_TRUE(casting);
  // The program's own quit (the window's close, a termination signal): the termination road
  // ends the cast with 80022, whose close runs the quit sequence; the room is left.
  QElapsedTimer quitting;
  quitting.start();
  bool done = false;
  app_->Quit([&] { done = true; });
  ASSERT_TRUE(Spin([&] {
    peer_->Sync();
    return done && WsCount(9) > exits;
  }));
  EXPECT_LT(quitting.elapsed(), MainCastViewController::kQuitAtLatestMs);
  EXPECT_EQ(LogCount("applicationWillTerminate"), terminating + 1);
  EXPECT_EQ(LogCount("castingWindowControllerDidClose:80022"), closed + 1);
  EXPECT_EQ(LogCount("castingWindowControllerDidClose:0"), closed_by_force);
  EXPECT_EQ(LogCount("report finished, exit") + LogCount("not logged, exit directly"), drained + 1);
  EXPECT_EQ(casting->cast_state(), 0u);
  EXPECT_EQ(quits, 0);  // the quit's own end, not a second one through the quit handler
  EXPECT_EQ(app_->windowController(), nullptr);
  EXPECT_EQ(DKWSystemUtil::sharedInstance().displaySleepAssertionID(), 0u);
}

TEST_F(LumoraAppTest, TheFlowBindsByCodeOnceAndTheNextStartAuthorisesTheBoundCompany) {
  WriteSettings(Deployment());
  StartProgram();
  // The splash: the loading window with the flow's slogan.
  ASSERT_NE(Wc()->loadingWindowController(), nullptr);
  EXPECT_EQ(
      Wc()->loadingWindowController()->viewController()->loadingView()->loadingLabel()->text(),
      QStringLiteral("Varnisk云投屏正在初始化..."));
  EXPECT_TRUE(Wc()->loadingWindowController()->window()->isVisible());
  ASSERT_TRUE(BindByCode(QStringLiteral("9999")));
  CorpBindWindowController* binding = Wc()->corpBindWindowController();
  EXPECT_TRUE(binding->confirmButtonDisabled());  // the half-second guard
  CorpBindView* v = binding->corpBindView();
  ASSERT_TRUE(Spin([&] { return !v->alertLabel()->isHidden(); }));
  EXPECT_EQ(v->alertLabel()->text(), QStringLiteral("企业码或投屏码输入有误，请检查后重试"));
  EXPECT_FALSE(app_->controller());
  ASSERT_TRUE(
      Spin([&] { return v->bindConfirmBtn()->isEnabled() && !binding->confirmButtonDisabled(); }));
  ASSERT_TRUE(LoggedIn());
  // The binding's notice names the bound company.
  ASSERT_NE(Wc()->bindSuccessWindow(), nullptr);
  EXPECT_TRUE(Wc()->bindSuccessWindow()->bindSuccessView()->successStringLabel()->text().startsWith(
      QStringLiteral("绑定成功‘")));
  EXPECT_EQ(Wc()->corpName(), QStringLiteral("公司甲"));
  EXPECT_FALSE(binding->dkwWindow()->isVisible());
  // The cast code typed while binding fills the cast-code field and turns the button on.
  EXPECT_EQ(View()->pinValueTextField()->text(), QStringLiteral("4711"));
  EXPECT_TRUE(View()->confirmBtn()->isEnabled());
  EXPECT_EQ(app_->controller()->user_info().corpid, "corp-a");
  bool done = false;
  app_->Quit([&] { done = true; });
  ASSERT_TRUE(Spin([&] { return done; }));
  app_.reset();
  // The next start finds the bound company and logs in without a binding.
  StartProgram();
  ASSERT_TRUE(Spin([&] {
    return Wc()->mainViewShown() && app_->controller() && app_->controller()->logged_in();
  }));
  EXPECT_EQ(Wc()->corpBindWindowController(), nullptr);
  EXPECT_EQ(app_->controller()->user_info().corpid, "corp-a");
}

TEST_F(LumoraAppTest, TheLaunchLinksPiecesReachTheFlowOnlyWhenComplete) {
  WriteSettings(Deployment());
  ::app::sender::AppManager* flow = ::app::sender::AppManager::getInstance();
  const struct {
    LinkParams link;
    bool stored;
    const char* token;
    const char* name;
  } cases[] = {
      // Without "cn" and "tk": empty texts, and the start goes on.
      {{{"ct", "tok-ct"}}, true, "tok-ct", ""},
      {{{"ct", "tok-ct"}, {"cn", "公司乙"}, {"tk", "tok-tk"}}, true, "tok-ct", "公司乙"},
      // A private link without its configuration centre sets nothing.
      {{{"ct", "tok-ct"}, {"pf", "1"}, {"cau", "https://127.0.0.1:1"}}, false, "", ""},
      // No "ct": no link at all.
      {{{"cn", "公司丙"}}, false, "", ""},
  };
  for (const auto& c : cases) {
    StartProgram(&c.link);
    EXPECT_EQ(flow->has_external, c.stored) << c.token;
    EXPECT_EQ(flow->external_param.corp_token, c.token);
    EXPECT_EQ(flow->external_param.corp_name, c.name);
    // The start goes on either way: the splash, then the flow's next window.
    EXPECT_TRUE(Spin([&] {
      return Wc()->loadingWindowController() != nullptr ||
             Wc()->corpBindWindowController() != nullptr;
    }));
    bool done = false;
    app_->Quit([&] { done = true; });
    ASSERT_TRUE(Spin([&] { return done; }));
    app_.reset();
  }
}

TEST_F(LumoraAppTest, TheCastsEndQuitsAtOnceWhenLoggedOutAndOtherCodesBringTheMainWindowBack) {
  WriteSettings(Deployment());
  StartProgram();
  int quits = 0;
  app_->setQuitHandler([&] { ++quits; });
  ASSERT_TRUE(LoggedIn());
  // Codes other than 0 and 80022 (sleep 80021, any other) return to the main window.
  for (int code : {80021, 4}) {
    TypeCode("4711");
    Wc()->dkwWindow()->hide();
    Vc()->castingWindowControllerDidClose(code);
    EXPECT_TRUE(Wc()->mainViewShown()) << code;
    EXPECT_EQ(View()->pinValueTextField()->text(), "") << code;
    EXPECT_FALSE(View()->confirmBtn()->isEnabled()) << code;
    EXPECT_FALSE(Vc()->quitSequenceRunning()) << code;
  }
  // Logged out: the first check, at once, ends the window side.
  app_->controller()->Logout();
  ASSERT_TRUE(Spin([&] { return !controller::MvcCommon::getInstance()->GetSession()->is_login; }));
  Vc()->castingWindowControllerDidClose(0);
  EXPECT_EQ(Vc(), nullptr);
  EXPECT_FALSE(Wc()->dkwWindow()->isVisible());
  ASSERT_TRUE(Spin([&] { return quits == 1; }));
}

TEST_F(LumoraAppTest, TenClicksOnTheTitleStepTheEnvironmentForTheNextStart) {
  Json::Value d = Deployment();
  WriteSettings(d);
  StartProgram();
  ASSERT_TRUE(LoggedIn());
  QString prompt;
  QObject::connect(Vc(), &MainCastViewController::environmentPromptShown,
                   [&](const QString& text) { prompt = text; });
  auto ten_clicks = [&] {
    for (int i = 0; i < 10; ++i)
      QTest::mouseClick(View()->welcomeLabel(), Qt::LeftButton);
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QMessageBox*>(w))
        w->hide();
  };
  const struct {
    int64_t before;
    int64_t after;
    const char* text;
  } steps[] = {{1, 0, "已经从预发布环境切换到正式环境了，请重启程序！"},
               {0, 2, "已经从正式环境切换到测试环境了，请重启程序！"},
               {2, 1, "已经从测试环境切换到预发布环境了，请重启程序！"},
               {7, 7, ""}};
  for (const auto& step : steps) {
    ::platform::userdefaults::UserDefaults defaults(settings_path_);
    ASSERT_TRUE(defaults.load());
    defaults.setValue("LumoraPrepEnv", Json::Int64(step.before));
    ASSERT_TRUE(defaults.save());
    prompt = QStringLiteral("unset");
    ten_clicks();
    EXPECT_EQ(prompt, QString::fromUtf8(step.text)) << step.before;
    ASSERT_TRUE(defaults.load());
    EXPECT_EQ(defaults.intValue("LumoraPrepEnv", -1), step.after) << step.before;
  }
  // Nine clicks do nothing.
  prompt.clear();
  for (int i = 0; i < 9; ++i)
    QTest::mouseClick(View()->welcomeLabel(), Qt::LeftButton);
  EXPECT_TRUE(prompt.isEmpty());
}

TEST_F(LumoraAppTest, TheMoreMenusItemsAboutTwiceAndTheCompanySwitch) {
  Json::Value d = Deployment();
  d["feedback_url"] = "https://feedback.test/products/41782";
  WriteSettings(d);
  QStringList opened;
  bool browser = true;
  SetUrlOpenerForTesting([&](const QString& url) {
    opened << url;
    return browser;
  });
  StartProgram();
  // At the binding window before any company: only about and feedback.
  ASSERT_TRUE(Spin([&] { return Wc()->corpBindWindowController() != nullptr; }));
  Wc()->corpBindShowMoreButtonClicked();
  ASSERT_NE(Wc()->showMoreWindow(), nullptr);
  EXPECT_EQ(Wc()->showMoreWindow()->variant(), ShowMoreWindowController::Variant::bind);
  ShowMoreView* menu = Wc()->showMoreWindow()->showMoreView();
  EXPECT_NE(menu->aboutBtn(), nullptr);
  EXPECT_NE(menu->feedbackBtn(), nullptr);
  EXPECT_EQ(menu->networkDetectBtn(), nullptr);
  EXPECT_EQ(menu->corpSwitchBtn(), nullptr);
  Wc()->corpBindShowMoreButtonClicked();  // again: closed
  EXPECT_FALSE(Wc()->showMoreWindowShow());
  ASSERT_TRUE(LoggedIn());

  // The main view's menu: the company, then a press closes it and one within 0.1 s is lost.
  QPushButton* more = View()->showMoreBtn();
  // After each closing the more buttons are off for 0.1 s.
  auto ready = [&] { ASSERT_TRUE(Spin([&] { return more->isEnabled(); })); };
  ready();
  more->click();
  ASSERT_TRUE(Wc()->showMoreWindowShow());
  menu = Wc()->showMoreWindow()->showMoreView();
  EXPECT_EQ(Wc()->showMoreWindow()->variant(), ShowMoreWindowController::Variant::main);
  EXPECT_EQ(menu->corpName()->toolTip(), QStringLiteral("公司甲"));
  EXPECT_TRUE(Wc()->showMoreWindow()->dkwWindow()->isVisible());
  ready();  // opening closed the binding window's menu still held
  more->click();
  EXPECT_FALSE(Wc()->showMoreWindowShow());
  more->click();
  EXPECT_FALSE(Wc()->showMoreWindowShow());
  ready();
  more->click();
  ASSERT_TRUE(Wc()->showMoreWindowShow());

  // About twice: the same window.
  Wc()->showMoreWindow()->showMoreView()->aboutBtn()->click();
  QApplication::processEvents();
  EXPECT_EQ(Wc()->showMoreWindow(), nullptr);
  ASSERT_NE(Wc()->aboutWindowController(), nullptr);
  AboutWindowController* about = Wc()->aboutWindowController();
  EXPECT_TRUE(about->dkwWindow()->isVisible());
  about->dkwWindow()->hide();
  Wc()->aboutButtonClicked();
  EXPECT_EQ(Wc()->aboutWindowController(), about);
  EXPECT_TRUE(about->dkwWindow()->isVisible());
  EXPECT_EQ(about->aboutView()->versionLabel()->text(), QStringLiteral("2.2.0.6 "));
  // Its links: the feedback page as set; a page not set opens nothing and says so.
  about->aboutView()->feedbackBtn()->click();
  about->aboutView()->privateBtn()->click();
  EXPECT_EQ(opened, QStringList{QStringLiteral("https://feedback.test/products/41782")});
  EXPECT_TRUE(about->dkwWindow()->isVisible());
  QMessageBox* unset = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
      unset = box;
  ASSERT_NE(unset, nullptr);
  EXPECT_EQ(unset->informativeText(), QStringLiteral("此页面的地址尚未设置，暂时无法打开"));
  unset->close();
  // No browser on this desktop: the link says so and shows its address, selectable to copy.
  browser = false;
  about->aboutView()->feedbackBtn()->click();
  QMessageBox* nobrowser = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
      nobrowser = box;
  ASSERT_NE(nobrowser, nullptr);
  EXPECT_TRUE(nobrowser->informativeText().startsWith(QStringLiteral("没有可以打开网页的程序")));
  EXPECT_TRUE(nobrowser->informativeText().endsWith(
      QStringLiteral("https://feedback.test/products/41782")));
  bool selectable = false;
  for (QLabel* label : nobrowser->findChildren<QLabel*>())
    if (label->text().contains(QStringLiteral("feedback.test")))
      selectable = label->textInteractionFlags() & Qt::TextSelectableByMouse;
  EXPECT_TRUE(selectable);
  nobrowser->close();
  browser = true;

  // The network detection from the menu.
  ready();
  more->click();
  Wc()->showMoreWindow()->showMoreView()->networkDetectBtn()->click();
  QApplication::processEvents();
  ASSERT_NE(Wc()->networkDetectWindowController(), nullptr);
  EXPECT_TRUE(Wc()->networkDetectWindowController()->dkwWindow()->isVisible());

  // 切换企业: the binding window in switch mode takes the main window's place, and its menu
  // names the company.
  ready();
  more->click();
  Wc()->showMoreWindow()->showMoreView()->corpSwitchBtn()->click();
  QApplication::processEvents();
  EXPECT_TRUE(Wc()->isSwitchingCorp());
  EXPECT_FALSE(Wc()->dkwWindow()->isVisible());
  ASSERT_NE(Wc()->corpBindWindowController(), nullptr);
  EXPECT_TRUE(Wc()->corpBindWindowController()->dkwWindow()->isVisible());
  EXPECT_TRUE(Wc()->corpBindWindowController()->corpBindView()->isSwitchingCorp());
  ASSERT_TRUE(Spin([&] {
    return Wc()->corpBindWindowController()->corpBindView()->showMoreBtn()->isEnabled();
  }));
  Wc()->corpBindShowMoreButtonClicked();
  ASSERT_NE(Wc()->showMoreWindow(), nullptr);
  EXPECT_EQ(Wc()->showMoreWindow()->variant(), ShowMoreWindowController::Variant::switching);
  EXPECT_EQ(Wc()->showMoreWindow()->showMoreView()->corpName()->toolTip(),
            QStringLiteral("公司甲"));
  // 返回: the main view again, where the user came from (the program goes on).
  Wc()->corpBindWindowReturnButtonClicked();
  QApplication::processEvents();
  EXPECT_FALSE(Wc()->corpBindWindowController()->dkwWindow()->isVisible());
  EXPECT_TRUE(Wc()->dkwWindow()->isVisible());
  EXPECT_TRUE(Wc()->mainViewShown());
  // A cast's start (here its report) closes the about window; the next use makes a new one.
  Wc()->castingStateChanged(1);
  EXPECT_EQ(Wc()->aboutWindowController(), nullptr);
  EXPECT_EQ(Wc()->showMoreWindow(), nullptr);
  SetUrlOpenerForTesting({});
}

// A private session bus with the test file manager on it.
struct FileManagerBus {
  peers::PrivateBus bus;
  std::unique_ptr<peers::PeerProcess> manager =
      bus.startPeer(std::string(SUITE_SOURCE_DIR) + "/peers/filemanager/filemanager_peer.py");
  // Empty unless the bus and the peer on it are up.
  std::string address = manager ? bus.address() : std::string();
  std::vector<std::string> Shown() const {
    std::vector<std::string> out;
    for (const std::string& l : manager->output())
      if (l.rfind("SHOW ", 0) == 0)
        out.push_back(l.substr(5));
    return out;
  }
};

TEST_F(LumoraAppTest, EveryMoreMenuCarriesTheLogFolderAndTheGuideRowsAndTheyDoTheirWork) {
  FileManagerBus bus;
  ASSERT_FALSE(bus.address.empty());
  SetFileViewerBusForTesting(QString::fromStdString(bus.address));
  Json::Value d = Deployment();
  d["LumoraNewFeatureShow"] = true;
  WriteSettings(d);
  StartProgram();
  auto rows_of = [&](ShowMoreWindowController* menu) {
    ShowMoreAppRows* rows = menu->appRows();
    EXPECT_EQ(rows->logFolderBtn()->text(), QStringLiteral("日志目录"));
    EXPECT_EQ(rows->resetGuideBtn()->text(), QStringLiteral("重置引导"));
    EXPECT_TRUE(rows->logFolderBtn()->isVisible());
    EXPECT_TRUE(rows->resetGuideBtn()->isVisible());
    // The rows hang below the variant's view, inside the menu's window.
    const QRect view = menu->showMoreView()->geometry();
    EXPECT_EQ(rows->geometry().bottom(), menu->dkwWindow()->height() - 1);
    EXPECT_EQ(rows->geometry().top(), view.bottom() + 1 - ShowMoreAppRows::kOverlap);
    EXPECT_EQ(menu->dkwWindow()->height(),
              ShowMoreWindowController::Height(menu->variant()) + ShowMoreAppRows::kHeight);
  };
  // The binding window's menu: its log folder row shows the program's cache folder, which
  // holds the logs, in the file manager.
  ASSERT_TRUE(Spin([&] { return Wc()->corpBindWindowController() != nullptr; }));
  Wc()->corpBindShowMoreButtonClicked();
  ASSERT_NE(Wc()->showMoreWindow(), nullptr);
  rows_of(Wc()->showMoreWindow());
  Wc()->showMoreWindow()->appRows()->logFolderBtn()->click();
  QApplication::processEvents();
  EXPECT_EQ(Wc()->showMoreWindow(), nullptr);
  const std::string folder = "file://" + home_.path() + "/DOZIDO/";
  EXPECT_EQ(bus.Shown(), std::vector<std::string>{"ShowFolders " + folder});

  // The main view's menu: the guide row clears the bubble's mark, so the next cast shows the
  // new-feature bubble again; it says so, or, on a display that cannot hold an extended screen
  // (where no bubble shows), when it will show.
  ASSERT_TRUE(LoggedIn());
  QPushButton* more = View()->showMoreBtn();
  const struct {
    bool can_extend;
    const char* told;
  } resets[] = {
      {false,
       "引导已重置，当前显示器无法使用扩展屏，在可使用扩展屏的显示器上投屏时将再次显示扩展屏引导"},
      {true, "引导已重置，下次投屏时将再次显示扩展屏引导"}};
  for (const auto& r : resets) {
    SCOPED_TRACE(r.told);
    CastingWindowController::setExtendedDisplayCheck([&r] { return r.can_extend; });
    ASSERT_TRUE(Spin([&] { return more->isEnabled(); }));
    more->click();
    ASSERT_TRUE(Wc()->showMoreWindowShow());
    EXPECT_EQ(Wc()->showMoreWindow()->variant(), ShowMoreWindowController::Variant::main);
    rows_of(Wc()->showMoreWindow());
    Wc()->showMoreWindow()->appRows()->resetGuideBtn()->click();
    QApplication::processEvents();
    EXPECT_EQ(Wc()->showMoreWindow(), nullptr);
    CastingWindowController::setExtendedDisplayCheck({});
    QStringList told;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) {
        told << box->informativeText();
        box->close();
      }
    EXPECT_EQ(told, QStringList{QString::fromUtf8(r.told)});
  }
  {
    ::platform::userdefaults::UserDefaults back(settings_path_);
    ASSERT_TRUE(back.load());
    EXPECT_FALSE(back.boolValue("LumoraNewFeatureShow", true));
  }
  // The bubble shows where an extended display can be made (no X server here says so).
  CastingWindowController::setExtendedDisplayCheck([] { return true; });
  ASSERT_TRUE(CastByCode(QStringLiteral("4711")));
  ASSERT_TRUE(Spin([&] { return Casting() != nullptr; }));
  CastingWindowController::setExtendedDisplayCheck({});
  ASSERT_NE(Casting()->extendFeatureWindow(), nullptr);
  EXPECT_TRUE(Casting()->extendFeatureWindow()->isVisible());
  ::platform::userdefaults::UserDefaults back(settings_path_);
  ASSERT_TRUE(back.load());
  EXPECT_TRUE(back.boolValue("LumoraNewFeatureShow", false));
  // Nothing else went to the file manager.
  EXPECT_EQ(bus.Shown().size(), 1u);
  SetFileViewerBusForTesting(QString());
}

// The report rows the server holds, as "event=result", in the order it received them.
std::vector<std::string> EventRows(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    const size_t at = line.find(' ', 4);
    Json::Value v;
    if (at != std::string::npos && Json::Reader().parse(line.substr(at + 1), v) &&
        v.isMember("api_key"))
      out.push_back(v["api_key"].asString() + "=" + v["error_code"].asString());
  }
  return out;
}

TEST_F(LumoraAppTest, TheDockMenuReportsEvent137OncePerRequestOnlyWhileCasting) {
  WriteSettings(Deployment());
  StartProgram();
  app_->applicationDockMenu();  // no main view yet
  ASSERT_TRUE(LoggedIn());
  app_->applicationDockMenu();  // logged in, no cast
  ASSERT_TRUE(CastByCode(QStringLiteral("4711")));
  ASSERT_TRUE(Spin([&] { return Casting() != nullptr && Wc()->isScreenCasting(); }));
  app_->applicationDockMenu();
  app_->applicationDockMenu();
  auto count137 = [&] {
    const std::vector<std::string> rows = EventRows(Lines("ROW "));
    return std::count(rows.begin(), rows.end(), std::string("137=0"));
  };
  ASSERT_TRUE(Spin([&] {
    platform::LumoraContext::GetInstance()->GetReport()->FlushReport();
    peer_->Sync();
    return count137() >= 2;
  }));
  // Rows queued before the two are sent with or before them: the requests without a cast
  // reported nothing.
  platform::LumoraContext::GetInstance()->GetReport()->FlushReportSync();
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(count137(), 2);
}

std::string B64(const char* text) {
  return QByteArray(text).toBase64().toPercentEncoding().toStdString();
}

TEST_F(LumoraAppTest, BindLinksWhileRunningAskBeforeTheCompanyChangesAndRestartWithTheLink) {
  ASSERT_TRUE(peer_->Control("corp corp-b 公司乙 auth-code-1"));
  ASSERT_TRUE(peer_->Control("link CTA TKA corp-a open"));
  ASSERT_TRUE(peer_->Control("link CTB TKB corp-b open"));
  WriteSettings(Deployment());
  StartProgram();
  int restarts = 0;
  app_->setRestartHandler([&] { ++restarts; });
  ASSERT_TRUE(LoggedIn());
  auto alert = [&] { return Wc()->corpInfoView()->alertView(); };
  // Links of another form change nothing.
  app_->handleUrl("lumora://open?ct=" + B64("CTB"));
  QTest::qWait(300);
  EXPECT_EQ(Wc()->corpInfoView(), nullptr);

  // A link the platform does not know (340018) is told, not dropped without a word.
  app_->handleUrl("lumora://bind?ct=" + B64("CTX") + "&tk=" + B64("TKX") + "&cn=" + B64("公司丙"));
  ASSERT_TRUE(Spin([&] { return Wc()->corpInfoShown(); }));
  EXPECT_EQ(alert()->alertTitleLabel()->text(), QStringLiteral("绑定失败"));
  EXPECT_EQ(alert()->smallTipsLabel()->text(),
            QStringLiteral("此链接无效，请联系企业管理员获取新的链接"));
  EXPECT_EQ(restarts, 0);
  alert()->confirmButton()->click();
  EXPECT_FALSE(Wc()->corpInfoShown());

  // The bound company's own link: the already-bound note, and the link is forgotten.
  app_->handleUrl("lumora://bind?ct=" + B64("CTA") + "&tk=" + B64("TKA") + "&cn=" + B64("公司甲"));
  ASSERT_TRUE(Spin([&] { return Wc()->corpInfoShown(); }));
  EXPECT_EQ(alert()->alertTitleLabel()->text(), QStringLiteral("已绑定"));
  EXPECT_EQ(alert()->smallTipsLabel()->text(), QStringLiteral("已经绑定\"公司甲\"，不需重复绑定"));
  EXPECT_FALSE(::app::sender::AppManager::getInstance()->has_external);
  alert()->confirmButton()->click();
  EXPECT_FALSE(Wc()->corpInfoShown());

  // Another company's link: the question naming both, the restart mark set and the link held.
  const std::string link_b =
      "lumora://bind?ct=" + B64("CTB") + "&tk=" + B64("TKB") + "&cn=" + B64("公司乙");
  app_->handleUrl(link_b);
  ASSERT_TRUE(Spin([&] { return Wc()->corpInfoShown(); }));
  EXPECT_EQ(alert()->alertTitleLabel()->text(), QStringLiteral("切换绑定的企业"));
  EXPECT_EQ(alert()->smallTipsLabel()->text(),
            QStringLiteral("当前绑定\"公司甲\"，是否切换为绑定\"公司乙\""));
  ASSERT_TRUE(Wc()->heldParams().has_value());
  EXPECT_EQ(Wc()->heldParams()->at("ct"), "CTB");
  ::platform::userdefaults::UserDefaults d(settings_path_);
  ASSERT_TRUE(d.load());
  EXPECT_TRUE(d.boolValue("DKWRestartFlag", false));
  // A link while the question is up is ignored.
  app_->handleUrl("lumora://bind?ct=" + B64("CTA") + "&tk=" + B64("TKA"));
  QTest::qWait(300);
  EXPECT_EQ(Wc()->heldParams()->at("ct"), "CTB");
  EXPECT_EQ(alert()->alertTitleLabel()->text(), QStringLiteral("切换绑定的企业"));
  // Yes: the parameters are kept for the next start, which the restart begins.
  alert()->confirmButton()->click();
  EXPECT_EQ(restarts, 1);
  EXPECT_FALSE(Wc()->heldParams().has_value());
  std::optional<LinkParams> kept = LumoraApp::updateAndResetParams();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->at("ct"), "CTB");
  EXPECT_EQ(kept->at("cn"), "公司乙");
  // Taken once: the key is gone.
  EXPECT_FALSE(LumoraApp::updateAndResetParams().has_value());
  // A second yes with nothing held does nothing.
  Wc()->restartCorp();
  EXPECT_EQ(restarts, 1);

  // While casting a link only says the app is casting.
  TypeCode("4711");
  View()->confirmBtn()->click();
  ASSERT_TRUE(Spin([&] { return Vc()->isScreenCasting(); }));
  Wc()->cancelAlertWindow();
  app_->handleUrl(link_b);
  ASSERT_TRUE(Wc()->corpInfoShown());
  EXPECT_EQ(alert()->alertTitleLabel()->text(), QStringLiteral("投屏应⽤已经启动"));
  EXPECT_EQ(alert()->smallTipsLabel()->text(), QStringLiteral("正在投屏，请结束投屏后再切换企业"));
  EXPECT_TRUE(alert()->smallTipsLabel()->isVisibleTo(alert()));
  alert()->confirmButton()->click();
  EXPECT_FALSE(Wc()->corpInfoShown());
}

// A link's notice during a cast goes when the cast ends; with a notice open, the main window's
// close ends the program.
TEST_F(LumoraAppTest, ACastsLinkNoticeGoesWithTheCastAndTheCloseEndsTheProgramOverANotice) {
  ASSERT_TRUE(peer_->Control("link CTA TKA corp-a open"));
  int quits = 0;
  ASSERT_NO_FATAL_FAILURE(StartCasting(&quits));
  auto alert = [&] { return Wc()->corpInfoView()->alertView(); };
  app_->handleUrl("lumora://bind?ct=" + B64("CTA") + "&tk=" + B64("TKA"));
  ASSERT_TRUE(Wc()->corpInfoShown());
  EXPECT_EQ(alert()->smallTipsLabel()->text(), QStringLiteral("正在投屏，请结束投屏后再切换企业"));
  // The cast ends with the main window back (a lost receiver's end): the notice is untrue now.
  app_->controller()->casting_controller()->AbnormalExit(80017);
  ASSERT_TRUE(Spin([&] { return !Vc()->isScreenCasting() && Wc()->mainViewShown(); }));
  EXPECT_FALSE(Wc()->corpInfoShown());
  EXPECT_EQ(quits, 0);
  // A notice over the main window (the bound company's own link), then the main window's close.
  app_->handleUrl("lumora://bind?ct=" + B64("CTA") + "&tk=" + B64("TKA"));
  ASSERT_TRUE(Spin([&] { return Wc()->corpInfoShown(); }));
  EXPECT_EQ(alert()->alertTitleLabel()->text(), QStringLiteral("已绑定"));
  ASSERT_NE(Wc()->closeButton(), nullptr);
  qobject_cast<QPushButton*>(Wc()->closeButton())->click();
  EXPECT_TRUE(Spin([&] { return quits == 1; }));
  EXPECT_FALSE(Wc()->dkwWindow()->isVisible());
  EXPECT_FALSE(Wc()->corpInfoShown());
}

TEST_F(LumoraAppTest, APrivateLaunchLinkTakesEffectOnlyAfterTheUsersYesNamingBothHosts) {
  Json::Value d = Deployment();
  d["allowed_private_hosts"].append("127.0.0.1");
  WriteSettings(d);
  ::app::sender::AppManager* flow = ::app::sender::AppManager::getInstance();
  const std::string cau = "https://127.0.0.1:" + std::to_string(peer_->port());
  const LinkParams link{{"ct", "tok-ct"}, {"pf", "1"}, {"cau", cau}, {"ccu", cau + "/cc"}};
  for (bool yes : {false, true}) {
    std::vector<std::string> asked;
    app_ = std::make_unique<LumoraApp>();
    // The question comes before the start-up flow reads the link.
    ::app::sender::AppManager::getInstance()->has_external = false;
    MainCastWindowController::setPrivateLinkConfirmForTesting(
        [&](const std::string& a, const std::string& c) {
          asked = {a, c};
          return yes;
        });
    app_->Start(&link);
    EXPECT_EQ(asked, (std::vector<std::string>{cau, cau + "/cc"}));
    EXPECT_EQ(flow->has_external, yes);
    EXPECT_EQ(flow->external_param.is_private, yes);
    bool done = false;
    app_->Quit([&] { done = true; });
    ASSERT_TRUE(Spin([&] { return done; }));
    app_.reset();
  }
  MainCastWindowController::setPrivateLinkConfirmForTesting({});
}

TEST_F(LumoraAppTest, TheCrashModuleHasTheProgramsIdentityBeforeItStarts) {
  WriteSettings(Deployment());
  StartProgram();
  const hzq::ModuleSettings& s = hzq::moduleSettings();
  EXPECT_EQ(s.bundleId, "lumora");
  EXPECT_EQ(s.bundleVersion, kLumoraVersion);
  EXPECT_EQ(s.bundleShortVersion, kLumoraVersion);
  EXPECT_EQ(s.buildUuid, HzqDeviceUtil::elfBuildId("/proc/self/exe"));
  EXPECT_FALSE(s.buildUuid.empty());
  EXPECT_EQ(s.uploadHost, "127.0.0.1:9");
}

TEST_F(LumoraAppTest, TheCompanyAuthRequestSealsItsTicketAndReadsTheAnswer) {
  WriteSettings(Deployment());
  StartProgram();
  auto ask = [&](const std::string& corp) {
    std::pair<int, std::optional<std::string>> got{-2, std::nullopt};
    bool done = false;
    app_->corpAuthRefresh().getCorpAuth(corp, [&](int code, const std::optional<std::string>& r) {
      got = {code, r};
      done = true;
    });
    EXPECT_TRUE(Spin([&] { return done; }));
    return got;
  };
  auto known = ask("corp-a");
  EXPECT_EQ(known.first, 0);
  EXPECT_EQ(known.second, std::optional<std::string>("auth-code-1"));
  // An unknown company's answer has no "result": -1 and nothing.
  auto unknown = ask("corp-unknown");
  EXPECT_EQ(unknown.first, -1);
  EXPECT_FALSE(unknown.second.has_value());
  // The server opened the ticket: the same two keys, the nonce a decimal of 0 to 9999.
  ASSERT_TRUE(peer_->Sync());
  bool opened = false;
  for (const std::string& line : Lines("TICKET /tools/get_corp_auth_secure ")) {
    Json::Value inner;
    ASSERT_TRUE(Json::Reader().parse(line.substr(line.find('{')), inner));
    EXPECT_EQ(inner.getMemberNames(), (std::vector<std::string>{"corp_id", "nonce"}));
    const std::string nonce = inner["nonce"].asString();
    EXPECT_FALSE(nonce.empty());
    EXPECT_EQ(nonce.find_first_not_of("0123456789"), std::string::npos) << nonce;
    EXPECT_LE(std::stoi(nonce), 9999);
    opened = true;
  }
  EXPECT_TRUE(opened);
  for (int i = 0; i < 200; ++i)
    EXPECT_LE(std::stoi(CorpAuthRefresh::NewNonce()), 9999);
  // The refresh: one in flight at a time, the flag cleared by the answer.
  app_->onTimerGetCorpAuth();
  EXPECT_TRUE(app_->corpAuthRefresh().gettingCorpAuth());
  app_->onTimerGetCorpAuth();
  ASSERT_TRUE(Spin([&] { return !app_->corpAuthRefresh().gettingCorpAuth(); }));
  // No address set: -1 and nothing.
  Json::Value d = Deployment();
  d["corp_auth_url"] = Json::Value(Json::arrayValue);
  WriteSettings(d);
  bool done = false;
  app_->Quit([&] { done = true; });
  ASSERT_TRUE(Spin([&] { return done; }));
  StartProgram();
  EXPECT_EQ(ask("corp-a").first, -1);
}

TEST(LumoraStartParametersTest, TheStandAloneAndOfficeAppsParametersWithTheFlowsCompany) {
  ::app::sender::AppManager* flow = ::app::sender::AppManager::getInstance();
  flow->external_param.Reset();
  flow->has_external = false;
  flow->is_private = false;
  flow->config_center_url.clear();
  StartSettings s;
  s.using_mavix = false;
  s.config_url = "https://cc.example:8443";
  MainCastViewController vc(s);
  vc.corpID = "corp-z";
  vc.corpAuth = "auth-z";
  vc.nickName = "host-z";
  InitializeParam p = vc.StartParameters();
  EXPECT_EQ(p.lumora_app_type, 4);
  EXPECT_EQ(p.insid, 52);
  EXPECT_EQ(p.ins_type, 1);
  EXPECT_EQ(p.ins_subtype, "app");
  EXPECT_EQ(p.ui_version, 1);
  EXPECT_EQ(p.role, 0);
  EXPECT_EQ(p.language, 0);
  EXPECT_FALSE(p.using_mavix);
  EXPECT_TRUE(p.is_audio_enable && p.is_extend_screen_enable);
  EXPECT_EQ(p.config_url, "https://cc.example:8443");
  EXPECT_EQ(p.corpid, "corp-z");
  EXPECT_EQ(p.auth_code, "auth-z");
  EXPECT_EQ(p.nick, "host-z");
  EXPECT_TRUE(p.username.empty());
  // The company cache's configuration centre, and a bind link's before it; a private link
  // sets the private-mode bit of the app type.
  flow->config_center_url = "https://cached.example";
  EXPECT_EQ(vc.StartParameters().config_url, "https://cached.example");
  flow->has_external = true;
  flow->external_param.is_private = true;
  flow->external_param.config_center_url = "https://linked.example";
  EXPECT_EQ(vc.StartParameters().config_url, "https://linked.example");
  EXPECT_EQ(vc.StartParameters().lumora_app_type, 5);
  // The office-app mode: its own instance numbers and no configuration address.
  vc.isIndependentApp = false;
  p = vc.StartParameters();
  EXPECT_EQ(p.lumora_app_type, 4);
  EXPECT_EQ(p.insid, 2);
  EXPECT_EQ(p.ins_subtype, "normal");
  EXPECT_EQ(p.config_url, "");
  flow->external_param.Reset();
  flow->has_external = false;
  flow->config_center_url.clear();
}

}  // namespace
}  // namespace lumora::app

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
