#include "upload/hzq_crash_upload_handler.h"

#include <chrono>

#include "base/threading/clock.h"
#include "base/threading/looper.h"
#include "base/threading/timer.h"
#include "device/hzq_device_util.h"
#include "model/hzq_local_strategy.h"
#include "model/hzq_model_base.h"
#include "persist/hzq_file_persist_handler.h"
#include "records/hzq_exp_obj.h"
#include "reporter/hzq_crash_module.h"
#include "upload/hzq_http_request.h"
#include "util/hzq_log.h"

namespace {

constexpr int kFollowUpMs = 120 * 1000;

// The app version a record was made under ("" when it does not say).
std::string recordVersion(const HzqExpObj& e) {
  auto it = e.valueMap.find("A23");
  return it == e.valueMap.end() ? std::string() : it->second;
}

}  // namespace

std::shared_ptr<HzqCrashUploadHandler> HzqCrashUploadHandler::sharedInstance() {
  static auto* const instance =
      new std::shared_ptr<HzqCrashUploadHandler>(std::make_shared<HzqCrashUploadHandler>());
  return *instance;
}

HzqFilePersistHandler* HzqCrashUploadHandler::persist() {
  return persist_ ? persist_ : HzqFilePersistHandler::sharedInstance();
}

HzqModelBase* HzqCrashUploadHandler::model() {
  return model_ ? model_ : HzqModelBase::getDefualtAnaModel();
}

bool HzqCrashUploadHandler::uploadCrashes() {
  auto self = shared_from_this();
  hzq::netLooper()->PostRunnable(
      [self] {
        if (self->expExist())
          self->doUpload();
      },
      lumora::base::kDefaultTaskGroup);
  return true;
}

bool HzqCrashUploadHandler::expExist() {
  HzqCrashHandler* handler = HzqCrashHandler::sharedInstance();
  if (handler->isLastCloseByCrash())
    return true;
  persist()->loadAllDatas();
  if (handler->isExpMergeUpload())
    cleanInvalidExp();
  return persist()->hasCrash();
}

bool HzqCrashUploadHandler::cleanInvalidExp() {
  if (!HzqCrashHandler::sharedInstance()->isExpMergeUpload())
    return true;
  return persist()->deleteCrashes(persist()->getCrashesNeedDel());
}

HzqCrashUploadHandler::CrashList HzqCrashUploadHandler::getCrashToUpload(int maxCount) {
  if (maxCount < 1)
    return {};
  persist()->loadAllDatas();
  CrashList records;
  if (HzqCrashHandler::sharedInstance()->isExpMergeUpload()) {
    persist()->deleteCrashes(persist()->getCrashesNeedDel());
    records = persist()->getCrashesNeedUpload(maxCount);
  } else {
    records = persist()->getAllCrashed(maxCount);
  }
  // A record of an older app version is kept and goes out under its own version (doUpload).
  return records;
}

bool HzqCrashUploadHandler::doUpload() {
  if (isUploading()) {
    hzq::logWarn("crash is uploading, will not doUpload");
    return false;
  }
  CrashList records = getCrashToUpload(2);
  if (records.empty())
    return false;
  CrashList batch{records.front()};
  if (records.size() > 1) {
    std::weak_ptr<HzqCrashUploadHandler> weak = shared_from_this();
    std::lock_guard<std::mutex> g(lock_);
    if (followUp_)
      followUp_->Stop();
    // The timer being replaced may be the one running this call: it lives one round longer.
    retiredTimer_ = std::move(followUp_);
    followUp_ = lumora::base::GetClock().CreateTimer(hzq::netLooper(), [weak] {
      if (auto self = weak.lock())
        self->doUpload();
    });
    followUp_->Start(kFollowUpMs, false);
  }
  std::optional<std::string> version;
  std::string made = recordVersion(*batch.front());
  if (!made.empty() && made != model()->appVersion) {
    hzq::logWarn("got hsitory crash, upload with its version %s", made.c_str());
    version = made;
  }
  return doUploadExps(batch, std::nullopt, version, false, nullptr);
}

bool HzqCrashUploadHandler::doUploadExps(const CrashList& records,
                                         const std::optional<std::string>& bundleId,
                                         const std::optional<std::string>& bundleVer,
                                         bool isManual,
                                         std::shared_ptr<HzqCrashUploadDelegate> delegate) {
  if (records.empty())
    return false;
  std::shared_ptr<HzqNetRequest> req;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (uploading_) {
      hzq::logWarn("crash is uploading, wait");
      return false;
    }
    uploading_ = true;
    manual_ = isManual;
    uploadDelegate_ = std::move(delegate);
    auto pkg = std::make_shared<HzqExceptionUploadPackage>();
    pkg->list = records;
    auto request = HzqRequestPackage::initWithData(model(), 630, pkg);
    if (bundleId)
      request->bundleId = bundleId;
    if (bundleVer)
      request->productVersion = bundleVer;
    req_ = HzqNetRequest::initWithUrl(HzqCrashModule::sharedInstance()->targetUrl(1), request,
                                      shared_from_this(), model());
    req_->priority = 2;
    req_->checkNetStatus = false;
    req = req_;
  }
  if (HzqCrashHandler::sharedInstance()->isCrashAccidentHappen())
    uploadAfterCrash();
  else
    req->startAsync();
  return true;
}

