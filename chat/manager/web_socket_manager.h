// The main window's one long-lived IM connection: a plain TCP socket that the
// server's welcome upgrades in place to TLS, carrying the length-prefixed
// frames. It drives the login handshake with the inbound dispatcher, keeps the
// authentication time-out, the heartbeat and the ping check, reconnects in
// series of four attempts (with a back-off between series while a user is
// logged in), runs the health check and watches the computer's network. Every
// timer runs on platform::async's clock.
#pragma once

#include "common/QXmppJidModel.h"
#include "common/secret.h"
#include "network/handshake_sink.h"

#include "platform/connectivity/connectivity.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class BPMessageManager;
class QSslSocket;

class WebSocketManager : public HandshakeSink {
 public:
  enum class SendResult {
    written,
    refused,  // not ready (before the write lock or once it was taken): nothing went out
    failed,   // the write failed: the frame is lost
  };

  // The periods of the connection (ms). Defaults are the production values;
  // tests shorten them or drive them with a ManualClock.
  struct Timing {
    std::int64_t authTimeoutMs = 15000;
    std::int64_t heartbeatMs = 15000;
    std::int64_t pingWaitMs = 30000;
    std::int64_t pingWaitAfterMissMs = 10000;
    std::int64_t checkPingMs = 2000;
    std::int64_t connectTimeoutMs = 6000;
    std::int64_t healthRetryMs = 2000;
    std::int64_t healthTimeoutMs = 5000;
    std::int64_t shutdownPauseMs = 500;
    std::int64_t netStatusPauseMs = 1000;
    // Pauses before the next series once a series of four attempts failed
    // while a user is logged in; the last one repeats.
    std::vector<std::int64_t> seriesBackoffMs = {5000, 10000, 30000, 60000};

    // The periods with the ones `setting` names changed ("heartbeatMs=500,pingWaitMs=1000";
    // "seriesBackoffMs=100/200"): the "ZORVI_SOCKET_TIMING" setting, so that a run against
    // local peers can miss heartbeats in seconds. An entry that does not read as a known name
    // and a positive number is left out and returned in `rejected`.
    static Timing fromSetting(const QString& setting, QStringList* rejected = nullptr);
  };

  // The process's connection (made on first use).
  static WebSocketManager& instance();
  // Drops the connection object and makes a fresh one on next use (tests).
  static void resetForTest();
  static Timing& timing();

  ~WebSocketManager() override;
  WebSocketManager(const WebSocketManager&) = delete;
  WebSocketManager& operator=(const WebSocketManager&) = delete;

  // ---- State other parts read ----
  SocketConnectStatus isSocketConnected = SocketConnectStatus::no;
  SocketConnectStatus isStartTLS = SocketConnectStatus::no;
  SocketConnectStatus isAuth = SocketConnectStatus::no;
  SocketConnectStatus tlsStage() const override { return isStartTLS; }
  SocketConnectStatus authStage() const override { return isAuth; }
  bool isFlush = true;
  bool isNetWorkConnected = true;
  bool networkLost = false;
  int reconnectTimes = 0;
  int checkHealthRetryTimes = 0;
  int pingTimeoutTimes = 0;
  QXmppJidModel jidModel;

  bool hasSocket() const;
  // A socket is open and all three stages are done.
  bool connected() const;
  // Connected and no write is being flushed.
  bool isReady() const;
  // A stage is in progress.
  bool connecting() const;

  // ---- Operations ----
  // Logs in with `user` and `secret` (password or token text); "LOGIN_FAIL" when
  // either is empty or a connection is already open or opening.
  QCoro::Task<void> connectSocket(QString user, QString secret);
  // Handshake frames: written under the write lock whatever the stages say.
  // A write error escapes (to the guarded zone).
  QCoro::Task<void> sendMsgWithoutAuth(QByteArray frame) override;
  // Everything after the handshake: dropped unless ready; a successful write
  // starts one drain step of the send queues.
  QCoro::Task<void> sendMsg(QByteArray frame);
  // Upgrades the socket in place after ProceedTLS; a refused certificate or a
  // failed handshake escapes as TlsHandshakeException.
  QCoro::Task<void> startTlS() override;
  // Writes the auth message; refused on a connection that is not secured.
  QCoro::Task<void> sendAuth();
  // The bind result arrived: connected, heartbeat, "login_completed" (once).
  void authCompleted() override;
  QCoro::Task<void> checkPing();
  QCoro::Task<void> reconnectScocket(bool force, bool reset) override;
  // Closes the socket, stops the timers, replaces the dispatcher and commits
  // "LOGIN_FAIL" and "connect_status_change"; keeps the send queues.
  QCoro::Task<void> shutdown() override;
  QCoro::Task<void> checkHealth();
  void backgroundToFront();
  QCoro::Task<void> rewriteLoginNameInPc();

  // A server welcome without TLS: the secret never travels in the clear, so
  // the connection is refused (logged, reported, shut down).
  QCoro::Task<void> refusePlainConnection() override;
  // A frame the server may not send yet (anything but its welcome and
  // ProceedTLS before TLS is established): the attempt ends as a protocol
  // error (logged, reported, shut down) and the series goes on.
  QCoro::Task<void> refuseProtocolViolation(QString why) override;

  // ---- The session's seam (SessionServices connectSocket / shutdownSocket) ----
  static void connectSocketForSession(const QString& user, const Secret& secret);
  static QCoro::Task<void> shutdownSocketForSession();

  // sendMsg that tells its caller what became of the frame, so the send queues
  // keep what the connection did not take.
  QCoro::Task<SendResult> sendMsgReporting(QByteArray frame);
  // The inbound dispatcher of the current connection.
  std::shared_ptr<BPMessageManager> messageManager() const;

  // Test hooks: whether the heartbeat, the ping wait, the authentication
  // time-out and the next series after a failed one are pending.
  bool seriesScheduled() const;
  // Frames sendMsg wrote on any connection so far.
  std::uint64_t framesWritten() const;
  // Called with the size of every read from the socket, before it is decoded (benchmarks
  // time from the first received byte); empty: none.
  void setReadObserver(std::function<void(qint64)> observer);
  bool heartbeatRunning() const;
  bool pingTimeoutRunning() const;
  bool authTimeoutRunning() const;

 private:
  WebSocketManager();
  void setXmppSettings(const QString& user, const QString& secret);
  QCoro::Task<void> _innerConnect();
  void _connectSuccess(QSslSocket* socket, bool isTls);
  void _subscribe();
  void _dataHandler(const QByteArray& bytes);
  QCoro::Task<void> _onErrorHandler(QString error);
  void _onDoneHandler();
  void _startAuthTimeoutTimer();
  QCoro::Task<SendResult> _send(QByteArray frame);
  void _listenForPingAck();
  void _startheartBeats();
  QCoro::Task<void> _sendHeartBeat();
  void _scheduleNextSeries();
  void closeSocket();
  void _watchNetwork();
  void _updateNetwork();
  QCoro::Task<void> loopToEnsureNetStatus();
  QCoro::Task<void> _onNetworkChange(platform::connectivity::ConnectivityType type);
  QCoro::Task<void> _seedResumePreferences();

  // The state, in web_socket_manager_internal.h, shared by the files of the
  // connection, the heartbeat, the reconnection and the resume preferences.
  struct Impl;
  std::unique_ptr<Impl> d;
};
