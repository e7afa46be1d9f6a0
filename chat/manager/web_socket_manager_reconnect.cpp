// The reconnection of WebSocketManager: series of four attempts with a growing
// pause between failed series while a user is logged in, the health check of
// the IM service, the return to the foreground and the watch of the
// computer's network.
#include "manager/web_socket_manager_internal.h"

#include "manager/global_store.h"
#include "models/zorvi_base_info.h"
#include "tools/dio_manager.h"
#include "tools/net_settings.h"
#include "utils/event_bus.h"
#include "utils/log.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/connectivity/connectivity.h"

#include <algorithm>

using platform::async::spawn;
using platform::connectivity::Connectivity;
using platform::connectivity::ConnectivityType;

void WebSocketManager::_watchNetwork() {
  // The current type, then every change.
  d->networkSource = &Connectivity::current();
  _updateNetwork();
  d->networkSubscription =
      d->networkSource->subscribe([this](ConnectivityType type) { spawn(_onNetworkChange(type)); });
}

QCoro::Task<void> WebSocketManager::reconnectScocket(bool force, bool reset) {
  if (reset)
    reconnectTimes = 0;
  if (reconnectTimes < 4) {
    reconnectTimes += 1;
    if (force)
      co_await shutdown();
    _updateNetwork();
    if (networkLost)
      co_await loopToEnsureNetStatus();
    const bool loggedIn = ZorviBaseInfo::_instance().userHasLoggedIn();
    Log::d(QStringLiteral("SocketManager 执行重连 reconnectScocket isNetWorkConnected : ") +
           ws_manager::boolText(isNetWorkConnected) + QStringLiteral("   isSocketConnected: ") +
           toString(isSocketConnected) + QStringLiteral(" , isConnecting:") +
           ws_manager::boolText(connecting()) + QStringLiteral(", hasLogin:") +
           ws_manager::boolText(loggedIn));
    if (!isNetWorkConnected) {
      Log::d("SocketManager 当前无网络, 进行网络探测");
      const int status = co_await DioManager::instance().checkNetwork();
      if (status != 200) {
        Log::d("SocketManager 当前无网络，不执行重连");
        ws_manager::commitText("LOGIN_FAIL");
        co_return;
      }
      isNetWorkConnected = true;
    }
    if ((isNetWorkConnected && !connected() && loggedIn) || force) {
      Log::d("SocketManager 开始重连");
      co_await shutdown();
      co_await rewriteLoginNameInPc();
      spawn(connectSocket(d->userName.value_or(QString()), d->password.value_or(QString())));
    }
    co_return;
  }
  Log::d("SocketManager 重连时达到最大次数检测网络状态，发起网络探测");
  co_await DioManager::instance().checkNetwork();
  isNetWorkConnected = false;
  EventBus::instance().commit(QStringLiteral("network_status_change"), false);
  _scheduleNextSeries();
}

void WebSocketManager::_scheduleNextSeries() {
  // A failed series does not give up for good while someone is logged in:
  // the next one starts after a growing pause.
  if (!ZorviBaseInfo::_instance().userHasLoggedIn())
    return;
  const auto& steps = timing().seriesBackoffMs;
  if (steps.empty())
    return;
  const std::int64_t delay = steps[std::min(d->seriesBackoffLevel, steps.size() - 1)];
  d->seriesBackoffLevel += 1;
  Log::d(QStringLiteral("SocketManager 重连失败，") + QString::number(delay) +
         QStringLiteral(" ms 后开始新一轮重连"));
  d->seriesTimer.start(delay, [this] {
    if (connected() || connecting())
      return;
    spawn(reconnectScocket(false, true));
  });
}

bool WebSocketManager::seriesScheduled() const {
  return d->seriesTimer.isActive();
}

// ---------------------------------------------------------------- health check

QCoro::Task<void> WebSocketManager::checkHealth() {
  checkHealthRetryTimes += 1;
  const int count = checkHealthRetryTimes;
  if (count > 5) {
    Log::d("SocketManager checkHealth检查网络5次失败，无网络");
    ws_manager::dispatchLoginStatus("disconnected");
  }
  RequestOptions options;
  options.connectTimeoutMs = options.receiveTimeoutMs = timing().healthTimeoutMs;
  const QString url = NetSettings::imServiceUrl() + QStringLiteral("/healthcheck.html");
  const HttpResult r = co_await DioManager::instance().send(url, options, std::nullopt);
  const bool ok = !r.failed && r.status >= 200 && r.status < 300;
  if (ok) {
    Log::d(QStringLiteral("SocketManager checkHealth成功 第 retry: ") + QString::number(count) +
           QStringLiteral(" 次"));
    checkHealthRetryTimes = 0;
    isNetWorkConnected = true;
    EventBus::instance().commit(QStringLiteral("network_status_change"), true);
    if (isSocketConnected == SocketConnectStatus::yes) {
      Log::d(QStringLiteral("SocketManager isSocketConnected:") + toString(isSocketConnected) +
             QStringLiteral(" ,  isNetWorkConnected:") + ws_manager::boolText(isNetWorkConnected) +
             QStringLiteral(" 已连接，不需要重连 , isReady:") + ws_manager::boolText(isReady()));
      co_return;
    }
    spawn(reconnectScocket(true, true));
    co_return;
  }
  Log::d("SocketManager checkHealth error触发了");
  if (checkHealthRetryTimes < 6) {
    Log::d(QStringLiteral("SocketManager checkHealth失败 第 retry: ") + QString::number(count) +
           QStringLiteral(" 次重试,  errorCode:") +
           QString::number(r.failed ? int(r.kind) : r.status) + QStringLiteral(",  errorMsg:") +
           r.message);
    d->healthRetryTimer.start(timing().healthRetryMs, [this] { spawn(checkHealth()); });
    co_return;
  }
  Log::d("SocketManager checkHealth检查网络5次失败，无网络，由geterror触发");
  ws_manager::dispatchLoginStatus("disconnected");
}

