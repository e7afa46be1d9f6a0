#include "reporter/hzq_crash_module.h"

#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/threading/clock.h"
#include "base/threading/looper.h"
#include "block/hzq_block_monitor.h"
#include "block/hzq_block_report.h"
#include "crash/hzq_crash_handler.h"
#include "crash/hzq_customized_exception.h"
#include "model/hzq_local_strategy.h"
#include "model/hzq_model_base.h"
#include "model/hzq_protocol_data_register.h"
#include "persist/hzq_file_persist_handler.h"
#include "records/hzq_summary_info.h"
#include "reporter/hzq_lifecycle.h"
#include "reporter/hzq_summary_info_handler.h"
#include "upload/hzq_crash_upload_handler.h"
#include "upload/hzq_http_request.h"
#include "util/hzq_log.h"
#include "util/hzq_settings.h"

namespace {

bool startsWithNoCase(const std::optional<std::string>& s, const char* prefix) {
  return s && strncasecmp(s->c_str(), prefix, strlen(prefix)) == 0;
}

int64_t epochMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

HzqCrashModule* HzqCrashModule::sharedInstance() {
  static HzqCrashModule* const instance = [] {
    auto* m = new HzqCrashModule();
    HzqProtocolDataRegister::sharedInstance()->registResponseObjectType<HzqLocalStrategy>(510);
    return m;
  }();
  return instance;
}

HzqFilePersistHandler* HzqCrashModule::persist() {
  return persist_ ? persist_ : HzqFilePersistHandler::sharedInstance();
}

void HzqCrashModule::enableModule() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (enabled_)
    return;
  enabled_ = true;
  HzqCrashHandler* handler = HzqCrashHandler::sharedInstance();
  handler->installHandler();
  if (lifecycleObserver_ == 0)
    lifecycleObserver_ =
        hzq::addLifecycleObserver([this](int64_t e) { didReceiveAppLifeCycleEvent(e); });
  handler->registCrashListerner(HzqCrashUploadHandler::sharedInstance());
  hzq::netLooper()->PostRunnable([this] { startUp(); }, lumora::base::kDefaultTaskGroup);
  if (!blockStart_)
    blockStart_ = lumora::base::GetClock().CreateTimer(
        hzq::netLooper(), [] { HzqBlockMonitorManager::sharedManager()->start(); });
  if (blockStart_)
    blockStart_->Start(5000, false);
}

void HzqCrashModule::startUp() {
  if (startUpRan_.exchange(true)) {
    hzq::logWarn("Sdk crash module has been initialized");
    return;
  }
  if (fetchCrashStrategyFormDB()) {
    checkAndEnable();
    if (!enabled_) {
      hzq::logWarn("Sdk crash module is DISABLE");
      return;
    }
    hzq::logInfo("Sdk crash module is ENABLE");
  }
  started_ = true;
  persist()->loadAllDatas();
  persist()->deleteAllInvalidCrashes();
  checkUnexpectedExit();
}

void HzqCrashModule::runStartUpForTesting() {
  startUp();
}

void HzqCrashModule::disableModule() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!enabled_) {
    hzq::logInfo("crash module already uninstalled");
    return;
  }
  enabled_ = false;
  HzqCrashHandler::sharedInstance()->uninstallHandler();
  if (lifecycleObserver_ != 0)
    hzq::removeLifecycleObserver(lifecycleObserver_);
  lifecycleObserver_ = 0;
  hzq::logInfo("crash module is disable");
}

bool HzqCrashModule::checkAndEnable() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  auto strategy = localStrategy();
  bool shouldRun = userEnabled && strategy && strategy->enable;
  if (enabled_ && !shouldRun) {
    disableModule();
    return true;
  }
  if (!enabled_ && shouldRun) {
    enableModule();
    return true;
  }
  return false;
}

std::shared_ptr<HzqLocalStrategy> HzqCrashModule::localStrategy() {
  std::lock_guard<std::mutex> g(strategyLock_);
  return strategy_;
}

bool HzqCrashModule::fetchCrashStrategyFormDB() {
  if (localStrategy())
    return false;
  auto stored = persist()->loadCommonStrategyFile();
  if (!stored)
    return false;
  {
    std::lock_guard<std::mutex> g(strategyLock_);
    strategy_ = stored;
  }
  hasLocalDB_ = true;
  if (stored->valueMap)
    HzqBlockMonitorConfigManager::sharedManager()->updateStrategy(*stored->valueMap, false);
  return true;
}

