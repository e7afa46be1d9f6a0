#include "block/hzq_block_report.h"

#include <chrono>
#include <cstdlib>
#include <limits>

#include "block/hzq_block_monitor.h"
#include "model/hzq_model_base.h"
#include "records/hzq_exp_obj.h"
#include "reporter/hzq_crash_module.h"
#include "reporter/hzq_lifecycle.h"
#include "sandbox/hzq_sandbox_manager.h"
#include "upload/hzq_http_request.h"
#include "util/hzq_background_queue.h"
#include "util/hzq_files.h"
#include "util/hzq_format.h"
#include "util/hzq_log.h"

#include "base/threading/looper.h"

namespace {

constexpr char kTodayKey[] = "block_today_config";

// The strategy's numbers are read as decimal numbers; a text that is none reads as 0.
uint64_t numberOf(const std::string& text) {
  return static_cast<uint64_t>(std::strtoll(text.c_str(), nullptr, 10));
}

void readNumber(const std::map<std::string, std::string>& map, const char* key, uint64_t* field) {
  auto it = map.find(key);
  if (it != map.end())
    *field = numberOf(it->second);
}

// Budgets are KB counts times 1024; a product past the signed range gives no budget.
int64_t kilobytesToBytes(uint64_t kb) {
  if (kb > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 1024))
    return 0;
  return static_cast<int64_t>(kb * 1024);
}

}  // namespace

// ---- configuration -------------------------------------------------------------------------

HzqBlockMonitorConfigManager* HzqBlockMonitorConfigManager::sharedManager() {
  static HzqBlockMonitorConfigManager* shared = new HzqBlockMonitorConfigManager();
  return shared;
}

