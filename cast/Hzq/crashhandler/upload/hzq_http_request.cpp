#include "upload/hzq_http_request.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>

#include "base/net/http_client.h"
#include "base/threading/looper.h"
#include "model/hzq_model_base.h"
#include "reporter/hzq_crash_module.h"

namespace hzq {

std::shared_ptr<lumora::base::Looper> netLooper() {
  static auto* const looper =
      new std::shared_ptr<lumora::base::Looper>(lumora::base::CreateLooper());
  return *looper;
}

}  // namespace hzq

namespace {
std::atomic<int> g_sent{0};
}

bool hzqIsHttpsAddress(const std::string& url) {
  return url.size() >= 6 && strncasecmp(url.c_str(), "https:", 6) == 0;
}

// One transfer on the platform client; it keeps itself (and the request) until its one ending
// has been delivered, then lets go of both on the looper.
struct HzqHttpRequest::Transfer : lumora::base::HttpClientObserver,
                                  std::enable_shared_from_this<Transfer> {
  std::shared_ptr<HzqHttpRequest> owner;
  std::unique_ptr<lumora::base::HttpClient> client;
  std::shared_ptr<Transfer> self;
  bool ended = false;

  void OnConnecting(lumora::base::HttpClient*) override {}
  void OnConnect(lumora::base::HttpClient*) override {}
  void OnRequest(lumora::base::HttpClient*) override {}
  void OnResponse(lumora::base::HttpClient* c,
                  int32_t code,
                  const unsigned char* body,
                  size_t len) override {
    HzqUrlResponse rsp;
    rsp.statusCode = code == lumora::base::HTTP_RESULT_OK ? 200 : 0;
    if (const char* cl = c->GetResponseHeader("Content-Length")) {
      char* stop = nullptr;
      long long v = std::strtoll(cl, &stop, 10);
      if (stop != cl)
        rsp.expectedContentLength = v;
    }
    std::vector<char> data(reinterpret_cast<const char*>(body),
                           reinterpret_cast<const char*>(body) + len);
    end(&data, &rsp, nullptr);
  }
  void OnClose(lumora::base::HttpClient*, int32_t code) override {
    HzqError err{"HzqErrorDomain", code,
                 code == lumora::base::HTTP_RESULT_TIMEOUT ? "The request timed out."
                                                           : "The network connection was lost."};
    end(nullptr, nullptr, &err);
  }
  void end(const std::vector<char>* data, const HzqUrlResponse* rsp, const HzqError* err) {
    if (ended)
      return;
    ended = true;
    owner->finish(data, rsp, err);
    // The client is not destroyed inside its own callback.
    hzq::netLooper()->PostRunnable([t = std::move(self)]() mutable { t.reset(); },
                                   lumora::base::kDefaultTaskGroup);
  }
};

std::shared_ptr<HzqHttpRequest> HzqHttpRequest::initWithUrlRequest(HzqUrlRequest request,
                                                                   Completion completion) {
  auto r = std::make_shared<HzqHttpRequest>();
  r->request_ = std::move(request);
  r->completion_ = std::move(completion);
  return r;
}

std::shared_ptr<HzqHttpRequest> HzqHttpRequest::initWithUrlString(
    const std::optional<std::string>& url,
    const std::optional<std::vector<char>>& body,
    Completion completion) {
  HzqUrlRequest req;
  req.url = url ? *url : HzqCrashModule::sharedInstance()->targetUrl(1);
  HzqModelBase* model = HzqModelBase::getDefualtAnaModel();
  req.headers["pid"] = model->appId();
  req.headers["pver"] = model->appVersion;
  req.headers["bid"] = model->bundleId;
  if (hzqIsHttpsAddress(req.url))
    req.headers["tls"] = "1";
  req.method = "POST";
  req.timeoutSeconds = 120;
  if (body)
    req.body = *body;
  return initWithUrlRequest(std::move(req), std::move(completion));
}

void HzqHttpRequest::start() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (loading_ || !completion_)
      return;
    loading_ = true;
  }
  auto self = shared_from_this();
  hzq::netLooper()->PostRunnable(
      [self] {
        auto t = std::make_shared<Transfer>();
        t->owner = self;
        t->self = t;
        t->client = lumora::base::CreateHttpClient(hzq::netLooper(), t.get());
        const HzqUrlRequest& r = self->request_;
        // The scheme is case-insensitive; the platform client reads it in lower case.
        std::string url = r.url;
        for (size_t i = 0; i < url.size() && url[i] != ':'; ++i)
          url[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
        t->client->SetUrl(url.c_str(), 0);
        t->client->SetTimeout(r.timeoutSeconds * 1000);
        for (const auto& [name, value] : r.headers)
          t->client->SetRequestHeader(name.c_str(), value.c_str());
        ++g_sent;
        bool ok = r.method == "POST"
                      ? t->client->Post(reinterpret_cast<const unsigned char*>(r.body.data()),
                                        r.body.size())
                      : t->client->Get();
        if (!ok) {
          HzqError err{"HzqErrorDomain", 15, "error request cannot start"};
          t->end(nullptr, nullptr, &err);
        }
      },
      lumora::base::kDefaultTaskGroup);
}

void HzqHttpRequest::cancel() {
  std::lock_guard<std::mutex> g(lock_);
  if (loading_) {
    loading_ = false;
    completion_ = nullptr;
  }
}

void HzqHttpRequest::finish(const std::vector<char>* data,
                            const HzqUrlResponse* response,
                            const HzqError* error) {
  Completion c;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (loading_)
      c = std::move(completion_);
    completion_ = nullptr;
    loading_ = false;
  }
  if (c)
    c(data, response, error);
}

int HzqHttpRequest::sentForTesting() {
  return g_sent;
}