void HzqCrashModule::cleanLocalStrategy() {
  persist()->deleteCommonStrategy();
  {
    std::lock_guard<std::mutex> g(strategyLock_);
    strategy_.reset();
  }
  fetchCrashStrategyFormDB();
}

bool HzqCrashModule::processStrategy(std::shared_ptr<HzqLocalStrategy> strategy) {
  if (!strategy)
    return false;
  auto held = localStrategy();
  // Addresses that are not https are never taken: uploads stay on verified TLS.
  HzqLocalStrategy empty;
  strategy->repairAddresses(held ? *held : empty);
  if (held && strategy->isEqual(held.get())) {
    if (strategy->valueMap)
      HzqBlockMonitorConfigManager::sharedManager()->updateStrategy(*strategy->valueMap, true);
    return true;
  }
  {
    std::lock_guard<std::mutex> g(strategyLock_);
    strategy_ = strategy;
  }
  hasLocalDB_ = true;
  if (strategy->valueMap) {
    auto it = strategy->valueMap->find("isMerge");
    if (it != strategy->valueMap->end())
      HzqCrashHandler::sharedInstance()->setExpMergeStrategy(it->second == "true");
    HzqBlockMonitorConfigManager::sharedManager()->updateStrategy(*strategy->valueMap, true);
  }
  hzq::logInfo("sdk reloaded remote strategy, %s", strategy->description(std::nullopt).c_str());
  persist()->saveCommonStrategy(strategy);
  checkAndEnable();
  return true;
}

std::shared_ptr<HzqSummaryInfo> HzqCrashModule::creatSummaryInfo(int32_t startType,
                                                                 int64_t timeMs) {
  if (!enabled_ && (hasLocalDB_ || hasSyncServer_)) {
    hzq::logWarn("server startegy closed Crash module, will not create");
    return nullptr;
  }
  HzqModelBase* model = HzqModelBase::getDefualtAnaModel();
  auto info = std::make_shared<HzqSummaryInfo>();
  info->time = timeMs + model->serverTimeDelta;
  info->startTime = info->time;
  info->startType = startType;
  info->userid = model->userid;
  info->proc = model->processName();
  info->sessionId = model->sessionId;
  return info;
}

void HzqCrashModule::insertUserChangeSm() {
  if (!enabled_ || !started_)
    return;
  std::lock_guard<std::recursive_mutex> g(lock_);
  hzq::logInfo("create one summary info for user change");
  auto info = creatSummaryInfo(4, epochMs() / 1000 * 1000);
  if (info) {
    persist()->saveOneData(info);
    HzqSummaryInfoHandler::sharedHandler()->startReport(true, nullptr);
  }
}

void HzqCrashModule::didReceiveAppLifeCycleEvent(int64_t event) {
  HzqCrashHandler::sharedInstance()->didReceiveAppLifeCycleEvent(event);
  if (event == hzq::kWillEnterForeground) {
    if (!exitCheck_)
      exitCheck_ =
          lumora::base::GetClock().CreateTimer(hzq::netLooper(), [this] { checkUnexpectedExit(); });
    if (exitCheck_)
      exitCheck_->Start(2000, false);
  }
  if (event == hzq::kDidEnterBackground || event == hzq::kWillTerminate) {
    HzqModelBase::getDefualtAnaModel()->persistAllKey();
    persist()->persistAllUserInfoDatas();
    leavingAppSafely();
  }
}

// ---- the end of the previous session ---------------------------------------------------------

namespace {
constexpr char kWentSafely[] = "HzqAppWentIntoBackgroundSafely";
constexpr char kLowMemory[] = "HzqAppDidReceiveLowMemoryNotification";
constexpr char kDidCrash[] = "HzqDidCrashLastSession";
constexpr char kBootTime[] = "kHzqSystemBootTime";
constexpr size_t kSigkillAttachmentLimit = 204800;
}  // namespace

HzqModelBase* HzqCrashModule::model() {
  return model_ ? model_ : HzqModelBase::getDefualtAnaModel();
}

int64_t HzqCrashModule::systemBootTime() {
  if (bootTimeSource)
    return bootTimeSource();
  // "btime" of the kernel's statistics: the boot in whole seconds since 1970.
  std::ifstream in("/proc/stat");
  std::string key;
  int64_t value = 0;
  while (in >> key) {
    if (key == "btime" && (in >> value))
      return value;
  }
  return 0;
}

bool HzqCrashModule::isCausedBySystemReboot() {
  std::string boot = std::to_string(systemBootTime());
  auto stored = model()->getKey(kBootTime);
  if (stored && *stored == boot)
    return false;
  model()->persistKey(kBootTime, boot);
  return true;
}

