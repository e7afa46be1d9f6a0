#include "dkw/util/http_util.h"

#include <algorithm>
#include <list>

#include "base/log/log_writer.h"
#include "base/threading/looper.h"
#include "base/threading/mutex.h"
#include "dkw/message/envelopes.h"

namespace lumora::platform {
namespace {

std::mutex g_http_settings_mutex;
HttpUtilSettings g_http_settings;

// The registry. Utilities are shared so that a freed one goes away on its own looper, after
// the client call that delivered its result has returned.
std::mutex g_pool_mutex;
std::list<std::shared_ptr<HttpUtil>>& Pool() {
  static auto* pool = new std::list<std::shared_ptr<HttpUtil>>;
  return *pool;
}

// Releases the utility on its looper; when the looper no longer runs tasks, the task (and
// the utility) is destroyed here, where no client call can be in progress any more.
void ReleaseOnLooper(std::shared_ptr<HttpUtil> util, const std::shared_ptr<base::Looper>& looper) {
  if (!looper)
    return;
  looper->PostRunnable([held = std::move(util)]() mutable { held.reset(); },
                       base::kDefaultTaskGroup);
}

}  // namespace

HttpUtilSettings GetHttpUtilSettings() {
  std::lock_guard<std::mutex> g(g_http_settings_mutex);
  return g_http_settings;
}

void SetHttpUtilSettings(const HttpUtilSettings& settings) {
  std::lock_guard<std::mutex> g(g_http_settings_mutex);
  g_http_settings = settings;
}

HttpUtil::HttpUtil(const std::shared_ptr<base::Looper>& looper)
    : looper_(looper), client_(base::CreateHttpClient(looper, this)) {}

HttpUtil::~HttpUtil() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    callback_ = nullptr;
  }
  if (client_) {
    client_->DetachObserver();
    // A kept-alive connection is closed here: the client alone would leave it open.
    client_->Close();
  }
  client_.reset();
  signal_.reset();
}

void HttpUtil::SetUpCallBack(const HttpUtilCallback& callback) {
  std::lock_guard<std::mutex> g(mutex_);
  callback_ = callback;
}

void HttpUtil::Send(const std::string& url,
                    const std::string& method,
                    const std::map<std::string, std::string>& headers,
                    const char* body,
                    int length) {
  client_->SetUrl(url.c_str(), 80);
  for (const auto& [name, value] : headers)
    client_->SetRequestHeader(name.c_str(), value.c_str());
  if (method == "POST") {
    client_->Post(reinterpret_cast<const unsigned char*>(body),
                  body && length > 0 ? static_cast<size_t>(length) : 0);
  } else if (method == "GET") {
    client_->Get();
  }
}

void HttpUtil::Send(const std::shared_ptr<message::HttpMessage>& msg) {
  if (!msg)
    return;
  if (msg->method == "GET") {
    Send(msg->url(), "GET", msg->headers, nullptr, 0);
    return;
  }
  if (msg->method != "POST")
    return;
  std::string text, error;
  if (!msg->Serialize(text, error)) {
    DKW_LOG_E << "serilize_error:" << error;
    if (sync_)
      Deliver(kHttpUtilSerializeError, nullptr, 0);
    else
      Deliver(kHttpUtilSerializeError, error.data(), error.size());
    return;
  }
  Send(msg->url(), "POST", msg->headers, text.data(), static_cast<int>(text.size()));
}

void HttpUtil::BeginSync() {
  sync_ = true;
  if (!signal_)
    signal_ = base::CreateMutexSignal();
}

void HttpUtil::WaitSync(int& code, std::vector<uint8_t>& body) {
  int limit = GetHttpUtilSettings().sync_timeout_ms;
  if (!signal_->Wait(limit > 0 ? static_cast<uint64_t>(limit) : 0)) {
    DKW_LOG_E << "http request timed out after " << limit << " ms";
    Deliver(kHttpUtilTimeout, nullptr, 0);
    CloseClient();
  }
  {
    std::lock_guard<std::mutex> g(mutex_);
    code = sync_code_;
    body = sync_body_;
  }
  finished_ = true;
}

void HttpUtil::SendSync(const std::shared_ptr<message::HttpMessage>& msg,
                        int& code,
                        std::vector<uint8_t>& body) {
  std::shared_ptr<HttpUtil> keep = weak_from_this().lock();  // the registry may sweep us
  BeginSync();
  if (msg && (msg->method == "GET" || msg->method == "POST")) {
    Send(msg);
  } else {
    Deliver(kHttpUtilSerializeError, nullptr, 0);  // nothing would ever answer
  }
  WaitSync(code, body);
}

void HttpUtil::SendSync(const std::string& url,
                        const std::string& method,
                        const std::map<std::string, std::string>& headers,
                        const char* data,
                        int length,
                        int& code,
                        std::vector<uint8_t>& body) {
  std::shared_ptr<HttpUtil> keep = weak_from_this().lock();
  BeginSync();
  if (method != "GET" && method != "POST") {
    Deliver(kHttpUtilSerializeError, nullptr, 0);
  } else {
    Send(url, method, headers, data, length);
  }
  WaitSync(code, body);
}

