#include "reporter/crash_reporter.h"

#include <algorithm>
#include <csignal>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "base/threading/clock.h"
#include "block/hzq_block_monitor.h"
#include "block/hzq_block_report.h"
#include "capture/hzq_sig_handler.h"
#include "crash/hzq_collectors.h"
#include "crash/hzq_crash_data.h"
#include "crash/hzq_crash_handler.h"
#include "crash/hzq_customized_exception.h"
#include "model/hzq_model_base.h"
#include "persist/hzq_file_persist_handler.h"
#include "reporter/hzq_app_lifecycle_manager.h"
#include "reporter/hzq_crash_module.h"
#include "upload/hzq_crash_upload_handler.h"
#include "upload/hzq_http_request.h"
#include "util/hzq_background_queue.h"
#include "util/hzq_log.h"
#include "util/hzq_settings.h"

namespace {

bool validText(const std::optional<std::string>& s) {
  return s && !s->empty();
}

std::string trimmedField(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos)
    return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

CrashReporter* CrashReporter::sharedInstance() {
  static CrashReporter* const instance = new CrashReporter();
  return instance;
}

bool CrashReporter::installWithAppkey(const std::string& appKey,
                                      const std::string& groupIdentifier) {
  applicationGroupIdentifier = groupIdentifier;
  return installWithAppkey(appKey);
}

bool CrashReporter::installWithAppkey(const std::string& appKey) {
  std::lock_guard<std::mutex> g(lock_);
  if (installed_) {
    hzq::logWarn("sdk has been initialized");
    return false;
  }
  std::string noSpaces = appKey;
  noSpaces.erase(std::remove(noSpaces.begin(), noSpaces.end(), ' '), noSpaces.end());
  if (noSpaces.empty()) {
    hzq::logAlways("<Warning> Fenzo: Invalid app id [%s]", appKey.c_str());
    return false;
  }
  if (isDebuggerAttached()) {
    hzq::logAlways(
        "\n<INFO> HZQ: Crash reporting service is DISABLED due to the Xcode Debugger "
        "attached.\n<提醒> HZQ: 检测到Xcode调试器正在工作，崩溃捕获功能将不会启动。\n");
    return false;
  }
  // Nothing of the module is kept in a folder that a link leads elsewhere, or another's.
  if (!hzq::checkModuleFolder())
    return false;
  installed_ = true;
  HzqModelBase* model = HzqModelBase::getDefualtAnaModel();
  model->setAppId(trimmedField(appKey));
  hzq::logAlways("Init sdk[%s] with appid:[%s], bundle:[%s, %s], device:[%s, %s]",
                 model->sdkVersion.c_str(), model->appId().c_str(), model->bundleId.c_str(),
                 model->appVersion.c_str(), model->hardwareModel.c_str(), model->osVer.c_str());
  model->checkVer();
  HzqCrashModule::sharedInstance()->enableModule();
  HzqCrashUploadHandler::sharedInstance()->uploadCrashes();
  HzqAppLifecycleManager::sharedManager()->start();
  if (!blockReport_)
    blockReport_ = lumora::base::GetClock().CreateTimer(
        hzq::netLooper(), [] { HzqBlockMonitorManager::checkLocalDataAndReport(); });
  if (blockReport_)
    blockReport_->Start(5000, false);
  return true;
}

void CrashReporter::enableBlockMonitor(bool on) {
  HzqBlockMonitorManager::enableMonitor(on, on, true);
}

void CrashReporter::enableBlockMonitor(bool on, bool autoReport) {
  HzqBlockMonitorManager::enableMonitor(on, autoReport, true);
}

void CrashReporter::setBlockMonitorJudgementLoopTimeout(double ms) {
  HzqBlockMonitorConfigManager::sharedManager()->setUserRunloopTimeout(ms);
}

void CrashReporter::setBlockMonitorRemoteStrategyIgnored(bool ignored) {
  HzqBlockMonitorManager::sharedManager()->setIgnoreRemoteStrategy(ignored);
}

void CrashReporter::checkBlockDataExistAndReport() {
  HzqBlockMonitorManager::checkLocalDataAndReport();
}

void CrashReporter::startBlockMonitor() {
  HzqBlockMonitorManager::sharedManager()->toggleBlockMonitor(true);
}

void CrashReporter::stopBlockMonitor() {
  HzqBlockMonitorManager::sharedManager()->toggleBlockMonitor(false);
}

void CrashReporter::uninstall() {
  std::lock_guard<std::mutex> g(lock_);
  if (!installed_) {
    hzq::logWarn("crash reporter already uninstalled.");
    return;
  }
  hzq::logInfo("crash reporter uninstalling...");
  HzqCrashModule::sharedInstance()->disableModule();
  installed_ = false;
}

bool CrashReporter::isInstalled() const {
  std::lock_guard<std::mutex> g(lock_);
  return installed_;
}

void CrashReporter::setUserId(const std::optional<std::string>& userId) {
  HzqModelBase* model = HzqModelBase::getDefualtAnaModel();
  if (!validText(userId) || *userId == model->userid)
    return;
  model->userid = *userId;
  HzqCrashModule::sharedInstance()->insertUserChangeSm();
}

void CrashReporter::setDeviceId(const std::optional<std::string>& deviceId) {
  HzqModelBase* model = HzqModelBase::getDefualtAnaModel();
  if (!validText(deviceId) || *deviceId == model->openudid())
    return;
  model->setOpenudid(*deviceId);
  HzqCrashModule::sharedInstance()->insertUserChangeSm();
}

void CrashReporter::setChannel(const std::optional<std::string>& channel) {
  if (validText(channel))
    HzqModelBase::getDefualtAnaModel()->channel = *channel;
}

void CrashReporter::setBundleId(const std::optional<std::string>& bundleId) {
  if (validText(bundleId))
    HzqModelBase::getDefualtAnaModel()->bundleId = *bundleId;
}

void CrashReporter::setBundleVer(const std::optional<std::string>& version) {
  if (!validText(version))
    return;
  HzqModelBase* model = HzqModelBase::getDefualtAnaModel();
  model->appVersion = *version;
  model->checkVer();
}

std::string CrashReporter::deviceIdentifier() {
  return HzqModelBase::getDefualtAnaModel()->openudid();
}

std::string CrashReporter::sdkVersion() {
  return HzqModelBase::getDefualtAnaModel()->sdkVersion;
}

void CrashReporter::setUserCrashHandlerCallback(int (*callback)()) {
  HzqCrashHandler::sharedInstance()->userCrashHandlerCallback = callback;
}

void CrashReporter::setAttachLog(const std::optional<std::string>& text) {
  if (text)
    HzqCrashHandler::sharedInstance()->attachLog = text;
}

void CrashReporter::enableLog(bool on) {
  hzq::setLogLevel(on ? 5 : 0);
}

void CrashReporter::setExpMergeUpload(bool merge) {
  HzqCrashHandler::sharedInstance()->setExpMergeUpload(merge);
}

bool CrashReporter::checkAndUpload() {
  return HzqCrashUploadHandler::sharedInstance()->uploadCrashes();
}

void CrashReporter::enableAppTransportSecurity(bool on) {
  HzqCrashModule::sharedInstance()->ATSEnabled = on;
  if (!on)
    hzq::logAlways("App Transport Security: %s", "DISABLE");
}

void CrashReporter::enableUnexpectedTerminatingDetection(bool on) {
  HzqCrashModule::sharedInstance()->appUnexpectedTerminatingDetectionEnabled = on;
}

void CrashReporter::setSigkillReportCallback(const char* (*callback)()) {
  HzqCrashModule::sharedInstance()->sigkillReportCallback = callback;
}

bool CrashReporter::isDebuggerAttached() {
  return HzqCrashModule::isDebuggerAttached();
}

void CrashReporter::resetForTesting() {
  std::lock_guard<std::mutex> g(lock_);
  installed_ = false;
  applicationGroupIdentifier.reset();
}

// ---- the plain install ---------------------------------------------------------------------

bool CrashReporter::install() {
  const auto& info = hzq::moduleSettings().infoDictionary;
  auto valid = [&info](const char* key) -> std::optional<std::string> {
    auto it = info.find(key);
    if (it == info.end())
      return std::nullopt;
    std::string noSpaces = it->second;
    noSpaces.erase(std::remove(noSpaces.begin(), noSpaces.end(), ' '), noSpaces.end());
    return noSpaces.empty() ? std::nullopt : std::optional<std::string>(it->second);
  };
  auto debug = info.find("FenzoDebugEnable");
  if (debug != info.end() && (debug->second == "true" || debug->second == "1")) {
    enableLog(true);
    hzq::logInfo("enable Debug Log");
  }
  if (auto channel = valid("FenzoAppChannelString")) {
    setChannel(channel);
    hzq::logInfo("set Channel to %s from Info.plist", channel->c_str());
  }
  if (auto version = valid("FenzoAppVersionString")) {
    setBundleVer(version);
    hzq::logInfo("set Version to %s from Info.plist", version->c_str());
  }
  if (auto appId = valid("FenzoAppIDString"))
    return installWithAppId(*appId);
  if (info.count("FenzoAppIDString"))
    hzq::logAlways("<Warning> Fenzo: FenzoAppIDString is NOT an NSString");
  else
    hzq::logAlways(
        "<Warning> Fenzo: Not found FenzoAppIDString field in the .plist of your project.");
  return false;
}

// ---- scene and session values ----------------------------------------------------------------

void CrashReporter::setSceneTag(unsigned long tag) {
  HzqCrashData::expData()->setScene(tag);
}
long CrashReporter::currentSceneTag() {
  return HzqCrashData::expData()->currentScene();
}
void CrashReporter::setSceneValue(const std::string& value, const std::string& key) {
  HzqCrashData::expData()->addSceneValue(value, key);
}
void CrashReporter::sessionEvent(const std::string& event) {
  HzqCrashData::expData()->appendSessionEvent(event);
}
void CrashReporter::removeSceneValueForKey(const std::string& key) {
  HzqCrashData::expData()->removeSceneValueForKey(key);
}
void CrashReporter::removeAllSceneValues() {
  HzqCrashData::expData()->removeAllSceneValues();
}
std::optional<std::string> CrashReporter::sceneValueForKey(const std::string& key) {
  return HzqCrashData::expData()->sceneValueForKey(key);
}
std::optional<std::map<std::string, std::string>> CrashReporter::allSceneValues() {
  return HzqCrashData::expData()->allSceneValues();
}
namespace {
// The customised record being built when there is one (the reporter's calls from a crash
// listener), else the process's crash data.
HzqCrashData* recordInHand(std::shared_ptr<HzqCrashData>* hold) {
  *hold = HzqCrashHandler::customizedRecordBeingBuilt();
  return *hold ? hold->get() : HzqCrashData::expData();
}
}  // namespace

void CrashReporter::setUserData(const std::string& key, const std::string& value) {
  std::shared_ptr<HzqCrashData> hold;
  recordInHand(&hold)->addUserMapData(key, value);
}
std::optional<std::string> CrashReporter::getCrashLog() {
  std::shared_ptr<HzqCrashData> hold;
  return recordInHand(&hold)->crashlog;
}
std::optional<std::string> CrashReporter::getCrashStack() {
  std::shared_ptr<HzqCrashData> hold;
  std::string stack = recordInHand(&hold)->crashStack();
  return stack.empty() ? std::nullopt : std::optional<std::string>(stack);
}
std::optional<std::string> CrashReporter::getCrashType() {
  std::shared_ptr<HzqCrashData> hold;
  return recordInHand(&hold)->type;
}
std::shared_ptr<HzqCustomizedException> CrashReporter::getCurrentException() {
  std::shared_ptr<HzqCrashData> hold;
  return recordInHand(&hold)->exp;
}

void CrashReporter::cleanUncaughtExceptionHandler(bool exceptionHandler, bool signalHandler) {
  if (isInstalled()) {
    hzq::logAlways("Note: You should clean the handler before initilize the sdk.");
    return;
  }
  if (exceptionHandler) {
    std::set_terminate(__gnu_cxx::__verbose_terminate_handler);
    hzq::logAlways("Note: NSSetUncaughtExceptionHandler set to NULL");
  }
  if (signalHandler) {
    for (int sig : {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS, SIGTRAP})
      signal(sig, SIG_DFL);
    hzq::logAlways("Note: signal set to SIG_DFL");
  }
}

void CrashReporter::testThrowNSException() {
  hzq::logAlways("[Test] sdk will throw an NSRangeException for test");
  std::vector<int> one{1};
  volatile size_t third = 2;
  hzq::logAlways("%d", one.at(third));
}

void CrashReporter::testSignalError() {
  hzq::logAlways("[Test] sdk will raise signal 11 for test");
  raise(SIGSEGV);
  // Not a tail call: this function stays on the recorded stack.
  asm volatile("" ::: "memory");
}

// ---- reported errors and exceptions ----------------------------------------------------------

namespace {

std::string joinReportLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines)
    text += (text.empty() ? "" : "\n") + l;
  return text;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
    lines.push_back(text.substr(from, at - from));
  lines.push_back(text.substr(from));
  return lines;
}

