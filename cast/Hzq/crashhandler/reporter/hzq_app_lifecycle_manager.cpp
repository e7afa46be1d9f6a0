#include "reporter/hzq_app_lifecycle_manager.h"

#include <chrono>
#include <cstdlib>

#include "base/threading/looper.h"
#include "model/hzq_local_strategy.h"
#include "model/hzq_model_base.h"
#include "records/hzq_summary_info.h"
#include "reporter/hzq_crash_module.h"
#include "reporter/hzq_lifecycle.h"
#include "reporter/hzq_summary_info_handler.h"
#include "upload/hzq_http_request.h"
#include "util/hzq_format.h"
#include "util/hzq_log.h"

namespace {
constexpr const char* kLaunchKey = "com.varnisk.fenzo.launchtime.key";
constexpr const char* kActiveKey = "com.varnisk.fenzo.activetime.key";
constexpr const char* kInActiveKey = "com.varnisk.fenzo.inactivetime.key";
constexpr const char* kDidCrashLastSession = "HzqDidCrashLastSession";
constexpr int64_t kReportEveryMs = 21600000;  // 6 h
constexpr size_t kReportAtCount = 10;
}  // namespace

HzqAppLifecycleManager* HzqAppLifecycleManager::sharedManager() {
  static auto* const instance = new HzqAppLifecycleManager();
  return instance;
}

HzqModelBase* HzqAppLifecycleManager::model() {
  return model_ ? model_ : HzqModelBase::getDefualtAnaModel();
}

int64_t HzqAppLifecycleManager::currentTimeInterval() {
  if (now_)
    return now_();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t HzqAppLifecycleManager::load(const char* key, int64_t* held) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (*held != 0)
    return *held;
  auto text = model()->getKey(key);
  if (text && !text->empty()) {
    char* end = nullptr;
    long long v = std::strtoll(text->c_str(), &end, 10);
    if (end && *end == '\0')
      *held = v;
  }
  return *held;
}

void HzqAppLifecycleManager::store(const char* key, int64_t* held, int64_t value) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  *held = value;
  if (value != 0)
    model()->persistKey(key, std::to_string(value));
}

int64_t HzqAppLifecycleManager::launchTimestamp() {
  return load(kLaunchKey, &launch_);
}
int64_t HzqAppLifecycleManager::activeTimestamp() {
  return load(kActiveKey, &active_);
}
int64_t HzqAppLifecycleManager::inActiveTimestamp() {
  return load(kInActiveKey, &inActive_);
}
void HzqAppLifecycleManager::setLaunchTimestamp(int64_t ms) {
  store(kLaunchKey, &launch_, ms);
}
void HzqAppLifecycleManager::setActiveTimestamp(int64_t ms) {
  store(kActiveKey, &active_, ms);
  std::lock_guard<std::recursive_mutex> g(lock_);
  inActive_ = 0;  // held only; the stored value stays
}
void HzqAppLifecycleManager::setInActiveTimestamp(int64_t ms) {
  store(kInActiveKey, &inActive_, ms);
}

void HzqAppLifecycleManager::start() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (started)
    return;
  if (observer_ == 0)
    observer_ = hzq::addLifecycleObserver([this](int64_t e) { receivedEventNotification(e); });
  if (HzqModelBase::isVersionChanged())
    HzqSummaryInfoHandler::sharedHandler()->deleteInvalidSummaryInfos();
  reportColdStart();
  started = true;
}

void HzqAppLifecycleManager::receivedEventNotification(int64_t event) {
  switch (event) {
    case hzq::kDidEnterBackground:
      didEnterBackgroundHandler();
      break;
    case hzq::kWillEnterForeground:
      willEnterForegroundHandler();
      break;
    case hzq::kDidFinishLaunching:
      didFinishLaunchingHandler();
      break;
    case hzq::kDidBecomeActive:
      didBecomeActiveHandler();
      break;
    case hzq::kWillTerminate:
      model()->persistAllKey();
      break;
    default:
      break;
  }
}

