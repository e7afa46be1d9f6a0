#include "app/lumora_app.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QTimer>

#include "app/app_log.h"
#include "app/casting_window_controller.h"
#include "app/common_alert.h"
#include "app/dkw_network_util.h"
#include "app/dkw_system_util.h"
#include "app/lumora_crash_report.h"
#include "app/lumora_launch.h"
#include "app/process_end.h"
#include "app/update_framework.h"
#include "app/update_views.h"
#include "dkw/base_adapter.h"
#include "dkw/lumora_context.h"
#include "dkw/util/platform_util.h"
#include "mvc/sender/main_cast_controller.h"
#include "platform/mainthread/main_thread.h"

namespace lumora::app {

namespace {
const char kLumoraAppSource[] = "src/app/mac/Lumora/Lumora/AppDelegate";
// How long an end outside the quit road waits for the server's answer to the room's exit.
constexpr int kEndLeaveWaitMs = 1500;
}  // namespace

LumoraApp::LumoraApp() = default;

LumoraApp::~LumoraApp() {
  if (window_controller_) {
    window_controller_->setCastingDelegate(nullptr);
    window_controller_.reset();
  }
  ::platform::mainthread::setPoster({});
}

controller::sender::MainCastController* LumoraApp::controller() const {
  if (!window_controller_ || !window_controller_->mainViewController())
    return nullptr;
  return window_controller_->mainViewController()->controller().get();
}

void LumoraApp::Start(const LinkParams* params) {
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
  // An end outside the quit road (the display lost) still leaves the cast's room, so that the
  // next start finds nothing broken off.
  SetUnexpectedEndStep([] {
    if (::lumora::platform::LumoraContext::GetInstance()->LeaveRoomAtEnd(kEndLeaveWaitMs))
      APP_LOG(5, kLumoraAppSource) << "the room was left at the end outside the quit road";
  });
  // Called from here, so a fault it makes has this function as its caller.
  if (AfterCrashCaptureHook hook = GetAfterCrashCaptureHook())
    hook();
  // The reachability watcher lives from here to the end of the process.
  DKWNetworkUtil::sharedInstance(
      defaults.intValue("DKWNetworkPollMs", DKWNetworkUtil::kDefaultPollMs));
  // The update framework of this system: our own feed, verified packages handed to the user.
  DKWAutoUpdate& updates = DKWAutoUpdate::sharedInstance();
  if (!updates.hasFramework())
    updates.setFramework(
        std::make_unique<PlatformUpdateFramework>(UpdaterSettingsFromSettings(), &updates));
  window_controller_ = std::make_unique<MainCastWindowController>(settings_);
  window_controller_->setCastingDelegate(this);
  window_controller_->updatePaasProp(false);
  window_controller_->initWithParams(params);
  // Once: the broken file is moved aside, so the next start reads the fresh one.
  if (!settings_.broken_settings_copy.empty())
    CommonAlert::alertWithContent(
        QStringLiteral("设置文件无法读取，已使用默认设置。原文件已保存为：%1")
            .arg(QString::fromStdString(settings_.broken_settings_copy)),
        nullptr);
}

void LumoraApp::castingStateChanged(int state) {
  if (state != 2) {
    APP_LOG(5, kLumoraAppSource) << "castingStateChanged: " << state;
    return;
  }
  // A quit waits for this end of its termination road; never inside that road's own call.
  if (quit_done_) {
    if (terminating_) {
      road_ended_ = true;
      return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), quit_done_, Qt::QueuedConnection);
    return;
  }
  // The window side is inside its own exit: the program ends once that has returned.
  if (exit_posted_)
    return;
  exit_posted_ = true;
  QTimer::singleShot(0, QCoreApplication::instance(), [this] {
    if (quit_handler_)
      quit_handler_();
    else
      QCoreApplication::quit();
  });
}

void LumoraApp::corpAuthDidBecomeExpired() {
  APP_LOG(5, kLumoraAppSource) << "corpAuthDidBecomeExpired";
}

void LumoraApp::LumoraShouldRestart(const LinkParams& params) {
  ::platform::userdefaults::UserDefaults defaults(SettingsPath());
  defaults.load();
  Json::Value kept(Json::objectValue);
  for (const auto& [key, value] : params)
    kept[key] = value;
  defaults.setValue("DKWUpdateCorpParams", kept);
  if (!defaults.save())
    APP_LOG(3, kLumoraAppSource) << "restart parameters not written: " << defaults.path();
  if (restart_handler_) {
    restart_handler_();
    return;
  }
  if (!RelaunchAfterDelay(QCoreApplication::applicationFilePath().toStdString(), 0.6))
    APP_LOG(3, kLumoraAppSource) << "restart failed";
  castingStateChanged(2);
}

