// Which stored crash records go to the crash-report server, and when: one upload at a time,
// the records deleted or marked after a successful one, a strategy in the reply handed to the
// module.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crash/hzq_crash_handler.h"
#include "upload/hzq_net_request.h"

class HzqExpObj;
class HzqFilePersistHandler;
class HzqModelBase;

namespace lumora::base {
class Timer;
}

class HzqCrashUploadDelegate {
 public:
  virtual ~HzqCrashUploadDelegate() = default;
  virtual void onCrashUploadSuccess() {}
  virtual void onCrashUploadFailed() {}
};

class HzqCanUploadDelegate {
 public:
  virtual ~HzqCanUploadDelegate() = default;
  virtual void isUploadAllowed() = 0;
};

class HzqCrashUploadHandler : public HzqNetRequestDelegate,
                              public HzqCrashListener,
                              public std::enable_shared_from_this<HzqCrashUploadHandler> {
 public:
  using CrashList = std::vector<std::shared_ptr<HzqExpObj>>;
  static std::shared_ptr<HzqCrashUploadHandler> sharedInstance();

  bool uploadCrashes();
  bool doUpload();
  bool doUploadExps(const CrashList& records,
                    const std::optional<std::string>& bundleId,
                    const std::optional<std::string>& bundleVer,
                    bool isManual,
                    std::shared_ptr<HzqCrashUploadDelegate> delegate);
  void checkAndUploadAfterCrash(std::shared_ptr<HzqExpObj> record);
  CrashList getCrashToUpload(int maxCount);
  bool expExist();
  bool cleanInvalidExp();
  bool doUploadPostProcess(const CrashList& uploaded);
  void setCanUploadDelegate(std::shared_ptr<HzqCanUploadDelegate> delegate);
  bool isUploading();

  void finishWithResponse(std::shared_ptr<HzqResponsePackage> response,
                          std::shared_ptr<HzqRequestPackage> request) override;
  void failWithResponse(const HzqError& error, std::shared_ptr<HzqRequestPackage> request) override;
  void onCrashHappened(const std::shared_ptr<HzqExpObj>& record) override;

  // Where records come from and whose identity goes out (the shared ones by default).
  void setPersistHandler(HzqFilePersistHandler* persist) { persist_ = persist; }
  void setModel(HzqModelBase* model) { model_ = model; }
  // Start of the local day in milliseconds (the device utility's by default).
  void setTodayStartSource(std::function<int64_t()> source) { todayStart_ = std::move(source); }
  // Longest wait of the crash-time upload per step (1 s by default; two steps).
  void setCrashWaitStepMs(int ms) { crashWaitStepMs_ = ms; }
  // Waits until no upload runs (tests; false when still uploading after the time).
  bool waitIdleForTesting(int timeoutMs);
  void resetForTesting();

 private:
  HzqFilePersistHandler* persist();
  HzqModelBase* model();
  void uploadAfterCrash();
  void endUpload();

  std::mutex lock_;
  std::condition_variable idle_;
  bool uploading_ = false;
  bool manual_ = false;
  std::shared_ptr<HzqCrashUploadDelegate> uploadDelegate_;
  std::shared_ptr<HzqCanUploadDelegate> canUploadDelegate_;
  std::shared_ptr<HzqNetRequest> req_;
  std::shared_ptr<lumora::base::Timer> followUp_, retiredTimer_;
  HzqFilePersistHandler* persist_ = nullptr;
  HzqModelBase* model_ = nullptr;
  int crashWaitStepMs_ = 1000;
  std::function<int64_t()> todayStart_;
};
