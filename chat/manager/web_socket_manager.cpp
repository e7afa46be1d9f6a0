#include "manager/web_socket_manager.h"

#include "common/constants.h"
#include "common/zorvi_nav_config.h"
#include "manager/global_store.h"
#include "manager/im_database_manager.h"
#include "manager/im_message_manager.h"
#include "manager/session_services.h"
#include "models/zorvi_base_info.h"
#include "network/message_builder.h"
#include "network/message_iq_builder.h"
#include "network/pb_message_manager.h"
#include "network/socket_exceptions.h"
#include "tools/dio_manager.h"
#include "tools/net_settings.h"
#include "tools/one_shot.h"
#include "tools/uuid_v1.h"
#include "tools/vantle_device_info.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/storage_util.h"

#include "platform/async/async_mutex.h"
#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/connectivity/connectivity.h"

#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <algorithm>

using platform::async::spawn;
using platform::connectivity::Connectivity;
using platform::connectivity::ConnectivityType;

namespace {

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

// Writes `frame` and waits until the socket has handed every byte to the
// system; a socket that fails or goes away meanwhile raises SocketException.
QCoro::Task<void> writeAndFlush(QPointer<QSslSocket> socket, QByteArray frame) {
  if (!socket || socket->state() != QAbstractSocket::ConnectedState)
    throw SocketException("socket is not connected");
  if (socket->write(frame) != frame.size())
    throw SocketException("write failed: " + socket->errorString().toStdString());
  while (socket && (socket->bytesToWrite() > 0 || socket->encryptedBytesToWrite() > 0)) {
    OneShot<bool> progressed;
    QObject ctx;
    QObject::connect(socket, &QSslSocket::bytesWritten, &ctx, [progressed] { progressed.set(true); });
    QObject::connect(socket, &QSslSocket::encryptedBytesWritten, &ctx,
                     [progressed] { progressed.set(true); });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &ctx,
                     [progressed] { progressed.set(false); });
    QObject::connect(socket, &QAbstractSocket::disconnected, &ctx,
                     [progressed] { progressed.set(false); });
    QObject::connect(socket, &QObject::destroyed, &ctx, [progressed] { progressed.set(false); });
    const bool ok = co_await progressed;
    if (!ok)
      throw SocketException("socket failed while flushing");
  }
  if (!socket)
    throw SocketException("socket closed while flushing");
}

WebSocketManager* g_instance = nullptr;

}  // namespace

struct WebSocketManager::Impl {
  QPointer<QSslSocket> socket;
  platform::async::AsyncMutex connectLock;
  platform::async::AsyncMutex sendLock;
  std::shared_ptr<BPMessageManager> messageManager;
  std::optional<QString> userName;
  std::optional<QString> password;
  std::vector<QMetaObject::Connection> subscription;
  std::int64_t authTimerStartTime = 0;
  std::optional<ConnectivityType> lastNetworkType;
  EventBus::Handle pingAckListener = 0;
  Connectivity::Subscription networkSubscription = 0;
  Connectivity* networkSource = nullptr;

  platform::async::Timer heartBeatTimer;
  platform::async::Timer pingTimeoutTimer;
  platform::async::Timer checkPingTimer;
  platform::async::Timer authTimeoutTimer;
  platform::async::Timer healthRetryTimer;
  platform::async::Timer seriesTimer;
  std::size_t seriesBackoffLevel = 0;
  std::uint64_t framesWritten = 0;

  void cancelSubscription() {
    for (auto& c : subscription)
      QObject::disconnect(c);
    subscription.clear();
  }
};

WebSocketManager::Timing& WebSocketManager::timing() {
  static Timing t;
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
  d->messageManager = std::make_shared<BPMessageManager>(*this);
  if (!Constants::IS_MAIN_WINDOW)
    return;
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
  // The network watch: the current type, then every change.
  d->networkSource = &Connectivity::current();
  _updateNetwork();
  d->networkSubscription =
      d->networkSource->subscribe([this](ConnectivityType type) { spawn(_onNetworkChange(type)); });
}

