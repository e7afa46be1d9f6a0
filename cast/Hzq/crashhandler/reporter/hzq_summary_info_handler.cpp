#include "reporter/hzq_summary_info_handler.h"

#include <algorithm>
#include <chrono>

#include "base/threading/clock.h"
#include "base/threading/looper.h"
#include "base/threading/timer.h"
#include "bundle/hzq_bundle_util.h"
#include "device/hzq_device_util.h"
#include "model/hzq_local_strategy.h"
#include "model/hzq_model_base.h"
#include "persist/hzq_file_persist_handler.h"
#include "records/hzq_summary_info.h"
#include "reporter/hzq_crash_module.h"
#include "upload/hzq_http_request.h"
#include "util/hzq_format.h"
#include "util/hzq_log.h"

namespace {
constexpr int kRequestDelayMs = 2000;
constexpr size_t kMaxStored = 100;
}  // namespace

std::shared_ptr<HzqSummaryInfoHandler> HzqSummaryInfoHandler::sharedHandler() {
  static auto* const instance =
      new std::shared_ptr<HzqSummaryInfoHandler>(std::make_shared<HzqSummaryInfoHandler>());
  return *instance;
}

HzqFilePersistHandler* HzqSummaryInfoHandler::persist() {
  return persist_ ? persist_ : HzqFilePersistHandler::sharedInstance();
}

HzqModelBase* HzqSummaryInfoHandler::model() {
  return model_ ? model_ : HzqModelBase::getDefualtAnaModel();
}

void HzqSummaryInfoHandler::startReport(bool coldStart, Completion completion) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (uploading_ || pending_)
      return;
    if (completion)
      completion_ = std::move(completion);
  }
  HzqModelBase* m = model();
  auto info = std::make_shared<HzqUserInfoPackage>();
  info->proceName = m->processName();
  std::string device = m->openudid();
  if (device.empty()) {
    hzq::logWarn("get device id error");
    return;
  }
  info->deviceId = device;
  std::map<std::string, std::string> values =
      info->valueMap.value_or(std::map<std::string, std::string>{});
  values["A1"] = hzq::formatText("%lli", static_cast<long long>(m->memSize()));
  values["A2"] = hzq::formatText("%lli", static_cast<long long>(m->diskSize()));
  values["A4"] = m->idfv();
  values["A5"] = m->cpuArch();
  values["A13"] = HzqDeviceUtil::isReet() ? "true" : "false";
  values["A21"] = m->userid;
  values["A22"] = device;
  values["A23"] = m->appVersion;
  values["A24"] = m->osVer;
  values["F01"] = HzqBundleUtil::isTheAppStoreEnvironment() ? "1" : "0";
  info->valueMap = values;
  info->type = coldStart ? 1 : 2;
  persist()->loadAllDatas();
  info->summaryInfos = allSummaryInfos();
  {
    std::lock_guard<std::mutex> g(lock_);
    uploadingInfo_ = info;
  }
  uploadInfo(info);
}

std::vector<std::shared_ptr<HzqSummaryInfo>> HzqSummaryInfoHandler::allSummaryInfos() {
  auto all = persist()->getAllDatas();
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a->startTime < b->startTime; });
  if (all.size() > kMaxStored) {
    std::vector<std::shared_ptr<HzqSummaryInfo>> oldest(all.begin(), all.end() - kMaxStored);
    persist()->deleteDatas(oldest);
    all.erase(all.begin(), all.end() - kMaxStored);
  }
  return all;
}

void HzqSummaryInfoHandler::uploadInfo(std::shared_ptr<HzqUserInfoPackage> info) {
  std::lock_guard<std::mutex> g(lock_);
  reqPkg_ = HzqRequestPackage::initWithData(model(), 640, std::move(info));
  retryTimes_ = 0;
  pending_ = true;
  std::weak_ptr<HzqSummaryInfoHandler> weak = shared_from_this();
  if (delay_)
    delay_->Stop();
  retiredDelay_ = std::move(delay_);
  delay_ = lumora::base::GetClock().CreateTimer(hzq::netLooper(), [weak] {
    if (auto self = weak.lock())
      self->startRequest();
  });
  delay_->Start(kRequestDelayMs, false);
}

void HzqSummaryInfoHandler::startRequest() {
  std::shared_ptr<HzqNetRequest> req;
  {
    std::lock_guard<std::mutex> g(lock_);
    pending_ = false;
    uploading_ = true;
    request_.reset();
  }
  req = generateNetRequest();
  {
    std::lock_guard<std::mutex> g(lock_);
    request_ = req;
    if (!req) {
      uploading_ = false;
      idle_.notify_all();
    }
  }
  if (req)
    req->startAsync();
}

