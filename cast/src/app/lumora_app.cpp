#include "app/lumora_app.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <optional>
#include "app/lumora_crash_report.h"

#include "app/dkw_network_util.h"
#include "app/dkw_system_util.h"
#include "app/start_window.h"
#include "app_sender/app_delegate_impl.h"
#include "app_sender/app_manager.h"
#include "dkw/base_adapter.h"
#include "mvc/mvc_log.h"
#include "mvc/sender/casting_controller.h"
#include "mvc/sender/main_cast_controller.h"
#include "mvc/sender/main_cast_delegate_impl.h"
#include "platform/mainthread/main_thread.h"

namespace lumora::app {

// The start window's side of the start-up flow's two bridges: it reaches the program while it
// runs, and nothing after the program has detached it.
class LumoraApp::FlowSide : public ::app::sender::SplashViewDelegate,
                            public ::app::sender::CorpBindViewDelegate {
 public:
  explicit FlowSide(LumoraApp* app) : app_(app) {}
  void Detach() { app_ = nullptr; }

  void showSplashView() override {
    if (app_ && app_->window_ && app_->splash_)
      app_->window_->showSplash(QString::fromStdString(app_->splash_->GetSplashSlogan()));
  }
  void showMainView(const std::string& auth, bool, const std::string& pin) override {
    if (app_)
      app_->StartCast(auth, pin);
  }
  void showMainView(const std::string& auth, const std::string& pin) override {
    if (app_)
      app_->StartCast(auth, pin);
  }
  void showErrorHint(const std::string& text) override {
    if (app_ && app_->window_)
      app_->window_->showFlowError(QString::fromStdString(text));
  }
  void showForceUpdate(const std::string& url,
                       const std::string& message,
                       const std::string& md5,
                       const std::string&) override {
    ShowUpdate(true, url, message, md5);
  }
  void showNormalUpdate(const std::string& url,
                        const std::string& md5,
                        const std::string&) override {
    ShowUpdate(false, url, std::string(), md5);
  }
  void onShowAppCorpBindViewWithIsJoinVerify(bool need_pin) override {
    if (app_)
      app_->OpenBinding(need_pin);
  }
  void onCorpChangeNotify(bool other_corp) override {
    // Bind links reach the program with the main window; its question comes with it.
    if (other_corp)
      MVC_LOG(5) << "company change confirmation is not built yet: the bind link waits";
  }
  std::optional<std::string> getCorpCode() override {
    if (!app_ || !app_->window_)
      return std::nullopt;
    return app_->window_->corpCodeEdit()->text().trimmed().toStdString();
  }
  std::optional<std::string> getPin() override {
    if (!app_ || !app_->window_)
      return std::nullopt;
    return app_->window_->bindPinEdit()->text().trimmed().toStdString();
  }

 private:
  void ShowUpdate(bool force,
                  const std::string& url,
                  const std::string& msg,
                  const std::string& md5) {
    if (!app_ || !app_->window_)
      return;
    UpdateInfo info;
    info.need_update = true;
    info.b_force_update = force;
    info.url = url;
    info.msg = msg;
    info.md5_string = md5;
    app_->window_->showUpdate(info);
  }

  LumoraApp* app_;
};

LumoraApp::LumoraApp(StartWindow* window) : window_(window) {}

LumoraApp::~LumoraApp() {
  if (window_)
    window_->setController(nullptr);
  controller_.reset();
  if (flow_side_)
    flow_side_->Detach();
  bind_.reset();
  splash_.reset();
  ::app::sender::AppManager::getInstance()->UnInitialize();
  ::platform::mainthread::setPoster({});
}

InitializeParam LumoraApp::StartParameters(const StartSettings& s,
                                           const std::string& corpid,
                                           const std::string& auth_code) {
  InitializeParam p;
  p.lumora_app_type = 4;
  p.insid = 52;
  p.ins_type = 1;
  p.ins_subtype = "app";
  p.corpid = corpid;
  p.auth_code = auth_code;
  p.config_url = s.config_url;
  p.language = 0;
  p.role = 0;
  p.ui_version = 1;
  p.using_mavix = s.using_mavix;
  p.is_audio_enable = true;
  p.is_extend_screen_enable = true;
  return p;
}

void LumoraApp::Start() {
  // The first call makes this thread the platform's main thread.
  baseadapter::GetMainLoop();
  QCoreApplication* app = QCoreApplication::instance();
  ::platform::mainthread::setPoster([app](::platform::mainthread::Task task) {
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
  });
  ::platform::userdefaults::UserDefaults defaults(SettingsPath());
  settings_ = LoadAndApplySettings(defaults);
  InitCrashReport();
  InstallCrashLifecycleHook();
  // The reachability watcher lives from here to the end of the process.
  DKWNetworkUtil::sharedInstance(
      defaults.intValue("DKWNetworkPollMs", DKWNetworkUtil::kDefaultPollMs));

  // The start-up flow first: the company the cast controller starts with comes from it.
  ::app::sender::AppManager::getInstance()->Initialize(
      static_cast<EnvConfig>(settings_.environment));
  flow_side_ = std::make_shared<FlowSide>(this);
  if (window_) {
    QObject::connect(window_, &StartWindow::flowRetryRequested, window_, [this] {
      if (splash_)
        splash_->Retry();
    });
    QObject::connect(window_, &StartWindow::bindConfirmRequested, window_, [this] {
      if (bind_)
        bind_->ClickConfirmButton();
    });
  }
  splash_ = std::make_shared<::app::sender::AppSplashViewImpl>();
  splash_->SetAppSplashViewDelegate(flow_side_);
  splash_->BindSelf();
}

void LumoraApp::OpenBinding(bool need_pin) {
  // Each binding has its own view and controller, as each binding window would.
  bind_ = std::make_shared<::app::sender::AppCorpBindViewImpl>();
  bind_->SetAppCorpBindViewDelegate(flow_side_);
  bind_->UpdateNeedPinVerifyState(need_pin);
  bind_->BindSelf();
  if (window_)
    window_->showBindStep(need_pin);
}

void LumoraApp::StartCast(const std::string& auth, const std::string& pin) {
  if (controller_)
    return;
  std::string corpid = ::app::sender::AppManager::getInstance()->corp_id;
  InitializeParam params = StartParameters(settings_, corpid, auth);
  MVC_LOG(5) << "Login lumora corp_id:" << corpid;
  if (window_ && !pin.empty())
    window_->presetCastCode(QString::fromStdString(pin));
  controller_ = std::make_unique<controller::sender::MainCastController>();
  controller_->SetEnvironment(static_cast<EnvConfig>(settings_.environment));
  controller_->Initialize(params);
  bridge_ = std::make_shared<controller::sender::MainCastDelegateImpl>();
  if (window_) {
    bridge_->SetMainCastUIDelegate(window_->uiSide());
    bridge_->SetMainCastLogicDelegate(window_->logicSide());
    bridge_->SetMainCastCommonDelegate(window_->commonSide());
    window_->setController(controller_.get());
    QObject::connect(window_, &StartWindow::castingViewRequested, window_,
                     [this] { OpenCastingView(); });
  }
  controller_->SetMainCastControllerDelegate(bridge_.get());
  if (!settings_.using_mavix)
    MVC_LOG(5) << "media engine off (using_mavix false): a cast carries no media";
  controller_->LoadConfig();
}

void LumoraApp::OpenCastingView() {
  // The casting window comes with its own part; the cast itself runs under its controller.
  casting_ = controller_->CreateCastVc();
  // The display stays awake while the cast runs; the guard is released when the program ends.
  if (DKWSystemUtil::sharedInstance().displaySleepAssertionID() == 0)
    DKWSystemUtil::sharedInstance().disableSystemSleep();
  MVC_LOG(5) << "casting window is not built yet: the start window shows the cast state";
}

void LumoraApp::Quit(const std::function<void()>& done, int wait_ms) {
  // Runs once: after the platform's answer to the room's exit, or after `wait_ms`.
  auto finished = std::make_shared<bool>(false);
  auto finish = [this, done, finished] {
    if (*finished)
      return;
    *finished = true;
    if (window_)
      window_->setController(nullptr);
    casting_.reset();
    if (DKWSystemUtil::sharedInstance().displaySleepAssertionID() != 0)
      DKWSystemUtil::sharedInstance().resumeSystemSleep();
    if (controller_) {
      controller_->UnInitialize();
      controller_.reset();
    }
    bridge_.reset();
    if (flow_side_)
      flow_side_->Detach();
    bind_.reset();
    splash_.reset();
    ::app::sender::AppManager::getInstance()->UnInitialize();
    if (done)
      done();
  };
  if (!controller_ || controller_->cast_state() == 0) {
    finish();
    return;
  }
  MVC_LOG(5) << "quit ends the cast";
  // The answer comes inside the platform's own delivery: the platform ends after it returns.
  controller_->OnCancelCast(80022, [finish](int) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), finish, Qt::QueuedConnection);
  });
  QTimer::singleShot(wait_ms, QCoreApplication::instance(), finish);
}

}  // namespace lumora::app