// Built and handed on away from the caller, with the caller's stack.
void reportBuilt(std::function<std::shared_ptr<HzqCustomizedException>()> build, bool quit) {
  std::vector<std::string> symbols = HzqCrashHandler::backtrace(1);
  hzq::runInBackground([build, symbols, quit] {
    auto exception = build();
    if (!exception)
      return;
    exception->setCallStackSymbols(symbols, 1);
    exception->reportExceptionAndQuit(quit);
  });
}

}  // namespace

void CrashReporter::reportError(const HzqReportedError* error,
                                const std::string& reason,
                                const std::map<std::string, std::string>& extraInfo) {
  if (!error)
    return;
  if (!isInstalled()) {
    hzq::logAlways("The sdk has not been initilized");
    return;
  }
  if (hzq::logLevel() >= 4)
    hzq::logInfo("Report an NSError: \n%s(%ld) %s", error->domain.c_str(), error->code,
                 error->localizedDescription.c_str());
  HzqReportedError copy = *error;
  reportBuilt(
      [copy, reason, extraInfo] {
        return HzqCustomizedException::exceptionWithNSError(&copy, reason, extraInfo);
      },
      false);
}

void CrashReporter::reportException(const HzqReportedException* exception,
                                    const std::string& reason,
                                    const std::map<std::string, std::string>& extraInfo) {
  if (!exception)
    return;
  if (!isInstalled()) {
    hzq::logAlways("The sdk has not been initilized");
    return;
  }
  if (hzq::logLevel() >= 4)
    hzq::logInfo(
        "Report an NSException: \n {\n%s : %s \nStack symbols: \n%s \nStack address: \n%s \n}",
        exception->name.c_str(), exception->reason.c_str(),
        joinReportLines(exception->callStackSymbols).c_str(), "");
  HzqReportedException copy = *exception;
  reportBuilt(
      [copy, reason, extraInfo] {
        return HzqCustomizedException::exceptionWithNSException(&copy, reason, extraInfo);
      },
      false);
}

