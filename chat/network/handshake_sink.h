// What the receive side asks of the connection that carries it: the handshake
// writes, the TLS upgrade, refusing a connection, ending and restarting it,
// and the state of its TLS and authentication stages. The IM connection
// implements it and hands itself to each dispatcher it makes, so the network
// code never reaches up for the connection object.
#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

// The state of one stage of the connection (TCP, TLS, authentication).
enum class SocketConnectStatus { ing, yes, no };
// "SocketConnectStatus.ing", "SocketConnectStatus.yes", "SocketConnectStatus.no".
QString toString(SocketConnectStatus status);

class HandshakeSink {
 public:
  virtual ~HandshakeSink() = default;

  // The TLS stage (yes: the stream is no longer in the clear) and the
  // authentication stage (yes: this connection's bind result arrived).
  virtual SocketConnectStatus tlsStage() const = 0;
  virtual SocketConnectStatus authStage() const = 0;

  // A handshake frame, written whatever the stages say; a write error escapes.
  virtual QCoro::Task<void> sendMsgWithoutAuth(QByteArray frame) = 0;
  // Upgrades the socket in place after ProceedTLS.
  virtual QCoro::Task<void> startTlS() = 0;
  // The bind result completed the login.
  virtual void authCompleted() = 0;
  // A welcome without TLS, and a frame the server may not send before TLS.
  virtual QCoro::Task<void> refusePlainConnection() = 0;
  virtual QCoro::Task<void> refuseProtocolViolation(QString why) = 0;
  // Ends the connection; starts a reconnection series.
  virtual QCoro::Task<void> shutdown() = 0;
  virtual QCoro::Task<void> reconnectScocket(bool force, bool reset) = 0;

 protected:
  HandshakeSink() = default;
  HandshakeSink(const HandshakeSink&) = default;
  HandshakeSink& operator=(const HandshakeSink&) = default;
};
