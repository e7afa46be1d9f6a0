// The watcher of network reachability: every change of the computer's network between usable
// and not is announced with "NetworkRecovery" on the default notification centre (1 reachable,
// 0 unreachable); the state found at start-up is not announced. It listens to the installed
// connectivity source and, since the system source does not watch by itself, polls it on the
// platform clock (the "DKWNetworkPollMs" setting, 2 s by default).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/connectivity/connectivity.h"

namespace lumora::base {
class Timer;
}

namespace lumora::app {

class DKWNetworkUtil {
 public:
  static constexpr int64_t kDefaultPollMs = 2000;

  // Made on the first call (the main view's set-up), never destroyed.
  static DKWNetworkUtil& sharedInstance(int64_t poll_ms = kDefaultPollMs);
  explicit DKWNetworkUtil(int64_t poll_ms = kDefaultPollMs);
  ~DKWNetworkUtil();
  DKWNetworkUtil(const DKWNetworkUtil&) = delete;
  DKWNetworkUtil& operator=(const DKWNetworkUtil&) = delete;

  bool isConnected() const { return connected_; }
  void setIsConnected(bool connected) { connected_ = connected; }

  // One change report from the monitor.
  void reachabilityChanged(::platform::connectivity::ConnectivityType type);

 private:
  void Poll();

  bool connected_ = true;
  ::platform::connectivity::Connectivity* source_;
  ::platform::connectivity::Connectivity::Subscription subscription_ = 0;
  std::shared_ptr<base::Timer> poll_timer_;
};

}  // namespace lumora::app