void CrashReporter::reportException(const HzqReportedException* exception,
                                    const std::string& message) {
  reportException(exception, message, {});
}

void CrashReporter::reportException(uint64_t type,
                                    const std::optional<std::string>& name,
                                    const std::string& reason,
                                    const std::optional<std::string>& callStack,
                                    const std::map<std::string, std::string>& extraInfo,
                                    bool terminateApp) {
  if (!name && !callStack)
    return;
  if (!isInstalled()) {
    hzq::logAlways("The sdk has not been initilized");
    return;
  }
  if (hzq::logLevel() >= 4)
    hzq::logInfo("Report an Exception: \n { \n%s : %s \nStack Trace: \n%s  \n}",
                 name.value_or("").c_str(), reason.c_str(), callStack.value_or("").c_str());
  std::optional<std::vector<std::string>> lines;
  if (callStack)
    lines = splitLines(*callStack);
  reportBuilt(
      [type, name, reason, lines, extraInfo] {
        return HzqCustomizedException::exceptionWithType(type, name, reason, lines, extraInfo);
      },
      terminateApp);
}

void CrashReporter::reportUnityExceptionWithName(const std::string&,
                                                 const std::string&,
                                                 const std::string&) {
  hzq::logAlways("The sdk has not been initilized");
}

// ---- switches --------------------------------------------------------------------------------

