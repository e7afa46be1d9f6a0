// The IM connection itself: connecting, the login handshake with the inbound
// dispatcher, the authentication time-out, writing, shutting down and the
// session's seam. The heartbeat, the reconnection and the resume preferences
// are in the files of the same name.
#include "manager/web_socket_manager_internal.h"

#include "common/constants.h"
#include "common/zorvi_nav_config.h"
#include "manager/global_store.h"
#include "manager/im_database_manager.h"
#include "manager/im_message_manager.h"
#include "manager/im_receive_neighbours.h"
#include "manager/session_services.h"
#include "models/zorvi_base_info.h"
#include "network/message_builder.h"
#include "network/pb_message_manager.h"
#include "network/socket_exceptions.h"
#include "tools/one_shot.h"
#include "tools/uuid_v1.h"
#include "tools/vantle_device_info.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/storage_util.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"

#include <QPointer>
#include <QSslSocket>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <iterator>
#include <string>
#include <utility>

using platform::async::spawn;

namespace ws_manager {

QString boolText(bool b) {
  return b ? QStringLiteral("true") : QStringLiteral("false");
}

void commitText(const char* name) {
  EventBus::instance().commit(QString::fromUtf8(name), QString());
}

void dispatchLoginStatus(const char* status) {
  GlobalStore::dispatch(GlobalActionCreator::updateLoginStatus(status));
}

std::int64_t nowWall() {
  return platform::async::Clock::current().wallMs();
}

}  // namespace ws_manager

namespace {

WebSocketManager* g_instance = nullptr;

// A dispatcher for the next stream: its frames drive `connection`, and what
// they carry goes to the chat database and the rest of the client.
std::shared_ptr<BPMessageManager> dispatcherFor(WebSocketManager& connection) {
  return std::make_shared<BPMessageManager>(connection, &IMDbManager::instance(),
                                            &imReceiveNeighbours());
}

}  // namespace

WebSocketManager::Timing WebSocketManager::Timing::fromSetting(const QString& setting,
                                                               QStringList* rejected) {
  Timing t;
  const std::pair<const char*, std::int64_t Timing::*> fields[] = {
      {"authTimeoutMs", &Timing::authTimeoutMs},
      {"heartbeatMs", &Timing::heartbeatMs},
      {"pingWaitMs", &Timing::pingWaitMs},
      {"pingWaitAfterMissMs", &Timing::pingWaitAfterMissMs},
      {"checkPingMs", &Timing::checkPingMs},
      {"connectTimeoutMs", &Timing::connectTimeoutMs},
      {"healthRetryMs", &Timing::healthRetryMs},
      {"healthTimeoutMs", &Timing::healthTimeoutMs},
      {"shutdownPauseMs", &Timing::shutdownPauseMs},
      {"netStatusPauseMs", &Timing::netStatusPauseMs},
  };
  const auto positive = [](const QString& text, std::int64_t* value) {
    bool ok = false;
    *value = text.trimmed().toLongLong(&ok);
    return ok && *value > 0;
  };
  for (const QString& entry : setting.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const QString name = entry.section(QLatin1Char('='), 0, 0).trimmed();
    const QString value = entry.section(QLatin1Char('='), 1);
    bool taken = entry.count(QLatin1Char('=')) == 1;
    if (taken && name == QLatin1String("seriesBackoffMs")) {
      std::vector<std::int64_t> steps;
      for (const QString& step : value.split(QLatin1Char('/'))) {
        std::int64_t ms = 0;
        taken = taken && positive(step, &ms);
        steps.push_back(ms);
      }
      if (taken)
        t.seriesBackoffMs = std::move(steps);
    } else if (taken) {
      const auto field = std::find_if(std::begin(fields), std::end(fields), [&](const auto& f) {
        return name == QLatin1String(f.first);
      });
      std::int64_t ms = 0;
      taken = field != std::end(fields) && positive(value, &ms);
      if (taken)
        t.*(field->second) = ms;
    }
    if (!taken && rejected)
      *rejected << entry;
  }
  return t;
}

WebSocketManager::Timing& WebSocketManager::timing() {
  static Timing t = [] {
    QStringList rejected;
    Timing read = Timing::fromSetting(qEnvironmentVariable("ZORVI_SOCKET_TIMING"), &rejected);
    if (!rejected.isEmpty())
      Log::w(QStringLiteral("SocketManager 连接时间设置无效: ") + rejected.join(QLatin1Char(',')));
    return read;
  }();
  return t;
}

