// The HTTP utility: one platform HTTP client per request, asynchronous (one callback on the
// client's looper) or synchronous (the caller's thread waits, at most a time limit), plus the
// multipart form upload; and the registry that hands out one fresh utility per request and
// frees finished ones later, on their own looper, once their client has returned.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/net/http_client.h"
#include "dkw/http_util.h"

namespace lumora::base {
class Looper;
class MutexSignal;
}  // namespace lumora::base

namespace lumora::message {
class HttpMessage;
}

namespace lumora::platform {

struct HttpUtilSettings {
  // How long a synchronous request or form upload waits before it is cancelled.
  int sync_timeout_ms = 30000;
};
HttpUtilSettings GetHttpUtilSettings();
void SetHttpUtilSettings(const HttpUtilSettings& settings);

// The code of a synchronous request cancelled at the time limit.
constexpr int kHttpUtilTimeout = 71005;
// The code of a message that does not serialise.
constexpr int kHttpUtilSerializeError = 71001;

class HttpUtil : public base::HttpClientObserver,
                 public IHttpUtil,
                 public std::enable_shared_from_this<HttpUtil> {
 public:
  explicit HttpUtil(const std::shared_ptr<base::Looper>& looper);
  ~HttpUtil() override;

  // base::HttpClientObserver
  void OnConnecting(base::HttpClient*) override {}
  void OnConnect(base::HttpClient*) override {}
  void OnRequest(base::HttpClient*) override {}
  void OnResponse(base::HttpClient* client,
                  int32_t code,
                  const unsigned char* body,
                  size_t len) override;
  void OnClose(base::HttpClient* client, int32_t code) override;

  // IHttpUtil
  void SetUpCallBack(const HttpUtilCallback& callback) override;
  void Send(const std::string& url,
            const std::string& method,
            const std::map<std::string, std::string>& headers,
            const char* body,
            int length) override;

  // The message's address, headers and, for POST, its JSON text; a message that does not
  // serialise reports 71001 at once (through the callback, or as the synchronous result).
  void Send(const std::shared_ptr<message::HttpMessage>& msg);
  void SendSync(const std::shared_ptr<message::HttpMessage>& msg,
                int& code,
                std::vector<uint8_t>& body);
  void SendSync(const std::string& url,
                const std::string& method,
                const std::map<std::string, std::string>& headers,
                const char* data,
                int length,
                int& code,
                std::vector<uint8_t>& body);
  void SendMultiForm(const std::string& url, const std::map<std::string, std::string>& headers);
  void SendMultiFormSync(const std::string& url,
                         const std::map<std::string, std::string>& headers,
                         int& code,
                         std::vector<uint8_t>& body);
  void AddRequestMultiForm(const std::string& boundary,
                           const std::string& name,
                           const std::string& value);
  bool AddRequestMultiFormFile(const std::string& boundary,
                               const std::string& name,
                               const std::string& file_name,
                               const std::string& file_path);
  void AddRequestMultiFormEnd(const std::string& boundary);
  // Drops the callback, closes the client, marks the utility finished and releases a
  // synchronous waiter.
  void Cancel();
  // Cancel without closing: the result is dropped, waiters released, the utility finished.
  void Silence();

  bool finished() const { return finished_; }
  const std::shared_ptr<base::Looper>& looper() const { return looper_; }

 private:
  // Delivers the result once: to the synchronous waiter or the callback.
  void Deliver(int code, const char* data, size_t length);
  void BeginSync();
  void WaitSync(int& code, std::vector<uint8_t>& body);
  void CloseClient();

  std::shared_ptr<base::Looper> looper_;
  std::shared_ptr<base::HttpClient> client_;
  std::unique_ptr<base::MutexSignal> signal_;
  HttpUtilCallback callback_;
  int sync_code_ = 0;
  std::vector<uint8_t> sync_body_;
  std::atomic<bool> sync_{false};
  std::atomic<bool> finished_{false};
  bool delivered_ = false;
  std::mutex mutex_;  // guards the callback, the synchronous result and `delivered_`
};

// A fresh utility on `looper`, kept by the registry; finished utilities are swept first.
HttpUtil* GetHttpUtil(const std::shared_ptr<base::Looper>& looper);
void HttpUtilInitialize();
// Frees every registered utility; the callbacks of requests still in flight are not called.
void HttpUtilUninitalize();
// Utilities the registry holds (for tests of the sweep).
size_t HttpUtilPoolSize();

}  // namespace lumora::platform