void HttpUtil::SendMultiForm(const std::string& url,
                             const std::map<std::string, std::string>& headers) {
  for (const auto& [name, value] : headers)
    client_->SetRequestHeader(name.c_str(), value.c_str());
  client_->SetUrl(url.c_str(), 80);
  client_->SetTimeout(30000);
  client_->PostMultiForm();
}

void HttpUtil::SendMultiFormSync(const std::string& url,
                                 const std::map<std::string, std::string>& headers,
                                 int& code,
                                 std::vector<uint8_t>& body) {
  std::shared_ptr<HttpUtil> keep = weak_from_this().lock();
  BeginSync();
  SendMultiForm(url, headers);
  WaitSync(code, body);
}

void HttpUtil::AddRequestMultiForm(const std::string& boundary,
                                   const std::string& name,
                                   const std::string& value) {
  client_->AddRequestMultiForm(boundary.c_str(), name.c_str(), value.c_str());
}

bool HttpUtil::AddRequestMultiFormFile(const std::string& boundary,
                                       const std::string& name,
                                       const std::string& file_name,
                                       const std::string& file_path) {
  return client_->AddRequestMultiFormFile(boundary.c_str(), name.c_str(), file_name.c_str(),
                                          file_path.c_str());
}

void HttpUtil::AddRequestMultiFormEnd(const std::string& boundary) {
  client_->AddRequestMultiFormEnd(boundary.c_str());
}

void HttpUtil::Cancel() {
  Silence();
  CloseClient();
}

void HttpUtil::Silence() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    callback_ = nullptr;
    if (!delivered_) {
      delivered_ = true;
      sync_code_ = kHttpUtilTimeout;
      sync_body_.clear();
    }
  }
  finished_ = true;
  if (signal_)
    signal_->Signal();
}

void HttpUtil::CloseClient() {
  if (looper_ && looper_->IsCurrentLooper()) {
    client_->Close();
    return;
  }
  // The client belongs to its looper's thread; the task keeps it alive on its own.
  if (looper_)
    looper_->PostRunnable([client = client_] { client->Close(); }, base::kDefaultTaskGroup);
}

void HttpUtil::OnResponse(base::HttpClient*, int32_t code, const unsigned char* body, size_t len) {
  Deliver(code, reinterpret_cast<const char*>(body), len);
}

void HttpUtil::OnClose(base::HttpClient*, int32_t code) {
  Deliver(code, nullptr, 0);
}

void HttpUtil::Deliver(int code, const char* data, size_t length) {
  HttpUtilCallback callback;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (delivered_)
      return;  // a close after the response, or a late answer after the time limit
    delivered_ = true;
    if (sync_) {
      sync_code_ = code;
      if (data && length > 0)
        sync_body_.assign(data, data + length);
      else
        sync_body_.clear();
    } else {
      callback.swap(callback_);
    }
  }
  if (sync_) {
    signal_->Signal();
    return;
  }
  if (callback) {
    callback(code, data, length);
    finished_ = true;
  }
}

HttpUtil* GetHttpUtil(const std::shared_ptr<base::Looper>& looper) {
  std::lock_guard<std::mutex> g(g_pool_mutex);
  auto& pool = Pool();
  for (auto it = pool.begin(); it != pool.end();) {
    if ((*it)->finished()) {
      std::shared_ptr<HttpUtil> done = std::move(*it);
      it = pool.erase(it);
      std::shared_ptr<base::Looper> on = done->looper();
      ReleaseOnLooper(std::move(done), on);
    } else {
      ++it;
    }
  }
  auto util = std::make_shared<HttpUtil>(looper);
  pool.push_front(util);
  return util.get();
}

namespace {

// Lets the looper run what the releases posted (the clients' closes and what those post in
// turn), so that no close is still queued when the looper is joined: a join drops the tasks
// posted while it drains, and a connection whose close never ran stays open for good.
// Connections' task groups drain before the default group, so each round's marker runs after
// everything the previous round's tasks posted.
void Quiesce(const std::shared_ptr<base::Looper>& looper) {
  if (!looper || looper->IsCurrentLooper() ||
      dynamic_cast<base::MainLooper*>(looper.get()) != nullptr)
    return;
  for (int round = 0; round < 3; ++round) {
    std::shared_ptr<base::MutexSignal> marker = base::CreateMutexSignal();
    looper->PostRunnable([marker] { marker->Signal(); }, base::kDefaultTaskGroup);
    if (!marker->Wait(5000))
      return;  // a looper that no longer runs tasks has nothing left to close either
  }
}

}  // namespace

void HttpUtilInitialize() {}

void HttpUtilUninitalize() {
  std::list<std::shared_ptr<HttpUtil>> all;
  {
    std::lock_guard<std::mutex> g(g_pool_mutex);
    all.swap(Pool());
  }
  std::vector<std::shared_ptr<base::Looper>> loopers;
  for (auto& util : all) {
    util->Silence();  // freeing the client on its looper closes its connection
    std::shared_ptr<base::Looper> on = util->looper();
    if (std::find(loopers.begin(), loopers.end(), on) == loopers.end())
      loopers.push_back(on);
    ReleaseOnLooper(std::move(util), on);
  }
  for (const auto& looper : loopers)
    Quiesce(looper);
}

size_t HttpUtilPoolSize() {
  std::lock_guard<std::mutex> g(g_pool_mutex);
  return Pool().size();
}

}  // namespace lumora::platform
