#include "upload/hzq_net_request.h"

#include <strings.h>

#include <chrono>

#include "model/hzq_local_strategy.h"
#include "model/hzq_model_base.h"
#include "reporter/hzq_crash_module.h"
#include "upload/hzq_http_request.h"
#include "util/hzq_format.h"
#include "util/hzq_log.h"

std::shared_ptr<HzqNetRequest> HzqNetRequest::initWithUrl(
    const std::string& url,
    std::shared_ptr<HzqRequestPackage> pkg,
    std::shared_ptr<HzqNetRequestDelegate> delegate,
    HzqModelBase* model) {
  auto r = std::make_shared<HzqNetRequest>();
  r->model_ = model ? model : HzqModelBase::getDefualtAnaModel();
  HzqCrashModule* module = HzqCrashModule::sharedInstance();
  r->serverUrl = strncasecmp(url.c_str(), "http", 4) == 0 ? url : module->targetUrl(1);
  r->reqDataPkg.requestPackage = std::move(pkg);
  r->reqDataPkg.model = r->model_;
  auto strategy = module->localStrategy();
  if (strategy && module->hasLocalDB() && strategy->encKey)
    r->reqDataPkg.encKey = *strategy->encKey;
  r->delegate = std::move(delegate);
  return r;
}

void HzqNetRequest::startAsync() {
  uploadingCrash = true;
  HzqError err;
  HzqInfo* info = HzqInfo::sharedInfo();
  if (checkNetStatus && !info->isNetworkReachable()) {
    HzqErrorPopulator::populateError(&err, 15, "error request network not avalibale");
    doFailOperation(err);
    return;
  }
  if (serverUrl.empty()) {
    HzqErrorPopulator::populateError(&err, 15, "error request url is nil");
    doFailOperation(err);
    return;
  }
  auto body = reqDataPkg.createReqData(&err);
  if (!body) {
    HzqErrorPopulator::populateError(&err, 15, "error create data is nil");
    doFailOperation(err);
    return;
  }
  networkType = info->isNetworkReachable() ? (info->isWIFIAvailable() ? 0 : 1) : -1;
  retryPostData = *body;

  HzqUrlRequest req;
  req.url = serverUrl;
  req.timeoutSeconds = 60;
  req.method = "POST";
  req.body = *body;
  req.headers["pid"] = model_->appId();
  req.headers["pver"] = model_->appVersion;
  req.headers["bid"] = model_->bundleId;
  if (hzqIsHttpsAddress(serverUrl))
    req.headers["tls"] = "1";
  std::weak_ptr<HzqNetRequest> weak = shared_from_this();
  httpRequest = HzqHttpRequest::initWithUrlRequest(
      std::move(req),
      [weak](const std::vector<char>* data, const HzqUrlResponse* rsp, const HzqError* error) {
        auto self = weak.lock();
        if (!self)
          return;
        self->uploadingCrash = false;
        if (error) {
          self->doFailOperation(*error);
          return;
        }
        HzqError bad;
        size_t length = data ? data->size() : 0;
        if (rsp && (rsp->statusCode != 200 ||
                    (rsp->expectedContentLength &&
                     *rsp->expectedContentLength != static_cast<int64_t>(length)))) {
          std::string expected =
              rsp->expectedContentLength ? std::to_string(*rsp->expectedContentLength) : "-1";
          bad = {"HzqErrorDomain", 292,
                 hzq::formatText(
                     "\nResponse data invalid ! \nstatus code : %d \nexpectedContentLength "
                     ": %s \nresponseData length : %zu",
                     rsp->statusCode, expected.c_str(), length)};
          self->doFailOperation(bad);
          return;
        }
        if (length <= 3) {
          bad = {"HzqErrorDomain", 292,
                 hzq::formatText("\nResponse data invalid ! \nresponseData length : %zu", length)};
          self->doFailOperation(bad);
          return;
        }
        HzqError decodeError;
        auto response = self->reqDataPkg.createRspData(data, &decodeError);
        if (response)
          self->doSuccessOperation(response);
        else
          self->doFailOperation(decodeError);
      });
  httpRequest->start();
}

void HzqNetRequest::doSuccessOperation(std::shared_ptr<HzqResponsePackage> response) {
  uploadingCrash = false;
  response->networkType = static_cast<uint64_t>(static_cast<int64_t>(networkType));
  if (response->gateWayIp)
    model_->setGatewayIP(*response->gateWayIp);
  if (response->serverTime != 0) {
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    model_->serverTimeDelta = response->serverTime - now;
  }
  if (delegate)
    delegate->finishWithResponse(response, reqDataPkg.requestPackage);
}

void HzqNetRequest::doFailOperation(const HzqError& error) {
  uploadingCrash = false;
  hzq::logWarn("******Http request failed with error %s", error.description.c_str());
  if (auto d = std::move(delegate))
    d->failWithResponse(error, reqDataPkg.requestPackage);
}