void WebSocketManager::backgroundToFront() {
  const bool loggedIn = ZorviBaseInfo::_instance().userHasLoggedIn();
  Log::d(QStringLiteral("SocketManager 前后台切换 进入前台 ,当前连接状态 isSocketConnected：") +
         toString(isSocketConnected) + QStringLiteral(",  hasLogined: ") +
         ws_manager::boolText(loggedIn) + QStringLiteral(" , isFlush:") +
         ws_manager::boolText(isFlush) + QStringLiteral(", isReady: ") +
         ws_manager::boolText(isReady()));
  if (!loggedIn)
    return;
  if (isReady()) {
    Log::d("SocketManager 后台切前台checkPing");
    spawn(checkPing());
    return;
  }
  Log::d("SocketManager 后台切前台checkHealth");
  if (checkHealthRetryTimes >= 1 && checkHealthRetryTimes <= 5) {
    Log::d(QStringLiteral("SocketManager checkHealth正在检查网络 retry: ") +
           QString::number(checkHealthRetryTimes));
    return;
  }
  if (checkHealthRetryTimes > 5) {
    Log::d(QStringLiteral("SocketManager checkHealth数量大于5 retry: ") +
           QString::number(checkHealthRetryTimes) + QStringLiteral(" 重置为0"));
    checkHealthRetryTimes = 0;
  }
  spawn(checkHealth());
}

// ---------------------------------------------------------------- network watch

void WebSocketManager::_updateNetwork() {
  Connectivity& source = d->networkSource ? *d->networkSource : Connectivity::current();
  const ConnectivityType type = source.checkConnectivity();
  isNetWorkConnected = platform::connectivity::isUsable(type);
  Log::d(QStringLiteral("SocketManager _updateNetwork 当前网络状态 result: ") +
         QString::fromUtf8(platform::connectivity::toString(type)) +
         QStringLiteral("   isNetWorkConnected: ") + ws_manager::boolText(isNetWorkConnected));
  EventBus::instance().commit(QStringLiteral("network_status_change"), isNetWorkConnected);
  if (d->lastNetworkType != ConnectivityType::none && type == ConnectivityType::none)
    networkLost = true;
  d->lastNetworkType = type;
}

QCoro::Task<void> WebSocketManager::loopToEnsureNetStatus() {
  for (int round = 0; round < 5; ++round) {
    co_await platform::async::sleepFor(timing().netStatusPauseMs);
    _updateNetwork();
    if (d->lastNetworkType != ConnectivityType::none)
      break;
  }
  networkLost = false;
}

QCoro::Task<void> WebSocketManager::_onNetworkChange(ConnectivityType type) {
  const QString name = QString::fromUtf8(platform::connectivity::toString(type));
  if (platform::connectivity::isUsable(type)) {
    Log::d(
        QStringLiteral("SocketManager 当前网络变更 result: ") + name +
        QStringLiteral(", lastNetworkType:") +
        QString::fromUtf8(d->lastNetworkType ? platform::connectivity::toString(*d->lastNetworkType)
                                             : "null") +
        QStringLiteral(",  old isNetWorkConnected: ") + ws_manager::boolText(isNetWorkConnected));
    isNetWorkConnected = true;
    Log::d(QStringLiteral("SocketManager 网络恢复 isNetWorkConnected : ") +
           toString(isSocketConnected) + QStringLiteral(" ") + toString(isStartTLS) +
           QStringLiteral(" ") + toString(isAuth));
    co_await rewriteLoginNameInPc();
    if (connected()) {
      Log::d("SocketManager 网络变更,主动checkping");
      spawn(checkPing());
    } else if (isSocketConnected == SocketConnectStatus::no &&
               isStartTLS == SocketConnectStatus::no && isAuth == SocketConnectStatus::no) {
      spawn(reconnectScocket(false, true));
    }
  } else {
    isNetWorkConnected = false;
    Log::d(
        QStringLiteral("SocketManager 网络断开 isNetWorkConnected : false   isSocketConnected: ") +
        toString(isSocketConnected));
    co_await shutdown();
  }
  d->lastNetworkType = type;
  EventBus::instance().commit(QStringLiteral("network_status_change"), isNetWorkConnected);
}
