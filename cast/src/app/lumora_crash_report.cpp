#include "app/lumora_crash_report.h"

#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QGuiApplication>

#include <cstring>
#include <memory>
#include <string>

#include "block/hzq_block_monitor.h"
#include "device/hzq_device_util.h"
#include "mvc/mvc_log.h"
#include "reporter/crash_reporter.h"
#include "reporter/hzq_lifecycle.h"
#include "util/hzq_log.h"
#include "util/hzq_settings.h"

namespace lumora::app {
namespace {

std::string Text(const Json::Value& o, const char* key, const std::string& fallback) {
  const Json::Value& v = o.isObject() ? o[key] : Json::Value();
  return v.isString() ? v.asString() : fallback;
}

// Runs inside the crash capture's signal handler once the record is saved: no window code is
// safe there, and the re-raised signal ends the process (never with status 0), so it only
// answers.
int DKWHandlerCrashEx() {
  return 1;
}

// The main loop's steps as a run loop's observer would see them: going to wait ends a step,
// waking up or the first event handled after the wait starts the next one. The dispatcher's
// own signals do not serve alone: it says it is going to wait before it delivers what the
// wait brought (timers and notifiers, and with the GLib dispatcher every event), so a hang in
// any of those would pass for waiting. Events sent within a step do not stamp again, so a
// handler that hangs while it keeps sending events is still seen.
class LoopStepStamps : public QObject {
 public:
  explicit LoopStepStamps(QObject* parent) : QObject(parent) {}
  void awake() {
    waited_ = false;
    HzqBlockMonitorManager::runloopActivity(HzqBlockMonitorManager::kAfterWaiting);
  }
  void aboutToBlock() {
    waited_ = true;
    HzqBlockMonitorManager::runloopActivity(HzqBlockMonitorManager::kBeforeWaiting);
  }

 protected:
  bool eventFilter(QObject*, QEvent*) override {
    if (waited_)
      awake();
    return false;
  }

 private:
  bool waited_ = false;  // touched on the main thread only
};

// A switch of the settings file: false unless it is there and true (a hand-written value of
// another kind must not stop the start).
bool Flag(const Json::Value& object, const char* key) {
  const Json::Value* v = object.isObject() ? object.find(key, key + std::strlen(key)) : nullptr;
  return v && v->isBool() && v->asBool();
}

}  // namespace

void ApplyCrashSettings(const Json::Value& crash) {
  hzq::ModuleSettings& s = hzq::moduleSettings();
  s.bundleId = Text(crash, "bundleId", s.bundleId);
  s.bundleName = Text(crash, "bundleName", s.bundleName);
  s.bundleVersion = Text(crash, "bundleVersion", s.bundleVersion);
  s.bundleShortVersion = Text(crash, "bundleShortVersion", s.bundleShortVersion);
  s.bundleExecutable = Text(crash, "bundleExecutable", s.bundleExecutable);
  s.buildUuid = Text(crash, "buildUuid", s.buildUuid);
  s.resourceFolder = Text(crash, "resourceFolder", s.resourceFolder);
  // What the settings leave empty comes from the build: its version and the executable's
  // build id.
  if (s.bundleVersion.empty())
    s.bundleVersion = kLumoraVersion;
  if (s.bundleShortVersion.empty())
    s.bundleShortVersion = kLumoraVersion;
  if (s.buildUuid.empty())
    s.buildUuid = HzqDeviceUtil::elfBuildId("/proc/self/exe");
  s.uploadHost = Text(crash, "uploadHost", s.uploadHost);
  s.moduleFolder = Text(crash, "moduleFolder", s.moduleFolder);
  s.crashSaverPath = Text(crash, "crashSaverPath", s.crashSaverPath);
  const Json::Value ts = crash.isObject() ? crash["transportSecurity"] : Json::Value();
  if (ts.isObject() && !ts.empty()) {
    hzq::ModuleSettings::TransportSecurity t;
    t.allowsArbitraryLoads = Flag(ts, "allowsArbitraryLoads");
    const Json::Value domains = ts["exceptionDomains"];
    if (domains.isObject()) {
      for (const auto& name : domains.getMemberNames()) {
        hzq::ModuleSettings::ExceptionDomain d;
        d.allowsInsecureHttpLoads = Flag(domains[name], "allowsInsecureHttpLoads");
        d.thirdPartyAllowsInsecureHttpLoads =
            Flag(domains[name], "thirdPartyAllowsInsecureHttpLoads");
        t.exceptionDomains[name] = d;
      }
    }
    s.transportSecurity = t;
  }
}

namespace {
AfterCrashCaptureHook g_after_crash_capture = nullptr;
}  // namespace

void SetAfterCrashCaptureHook(AfterCrashCaptureHook hook) {
  g_after_crash_capture = hook;
}

AfterCrashCaptureHook GetAfterCrashCaptureHook() {
  return g_after_crash_capture;
}

void RouteCrashModuleErrors() {
  hzq::setProgramLogSink([](const std::string& line) { MVC_LOG(3) << line; });
}

void InitCrashReport() {
  RouteCrashModuleErrors();
  CrashReporter* reporter = CrashReporter::sharedInstance();
  reporter->enableConsoleLogReport(true);
  reporter->setAttachLog(std::string("attachLog"));
  if (!reporter->installWithAppkey(hzq::moduleSettings().bundleId)) {
    // Nothing more is handed to a module that did not start (a user id would be written).
    MVC_LOG(3) << "crash report not installed";
    return;
  }
  char name[256] = {0};
  if (gethostname(name, sizeof name - 1) == 0)
    reporter->setUserId(std::string(name));
  reporter->setUserCrashHandlerCallback(&DKWHandlerCrashEx);
  MVC_LOG(5) << "crash report installed";
}

void InstallCrashLifecycleHook() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  static QGuiApplication* hooked = nullptr;  // one hook per application object
  if (app == nullptr || app == hooked)
    return;
  hooked = app;
  auto active =
      std::make_shared<bool>(QGuiApplication::applicationState() == Qt::ApplicationActive);
  QObject::connect(app, &QGuiApplication::applicationStateChanged, app,
                   [active](Qt::ApplicationState state) {
                     bool now = state == Qt::ApplicationActive;
                     if (now == *active)
                       return;
                     *active = now;
                     if (now) {
                       hzq::postAppLifecycleEvent(hzq::kWillEnterForeground);
                       hzq::postAppLifecycleEvent(hzq::kDidBecomeActive);
                     } else {
                       hzq::postAppLifecycleEvent(hzq::kWillResignActive);
                       hzq::postAppLifecycleEvent(hzq::kDidEnterBackground);
                     }
                   });
  QObject::connect(app, &QCoreApplication::aboutToQuit, app,
                   [] { hzq::postAppLifecycleEvent(hzq::kWillTerminate); });
  // The main loop's steps for the hang monitor (only the main thread's loop stamps; the
  // monitor stays off unless switched on).
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(app->thread())) {
    auto* stamps = new LoopStepStamps(app);
    app->installEventFilter(stamps);
    QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, stamps, &LoopStepStamps::awake);
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, stamps,
                     &LoopStepStamps::aboutToBlock);
  }
  if (*active)
    hzq::postAppLifecycleEvent(hzq::kDidBecomeActive);
}

}  // namespace lumora::app