std::shared_ptr<HzqNetRequest> HzqSummaryInfoHandler::generateNetRequest() {
  std::shared_ptr<HzqRequestPackage> pkg;
  {
    std::lock_guard<std::mutex> g(lock_);
    pkg = reqPkg_;
  }
  if (!pkg)
    return nullptr;
  return HzqNetRequest::initWithUrl(HzqCrashModule::sharedInstance()->targetUrl(0), pkg,
                                    shared_from_this(), model());
}

void HzqSummaryInfoHandler::restartUpload() {
  {
    std::lock_guard<std::mutex> g(lock_);
    ++retryTimes_;
  }
  startRequest();
}

bool HzqSummaryInfoHandler::cleanUserInfoData(const std::shared_ptr<HzqUserInfoPackage>& info) {
  {
    std::lock_guard<std::mutex> g(lock_);
    uploading_ = false;
  }
  if (!info || info->summaryInfos.empty())
    return false;
  persist()->deleteDatas(info->summaryInfos);
  return true;
}

void HzqSummaryInfoHandler::persistSummaryInfo(std::shared_ptr<HzqSummaryInfo> info) {
  if (info)
    persist()->saveOneData(std::move(info));
}

void HzqSummaryInfoHandler::deleteInvalidSummaryInfos() {
  persist()->deleteAllUserDatas();
}

bool HzqSummaryInfoHandler::isUploading() {
  std::lock_guard<std::mutex> g(lock_);
  return uploading_ || pending_;
}

void HzqSummaryInfoHandler::finishWithResponse(std::shared_ptr<HzqResponsePackage> response,
                                               std::shared_ptr<HzqRequestPackage>) {
  uint64_t retries;
  std::shared_ptr<HzqUserInfoPackage> info;
  Completion completion;
  {
    std::lock_guard<std::mutex> g(lock_);
    uploading_ = false;
    retries = retryTimes_;
    info = uploadingInfo_;
    completion = completion_;
  }
  if (!response) {
    hzq::logInfo("server return nil response while reporting events");
  } else if (response->result != 0) {
    hzq::logError("Report analytics events FAILED(%i)", static_cast<int>(response->result));
    if (retries == 0) {
      restartUpload();
      return;
    }
  } else {
    if (info)
      cleanUserInfoData(info);
    if (response->cmd == 510) {
      if (auto strategy = std::dynamic_pointer_cast<HzqLocalStrategy>(response->sBuffer))
        HzqCrashModule::sharedInstance()->processStrategy(strategy);
    }
    hzq::logAlways("Report analytics events SUCCESS");
    if (completion)
      completion(true);
  }
  std::lock_guard<std::mutex> g(lock_);
  request_.reset();
  idle_.notify_all();
}

void HzqSummaryInfoHandler::failWithResponse(const HzqError& error,
                                             std::shared_ptr<HzqRequestPackage>) {
  uint64_t retries;
  Completion completion;
  {
    std::lock_guard<std::mutex> g(lock_);
    uploading_ = false;
    retries = retryTimes_;
    completion = completion_;
  }
  if (!error.description.empty())
    hzq::logError("Report analytics events FAILED with error [%s]", error.description.c_str());
  else
    hzq::logError("Report analytics events FAILED with UNKNOWN error");
  if (retries == 0) {
    restartUpload();
    return;
  }
  if (completion)
    completion(false);
  std::lock_guard<std::mutex> g(lock_);
  request_.reset();
  idle_.notify_all();
}

bool HzqSummaryInfoHandler::waitIdleForTesting(int timeoutMs) {
  std::unique_lock<std::mutex> g(lock_);
  return idle_.wait_for(g, std::chrono::milliseconds(timeoutMs),
                        [this] { return !uploading_ && !pending_; });
}

void HzqSummaryInfoHandler::resetForTesting() {
  std::lock_guard<std::mutex> g(lock_);
  if (delay_)
    delay_->Stop();
  delay_.reset();
  retiredDelay_.reset();
  uploading_ = pending_ = false;
  request_.reset();
  uploadingInfo_.reset();
  reqPkg_.reset();
  retryTimes_ = 0;
  completion_ = nullptr;
  persist_ = nullptr;
  model_ = nullptr;
}
