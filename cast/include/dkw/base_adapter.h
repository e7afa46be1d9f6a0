// The free functions that the casting app binds by name: factories of dkw's runtime objects,
// its directories, its logger and small encodings. Each forwards to one runtime function.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/log/log_writer.h"

namespace lumora::base {
class Store;
class Looper;
class Timer;
class IPingUtil;
class IpcServerNode;
class IpcClientNode;
}  // namespace lumora::base

namespace lumora::platform_helper {
class ILocalCacheUtil;
}

namespace lumora::platform {
class IHttpUtil;
}

namespace lumora::base {

// The controller layer's process-wide objects: made once on first use (safe when threads race
// to the first call) and never destroyed, so no exit-time destructor runs behind a thread
// that still uses one. A derived class makes its constructor private and befriends this.
template <typename T>
class Singleton {
 public:
  static T* getInstance() {
    static T* const instance = new T();
    return instance;
  }
  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;

 protected:
  Singleton() = default;
  ~Singleton() = default;
};

}  // namespace lumora::base

namespace lumora::baseadapter {

// The casting app's log-line writer is the platform's own, so the app's lines and dkw's
// DKW_LOG_* lines pass through one writer (path cut, levels, secret masking).
using __logwriter = ::__logwriter;

// One network-detection target.
struct IpPingTask {
  std::string host;
  std::string name;
  int32_t result = 0;
  // The server's own port, when not 0: the target holds only when the pings are answered and
  // the port takes a TCP connection (a datagram, for `udp`, that is not refused).
  uint16_t port = 0;
  bool udp = false;
};

std::unique_ptr<base::Store> NewStoreService();
std::unique_ptr<platform_helper::ILocalCacheUtil> NewLocalCacheUtil(const std::string& dir,
                                                                    const std::string& db_name,
                                                                    const std::string& table);
// Bound to the platform context's network looper (none before its Initialize).
std::shared_ptr<platform::IHttpUtil> NewHttpUtil();
std::shared_ptr<platform::IHttpUtil> NewHttpUtil(std::shared_ptr<base::Looper> looper);
// Lets go of a utility made by NewHttpUtil: its reply handler is replaced by an empty one at
// once (no reply comes afterwards) and the utility is freed on its own looper, where no call
// of its client can be running.
void ReleaseHttpUtil(std::shared_ptr<platform::IHttpUtil> util);
std::shared_ptr<base::Looper> CreateLooper();
std::shared_ptr<base::Looper> GetMainLoop();
// On the platform's clock, so one hand-driven clock moves the app's timers and dkw's.
std::shared_ptr<base::Timer> CreateTimer(std::shared_ptr<base::Looper> looper,
                                         const std::function<void()>& task);
std::unique_ptr<base::IPingUtil> NewPingUtil();
std::shared_ptr<base::IpcServerNode> NewIpcServerNodeService();
std::shared_ptr<base::IpcClientNode> NewIpcClientNodeService();
std::string GetconfigDir();
std::string GetLogDir();
std::string GenUUID();
bool GenerateQrCodeByText(const std::string& text, const std::string& path, int size);
void ReplaceStr(std::string& text, const std::string& search, const std::string& replacement);
void SetLogLevel(int level);
void SetLogPrintf(bool on);
void SetLogDir(const char* dir);
void SetLogDuration(unsigned long long value);
void FlushLog();
void PrintLog(const char* file, int line, int level, const std::string& text);
void PrintLogConsole(const char* file, int line, int level, const std::string& text);
void Base64Encode(const std::string& data, std::string& out);
void Base64Decode(const std::string& text, std::string& out);
void RsaEncode(const std::string& data, std::string& out, const std::string& public_key);
std::string Sha1Encode(const std::string& data);
// Wall-clock milliseconds since 1970, from the platform's clock.
int64_t GetTickCount();
// Milliseconds of the platform's monotonic clock, for spells between two moments.
int64_t GetMonotonicTickCount();
// 2 x `count` lower-case hex digits from the operating system's secure generator; empty (and
// an error line) when it fails.
std::string SecureRandomHex(uint32_t count);
// Lower-case hexadecimal text of the bytes.
std::string HexEncode(const std::string& bytes);
std::string UrlDataEncode(const std::string& text);
std::string UrlDataDecode(const std::string& text);
std::map<std::string, std::string> ParseQueryToMap(const std::string& query);

}  // namespace lumora::baseadapter