void HzqAppLifecycleManager::receivedAppDidCrashedNotification() {
  setInActiveTimestamp(currentTimeInterval());
}

void HzqAppLifecycleManager::didEnterBackgroundHandler() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  coldStart = false;
  setInActiveTimestamp(currentTimeInterval());
}

void HzqAppLifecycleManager::reportColdStart() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  coldStart = true;
  setLaunchTimestamp(currentTimeInterval());
  recordEvent();
  reportEvents();
}

void HzqAppLifecycleManager::didBecomeActiveHandler() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  recordPrevUseTime();
  if (!coldStart)
    hotStart();
  else
    setActiveTimestamp(currentTimeInterval());
}

void HzqAppLifecycleManager::hotStart() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  coldStart = false;
  recordEvent();
  int64_t launch = launchTimestamp();
  bool reported = false;
  if (launch != 0 && currentTimeInterval() - launch >= kReportEveryMs) {
    reportEvents();
    reported = true;
  }
  setActiveTimestamp(currentTimeInterval());
  if (!reported) {
    // Many waiting records go out before the 6 hours are over.
    hzq::netLooper()->PostRunnable(
        [this] {
          if (HzqSummaryInfoHandler::sharedHandler()->allSummaryInfos().size() >= kReportAtCount)
            reportEvents();
        },
        lumora::base::kDefaultTaskGroup);
  }
}

void HzqAppLifecycleManager::recordEvent() {
  recordPrevUseTime();
  if (auto info = createSummaryInfo())
    HzqSummaryInfoHandler::sharedHandler()->persistSummaryInfo(info);
}

void HzqAppLifecycleManager::recordPrevUseTime() {
  int64_t active = activeTimestamp();
  int64_t inactive = inActiveTimestamp();
  if (active != 0 && inactive != 0 && inactive > active)
    pUseInfo = HzqUseInfo{active, inactive, inactive - active, 0};
}

void HzqAppLifecycleManager::reportEvents() {
  bool cold = coldStart;
  HzqSummaryInfoHandler::sharedHandler()->startReport(cold, [this](bool ok) {
    if (ok)
      setLaunchTimestamp(currentTimeInterval());
  });
}

std::shared_ptr<HzqSummaryInfo> HzqAppLifecycleManager::createSummaryInfo() {
  auto strategy = HzqCrashModule::sharedInstance()->localStrategy();
  if (strategy && !strategy->userInfoEnable && !coldStart) {
    hzq::logInfo(
        "\nHzqAppLifacycleManager | will not record start events because Reporter is disabled");
    return nullptr;
  }
  HzqModelBase* m = model();
  auto info = std::make_shared<HzqSummaryInfo>();
  info->startType = coldStart ? 1 : 2;
  info->coldStart = coldStart;
  info->startTime = currentTimeInterval() + m->serverTimeDelta;
  info->time = info->startTime;
  info->sessionId = std::to_string(info->startTime);
  info->userid = m->userid;
  info->proc = m->processName();
  std::map<std::string, std::string> values;
  if (pUseInfo.length != 0) {
    int64_t d = m->serverTimeDelta;
    values["F02"] = hzq::formatText("%lld", static_cast<long long>(pUseInfo.start + d));
    values["F03"] = hzq::formatText("%lld", static_cast<long long>(pUseInfo.end + d));
    values["F05"] = hzq::formatText("%lld", static_cast<long long>(pUseInfo.length));
    values["F04"] = values["F02"];
    auto crashed = m->getKey(kDidCrashLastSession);
    values["F07"].assign(1, crashed && *crashed == "1" ? '1' : '0');
  }
  info->valueMap = values;
  return info;
}

void HzqAppLifecycleManager::resetForTesting() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  coldStart = true;
  started = false;
  pUseInfo = HzqUseInfo{};
  launch_ = active_ = inActive_ = 0;
  model_ = nullptr;
  now_ = nullptr;
}
