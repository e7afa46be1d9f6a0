// The ping utility's interface, reached by the casting app through the facade
// (lumora::baseadapter::NewPingUtil): single pings and connectivity checks made of several
// pings in a row to IPv4 hosts, with results through callbacks on the utility's threads.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lumora::base {

enum PingError : int {
  PING_SUCCESS = 0,
  PING_TIMEOUT = -1,
  PING_SEND_FAILED = -2,
  PING_INVALID_ADDRESS = -3,
  PING_NOT_INITIALIZED = -4,
  PING_TASK_NOT_EXIST = -5,
  PING_CANCELLED = -6,
};

using PingCallback = std::function<void(int task_id, PingError result)>;
using PingGroupCallback = std::function<void(int group_id, int result)>;

class IPingUtil {
 public:
  virtual ~IPingUtil() = default;
  virtual bool Initialize() = 0;
  virtual bool Uninitialize() = 0;
  virtual PingError Ping(const std::string& host,
                         int timeout,
                         PingCallback callback,
                         int& task_id) = 0;
  virtual PingError CancelPing(int task_id) = 0;
  virtual PingError CheckConnection(const std::string& host,
                                    int timeout,
                                    int count,
                                    PingGroupCallback callback,
                                    int& group_id) = 0;
  virtual PingError CancelCheckConnection(int group_id) = 0;
  virtual std::vector<std::string> GetIpListByUrl(const std::string& host) = 0;
  virtual bool IsInitialized() = 0;
  virtual void StopListenIcmp() = 0;
  virtual std::string GetHostByUrl(const std::string& url) = 0;
};

}  // namespace lumora::base
