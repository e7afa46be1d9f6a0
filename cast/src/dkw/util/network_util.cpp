#include "dkw/util/network_util.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "base/log/log_writer.h"
#include "base/threading/looper.h"
#include "base/threading/timer.h"
#include "dkw/util/clock.h"
#include "platform/notifycenter/notification_center.h"

namespace lumora::platform {

const char* const kNetworkRecoveryNotification = "NetworkRecovery";
const char* const kBackGroundRecoveryNotification = "DKWBackGroundRecovery";

// Shared with the tasks queued on the main looper, which may run after the NetworkUtil went.
struct NetworkUtil::State {
  std::mutex mutex;
  std::function<void()> reconnect;
  std::function<void()> terminate;
  std::atomic<bool> socket_lost{false};
  std::atomic<bool> should_connected_immediately{false};
};

namespace {

void PostMain(std::function<void()> task) {
  base::GetMainLooper()->PostRunnable(std::make_unique<base::Runnable>(std::move(task)),
                                      base::kDefaultTaskGroup);
}

// The reconnect task: the cast service's callback, then the window is spent.
void QueueReconnect(const std::weak_ptr<NetworkUtil::State>& weak) {
  PostMain([weak] {
    std::shared_ptr<NetworkUtil::State> state = weak.lock();
    if (!state)
      return;
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> g(state->mutex);
      fn = state->reconnect;
    }
    if (fn)
      fn();
    state->should_connected_immediately = false;
  });
}

// The singleton that observes the notification centre.
class DKWNetworkMonitorUtil {
 public:
  DKWNetworkMonitorUtil() {
    auto& centre = ::platform::notifycenter::NotificationCenter::Default();
    recovery_token_ =
        centre.AddObserver(kNetworkRecoveryNotification, [this](int64_t v) { networkRecovery(v); });
    background_token_ = centre.AddObserver(kBackGroundRecoveryNotification,
                                           [this](int64_t v) { backgroundRecover(v); });
  }
  ~DKWNetworkMonitorUtil() {
    auto& centre = ::platform::notifycenter::NotificationCenter::Default();
    centre.RemoveObserver(recovery_token_);
    centre.RemoveObserver(background_token_);
    std::vector<std::shared_ptr<base::Timer>> timers;
    {
      std::lock_guard<std::mutex> g(mutex_);
      timers.swap(reset_timers_);
    }
    for (auto& t : timers)
      t->Stop();
  }

  void setWebsocketUtil(WebsocketUtil* ws) {
    std::lock_guard<std::mutex> g(mutex_);
    websocket_util_ = ws;
  }
  void setNetworkUtil(NetworkUtil* util, std::weak_ptr<NetworkUtil::State> state) {
    std::lock_guard<std::mutex> g(mutex_);
    network_util_ = util;
    network_state_ = std::move(state);
  }

  void networkRecovery(int64_t v) {
    DKW_LOG_E << "Lumora networkRecovery ret:" << v;
    if (v != 1) {
      std::weak_ptr<NetworkUtil::State> state;
      if (NetworkState(state))
        QueueReconnect(state);
    } else if (last_network_state_ != 1) {
      castShouldReconnect();
    } else {
      // Reachable while it was reachable: the interface changed.
      PostMain([] { InterfaceChanged(); });
    }
    last_network_state_ = static_cast<int>(v);
  }

  void backgroundRecover(int64_t v) {
    DKW_LOG_E << "Lumora iOS backgroundRecover backToForeground" << v;
    if (v != 0) {
      PostMain([] { BackToForeground(); });
    } else {
      castShouldReconnect();
    }
  }

  void castShouldReconnect() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (network_util_)
        network_util_->OnCastShouldReconnect();
    }
    std::shared_ptr<base::Timer> timer =
        platform::CreateTimer(base::GetMainLooper(), [] { CastResetState(); });
    {
      std::lock_guard<std::mutex> g(mutex_);
      reset_timers_.push_back(timer);
    }
    timer->Start(kReconnectWindowMs, false);
  }

  static void InterfaceChanged();
  static void BackToForeground();
  static void CastResetState();

  bool NetworkState(std::weak_ptr<NetworkUtil::State>& out) {
    std::lock_guard<std::mutex> g(mutex_);
    out = network_state_;
    return network_util_ != nullptr;
  }
  bool HasWebsocket() {
    std::lock_guard<std::mutex> g(mutex_);
    return websocket_util_ != nullptr;
  }
  void ResetState() {
    std::lock_guard<std::mutex> g(mutex_);
    if (network_util_)
      network_util_->OnCastResetReconnectState();
  }

 private:
  std::mutex mutex_;
  WebsocketUtil* websocket_util_ = nullptr;
  NetworkUtil* network_util_ = nullptr;
  std::weak_ptr<NetworkUtil::State> network_state_;
  std::atomic<int> last_network_state_{1};
  std::vector<std::shared_ptr<base::Timer>> reset_timers_;
  int recovery_token_ = 0;
  int background_token_ = 0;
};