WebSocketManager& WebSocketManager::instance() {
  if (!g_instance)
    g_instance = new WebSocketManager();
  return *g_instance;
}

void WebSocketManager::resetForTest() {
  delete g_instance;
  g_instance = nullptr;
}

WebSocketManager::WebSocketManager() : d(std::make_unique<Impl>()) {
  d->messageManager = dispatcherFor(*this);
  if (!Constants::IS_MAIN_WINDOW)
    return;
  _listenForPingAck();
  _watchNetwork();
}

WebSocketManager::~WebSocketManager() {
  if (d->pingAckListener)
    EventBus::instance().removeEvent(QStringLiteral("ping_ack"), d->pingAckListener);
  if (d->networkSource && d->networkSubscription)
    d->networkSource->unsubscribe(d->networkSubscription);
  d->cancelSubscription();
  d->socket.destroyNow();
}

bool WebSocketManager::hasSocket() const {
  return !d->socket.isNull();
}

bool WebSocketManager::connected() const {
  return hasSocket() && isSocketConnected == SocketConnectStatus::yes &&
         isAuth == SocketConnectStatus::yes && isStartTLS == SocketConnectStatus::yes;
}

bool WebSocketManager::isReady() const {
  return connected() && isFlush;
}

bool WebSocketManager::connecting() const {
  return isSocketConnected == SocketConnectStatus::ing || isAuth == SocketConnectStatus::ing ||
         isStartTLS == SocketConnectStatus::ing;
}

bool WebSocketManager::authTimeoutRunning() const {
  return d->authTimeoutTimer.isActive();
}

// ---------------------------------------------------------------- connecting

QCoro::Task<void> WebSocketManager::connectSocket(QString user, QString secret) {
  Log::d(QStringLiteral("SocketManager 进入connetSocket user:") + user);
  auto guard = co_await d->connectLock.scopedLock();
  d->userName = user;
  d->password = secret;
  if (user.isEmpty() || secret.isEmpty()) {
    Log::d(QStringLiteral("SocketManager 连接异常 user: ") + user + QStringLiteral(" "));
    ws_manager::commitText("LOGIN_FAIL");
    co_return;
  }
  Log::d(QStringLiteral("SocketManager 开始连接user:") + user + QStringLiteral(", host:") +
         ZorviNavConfig::host + QStringLiteral(", port:") + QString::number(ZorviNavConfig::port) +
         QStringLiteral(", isNetWorkConnected:") + ws_manager::boolText(isNetWorkConnected) +
         QStringLiteral(", isSocketConnected: ") + toString(isSocketConnected) +
         QStringLiteral(", isConnecting: ") + ws_manager::boolText(connecting()));
  if (!connecting() && isSocketConnected != SocketConnectStatus::yes && isNetWorkConnected) {
    if (!hasSocket()) {
      ws_manager::dispatchLoginStatus("connecting");
      const std::uint64_t shutdowns = d->shutdowns;
      co_await _seedResumePreferences();
      if (d->shutdowns != shutdowns) {
        Log::d("SocketManager 连接前已断开，放弃本次连接");
        co_return;
      }
      co_await _innerConnect();
    } else {
      ws_manager::commitText("LOGIN_FAIL");
      Log::d("SocketManager this._socket != null");
    }
    co_return;
  }
  ws_manager::commitText("LOGIN_FAIL");
}

void WebSocketManager::setXmppSettings(const QString& user, const QString& secret) {
  jidModel.user = user;
  jidModel.password = secret;
  jidModel.domain = ZorviNavConfig::domain;
  auto& device = VantleDeviceInfo::instance();
  const QString id = uuidV1Hex();
  jidModel.resource = QStringLiteral("V[") + device.buildVersion + QStringLiteral("]_P[Mac]_D[") +
                      device.deviceType + QStringLiteral("]_S[") + device.systemVersion +
                      QStringLiteral("]_ID[") + id + QStringLiteral("]_PB");
  Log::d(QStringLiteral("SocketManager 登录resource: ") + *jidModel.resource);
  ZorviBaseInfo::_instance().jidModel = jidModel;
}

