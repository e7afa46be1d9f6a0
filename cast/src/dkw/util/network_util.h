// The bridge between the cast channel and the computer's network: the casting app posts
// "NetworkRecovery" (1 reachable, 0 not) and a host "DKWBackGroundRecovery" (non-zero back in
// the foreground) on the default notification centre; the monitor turns them into the cast
// service's reconnect callback on the main looper. A network that comes back opens a 3 s
// window (platform clock) in which a channel lost with 1006 is reconnected at once.
#pragma once

#include <functional>
#include <memory>

namespace lumora::platform {

class WebsocketUtil;

class NetworkUtil {
 public:
  // Makes sure the monitor exists and hands it this object.
  explicit NetworkUtil(WebsocketUtil* websocket);
  // Detaches from the monitor and releases it.
  ~NetworkUtil();
  NetworkUtil(const NetworkUtil&) = delete;
  NetworkUtil& operator=(const NetworkUtil&) = delete;

  // An empty function clears it. The reconnect callback runs on the main looper.
  void MonitorCastReconnectCallback(const std::function<void()>& fn);
  void MonitorCastAppTerminateCallback(const std::function<void()>& fn);
  // The cast service tells every open (true) and every close (false, with its code).
  void UpdateWebSocketConnectedState(bool connected, int code);

  void OnCastShouldReconnect();
  // Queues the reconnect task on the main looper.
  void OnCastDidReconnect();
  void OnCastResetReconnectState();
  void OnCastTerminate();

  bool socket_lost() const;
  bool should_connected_immediately() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The monitor's two notification names.
extern const char* const kNetworkRecoveryNotification;
extern const char* const kBackGroundRecoveryNotification;
// The window after a recovery in which a lost channel is reconnected at once.
constexpr int64_t kReconnectWindowMs = 3000;

// Whether the monitor singleton exists (it lives while a NetworkUtil does).
bool NetworkMonitorExists();

}  // namespace lumora::platform
