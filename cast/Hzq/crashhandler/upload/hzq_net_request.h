// One upload to the crash-report server: the request package as the sealed body, posted with
// the module's identity headers, the reply checked and decoded for the delegate.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "crypto/hzq_error.h"
#include "upload/hzq_request_package.h"

class HzqHttpRequest;
class HzqModelBase;

class HzqNetRequestDelegate {
 public:
  virtual ~HzqNetRequestDelegate() = default;
  virtual void finishWithResponse(std::shared_ptr<HzqResponsePackage> response,
                                  std::shared_ptr<HzqRequestPackage> request) = 0;
  virtual void failWithResponse(const HzqError& error,
                                std::shared_ptr<HzqRequestPackage> request) = 0;
};

class HzqNetRequest : public std::enable_shared_from_this<HzqNetRequest> {
 public:
  // An address that does not begin with "http" gives the module's exception address.
  static std::shared_ptr<HzqNetRequest> initWithUrl(const std::string& url,
                                                    std::shared_ptr<HzqRequestPackage> pkg,
                                                    std::shared_ptr<HzqNetRequestDelegate> delegate,
                                                    HzqModelBase* model = nullptr);

  std::string serverUrl;
  HzqReqDataPackage reqDataPkg;
  std::shared_ptr<HzqNetRequestDelegate> delegate;
  int priority = 0;
  bool checkNetStatus = false;
  int networkType = -1;
  std::atomic<bool> uploadingCrash{false};
  std::vector<char> retryPostData;
  std::shared_ptr<HzqHttpRequest> httpRequest;

  void startAsync();
  void doSuccessOperation(std::shared_ptr<HzqResponsePackage> response);
  void doFailOperation(const HzqError& error);

 private:
  HzqModelBase* model_ = nullptr;
};