WebSocketManager::~WebSocketManager() {
  if (d->pingAckListener)
    EventBus::instance().removeEvent(QStringLiteral("ping_ack"), d->pingAckListener);
  if (d->networkSource && d->networkSubscription)
    d->networkSource->unsubscribe(d->networkSubscription);
  d->cancelSubscription();
  if (d->socket) {
    d->socket->abort();
    delete d->socket.data();
  }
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

bool WebSocketManager::heartbeatRunning() const {
  return d->heartBeatTimer.isActive();
}
bool WebSocketManager::pingTimeoutRunning() const {
  return d->pingTimeoutTimer.isActive();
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
    commitText("LOGIN_FAIL");
    co_return;
  }
  Log::d(QStringLiteral("SocketManager 开始连接user:") + user + QStringLiteral(", host:") +
         ZorviNavConfig::host + QStringLiteral(", port:") + QString::number(ZorviNavConfig::port) +
         QStringLiteral(", isNetWorkConnected:") + boolText(isNetWorkConnected) +
         QStringLiteral(", isSocketConnected: ") + toString(isSocketConnected) +
         QStringLiteral(", isConnecting: ") + boolText(connecting()));
  if (!connecting() && isSocketConnected != SocketConnectStatus::yes && isNetWorkConnected) {
    if (!hasSocket()) {
      dispatchLoginStatus("connecting");
      co_await _seedResumePreferences();
      co_await _innerConnect();
    } else {
      commitText("LOGIN_FAIL");
      Log::d("SocketManager this._socket != null");
    }
    co_return;
  }
  commitText("LOGIN_FAIL");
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

  QPointer<QSslSocket> socket = new QSslSocket();
  OneShot<QString> outcome;  // empty: connected
  platform::async::Timer connectTimer;
  {
    QObject ctx;
    QObject::connect(socket, &QAbstractSocket::connected, &ctx, [outcome] { outcome.set(QString()); });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &ctx, [outcome, socket] {
      outcome.set(socket ? socket->errorString() : QStringLiteral("socket gone"));
    });
    connectTimer.start(timing().connectTimeoutMs,
                       [outcome] { outcome.set(QStringLiteral("connect timed out")); });
    socket->connectToHost(ZorviNavConfig::host, quint16(ZorviNavConfig::port));
    const QString error = co_await outcome;
    connectTimer.stop();
    if (!error.isEmpty()) {
      isSocketConnected = SocketConnectStatus::no;
      Log::d(QStringLiteral("SocketManager Socket.connect SocketException: ") + error);
      if (socket) {
        socket->abort();
        socket->deleteLater();
      }
      dispatchLoginStatus("disconnected");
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
  d->socket = socket;
  Log::d(QStringLiteral("SocketManager isTls:") + toString(isStartTLS) +
         QStringLiteral(" socket连接成功 isNetWorkConnected : ") + boolText(isNetWorkConnected) +
         QStringLiteral("   isSocketConnected: ") + toString(isSocketConnected) +
         QStringLiteral(", checkHealthRetryTimes:") + QString::number(checkHealthRetryTimes));
}

void WebSocketManager::_subscribe() {
  d->cancelSubscription();
  QSslSocket* socket = d->socket;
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
  Log::d("SocketManager msgFromSocket");
  auto manager = d->messageManager;
  manager->jidModel = jidModel;
  spawn([manager, bytes]() -> QCoro::Task<void> { co_await manager->pasScoketData(bytes); });
}

QCoro::Task<void> WebSocketManager::_onErrorHandler(QString error) {
  Log::d(QStringLiteral("SocketManager socket异常 isNetWorkConnected : ") +
         boolText(isNetWorkConnected) + QStringLiteral("   isSocketConnected: ") +
         toString(isSocketConnected) + QStringLiteral(" , error: ") + error +
         QStringLiteral(" , StackTrace: "));
  co_await shutdown();
  spawn(reconnectScocket(true, true));
}

void WebSocketManager::_onDoneHandler() {
  Log::d(QStringLiteral("SocketManager socket完成了某个操作  isNetWorkConnected : ") +
         boolText(isNetWorkConnected) + QStringLiteral("   isSocketConnected: ") +
         toString(isSocketConnected));
}

void WebSocketManager::_startAuthTimeoutTimer() {
  const std::int64_t now = nowWall();
  Log::d(QStringLiteral("SocketManager 启动认证超时timer 间隔") +
         QString::number(now - d->authTimerStartTime));
  d->authTimerStartTime = now;
  Log::d("SocketManager 启动认证超时timer");
  // Every attempt gets its own time-out: a timer left by an earlier attempt is replaced.
  d->authTimeoutTimer.start(timing().authTimeoutMs, [this] {
    Log::d(QStringLiteral("SocketManager 连接认证超时，检查是否已认证 isAuth: ") + toString(isAuth));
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
  QPointer<QSslSocket> socket = d->socket;
  if (!socket) {
    Log::d("SocketManager startTlS _socket == null return");
    co_return;
  }
  // The handshake's own failures are reported below, not as socket errors.
  d->cancelSubscription();
  // Bytes still buffered came in the clear after ProceedTLS: never read as
  // part of the secured stream.
  if (socket->bytesAvailable() > 0) {
    const qint64 dropped = socket->readAll().size();
    Log::w(QStringLiteral("SocketManager startTlS 丢弃明文数据 bytes: ") +
           QString::number(dropped));
  }
  QSslConfiguration config = NetSettings::sslConfiguration();
  socket->setSslConfiguration(config);
  socket->setPeerVerifyName(ZorviNavConfig::host);
  OneShot<QString> outcome;  // empty: encrypted
  QString failure;
  {
    QObject ctx;
    QObject::connect(socket, &QSslSocket::encrypted, &ctx, [outcome] { outcome.set(QString()); });
    QObject::connect(socket, &QSslSocket::sslErrors, &ctx,
                     [outcome](const QList<QSslError>& errors) {
                       QString text;
                       for (const QSslError& e : errors) {
                         const QSslCertificate cert = e.certificate();
                         Log::d(QStringLiteral("SocketManager startTlS Certificate WARNING: ") +
                                cert.issuerDisplayName() + QStringLiteral(":") +
                                cert.subjectDisplayName());
                         if (!text.isEmpty())
                           text += QStringLiteral("; ");
                         text += e.errorString();
                       }
                       outcome.set(text.isEmpty() ? QStringLiteral("certificate refused") : text);
                     });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &ctx, [outcome, socket] {
      outcome.set(socket ? socket->errorString() : QStringLiteral("socket gone"));
    });
    QObject::connect(socket, &QObject::destroyed, &ctx,
                     [outcome] { outcome.set(QStringLiteral("socket closed during the handshake")); });
    socket->startClientEncryption();
    failure = co_await outcome;
  }
  if (!failure.isEmpty())
    throw TlsHandshakeException("TLS handshake failed: " + failure.toStdString());
  if (!socket || socket != d->socket)
    co_return;  // shut down meanwhile
  // Qt accepts a host named only in the common name; the credential goes
  // only to a server whose subjectAltNames name it.
  if (!NetSettings::certificateNamesHost(socket->peerCertificate(), ZorviNavConfig::host)) {
    const QSslCertificate cert = socket->peerCertificate();
    Log::d(QStringLiteral("SocketManager startTlS Certificate WARNING: ") +
           cert.issuerDisplayName() + QStringLiteral(":") + cert.subjectDisplayName());
    throw TlsHandshakeException("TLS handshake failed: the certificate does not name " +
                                ZorviNavConfig::host.toStdString());
  }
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
  dispatchLoginStatus("connected");
  commitText("connect_status_change");
  commitText("login_completed");
}

// ---------------------------------------------------------------- writing

QCoro::Task<void> WebSocketManager::sendMsgWithoutAuth(QByteArray frame) {
  if (!hasSocket()) {
    Log::d("SocketManager sendMsgWithoutAuth 当前长连接状态异常，发消息失败  null");
    co_return;
  }
  if (isSocketConnected != SocketConnectStatus::yes)
    Log::d("SocketManager sendMsgWithoutAuth 当前长连接状态异常，发消息失败");
  auto guard = co_await d->sendLock.scopedLock();
  co_await writeAndFlush(d->socket, frame);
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
  auto guard = co_await d->sendLock.scopedLock();
  if (!connected()) {
    // The connection went away while this frame waited for its turn.
    Log::d("SocketManager 当前长连接状态异常，发消息失败  _socket");
    co_return SendResult::refused;
  }
  Log::d(QStringLiteral("SocketManager socket状态 isFlush： ") + boolText(isFlush));
  isFlush = false;
  std::string error;
  try {
    co_await writeAndFlush(d->socket, frame);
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

// ---------------------------------------------------------------- heartbeat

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
  const std::int64_t wait = pingTimeoutTimes == 0 ? timing().pingWaitMs : timing().pingWaitAfterMissMs;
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

// ---------------------------------------------------------------- reconnecting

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
           boolText(isNetWorkConnected) + QStringLiteral("   isSocketConnected: ") +
           toString(isSocketConnected) + QStringLiteral(" , isConnecting:") +
           boolText(connecting()) + QStringLiteral(", hasLogin:") + boolText(loggedIn));
    if (!isNetWorkConnected) {
      Log::d("SocketManager 当前无网络, 进行网络探测");
      const int status = co_await DioManager::instance().checkNetwork();
      if (status != 200) {
        Log::d("SocketManager 当前无网络，不执行重连");
        commitText("LOGIN_FAIL");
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

std::uint64_t WebSocketManager::framesWritten() const {
  return d->framesWritten;
}

bool WebSocketManager::seriesScheduled() const {
  return d->seriesTimer.isActive();
}

QCoro::Task<void> WebSocketManager::shutdown() {
  Log::d(QStringLiteral("SocketManager 断开连接 shutdown _socket:") +
         (hasSocket() ? QStringLiteral("QSslSocket") : QStringLiteral("null")));
  const std::int64_t started = platform::async::Clock::current().nowMs();
  d->messageManager = std::make_shared<BPMessageManager>(*this);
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
  dispatchLoginStatus("disconnected");
  commitText("LOGIN_FAIL");
  commitText("connect_status_change");
  if (timing().shutdownPauseMs > 0)
    co_await platform::async::sleepFor(timing().shutdownPauseMs);
  Log::d("SocketManager shutdown执行完成");
}

void WebSocketManager::closeSocket() {
  d->cancelSubscription();
  if (QSslSocket* socket = d->socket) {
    d->socket = nullptr;
    socket->abort();
    // Destroyed on the next turn of the loop: a handler of this socket may be on the stack.
    socket->deleteLater();
  }
}

QCoro::Task<void> WebSocketManager::rewriteLoginNameInPc() {
  if (ZorviNavConfig::loginType == LoginType::password && d->userName && d->password) {
    auto& prefs = StorageUtil::_ins();
    prefs.putString(Constants::PARAM_USERNAME(), *d->userName, true);
    prefs.putString(Constants::PARAM_PASSWORD(), *d->password, true);
  }
  co_return;
}

// ---------------------------------------------------------------- health check

QCoro::Task<void> WebSocketManager::checkHealth() {
  checkHealthRetryTimes += 1;
  const int count = checkHealthRetryTimes;
  if (count > 5) {
    Log::d("SocketManager checkHealth检查网络5次失败，无网络");
    dispatchLoginStatus("disconnected");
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
             QStringLiteral(" ,  isNetWorkConnected:") + boolText(isNetWorkConnected) +
             QStringLiteral(" 已连接，不需要重连 , isReady:") + boolText(isReady()));
      co_return;
    }
    spawn(reconnectScocket(true, true));
    co_return;
  }
  Log::d("SocketManager checkHealth error触发了");
  if (checkHealthRetryTimes < 6) {
    Log::d(QStringLiteral("SocketManager checkHealth失败 第 retry: ") + QString::number(count) +
           QStringLiteral(" 次重试,  errorCode:") + QString::number(r.failed ? int(r.kind) : r.status) +
           QStringLiteral(",  errorMsg:") + r.message);
    d->healthRetryTimer.start(timing().healthRetryMs, [this] { spawn(checkHealth()); });
    co_return;
  }
  Log::d("SocketManager checkHealth检查网络5次失败，无网络，由geterror触发");
  dispatchLoginStatus("disconnected");
}

void WebSocketManager::backgroundToFront() {
  const bool loggedIn = ZorviBaseInfo::_instance().userHasLoggedIn();
  Log::d(QStringLiteral("SocketManager 前后台切换 进入前台 ,当前连接状态 isSocketConnected：") +
         toString(isSocketConnected) + QStringLiteral(",  hasLogined: ") + boolText(loggedIn) +
         QStringLiteral(" , isFlush:") + boolText(isFlush) + QStringLiteral(", isReady: ") +
         boolText(isReady()));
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
         QStringLiteral("   isNetWorkConnected: ") + boolText(isNetWorkConnected));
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
    Log::d(QStringLiteral("SocketManager 当前网络变更 result: ") + name +
           QStringLiteral(", lastNetworkType:") +
           QString::fromUtf8(d->lastNetworkType ? platform::connectivity::toString(*d->lastNetworkType)
                                                : "null") +
           QStringLiteral(",  old isNetWorkConnected: ") + boolText(isNetWorkConnected));
    isNetWorkConnected = true;
    Log::d(QStringLiteral("SocketManager 网络恢复 isNetWorkConnected : ") + toString(isSocketConnected) +
           QStringLiteral(" ") + toString(isStartTLS) + QStringLiteral(" ") + toString(isAuth));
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
    Log::d(QStringLiteral("SocketManager 网络断开 isNetWorkConnected : false   isSocketConnected: ") +
           toString(isSocketConnected));
    co_await shutdown();
  }
  d->lastNetworkType = type;
  EventBus::instance().commit(QStringLiteral("network_status_change"), isNetWorkConnected);
}

// ---------------------------------------------------------------- resume preferences

namespace {

constexpr std::int64_t kSevenDaysMs = 604'800'000;

// A stored integer of a notice row: the store keeps a missing value as the
// text "null".
std::int64_t rowInt(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end())
    return 0;
  if (it->is_number_integer())
    return it->get<std::int64_t>();
  if (it->is_string()) {
    bool ok = false;
    const std::int64_t v = QString::fromStdString(it->get<std::string>()).toLongLong(&ok);
    return ok ? v : 0;
  }
  return 0;
}

// A store that cannot be read leaves the key absent, so the next connection
// seeds it again; the connection itself goes on.
template <typename T>
QCoro::Task<std::optional<T>> readStore(const char* what, QCoro::Task<T> task) {
  try {
    co_return co_await std::move(task);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("SocketManager ") + QString::fromUtf8(what) + QStringLiteral(" 读取失败: ") +
           QString::fromUtf8(e.what()));
    co_return std::nullopt;
  }
}

}  // namespace

