#include "app/lumora_app.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include "app/dkw_network_util.h"
#include "app/dkw_system_util.h"
#include "app/start_window.h"
#include "dkw/base_adapter.h"
#include "mvc/mvc_log.h"
#include "mvc/sender/casting_controller.h"
#include "mvc/sender/main_cast_controller.h"
#include "mvc/sender/main_cast_delegate_impl.h"
#include "platform/mainthread/main_thread.h"

namespace lumora::app {

LumoraApp::LumoraApp(StartWindow* window) : window_(window) {}

LumoraApp::~LumoraApp() {
  if (window_)
    window_->setController(nullptr);
  controller_.reset();
  ::platform::mainthread::setPoster({});
}

InitializeParam LumoraApp::StartParameters(const StartSettings& s) {
  InitializeParam p;
  p.lumora_app_type = 4;
  p.insid = 52;
  p.ins_type = 1;
  p.ins_subtype = "app";
  p.corpid = s.corpid;
  p.auth_code = s.corp_auth;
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
  // The reachability watcher lives from here to the end of the process.
  DKWNetworkUtil::sharedInstance(
      defaults.intValue("DKWNetworkPollMs", DKWNetworkUtil::kDefaultPollMs));

  InitializeParam params = StartParameters(settings_);
  MVC_LOG(5) << "Login lumora";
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