QCoro::Task<void> WebSocketManager::_innerConnect() {
  isSocketConnected = SocketConnectStatus::ing;
  setXmppSettings(d->userName.value_or(QString()), d->password.value_or(QString()));
  Log::d("SocketManager Socket.connect before");
  Log::d(QStringLiteral("建立socket 重连次数 第 ") + QString::number(reconnectTimes) +
         QStringLiteral(" 次"));
  if (reconnectTimes > 0)
    EventBus::instance().commit(QStringLiteral("reconnect_times_change"), reconnectTimes);

  const std::uint64_t shutdowns = d->shutdowns;
  QPointer<QSslSocket> socket = new QSslSocket();
  OneShot<QString> outcome;  // empty: connected
  platform::async::Timer connectTimer;
  {
    QObject ctx;
    QObject::connect(socket, &QAbstractSocket::connected, &ctx,
                     [outcome] { outcome.set(QString()); });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &ctx, [outcome, socket] {
      outcome.set(socket ? socket->errorString() : QStringLiteral("socket gone"));
    });
    connectTimer.start(timing().connectTimeoutMs,
                       [outcome] { outcome.set(QStringLiteral("connect timed out")); });
    socket->connectToHost(ZorviNavConfig::host, quint16(ZorviNavConfig::port));
    const QString error = co_await outcome;
    connectTimer.stop();
    if (d->shutdowns != shutdowns) {
      // A shutdown (a logout, a reconnection's own) came while the connection was being made:
      // this attempt ends with it instead of going on to log in.
      Log::d("SocketManager 连接过程中已断开，放弃本次连接");
      if (socket) {
        socket->abort();
        socket->deleteLater();
      }
      co_return;
    }
    if (!error.isEmpty()) {
      isSocketConnected = SocketConnectStatus::no;
      Log::d(QStringLiteral("SocketManager Socket.connect SocketException: ") + error);
      if (socket) {
        socket->abort();
        socket->deleteLater();
      }
      ws_manager::dispatchLoginStatus("disconnected");
      spawn(reconnectScocket(false, false));
      co_return;
    }
  }
  Log::d("SocketManager Socket.connect after");
  _connectSuccess(socket, false);
  _subscribe();
  _startAuthTimeoutTimer();
  Log::d("SocketManager 发送welcome");
  const QByteArray welcome = MessageBuilder::sendWelcome(jidModel);
  co_await sendMsgWithoutAuth(welcome);
}

void WebSocketManager::_connectSuccess(QSslSocket* socket, bool isTls) {
  checkHealthRetryTimes = 0;
  if (isTls)
    isStartTLS = SocketConnectStatus::yes;
  else
    isSocketConnected = SocketConnectStatus::yes;
  d->socket.adopt(socket);
  Log::d(QStringLiteral("SocketManager isTls:") + toString(isStartTLS) +
         QStringLiteral(" socket连接成功 isNetWorkConnected : ") +
         ws_manager::boolText(isNetWorkConnected) + QStringLiteral("   isSocketConnected: ") +
         toString(isSocketConnected) + QStringLiteral(", checkHealthRetryTimes:") +
         QString::number(checkHealthRetryTimes));
}

void WebSocketManager::_subscribe() {
  d->cancelSubscription();
  QSslSocket* socket = d->socket.get();
  if (!socket)
    return;
  d->subscription.push_back(QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket] {
    const QByteArray bytes = socket->readAll();
    if (!bytes.isEmpty())
      _dataHandler(bytes);
  }));
  d->subscription.push_back(QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                                             [this, socket](QAbstractSocket::SocketError e) {
                                               // Qt reports a reset by the server and the end of
                                               // its stream alike. On a logged-in connection either
                                               // leaves nothing to talk to, so it is a socket
                                               // error; during the handshake the authentication
                                               // time-out ends the attempt.
                                               if (e == QAbstractSocket::RemoteHostClosedError &&
                                                   !connected())
                                                 return;
                                               spawn(_onErrorHandler(socket->errorString()));
                                             }));
  d->subscription.push_back(QObject::connect(socket, &QAbstractSocket::disconnected, socket,
                                             [this] { _onDoneHandler(); }));
  // Bytes that arrived before the subscription.
  if (socket->bytesAvailable() > 0)
    _dataHandler(socket->readAll());
}

void WebSocketManager::_dataHandler(const QByteArray& bytes) {
  if (d->readObserver)
    d->readObserver(bytes.size());
  Log::d("SocketManager msgFromSocket");
  auto manager = d->messageManager;
  manager->jidModel = jidModel;
  spawn([manager, bytes]() -> QCoro::Task<void> { co_await manager->pasScoketData(bytes); });
}