int64_t HzqBlockMonitorConfigManager::nowMs() const {
  if (wallClockMs)
    return wallClockMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void HzqBlockMonitorConfigManager::updateStrategy(const std::map<std::string, std::string>& map,
                                                  bool effectiveNow) {
  if (map.empty())
    return;
  auto on = [&map](const char* key) {
    auto it = map.find(key);
    return it != map.end() && it->second == "1";
  };
  monitorEnable_ = on("B1");
  reporterEnable_ = on("B2");
  if (monitorEnable_) {
    uint64_t timeout = blockTimeout_;
    readNumber(map, "B3", &timeout);
    blockTimeout_ = timeout;
    readNumber(map, "B4", &blockCpuRatio_);
  }
  if (reporterEnable_) {
    readNumber(map, "B5", &reportCountLimitFor2G_);
    readNumber(map, "B6", &reportTrafficLimitFor2G_);
    readNumber(map, "B7", &reportCountLimitFor3G_);
    readNumber(map, "B8", &reportTrafficLimitFor3G_);
    readNumber(map, "B9", &reportCountLimitForWiFi_);
    readNumber(map, "B10", &reportTrafficLimitForWiFi_);
    loadTodayConfig();
  }
  if (hzq::logLevel() >= 4)
    hzq::logInfo("BlockMonitorConfig: update the strategy: %s", description().c_str());
  if (!effectiveNow || this != sharedManager())
    return;
  if (hzq::logLevel() >= 4)
    hzq::logInfo("BlockMonitorConfig: effective the monitor in the thread %s",
                 hzq::currentThreadText().c_str());
  bool enable = monitorEnable_;
  hzq::netLooper()->PostRunnable(
      [enable] {
        if (enable) {
          HzqBlockMonitorManager::sharedManager()->start();
          HzqBlockReportManager::sharedManager()->start();
        } else {
          HzqBlockMonitorManager::sharedManager()->stop();
          HzqBlockReportManager::sharedManager()->stop();
        }
      },
      lumora::base::kDefaultTaskGroup);
}

double HzqBlockMonitorConfigManager::runloopTimeout() const {
  double user = userRunloopTimeout_;
  if (user >= 15000)
    return 15000000.0;
  if (user >= 500)
    return user * 1000.0;
  return static_cast<double>(blockTimeout_.load()) * 1000.0;
}

std::string HzqBlockMonitorConfigManager::keyOfToday() const {
  int64_t seconds = nowMs() / 1000;
  int64_t day = seconds - ((seconds % 86400) + 86400) % 86400;
  return std::to_string(day);
}

void HzqBlockMonitorConfigManager::loadTodayConfig() {
  std::lock_guard<std::mutex> l(todayLock_);
  if (todayConfig_)
    return;
  std::string today = keyOfToday();
  auto read = hzq::readTextMapFile(
      (sandbox ? sandbox : HzqSandboxManager::sharedManager())->filePathOfTodayConfig());
  if (read) {
    auto it = read->find(kTodayKey);
    if (it == read->end() || it->second != today) {
      read->clear();
      (*read)[kTodayKey] = today;
    }
    todayConfig_ = std::move(*read);
  } else {
    todayConfig_ = std::map<std::string, std::string>{{kTodayKey, today}};
  }
}

int64_t HzqBlockMonitorConfigManager::configValueForKey(const std::string& key) {
  std::lock_guard<std::mutex> l(todayLock_);
  if (!todayConfig_ || key.empty())
    return 0;
  auto it = todayConfig_->find(key);
  return it == todayConfig_->end() ? 0 : std::strtoll(it->second.c_str(), nullptr, 10);
}

void HzqBlockMonitorConfigManager::updateTodayConfig(uint64_t bytes, int64_t networkType) {
  if (bytes < 1 || networkType < 0)
    return;
  int64_t type = testNetworkType_ > 0 ? static_cast<int64_t>(testNetworkType_) - 1 : networkType;
  uint64_t kb = bytes / 1024;
  const char* countKey = type == 1 ? "B7" : type == 0 ? "B9" : nullptr;
  const char* trafficKey = type == 1 ? "B8" : "B10";
  if (!countKey)
    return;
  {
    std::lock_guard<std::mutex> l(todayLock_);
    if (!todayConfig_)
      todayConfig_ = std::map<std::string, std::string>{{kTodayKey, keyOfToday()}};
    auto value = [this](const char* key) {
      auto it = todayConfig_->find(key);
      return it == todayConfig_->end() ? uint64_t{0} : numberOf(it->second);
    };
    (*todayConfig_)[countKey] = std::to_string(value(countKey) + 1);
    (*todayConfig_)[trafficKey] = std::to_string(value(trafficKey) + kb);
  }
  writeTodayConfig();
}

void HzqBlockMonitorConfigManager::writeTodayConfig() {
  std::map<std::string, std::string> copy;
  {
    std::lock_guard<std::mutex> l(todayLock_);
    copy = todayConfig_.value_or(std::map<std::string, std::string>{});
  }
  std::string path =
      (sandbox ? sandbox : HzqSandboxManager::sharedManager())->filePathOfTodayConfig();
  if (path.empty())
    return;  // the folder was refused: the counts stay in memory
  hzq::runInBackground([path, copy] { hzq::writeTextMapFile(path, copy); });
}

int64_t HzqBlockMonitorConfigManager::isLimitToReport() {
  HzqInfo* info = HzqInfo::sharedInfo();
  if (!info->isNetworkReachable())
    return kilobytesToBytes(reportTrafficLimitFor3G_);
  if (info->isWIFIAvailable()) {
    int64_t count = configValueForKey("B9");
    int64_t traffic = configValueForKey("B10");
    if (count < static_cast<int64_t>(reportCountLimitForWiFi_))
      return kilobytesToBytes(reportTrafficLimitForWiFi_);
    int64_t residual =
        static_cast<int64_t>(reportCountLimitForWiFi_ * reportTrafficLimitForWiFi_) - traffic;
    if (residual > 0) {
      if (hzq::logLevel() >= 3)
        hzq::logWarn("WiFi residual traffic: %ld", static_cast<long>(residual));
      return kilobytesToBytes(reportTrafficLimitForWiFi_);
    }
    return kilobytesToBytes(reportTrafficLimitFor3G_);
  }
  return kilobytesToBytes(reportTrafficLimitFor3G_);
}

std::string HzqBlockMonitorConfigManager::description() const {
  return hzq::formatText("{%d, %d, {%lu, %lu}, {[%lu, %lu], [%lu, %lu], [%lu, %lu]}}",
                         monitorEnable_ ? 1 : 0, reporterEnable_ ? 1 : 0,
                         static_cast<unsigned long>(blockTimeout_.load()),
                         static_cast<unsigned long>(blockCpuRatio_),
                         static_cast<unsigned long>(reportCountLimitFor2G_),
                         static_cast<unsigned long>(reportTrafficLimitFor2G_),
                         static_cast<unsigned long>(reportCountLimitFor3G_),
                         static_cast<unsigned long>(reportTrafficLimitFor3G_),
                         static_cast<unsigned long>(reportCountLimitForWiFi_),
                         static_cast<unsigned long>(reportTrafficLimitForWiFi_));
}

void HzqBlockMonitorConfigManager::resetTodayConfigForTesting() {
  std::lock_guard<std::mutex> l(todayLock_);
  todayConfig_.reset();
}

std::optional<std::map<std::string, std::string>>
HzqBlockMonitorConfigManager::todayConfigForTesting() {
  std::lock_guard<std::mutex> l(todayLock_);
  return todayConfig_;
}

// ---- the upload of hang dumps ----------------------------------------------------------------

void HzqReportTask::start() {
  auto self = shared_from_this();
  HzqSandboxManager* box = sandbox ? sandbox : HzqSandboxManager::sharedManager();
  std::vector<std::string> candidates = files;
  int64_t limit = sizeLimit;
  hzq::runInBackground([self, box, candidates, limit] {
    std::vector<std::shared_ptr<HzqExpObj>> records;
    std::vector<std::string> paths;
    uint64_t size = 0;
    for (const auto& path : candidates) {
      auto bytes = hzq::readFile(path);
      if (!bytes) {
        hzq::logWarn("BlockReporter: fail to read data from the file: %s", path.c_str());
        continue;
      }
      // The first readable file goes whatever its size; later ones only within the limit.
      if (size > 0 && static_cast<int64_t>(size + bytes->size()) > limit)
        break;
      auto record = std::make_shared<HzqExpObj>();
      if (!record->setEncodeData(*bytes)) {
        hzq::logWarn("BlockReporter: remove the file: %s", path.c_str());
        box->removeFiles({path});
        continue;
      }
      records.push_back(record);
      paths.push_back(path);
      size += bytes->size();
    }
    {
      std::lock_guard<std::mutex> l(self->lock_);
      self->uploading_ = paths;
      self->uploadingSize_ = size;
    }
    hzq::netLooper()->PostRunnable([self, records] { self->sendRequest(records); },
                                   lumora::base::kDefaultTaskGroup);
  });
}

void HzqReportTask::sendRequest(const std::vector<std::shared_ptr<HzqExpObj>>& records) {
  if (records.empty())
    return;
  auto body = std::make_shared<HzqExceptionUploadPackage>();
  body->list = records;
  auto package = HzqRequestPackage::createPackageForBlockData(body);
  running_ = true;
  auto request = HzqNetRequest::initWithUrl(HzqCrashModule::sharedInstance()->targetUrl(1), package,
                                            shared_from_this(), model);
  {
    std::lock_guard<std::mutex> l(lock_);
    request_ = request;
  }
  request->startAsync();
}

void HzqReportTask::finishWithResponse(std::shared_ptr<HzqResponsePackage> response,
                                       std::shared_ptr<HzqRequestPackage>) {
  running_ = false;
  std::vector<std::string> paths;
  uint64_t size = 0;
  {
    std::lock_guard<std::mutex> l(lock_);
    paths.swap(uploading_);
    size = uploadingSize_;
    uploadingSize_ = 0;
    request_.reset();
  }
  if (!response) {
    hzq::logError("BlockReporter: fail to upload the data with nil response");
    return;
  }
  if (response->result == 0) {
    hzq::logInfo("BlockReporter: success to upload the data size: %lu Kb",
                 static_cast<unsigned long>(size / 1024));
    (sandbox ? sandbox : HzqSandboxManager::sharedManager())->removeFiles(paths);
    int64_t type =
        response->networkType == UINT64_MAX ? -1 : static_cast<int64_t>(response->networkType);
    (config ? config : HzqBlockMonitorConfigManager::sharedManager())
        ->updateTodayConfig(size, type);
  } else {
    hzq::logWarn("BlockReporter: fail to upload the data with error code: %d", response->result);
  }
}

void HzqReportTask::failWithResponse(const HzqError& error, std::shared_ptr<HzqRequestPackage>) {
  running_ = false;
  {
    std::lock_guard<std::mutex> l(lock_);
    uploading_.clear();
    uploadingSize_ = 0;
    request_.reset();
  }
  std::string text = error.description;
  hzq::logError("BlockReporter: fail to upload the data with error: %s",
                text.empty() ? "unknown" : text.c_str());
}

// ---- the report manager -------------------------------------------------------------------

HzqBlockReportManager* HzqBlockReportManager::sharedManager() {
  static HzqBlockReportManager* shared = new HzqBlockReportManager();
  return shared;
}

HzqBlockReportManager::HzqBlockReportManager(HzqBlockMonitorConfigManager* config,
                                             HzqSandboxManager* sandbox,
                                             HzqModelBase* model)
    : config_(config), sandbox_(sandbox) {
  reportTask_->config = config_;
  reportTask_->sandbox = sandbox_;
  reportTask_->model = model;
}

HzqSandboxManager* HzqBlockReportManager::sandbox() {
  return sandbox_ ? sandbox_ : HzqSandboxManager::sharedManager();
}

HzqBlockReportManager::~HzqBlockReportManager() {
  stop();
}

HzqBlockMonitorConfigManager* HzqBlockReportManager::config() {
  return config_ ? config_ : HzqBlockMonitorConfigManager::sharedManager();
}

void HzqBlockReportManager::start() {
  std::lock_guard<std::mutex> l(lock_);
  if (observer_ != 0)
    return;
  observer_ = hzq::addLifecycleObserver([this](int64_t event) {
    if (event == hzq::kWillTerminate)
      onWillTerminate();
    else if (event == hzq::kDidBecomeActive)
      onEnterForeground();
    else if (event == hzq::kWillResignActive)
      onEnterBackground();
  });
}

void HzqBlockReportManager::stop() {
  int id = 0;
  {
    std::lock_guard<std::mutex> l(lock_);
    id = observer_;
    observer_ = 0;
  }
  if (id != 0)
    hzq::removeLifecycleObserver(id);
}

bool HzqBlockReportManager::shouldUpload() {
  return reporterEnable_ && config()->isReporterEnable();
}

void HzqBlockReportManager::onEnterBackground() {
  if (!reporterEnable_)
    return;
  if (hzq::logLevel() >= 4)
    hzq::logInfo("BlockReporter: enter background");
  appResumed_ = true;
  HzqSandboxManager* box = sandbox();
  hzq::runInBackground([box] { box->deleteBlockData(); });
}

void HzqBlockReportManager::onEnterForeground() {
  if (!reporterEnable_)
    return;
  hzq::logInfo("BlockReporter: enter foreground");
  if (appResumed_ && shouldUpload())
    doUpload();
}

void HzqBlockReportManager::onWillTerminate() {
  if (!reporterEnable_)
    return;
  hzq::logInfo("BlockReporter: will terminate");
  std::lock_guard<std::mutex> l(lock_);
  if (reportTask_)
    reportTask_->cancel();
  reportTask_.reset();
}

bool HzqBlockReportManager::doUpload() {
  std::shared_ptr<HzqReportTask> task;
  {
    std::lock_guard<std::mutex> l(lock_);
    task = reportTask_;
  }
  if (!task)
    return false;  // dropped at termination
  if (task->isRunning()) {
    if (hzq::logLevel() >= 4)
      hzq::logInfo("BlockReporter: report task is running");
    return false;
  }
  int64_t budget = config()->isLimitToReport();
  if (budget > 0) {
    task->files = sandbox()->searchBlockDumpDataFile();
    task->sizeLimit = budget;
    task->start();
    return true;
  }
  if (hzq::logLevel() >= 3)
    hzq::logWarn("BlockReporter: report traffic up to the limit");
  return false;
}

bool HzqBlockReportManager::checkLocalDataAndReport() {
  if (shouldUpload()) {
    if (hzq::logLevel() >= 4)
      hzq::logInfo("BlockReporter: reporter check local data and report");
    return doUpload();
  }
  if (hzq::logLevel() >= 3)
    hzq::logWarn("BlockReporter: reporter is DISABLE");
  return false;
}

std::shared_ptr<HzqReportTask> HzqBlockReportManager::taskForTesting() {
  std::lock_guard<std::mutex> l(lock_);
  return reportTask_;
}