QCoro::Task<void> WebSocketManager::_seedResumePreferences() {
  auto& prefs = StorageUtil::_ins();
  auto& db = IMDbManager::instance();
  const QString lastUpdate = QStringLiteral("lastUpdateTime");
  const QString lastReadMark = QStringLiteral("lastReadMarkTime");
  const QString lastMomentTime = QStringLiteral("lastMomentTime");
  const QString lastMomentId = QStringLiteral("lastMomentId");

  if (!prefs.containsKey(lastUpdate)) {
    Log::d("上次没有获取历史失败记录");
    auto read = db.getLastMessageTime();
    auto guarded = readStore("getLastMessageTime", std::move(read));
    const auto stored = co_await std::move(guarded);
    if (stored) {
      std::int64_t value = *stored;
      if (value < 1)
        value = nowWall() - kSevenDaysMs;
      prefs.putInt(lastUpdate, value);
      Log::d(QStringLiteral("保存本次获取历史记录时间戳 ") + QString::number(value));
    }
  }
  if (!prefs.containsKey(lastReadMark)) {
    Log::d("上次没有获取群阅读指针记录");
    auto read = db.getGroupReadMarkTime();
    auto guarded = readStore("getGroupReadMarkTime", std::move(read));
    const auto stored = co_await std::move(guarded);
    if (stored) {
      prefs.putInt(lastReadMark, *stored);
      Log::d(QStringLiteral("保存本次获取群阅读指针时间戳 ") + QString::number(*stored));
    }
  }
  if (!prefs.containsKey(lastMomentTime) || !prefs.containsKey(lastMomentId)) {
    Log::d("上次没有获取鹭圈通知记录");
    auto read = db.getLastMomentNotice();
    auto guarded = readStore("getLastMomentNotice", std::move(read));
    const auto notice = co_await std::move(guarded);
    if (notice) {
      const std::int64_t time = rowInt(*notice, "createTime");
      auto uuid = notice->find("uuid");
      const QString id = uuid != notice->end() && uuid->is_string()
                             ? QString::fromStdString(uuid->get<std::string>())
                             : QString();
      prefs.putInt(lastMomentTime, time);
      prefs.putString(lastMomentId, id);
      Log::d(QStringLiteral("保存本次获取鹭圈通知时间戳 ") + QString::number(time) +
             QStringLiteral(" ， id ") + id);
    }
  }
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