QCoro::Task<void> WebSocketManager::_onErrorHandler(QString error) {
  Log::d(QStringLiteral("SocketManager socket异常 isNetWorkConnected : ") +
         ws_manager::boolText(isNetWorkConnected) + QStringLiteral("   isSocketConnected: ") +
         toString(isSocketConnected) + QStringLiteral(" , error: ") + error +
         QStringLiteral(" , StackTrace: "));
  co_await shutdown();
  spawn(reconnectScocket(true, true));
}

void WebSocketManager::_onDoneHandler() {
  Log::d(QStringLiteral("SocketManager socket完成了某个操作  isNetWorkConnected : ") +
         ws_manager::boolText(isNetWorkConnected) + QStringLiteral("   isSocketConnected: ") +
         toString(isSocketConnected));
}

void WebSocketManager::_startAuthTimeoutTimer() {
  const std::int64_t now = ws_manager::nowWall();
  Log::d(QStringLiteral("SocketManager 启动认证超时timer 间隔") +
         QString::number(now - d->authTimerStartTime));
  d->authTimerStartTime = now;
  Log::d("SocketManager 启动认证超时timer");
  // Every attempt gets its own time-out: a timer left by an earlier attempt is replaced.
  d->authTimeoutTimer.start(timing().authTimeoutMs, [this] {
    Log::d(QStringLiteral("SocketManager 连接认证超时，检查是否已认证 isAuth: ") +
           toString(isAuth));
    if (isAuth != SocketConnectStatus::yes) {
      Log::d(QStringLiteral("SocketManager 连接认证超时，进行重连 isAuth: ") + toString(isAuth));
      spawn(reconnectScocket(false, false));
    }
  });
}

// ---------------------------------------------------------------- handshake

QCoro::Task<void> WebSocketManager::startTlS() {
  Log::d("SocketManager startTlS SecureSocket开始连接");
  isStartTLS = SocketConnectStatus::ing;
  QPointer<QSslSocket> socket = d->socket.get();
  if (!socket) {
    Log::d("SocketManager startTlS _socket == null return");
    co_return;
  }
  // The handshake's own failures escape from the upgrade, not as socket errors.
  d->cancelSubscription();
  const bool secured = co_await d->socket.upgradeToTls(ZorviNavConfig::host);
  if (!secured)
    co_return;  // shut down meanwhile
  _connectSuccess(socket, true);
  spawn(sendAuth());
  _subscribe();
}

QCoro::Task<void> WebSocketManager::sendAuth() {
  if (isStartTLS != SocketConnectStatus::yes) {
    // Never send the secret over a connection that is not secured.
    Log::w("SocketManager sendAuth 连接未加密，拒绝认证");
    co_return;
  }
  const QXmppJidModel jid = jidModel;
  const QByteArray frame = co_await MessageBuilder::sendAuthWithKey(jid);
  co_await sendMsgWithoutAuth(frame);
}

QCoro::Task<void> WebSocketManager::refusePlainConnection() {
  Log::error("SocketManager 服务器未要求TLS，拒绝在明文连接上认证");
  SessionServices::current().captureError(
      QStringLiteral("IM server welcome without TLS: authentication refused"));
  co_await shutdown();
}

QCoro::Task<void> WebSocketManager::refuseProtocolViolation(QString why) {
  Log::error(QStringLiteral("SocketManager 协议错误，结束本次连接: ") + why);
  SessionServices::current().captureError(why);
  co_await shutdown();
  // The next attempt of the series, as after a failed connect.
  spawn(reconnectScocket(false, false));
}

void WebSocketManager::authCompleted() {
  if (isAuth == SocketConnectStatus::yes) {
    // A second bind result on the same connection: one login only.
    Log::d("SocketManager 已认证完成，忽略重复的认证结果");
    return;
  }
  Log::d("SocketManager 认证完成结束,开启心跳");
  isAuth = SocketConnectStatus::yes;
  d->authTimeoutTimer.stop();
  d->seriesTimer.stop();
  d->seriesBackoffLevel = 0;
  _startheartBeats();
  ws_manager::dispatchLoginStatus("connected");
  ws_manager::commitText("connect_status_change");
  ws_manager::commitText("login_completed");
}

// ---------------------------------------------------------------- writing

