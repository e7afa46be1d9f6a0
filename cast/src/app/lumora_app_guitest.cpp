// The program's real start path against the cast-platform test server: settings from a file
// (and the two environment overrides), Qt's queued invocation as the main-thread poster, the
// start window driven by what the controller reports, a refused code's text, and quitting
// with a running cast.
#include "app/lumora_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <fstream>
#include <functional>

#include "app/start_window.h"
#include "base/net/net_settings.h"
#include "base/util/base_util.h"
#include "dkw/lumora_config.h"
#include "dkw/lumora_context.h"
#include "dkw/testing/dkw_test_support.h"
#include "mvc/lumora_user_info.h"
#include "mvc/sender/main_cast_controller.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"
#include "platform/mainthread/main_thread.h"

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
    window_.reset();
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
  void StartProgram() {
    window_ = std::make_unique<StartWindow>();
    app_ = std::make_unique<LumoraApp>(window_.get());
    app_->Start();
    window_->show();
  }
  // The start-up flow's bind-by-code step with the peer's company code and cast code.
  bool BindByCode(const QString& corp_code = QStringLiteral("5501")) {
    if (!Spin([&] { return window_->page() == "bind"; }))
      return false;
    window_->corpCodeEdit()->setText(corp_code);
    window_->bindPinEdit()->setText(QStringLiteral("4711"));
    window_->bindButton()->click();
    return true;
  }
  bool LoggedIn() {
    if (!BindByCode())
      return false;
    return Spin([&] {
      return window_->page() == "main" && app_->controller() && app_->controller()->logged_in() &&
             window_->findChild<QLabel*>("loginState")->text() == QStringLiteral("已登录");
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
  std::unique_ptr<StartWindow> window_;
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
  EXPECT_EQ(window_->errorText(), "");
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
  window_->castCodeEdit()->setText("000000");
  window_->castButton()->click();
  ASSERT_TRUE(Spin([&] { return !window_->errorText().isEmpty(); }));
  EXPECT_EQ(window_->errorText(), QStringLiteral("投屏码输入有误，请检查后重新输入"));
  EXPECT_EQ(window_->stateText(), QStringLiteral("未投屏"));

  window_->castCodeEdit()->setText("4711");
  window_->castButton()->click();
  ASSERT_TRUE(Spin([&] { return window_->stateText() == QStringLiteral("投屏中"); }));
  EXPECT_EQ(app_->controller()->cast_state(), 3);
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

TEST_F(LumoraAppTest, TheFlowBindsByCodeOnceAndTheNextStartAuthorisesTheBoundCompany) {
  WriteSettings(Deployment());
  StartProgram();
  ASSERT_TRUE(Spin([&] { return window_->page() == "splash"; }));
  EXPECT_EQ(window_->findChild<QLabel*>("slogan")->text(),
            QStringLiteral("Varnisk云投屏正在初始化..."));
  ASSERT_TRUE(BindByCode(QStringLiteral("9999")));
  EXPECT_FALSE(window_->bindButton()->isEnabled());  // the half-second guard
  ASSERT_TRUE(Spin([&] { return !window_->flowErrorText().isEmpty(); }));
  EXPECT_EQ(window_->flowErrorText(), QStringLiteral("企业码或投屏码输入有误，请检查后重试"));
  EXPECT_FALSE(app_->controller());
  ASSERT_TRUE(Spin([&] { return window_->bindButton()->isEnabled(); }));
  ASSERT_TRUE(LoggedIn());
  // The cast code typed while binding fills the cast-code field.
  EXPECT_EQ(window_->castCodeEdit()->text(), QStringLiteral("4711"));
  EXPECT_EQ(app_->controller()->user_info().corpid, "corp-a");
  bool done = false;
  app_->Quit([&] { done = true; });
  ASSERT_TRUE(Spin([&] { return done; }));
  app_.reset();
  window_.reset();
  // The next start finds the bound company and logs in without a binding.
  StartProgram();
  ASSERT_TRUE(Spin([&] {
    return window_->page() == "main" && app_->controller() && app_->controller()->logged_in();
  }));
  EXPECT_EQ(app_->controller()->user_info().corpid, "corp-a");
}

TEST(LumoraStartParametersTest, TheStandAloneAppsParametersWithTheFlowsCompany) {
  StartSettings s;
  s.using_mavix = false;
  s.config_url = "https://cc.example:8443";
  InitializeParam p = LumoraApp::StartParameters(s, "corp-z", "auth-z");
  EXPECT_EQ(p.lumora_app_type, 4);
  EXPECT_EQ(p.insid, 52);
  EXPECT_EQ(p.ins_type, 1);
  EXPECT_EQ(p.ins_subtype, "app");
  EXPECT_EQ(p.ui_version, 1);
  EXPECT_EQ(p.role, 0);
  EXPECT_FALSE(p.using_mavix);
  EXPECT_TRUE(p.is_audio_enable && p.is_extend_screen_enable);
  EXPECT_EQ(p.config_url, "https://cc.example:8443");
  EXPECT_EQ(p.corpid, "corp-z");
  EXPECT_EQ(p.auth_code, "auth-z");
  EXPECT_TRUE(p.username.empty());
  s.using_mavix = true;
  EXPECT_TRUE(LumoraApp::StartParameters(s, "corp-z", "auth-z").using_mavix);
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