void CrashReporter::setEnableSymbolicateInProcess(bool on) {
  HzqStackCollector::sharedInstance()->needSymbol = on;
}
bool CrashReporter::setExcludeShortName(const std::vector<std::string>& names) {
  HzqCrashHandler::sharedInstance()->excludeShortNames = names;
  return true;
}
bool CrashReporter::setIncludeShortName(const std::vector<std::string>& names) {
  HzqCrashHandler::sharedInstance()->includeShortNames = names;
  return true;
}
bool CrashReporter::setLastCloseByIncludExclued(bool on) {
  HzqCrashHandler::sharedInstance()->enableLastCloseRecord = on;
  return true;
}
bool CrashReporter::isLastCloseByCrash() {
  return HzqCrashHandler::sharedInstance()->isLastCloseByCrash();
}
bool CrashReporter::resetDBPath(const std::string& path) {
  HzqModelBase::getDefualtAnaModel()->resetBundlePath(path);
  return HzqFilePersistHandler::sharedInstance()->changeDbPath(path);
}
bool CrashReporter::checkSignalHandler() {
  return HzqSigHandler::sharedInstance()->checkHandler();
}
bool CrashReporter::checkNSExceptionHandler() {
  return HzqNSExpHandler::sharedInstance()->checkHandler();
}
bool CrashReporter::enableSignalHandlerCheckable(bool on) {
  return HzqNSExpHandler::sharedInstance()->enableSignalHandlerCheck(on);
}
void CrashReporter::enableNSExceptionReporter(bool on) {
  HzqNSExpHandler::sharedInstance()->enableHandler(on);
}
void CrashReporter::enableSignalErrorReporter(bool on) {
  HzqSigHandler::sharedInstance()->enableHandler(on);
}