void HzqCrashModule::leavingAppSafely() {
  if (appUnexpectedTerminatingDetectionEnabled)
    model()->persistKey(kWentSafely, "1");
}

void HzqCrashModule::checkUnexpectedExit() {
  HzqModelBase* m = model();
  if (isCausedBySystemReboot() || HzqModelBase::isVersionChanged() || isDebuggerAttached()) {
    m->persistKey(kWentSafely, "1");
    m->persistKey(kLowMemory, "0");
    m->persistKey(kDidCrash, "0");
    return;
  }
  if (didCheckUnexpectedExit_.exchange(true))
    return;
  auto crashed = m->getKey(kDidCrash);
  bool detect = appUnexpectedTerminatingDetectionEnabled;
  if (!(crashed && *crashed == "1") && detect) {
    auto low = m->getKey(kLowMemory);
    auto safe = m->getKey(kWentSafely);
    if (safe && *safe == "0")
      reportUnexpectExit(low && *low == "1");
  }
  if (detect) {
    m->persistKey(kLowMemory, "0");
    m->persistKey(kWentSafely, "0");
  }
  m->persistKey(kDidCrash, "0");
}

void HzqCrashModule::reportUnexpectExit(bool lowMemory) {
  if (reportedUnexpectedExit_.exchange(true))
    return;
  hzq::logInfo("SIGKILL detected for last session");
  std::string reason = "The application did not terminate cleanly but no crash occured.";
  if (lowMemory)
    reason += "\nThe application received at least one Low Memory Warning.";
  auto callback = sigkillReportCallback;
  exitReport_ = lumora::base::GetClock().CreateTimer(hzq::netLooper(), [reason, callback] {
    const char* text = callback ? callback() : nullptr;
    std::string attachment = text ? text : "";
    if (attachment.size() > kSigkillAttachmentLimit)
      attachment = attachment.substr(attachment.size() - kSigkillAttachmentLimit);
    auto exception = HzqCustomizedException::exceptionWithType(3, std::string("SIGKILL"), reason,
                                                               std::vector<std::string>{}, {});
    if (!exception)
      return;
    HzqCrashHandler::sharedInstance()->attachLog = attachment;
    exception->reportExceptionAndQuit(false);
  });
  if (exitReport_)
    exitReport_->Start(5000, false);
}

std::string HzqCrashModule::localUrl() const {
  return hzq::defaultUploadUrl();
}

std::string HzqCrashModule::strategyUrl(int kind) {
  auto s = localStrategy();
  if (!s)
    return "";
  bool ats = ATSEnabled;
  if (kind == 1) {
    if (ats && startsWithNoCase(s->httpsExpUrl, "https:") && !s->httpsExpUrl->empty())
      return *s->httpsExpUrl;
    if (!ats && startsWithNoCase(s->expUrl, "http:") && !s->expUrl->empty())
      return *s->expUrl;
  }
  if (ats && startsWithNoCase(s->httpsUrl, "https:"))
    return *s->httpsUrl;
  if (!ats && startsWithNoCase(s->url, "http:"))
    return *s->url;
  return "";
}

std::string HzqCrashModule::targetUrl(int kind) {
  std::string local = localUrl();
  std::string chosen = strategyUrl(kind);
  if (chosen.empty() || hzqIsHttpsAddress(chosen) != hzqIsHttpsAddress(local))
    return local;
  return chosen;
}

bool HzqCrashModule::isDebuggerAttached() {
  static const bool traced = [] {
    std::ifstream in("/proc/self/status");
    if (!in) {
      hzq::logAlways("ERROR: Checking for a running debugger failed.");
      return false;
    }
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("TracerPid:", 0) == 0)
        return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    }
    return false;
  }();
  return traced;
}

void HzqCrashModule::resetForTesting() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (enabled_)
    disableModule();
  {
    std::lock_guard<std::mutex> s(strategyLock_);
    strategy_.reset();
  }
  hasLocalDB_ = false;
  hasSyncServer_ = false;
  started_ = false;
  startUpRan_ = false;
  userEnabled = true;
  ATSEnabled = true;
  persist_ = nullptr;
  model_ = nullptr;
  bootTimeSource = nullptr;
  appUnexpectedTerminatingDetectionEnabled = false;
  sigkillReportCallback = nullptr;
  didCheckUnexpectedExit_ = false;
  reportedUnexpectedExit_ = false;
  if (exitCheck_)
    exitCheck_->Stop();
  if (exitReport_)
    exitReport_->Stop();
}