std::optional<LinkParams> LumoraApp::updateAndResetParams() {
  ::platform::userdefaults::UserDefaults defaults(SettingsPath());
  if (!defaults.load())
    return std::nullopt;
  const Json::Value kept = defaults.value("DKWUpdateCorpParams");
  if (!kept.isObject() || kept.empty())
    return std::nullopt;
  LinkParams params;
  for (const std::string& key : kept.getMemberNames())
    params[key] = kept[key].isString() ? kept[key].asString() : std::string();
  defaults.remove("DKWUpdateCorpParams");
  if (!defaults.save())
    APP_LOG(3, kLumoraAppSource) << "restart parameters not removed: " << defaults.path();
  return params;
}

void LumoraApp::handleUrl(const std::string& url) {
  std::optional<LinkParams> params = ParseBindLink(url);
  if (!params)
    return;
  APP_LOG(5, kLumoraAppSource) << "bind link with " << params->size() << " parameters";
  if (window_controller_)
    window_controller_->updateParams(*params);
}

void LumoraApp::onTimerGetCorpAuth() {
  corp_auth_.onTimerGetCorpAuth(corp_id_, [this](const std::string& auth) {
    if (window_controller_)
      window_controller_->updateCorpAuth(auth);
  });
}

void LumoraApp::handleReopen() {
  if (!window_controller_)
    return;
  window_controller_->handleAppReopen();
  window_controller_->makeScreenToolBarVisable();
}

void LumoraApp::applicationDockMenu() {
  if (window_controller_ && window_controller_->isScreenCasting())
    window_controller_->addAppEventReport(137, 0);
}

void LumoraApp::OpenLogDirectory() {
  const QString folder = QString::fromStdString(platform_helper::GetFateSandboxDir());
  APP_LOG(5, kLumoraAppSource) << "OpenLogDirectory";
  // The folder is there once anything was logged; a missing one is made, for the user only.
  if (!QDir(folder).exists() &&
      (!QDir().mkpath(folder) ||
       !QFile::setPermissions(
           folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))) {
    APP_LOG(3, kLumoraAppSource) << "the log folder could not be made";
    return;
  }
  if (ShowFolder(folder))
    return;
  // Nothing here shows folders: the user still learns where the logs are.
  APP_LOG(6, kLumoraAppSource) << "no file manager showed the log folder";
  CommonAlert::alertWithContentInKeyWindow(
      QStringLiteral("没有可以打开文件夹的程序。日志目录：%1").arg(folder));
}

void LumoraApp::resetExtendScreenGuide() {
  ::platform::userdefaults::UserDefaults defaults(SettingsPath());
  defaults.load();
  defaults.setValue("LumoraNewFeatureShow", false);
  // The row changes nothing on screen now: the user is told what it did, or that it did not.
  if (!defaults.save()) {
    APP_LOG(3, kLumoraAppSource) << "LumoraNewFeatureShow not written: " << defaults.path();
    CommonAlert::alertWithContentInKeyWindow(QStringLiteral("引导未能重置：设置无法保存"));
  } else {
    APP_LOG(5, kLumoraAppSource) << "resetExtendScreenGuide";
    // The next cast shows the guide only where an extended screen can be made.
    CommonAlert::alertWithContentInKeyWindow(
        CastingWindowController::displayCanHoldExtendedScreen()
            ? QStringLiteral("引导已重置，下次投屏时将再次显示扩展屏引导")
            : QStringLiteral("引导已重置，当前显示器无法使用扩展屏，"
                             "在可使用扩展屏的显示器上投屏时将再次显示扩展屏引导"));
  }
}

void LumoraApp::Quit(const std::function<void()>& done, int wait_ms) {
  // Runs once: after the platform's answer to the room's exit, or after `wait_ms`.
  auto finished = std::make_shared<bool>(false);
  auto finish = [this, done, finished] {
    if (*finished)
      return;
    *finished = true;
    if (window_controller_) {
      window_controller_->setCastingDelegate(nullptr);
      window_controller_->forceExit();
      window_controller_.reset();
    }
    if (DKWSystemUtil::sharedInstance().displaySleepAssertionID() != 0)
      DKWSystemUtil::sharedInstance().resumeSystemSleep();
    if (done)
      done();
  };
  if (!window_controller_ || !window_controller_->isScreenCasting()) {
    finish();
    return;
  }
  APP_LOG(5, kLumoraAppSource) << "quit ends the cast through the termination road";
  quit_done_ = finish;
  terminating_ = true;
  window_controller_->applicationWillTerminate();
  terminating_ = false;
  if (road_ended_) {
    finish();
    return;
  }
  QTimer::singleShot(wait_ms, QCoreApplication::instance(), finish);
}

}  // namespace lumora::app
