// The heartbeat of WebSocketManager: a ping every period once authenticated,
// the wait for its answer (a reconnection after four misses) and the one-off
// ping check after a return to the foreground or a network change.
#include "manager/web_socket_manager_internal.h"

#include "network/message_iq_builder.h"
#include "utils/event_bus.h"
#include "utils/log.h"

#include "platform/async/spawn.h"

using platform::async::spawn;

void WebSocketManager::_listenForPingAck() {
  d->pingAckListener = EventBus::instance().addEvent(
      QStringLiteral("ping_ack"), [this](const QString& name, const std::any&, const std::any&) {
        if (name != QLatin1String("ping_ack"))
          return;
        d->pingTimeoutTimer.stop();
        pingTimeoutTimes = 0;
        if (d->checkPingTimer.isActive()) {
          d->checkPingTimer.stop();
          Log::d("SocketManager checkPing验证成功");
        }
      });
}

bool WebSocketManager::heartbeatRunning() const {
  return d->heartBeatTimer.isActive();
}
bool WebSocketManager::pingTimeoutRunning() const {
  return d->pingTimeoutTimer.isActive();
}

void WebSocketManager::_startheartBeats() {
  d->heartBeatTimer.startPeriodic(timing().heartbeatMs, [this] {
    if (!connected())
      d->heartBeatTimer.stop();
    Log::d("SocketManager 发送ping心跳");
    spawn(_sendHeartBeat());
  });
}

QCoro::Task<void> WebSocketManager::_sendHeartBeat() {
  const QByteArray ping = MessageIQBuilder::sendHeartBeat(jidModel);
  // The wait starts with the ping, even when the busy connection drops it.
  // One wait at a time: while one runs it covers the oldest unanswered ping,
  // so no stale timer counts a miss after an answer (the answer stops it),
  // and a heartbeat shorter than the wait cannot postpone it for ever.
  const std::int64_t wait =
      pingTimeoutTimes == 0 ? timing().pingWaitMs : timing().pingWaitAfterMissMs;
  if (!d->pingTimeoutTimer.isActive())
    d->pingTimeoutTimer.start(wait, [this] {
      Log::d(QStringLiteral("SocketManager ping超时，进行重连 pingTimeoutTimes : ") +
             QString::number(pingTimeoutTimes));
      if (pingTimeoutTimes > 3)
        spawn(reconnectScocket(true, true));
      pingTimeoutTimes += 1;
    });
  co_await sendMsg(ping);
}

QCoro::Task<void> WebSocketManager::checkPing() {
  if (d->checkPingTimer.isActive()) {
    Log::d("SocketManager 正在checkPing");
    co_return;
  }
  d->checkPingTimer.start(timing().checkPingMs, [this] {
    Log::d("SocketManager ping超时, checkPing失败，进行重连");
    spawn([this]() -> QCoro::Task<void> {
      co_await shutdown();
      co_await rewriteLoginNameInPc();
      spawn(connectSocket(d->userName.value_or(QString()), d->password.value_or(QString())));
    });
  });
  const QByteArray ping = MessageIQBuilder::sendHeartBeat(jidModel);
  co_await sendMsg(ping);
}
