// The socket of the IM connection's current attempt: owns the QSslSocket,
// writes frames one at a time and waits until they are flushed, and upgrades
// the stream in place to TLS. WebSocketManager decides when; this class only
// does the I/O (not part of WebSocketManager's interface).
#pragma once

#include "platform/async/async_mutex.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

class QSslSocket;

class ImConnectionSocket {
 public:
  ImConnectionSocket() = default;
  ~ImConnectionSocket();
  ImConnectionSocket(const ImConnectionSocket&) = delete;
  ImConnectionSocket& operator=(const ImConnectionSocket&) = delete;

  QSslSocket* get() const { return socket_; }
  bool isNull() const { return socket_.isNull(); }
  // The socket becomes the current one (after its TCP connect).
  void adopt(QSslSocket* socket) { socket_ = socket; }
  // Forgets the socket and aborts it; it is destroyed on the next turn of the
  // loop, since a handler of it may be on the stack.
  void close();
  // Aborts and destroys the socket at once (the connection object goes away).
  void destroyNow();

  // Frames go out one at a time: a writer holds this across its write.
  platform::async::AsyncMutex& writeLock() { return writeLock_; }

  // Writes `frame` on the current socket and waits until every byte went to
  // the system; a socket that fails or goes away meanwhile raises
  // SocketException.
  QCoro::Task<void> writeAndFlush(QByteArray frame);

  // Secures the current socket in place for `host`. Bytes still buffered came
  // in the clear and are dropped. False when the socket was replaced or closed
  // meanwhile; a refused certificate, a failed handshake or a certificate that
  // does not name `host` in its subjectAltNames raises TlsHandshakeException.
  QCoro::Task<bool> upgradeToTls(QString host);

 private:
  QPointer<QSslSocket> socket_;
  platform::async::AsyncMutex writeLock_;
};
