// The state behind WebSocketManager and the helpers its files share (the
// connection, the heartbeat, the reconnection and the resume preferences); not
// part of its interface.
#pragma once

#include "manager/web_socket_manager.h"
#include "manager/web_socket_manager_socket.h"

#include "utils/event_bus.h"

#include "platform/async/async_mutex.h"
#include "platform/async/clock.h"
#include "platform/connectivity/connectivity.h"

#include <QMetaObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct WebSocketManager::Impl {
  ImConnectionSocket socket;
  platform::async::AsyncMutex connectLock;
  std::shared_ptr<BPMessageManager> messageManager;
  std::optional<QString> userName;
  std::optional<QString> password;
  std::vector<QMetaObject::Connection> subscription;
  std::int64_t authTimerStartTime = 0;
  // Counts shutdowns: an attempt that sees it change while it waits ends with that shutdown.
  std::uint64_t shutdowns = 0;
  std::optional<platform::connectivity::ConnectivityType> lastNetworkType;
  EventBus::Handle pingAckListener = 0;
  platform::connectivity::Connectivity::Subscription networkSubscription = 0;
  platform::connectivity::Connectivity* networkSource = nullptr;

  platform::async::Timer heartBeatTimer;
  platform::async::Timer pingTimeoutTimer;
  platform::async::Timer checkPingTimer;
  platform::async::Timer authTimeoutTimer;
  platform::async::Timer healthRetryTimer;
  platform::async::Timer seriesTimer;
  std::size_t seriesBackoffLevel = 0;
  std::uint64_t framesWritten = 0;
  std::function<void(qint64)> readObserver;

  void cancelSubscription() {
    for (auto& c : subscription)
      QObject::disconnect(c);
    subscription.clear();
  }
};

namespace ws_manager {

QString boolText(bool b);
// Commits the event `name` without a payload.
void commitText(const char* name);
void dispatchLoginStatus(const char* status);
std::int64_t nowWall();

}  // namespace ws_manager
