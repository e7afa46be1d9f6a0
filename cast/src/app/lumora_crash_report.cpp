#include "app/lumora_crash_report.h"

#include <unistd.h>

#include <QGuiApplication>

#include <atomic>
#include <memory>
#include <string>

#include "mvc/mvc_log.h"
#include "reporter/crash_reporter.h"
#include "reporter/hzq_lifecycle.h"
#include "util/hzq_settings.h"

namespace lumora::app {
namespace {

std::atomic<int> g_crash_exit_fd{-1};

std::string Text(const Json::Value& o, const char* key, const std::string& fallback) {
  const Json::Value& v = o.isObject() ? o[key] : Json::Value();
  return v.isString() ? v.asString() : fallback;
}

// Runs inside the crash capture's signal handler, so it only writes to the quit pipe, which
// the main loop turns into the orderly exit (windows closed, quit).
int DKWHandlerCrashEx() {
  int fd = g_crash_exit_fd.load();
  if (fd >= 0) {
    char c = 2;
    [[maybe_unused]] ssize_t n = ::write(fd, &c, 1);
  }
  return 1;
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
  s.uploadHost = Text(crash, "uploadHost", s.uploadHost);
  s.moduleFolder = Text(crash, "moduleFolder", s.moduleFolder);
  s.crashSaverPath = Text(crash, "crashSaverPath", s.crashSaverPath);
  const Json::Value ts = crash.isObject() ? crash["transportSecurity"] : Json::Value();
  if (ts.isObject() && !ts.empty()) {
    hzq::ModuleSettings::TransportSecurity t;
    t.allowsArbitraryLoads = ts.get("allowsArbitraryLoads", false).asBool();
    const Json::Value domains = ts["exceptionDomains"];
    if (domains.isObject()) {
      for (const auto& name : domains.getMemberNames()) {
        hzq::ModuleSettings::ExceptionDomain d;
        d.allowsInsecureHttpLoads = domains[name].get("allowsInsecureHttpLoads", false).asBool();
        d.thirdPartyAllowsInsecureHttpLoads =
            domains[name].get("thirdPartyAllowsInsecureHttpLoads", false).asBool();
        t.exceptionDomains[name] = d;
      }
    }
    s.transportSecurity = t;
  }
}

void InitCrashReport() {
  CrashReporter* reporter = CrashReporter::sharedInstance();
  reporter->enableConsoleLogReport(true);
  reporter->setAttachLog(std::string("attachLog"));
  reporter->installWithAppkey(hzq::moduleSettings().bundleId);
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
  if (*active)
    hzq::postAppLifecycleEvent(hzq::kDidBecomeActive);
}

void SetCrashExitFd(int fd) {
  g_crash_exit_fd = fd;
}

}  // namespace lumora::app