std::mutex g_monitor_mutex;
DKWNetworkMonitorUtil* g_monitor = nullptr;

// Runs `fn` on the monitor under the singleton's lock, when there is one.
template <typename F>
void WithMonitor(F&& fn) {
  std::lock_guard<std::mutex> g(g_monitor_mutex);
  if (g_monitor)
    fn(*g_monitor);
}

void DKWNetworkMonitorUtil::InterfaceChanged() {
  WithMonitor([](DKWNetworkMonitorUtil& m) {
    if (m.HasWebsocket())
      DKW_LOG_E << "Lumora Wifi and 4G changed";
    std::weak_ptr<NetworkUtil::State> state;
    if (m.NetworkState(state))
      QueueReconnect(state);
  });
}

void DKWNetworkMonitorUtil::BackToForeground() {
  WithMonitor([](DKWNetworkMonitorUtil& m) {
    std::weak_ptr<NetworkUtil::State> state;
    if (m.HasWebsocket() && m.NetworkState(state))
      QueueReconnect(state);
  });
}

void DKWNetworkMonitorUtil::CastResetState() {
  WithMonitor([](DKWNetworkMonitorUtil& m) { m.ResetState(); });
}

DKWNetworkMonitorUtil& SharedInstance() {
  std::lock_guard<std::mutex> g(g_monitor_mutex);
  if (!g_monitor)
    g_monitor = new DKWNetworkMonitorUtil;
  return *g_monitor;
}

void AttempToDealloc() {
  DKWNetworkMonitorUtil* m = nullptr;
  {
    std::lock_guard<std::mutex> g(g_monitor_mutex);
    m = g_monitor;
    g_monitor = nullptr;
  }
  delete m;  // outside the lock: its timers' expiries take it
}

}  // namespace

bool NetworkMonitorExists() {
  std::lock_guard<std::mutex> g(g_monitor_mutex);
  return g_monitor != nullptr;
}

NetworkUtil::NetworkUtil(WebsocketUtil* websocket) : state_(std::make_shared<State>()) {
  DKWNetworkMonitorUtil& monitor = SharedInstance();
  monitor.setWebsocketUtil(websocket);
  monitor.setNetworkUtil(this, state_);
}

NetworkUtil::~NetworkUtil() {
  WithMonitor([](DKWNetworkMonitorUtil& m) {
    m.setWebsocketUtil(nullptr);
    m.setNetworkUtil(nullptr, {});
  });
  {
    std::lock_guard<std::mutex> g(state_->mutex);
    state_->reconnect = nullptr;
  }
  AttempToDealloc();
}

void NetworkUtil::MonitorCastReconnectCallback(const std::function<void()>& fn) {
  std::lock_guard<std::mutex> g(state_->mutex);
  state_->reconnect = fn;
}

void NetworkUtil::MonitorCastAppTerminateCallback(const std::function<void()>& fn) {
  std::lock_guard<std::mutex> g(state_->mutex);
  state_->terminate = fn;
}

void NetworkUtil::UpdateWebSocketConnectedState(bool connected, int code) {
  DKW_LOG_E << "Lumora UpdateWebSocketConnectedState connected state" << (connected ? 1 : 0)
            << " ret_code:" << code;
  if (connected) {
    state_->socket_lost = false;
    state_->should_connected_immediately = false;
    return;
  }
  if (code != 1006 && code != 1012)
    return;
  state_->socket_lost = true;
  if (code == 1006 && state_->should_connected_immediately)
    OnCastDidReconnect();
}

void NetworkUtil::OnCastShouldReconnect() {
  state_->should_connected_immediately = true;
  DKW_LOG_E << "Lumora OnCastShouldReconnect should_connected_immediately" << 1;
  if (state_->socket_lost)
    OnCastDidReconnect();
}

void NetworkUtil::OnCastDidReconnect() {
  QueueReconnect(state_);
}

void NetworkUtil::OnCastResetReconnectState() {
  DKW_LOG_I << "Lumora OnCastResetReconnectState";
  state_->should_connected_immediately = false;
}

void NetworkUtil::OnCastTerminate() {
  std::function<void()> fn;
  {
    std::lock_guard<std::mutex> g(state_->mutex);
    fn = state_->terminate;
  }
  if (fn)
    fn();
}

bool NetworkUtil::socket_lost() const {
  return state_->socket_lost;
}

bool NetworkUtil::should_connected_immediately() const {
  return state_->should_connected_immediately;
}

}  // namespace lumora::platform