QCoro::Task<void> WebSocketManager::sendMsgWithoutAuth(QByteArray frame) {
  if (!hasSocket()) {
    Log::d("SocketManager sendMsgWithoutAuth 当前长连接状态异常，发消息失败  null");
    co_return;
  }
  if (isSocketConnected != SocketConnectStatus::yes)
    Log::d("SocketManager sendMsgWithoutAuth 当前长连接状态异常，发消息失败");
  auto guard = co_await d->socket.writeLock().scopedLock();
  co_await d->socket.writeAndFlush(frame);
  Log::d("SocketManager sendMsgWithoutAuth 发消息成功");
}

QCoro::Task<void> WebSocketManager::sendMsg(QByteArray frame) {
  co_await _send(std::move(frame));
}

QCoro::Task<WebSocketManager::SendResult> WebSocketManager::_send(QByteArray frame) {
  if (!isReady()) {
    Log::d("SocketManager 当前长连接状态异常，发消息失败  _socket");
    co_return SendResult::refused;
  }
  auto guard = co_await d->socket.writeLock().scopedLock();
  if (!connected()) {
    // The connection went away while this frame waited for its turn.
    Log::d("SocketManager 当前长连接状态异常，发消息失败  _socket");
    co_return SendResult::refused;
  }
  Log::d(QStringLiteral("SocketManager socket状态 isFlush： ") + ws_manager::boolText(isFlush));
  isFlush = false;
  std::string error;
  try {
    co_await d->socket.writeAndFlush(frame);
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty())
      error = "write failed";
  }
  isFlush = true;
  if (!error.empty()) {
    SessionServices::current().captureError(QString::fromStdString(error));
    Log::d(QStringLiteral("SocketManager 发送消息失败 flush catch exception : ") +
           QString::fromStdString(error));
    co_return SendResult::failed;
  }
  Log::d("SocketManager 发消息成功");
  d->framesWritten += 1;
  spawn(ImMessageManager::checkMsgQuene());
  co_return SendResult::written;
}

QCoro::Task<WebSocketManager::SendResult> WebSocketManager::sendMsgReporting(QByteArray frame) {
  co_return co_await _send(std::move(frame));
}

void WebSocketManager::setReadObserver(std::function<void(qint64)> observer) {
  d->readObserver = std::move(observer);
}

std::uint64_t WebSocketManager::framesWritten() const {
  return d->framesWritten;
}

QCoro::Task<void> WebSocketManager::shutdown() {
  ++d->shutdowns;
  Log::d(QStringLiteral("SocketManager 断开连接 shutdown _socket:") +
         (hasSocket() ? QStringLiteral("QSslSocket") : QStringLiteral("null")));
  const std::int64_t started = platform::async::Clock::current().nowMs();
  d->messageManager = dispatcherFor(*this);
  pingTimeoutTimes = 0;
  isSocketConnected = SocketConnectStatus::no;
  d->heartBeatTimer.stop();
  d->pingTimeoutTimer.stop();
  d->checkPingTimer.stop();
  d->authTimeoutTimer.stop();
  closeSocket();
  // Chats the closed connection took without an acknowledgement leave again
  // on the next one.
  ImMessageManager::requeueUnacknowledged();
  isFlush = true;
  Log::d(QStringLiteral("SocketManager 断开连接 耗时 ") +
         QString::number(platform::async::Clock::current().nowMs() - started));
  isAuth = SocketConnectStatus::no;
  isStartTLS = SocketConnectStatus::no;
  ws_manager::dispatchLoginStatus("disconnected");
  ws_manager::commitText("LOGIN_FAIL");
  ws_manager::commitText("connect_status_change");
  if (timing().shutdownPauseMs > 0)
    co_await platform::async::sleepFor(timing().shutdownPauseMs);
  Log::d("SocketManager shutdown执行完成");
}

void WebSocketManager::closeSocket() {
  d->cancelSubscription();
  d->socket.close();
}

QCoro::Task<void> WebSocketManager::rewriteLoginNameInPc() {
  if (ZorviNavConfig::loginType == LoginType::password && d->userName && d->password) {
    auto& prefs = StorageUtil::_ins();
    prefs.putString(Constants::PARAM_USERNAME(), *d->userName, true);
    prefs.putString(Constants::PARAM_PASSWORD(), *d->password, true);
  }
  co_return;
}

// ---------------------------------------------------------------- session seam

void WebSocketManager::connectSocketForSession(const QString& user, const Secret& secret) {
  spawn(instance().connectSocket(user, secret.reveal()));
}

QCoro::Task<void> WebSocketManager::shutdownSocketForSession() {
  co_await instance().shutdown();
}

std::shared_ptr<BPMessageManager> WebSocketManager::messageManager() const {
  return d->messageManager;
}
