// Uploads the stored start records as one command-640 request with the device values, deletes
// them once the server accepted them, and keeps at most 100 stored.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "upload/hzq_net_request.h"

class HzqFilePersistHandler;
class HzqModelBase;
class HzqSummaryInfo;
class HzqUserInfoPackage;

namespace lumora::base {
class Timer;
}

class HzqSummaryInfoHandler : public HzqNetRequestDelegate,
                              public std::enable_shared_from_this<HzqSummaryInfoHandler> {
 public:
  using Completion = std::function<void(bool)>;
  static std::shared_ptr<HzqSummaryInfoHandler> sharedHandler();

  void startReport(bool coldStart, Completion completion);
  std::vector<std::shared_ptr<HzqSummaryInfo>> allSummaryInfos();
  void uploadInfo(std::shared_ptr<HzqUserInfoPackage> info);
  void startRequest();
  std::shared_ptr<HzqNetRequest> generateNetRequest();
  void restartUpload();
  bool cleanUserInfoData(const std::shared_ptr<HzqUserInfoPackage>& info);
  void persistSummaryInfo(std::shared_ptr<HzqSummaryInfo> info);
  void deleteInvalidSummaryInfos();
  bool isUploading();

  void finishWithResponse(std::shared_ptr<HzqResponsePackage> response,
                          std::shared_ptr<HzqRequestPackage> request) override;
  void failWithResponse(const HzqError& error, std::shared_ptr<HzqRequestPackage> request) override;

  void setPersistHandler(HzqFilePersistHandler* persist) { persist_ = persist; }
  void setModel(HzqModelBase* model) { model_ = model; }
  // Waits until no report runs (tests).
  bool waitIdleForTesting(int timeoutMs);
  void resetForTesting();

 private:
  HzqFilePersistHandler* persist();
  HzqModelBase* model();

  std::mutex lock_;
  std::condition_variable idle_;
  bool uploading_ = false;
  bool pending_ = false;  // between startReport and the delayed request
  std::shared_ptr<HzqNetRequest> request_;
  std::shared_ptr<HzqUserInfoPackage> uploadingInfo_;
  std::shared_ptr<HzqRequestPackage> reqPkg_;
  uint64_t retryTimes_ = 0;
  Completion completion_;
  std::shared_ptr<lumora::base::Timer> delay_, retiredDelay_;
  HzqFilePersistHandler* persist_ = nullptr;
  HzqModelBase* model_ = nullptr;
};