void HzqCrashUploadHandler::uploadAfterCrash() {
  std::shared_ptr<HzqNetRequest> req;
  {
    std::lock_guard<std::mutex> g(lock_);
    req = req_;
  }
  if (!req)
    return;
  req->startAsync();
  // The reply arrives on the module's looper, so this wait ends as soon as it comes.
  std::unique_lock<std::mutex> g(lock_);
  for (int step = 0; step < 2 && uploading_; ++step)
    idle_.wait_for(g, std::chrono::milliseconds(crashWaitStepMs_), [this] { return !uploading_; });
  if (!uploading_)
    return;
  hzq::logInfo("HttpRequest Timeout! Abort!");
  uploading_ = false;
  g.unlock();
  if (req->httpRequest)
    req->httpRequest->cancel();
  req->doFailOperation(HzqError{"com.varnisk.fenzo", 291, "HttpRequest timeout"});
}

void HzqCrashUploadHandler::checkAndUploadAfterCrash(std::shared_ptr<HzqExpObj> record) {
  doUploadExps({std::move(record)}, std::nullopt, std::nullopt, false, nullptr);
}

void HzqCrashUploadHandler::endUpload() {
  std::lock_guard<std::mutex> g(lock_);
  uploading_ = false;
  req_.reset();
  idle_.notify_all();
}

void HzqCrashUploadHandler::failWithResponse(const HzqError& error,
                                             std::shared_ptr<HzqRequestPackage>) {
  if (!error.description.empty())
    hzq::logError("CrashUploadHandler failed with error %s", error.description.c_str());
  else
    hzq::logError("CrashUploadHandler failed with unkown error");
  std::shared_ptr<HzqCrashUploadDelegate> delegate;
  std::shared_ptr<HzqCanUploadDelegate> canUpload;
  bool manual;
  {
    std::lock_guard<std::mutex> g(lock_);
    manual = manual_;
    delegate = uploadDelegate_;
    canUpload = canUploadDelegate_;
  }
  endUpload();
  if (manual && delegate)
    delegate->onCrashUploadFailed();
  if (canUpload) {
    hzq::netLooper()->PostRunnable(
        [canUpload] {
          try {
            canUpload->isUploadAllowed();
          } catch (...) {
          }
        },
        lumora::base::kDefaultTaskGroup);
  }
}

void HzqCrashUploadHandler::finishWithResponse(std::shared_ptr<HzqResponsePackage> response,
                                               std::shared_ptr<HzqRequestPackage> request) {
  std::shared_ptr<HzqCrashUploadDelegate> delegate;
  bool manual;
  {
    std::lock_guard<std::mutex> g(lock_);
    manual = manual_;
    delegate = uploadDelegate_;
  }
  if (!response || response->result != 0) {
    hzq::logError("CrashUploadHandler FAILED");
    if (manual && delegate)
      delegate->onCrashUploadFailed();
  } else {
    auto pkg = request
                   ? std::dynamic_pointer_cast<const HzqExceptionUploadPackage>(request->sBuffer)
                   : nullptr;
    CrashList list = pkg ? pkg->list : CrashList{};
    // Counted before the merge marks the uploaded records with a zero count.
    int crashes = 0;
    for (const auto& e : list)
      crashes += e->dcount == 0 ? 1 : e->dcount;
    doUploadPostProcess(list);
    hzq::logInfo("CrashUploadHandler SUCC finish crash uploading with %d records and %d crashes",
                 static_cast<int>(list.size()), crashes);
    hzq::logAlways("Report crash data SUCCESS");
    if (manual && delegate)
      delegate->onCrashUploadSuccess();
  }
  if (response && response->cmd == 510) {
    if (auto strategy = std::dynamic_pointer_cast<HzqLocalStrategy>(response->sBuffer))
      HzqCrashModule::sharedInstance()->processStrategy(strategy);
  }
  endUpload();
}

bool HzqCrashUploadHandler::doUploadPostProcess(const CrashList& uploaded) {
  if (!HzqCrashHandler::sharedInstance()->isExpMergeUpload())
    return persist()->deleteCrashes(uploaded);
  bool ok = true;
  int64_t todayStart = todayStart_ ? todayStart_() : HzqDeviceUtil::getTimeOfTodayStart();
  for (const auto& e : uploaded) {
    if (e->time < todayStart) {
      hzq::logInfo("cleaned exp with count %d", e->dcount);
      ok = persist()->deleteCrash(e.get()) && ok;
    } else {
      e->dcount = 0;
      hzq::logInfo("update exp with count to %d", e->dcount);
      ok = persist()->updateOneCrash(*e, true) && ok;
    }
  }
  return ok;
}

void HzqCrashUploadHandler::onCrashHappened(const std::shared_ptr<HzqExpObj>&) {}

void HzqCrashUploadHandler::setCanUploadDelegate(std::shared_ptr<HzqCanUploadDelegate> delegate) {
  std::lock_guard<std::mutex> g(lock_);
  canUploadDelegate_ = std::move(delegate);
}

bool HzqCrashUploadHandler::isUploading() {
  std::lock_guard<std::mutex> g(lock_);
  return uploading_;
}

bool HzqCrashUploadHandler::waitIdleForTesting(int timeoutMs) {
  std::unique_lock<std::mutex> g(lock_);
  return idle_.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return !uploading_; });
}

void HzqCrashUploadHandler::resetForTesting() {
  std::lock_guard<std::mutex> g(lock_);
  if (followUp_)
    followUp_->Stop();
  followUp_.reset();
  uploading_ = false;
  req_.reset();
  persist_ = nullptr;
  model_ = nullptr;
  crashWaitStepMs_ = 1000;
  todayStart_ = nullptr;
}
