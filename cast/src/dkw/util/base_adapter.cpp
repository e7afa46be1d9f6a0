#include "dkw/base_adapter.h"

#include "base/ipc/ipc_node.h"
#include "base/log/logger.h"
#include "base/net/uri.h"
#include "base/store/store.h"
#include "base/threading/looper.h"
#include "base/threading/timer.h"
#include "base/util/base_util.h"
#include "base/util/ping_util_impl.h"
#include "dkw/api/lumora_context_impl.h"
#include "dkw/util/clock.h"
#include "dkw/util/http_util.h"
#include "dkw/util/local_cache_util.h"
#include "dkw/util/platform_util.h"

namespace lumora::baseadapter {

std::unique_ptr<base::Store> NewStoreService() {
  return base::NewStoreService();
}

std::unique_ptr<platform_helper::ILocalCacheUtil> NewLocalCacheUtil(const std::string& dir,
                                                                    const std::string& db_name,
                                                                    const std::string& table) {
  return std::make_unique<platform_helper::LocalCacheUtil>(dir, db_name, table);
}

std::shared_ptr<platform::IHttpUtil> NewHttpUtil() {
  return NewHttpUtil(platform::LumoraContextImpl::GetInstance()->network_looper());
}

std::shared_ptr<platform::IHttpUtil> NewHttpUtil(std::shared_ptr<base::Looper> looper) {
  return std::make_shared<platform::HttpUtil>(looper);
}

void ReleaseHttpUtil(std::shared_ptr<platform::IHttpUtil> util) {
  if (!util)
    return;
  util->SetUpCallBack({});
  std::shared_ptr<platform::HttpUtil> own = std::dynamic_pointer_cast<platform::HttpUtil>(util);
  util.reset();
  if (!own || !own->looper())
    return;
  std::shared_ptr<base::Looper> looper = own->looper();
  // A looper that no longer runs tasks destroys the task, and the utility with it, here.
  looper->PostRunnable([held = std::move(own)]() mutable { held.reset(); },
                       base::kDefaultTaskGroup);
}

std::shared_ptr<base::Looper> CreateLooper() {
  return base::CreateLooper();
}

std::shared_ptr<base::Looper> GetMainLoop() {
  return base::GetMainLooper();
}

std::shared_ptr<base::Timer> CreateTimer(std::shared_ptr<base::Looper> looper,
                                         const std::function<void()>& task) {
  return platform::CreateTimer(looper, task);
}

std::unique_ptr<base::IPingUtil> NewPingUtil() {
  return std::make_unique<base::PingUtil>();
}

std::shared_ptr<base::IpcServerNode> NewIpcServerNodeService() {
  return base::NewIpcServerNodeService();
}

std::shared_ptr<base::IpcClientNode> NewIpcClientNodeService() {
  return base::NewIpcClientNodeService();
}

std::string GetconfigDir() {
  return platform_helper::GetConfigDir();
}

std::string GetLogDir() {
  return platform_helper::GetLogDir();
}

std::string GenUUID() {
  return base::GenerateUUID();
}

bool GenerateQrCodeByText(const std::string& text, const std::string& path, int size) {
  return base::GenerateQrCodeByText(text, path, size);
}

void ReplaceStr(std::string& text, const std::string& search, const std::string& replacement) {
  base::ReplaceStr(text, search, replacement);
}

void SetLogLevel(int level) {
  log::SetLogLevel(level);
}

void SetLogPrintf(bool on) {
  log::SetLogPrintf(on);
}

void SetLogDir(const char* dir) {
  log::SetLogDir(dir);
}

void SetLogDuration(unsigned long long value) {
  log::SetLogDuration(value);
}

void FlushLog() {
  log::FlushLog();
}

void PrintLog(const char* file, int line, int level, const std::string& text) {
  log::PrintLog(file, line, level, text);
}

void PrintLogConsole(const char* file, int line, int level, const std::string& text) {
  log::PrintLogConsole(file, line, level, text);
}

void Base64Encode(const std::string& data, std::string& out) {
  base::Base64Encode(data, out);
}

void Base64Decode(const std::string& text, std::string& out) {
  base::Base64Decode(text, out);
}

void RsaEncode(const std::string& data, std::string& out, const std::string& public_key) {
  base::RsaEncode(data, out, public_key);
}

std::string Sha1Encode(const std::string& data) {
  return base::Sha1Encode(data);
}

int64_t GetTickCount() {
  return platform::NowMs();
}

int64_t GetMonotonicTickCount() {
  return platform::MonotonicMs();
}

std::string SecureRandomHex(uint32_t count) {
  return base::RandomBytes(count);
}

std::string HexEncode(const std::string& bytes) {
  return base::EncodeHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string UrlDataEncode(const std::string& text) {
  return base::Uri::EncodeDataString(text);
}

std::string UrlDataDecode(const std::string& text) {
  return base::Uri::Decode(text);
}

std::map<std::string, std::string> ParseQueryToMap(const std::string& query) {
  return base::Uri::ParseQueryToMap(query);
}

}  // namespace lumora::baseadapter
