// One HTTP request of the crash module: sent over the platform's HTTP client (verified TLS with
// the network settings' trusted roots) on the module's own looper, the reply handed once to a
// completion on that looper.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crypto/hzq_error.h"

namespace lumora::base {
class Looper;
}

namespace hzq {
// The module's network thread, made on first use and kept for the process.
std::shared_ptr<lumora::base::Looper> netLooper();
}  // namespace hzq

struct HzqUrlRequest {
  std::string url;
  std::string method = "GET";
  int timeoutSeconds = 60;
  std::map<std::string, std::string> headers;
  std::vector<char> body;
};

struct HzqUrlResponse {
  int statusCode = 0;  // 200, or 0 when the platform reports only "not 200"
  std::optional<int64_t> expectedContentLength;
};

class HzqHttpRequest : public std::enable_shared_from_this<HzqHttpRequest> {
 public:
  // Data and response are null on a transport failure, the error null on a reply.
  using Completion = std::function<
      void(const std::vector<char>* data, const HzqUrlResponse* response, const HzqError* error)>;

  static std::shared_ptr<HzqHttpRequest> initWithUrlRequest(HzqUrlRequest request,
                                                            Completion completion);
  // The module's upload request: POST, the model's identity headers, 120 s; no address means
  // the module's exception upload address.
  static std::shared_ptr<HzqHttpRequest> initWithUrlString(
      const std::optional<std::string>& url,
      const std::optional<std::vector<char>>& body,
      Completion completion);

  void start();
  void cancel();
  bool isLoading() const { return loading_; }
  const HzqUrlRequest& request() const { return request_; }

  // Requests sent on the wire so far (tests).
  static int sentForTesting();

 private:
  struct Transfer;
  void finish(const std::vector<char>* data, const HzqUrlResponse* response, const HzqError* error);

  HzqUrlRequest request_;
  std::mutex lock_;
  Completion completion_;
  std::atomic<bool> loading_{false};
};

// Lower-cased "https:" prefix test of an address.
bool hzqIsHttpsAddress(const std::string& url);
