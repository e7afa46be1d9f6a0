#include "manager/web_socket_manager_socket.h"

#include "network/socket_exceptions.h"
#include "tools/net_settings.h"
#include "tools/one_shot.h"
#include "utils/log.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

ImConnectionSocket::~ImConnectionSocket() {
  destroyNow();
}

void ImConnectionSocket::destroyNow() {
  if (QSslSocket* socket = socket_) {
    socket_ = nullptr;
    socket->abort();
    delete socket;
  }
}

void ImConnectionSocket::close() {
  if (QSslSocket* socket = socket_) {
    socket_ = nullptr;
    socket->abort();
    socket->deleteLater();
  }
}

QCoro::Task<void> ImConnectionSocket::writeAndFlush(QByteArray frame) {
  QPointer<QSslSocket> socket = socket_;
  if (!socket || socket->state() != QAbstractSocket::ConnectedState)
    throw SocketException("socket is not connected");
  if (socket->write(frame) != frame.size())
    throw SocketException("write failed: " + socket->errorString().toStdString());
  while (socket && (socket->bytesToWrite() > 0 || socket->encryptedBytesToWrite() > 0)) {
    OneShot<bool> progressed;
    QObject ctx;
    QObject::connect(socket, &QSslSocket::bytesWritten, &ctx,
                     [progressed] { progressed.set(true); });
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

QCoro::Task<bool> ImConnectionSocket::upgradeToTls(QString host) {
  QPointer<QSslSocket> socket = socket_;
  if (!socket)
    co_return false;
  // Bytes still buffered came in the clear after ProceedTLS: never read as
  // part of the secured stream.
  if (socket->bytesAvailable() > 0) {
    const qint64 dropped = socket->readAll().size();
    Log::w(QStringLiteral("SocketManager startTlS 丢弃明文数据 bytes: ") +
           QString::number(dropped));
  }
  QSslConfiguration config = NetSettings::sslConfiguration();
  socket->setSslConfiguration(config);
  socket->setPeerVerifyName(host);
  OneShot<QString> outcome;  // empty: encrypted
  QString failure;
  {
    QObject ctx;
    QObject::connect(socket, &QSslSocket::encrypted, &ctx, [outcome] { outcome.set(QString()); });
    QObject::connect(
        socket, &QSslSocket::sslErrors, &ctx, [outcome](const QList<QSslError>& errors) {
          QString text;
          for (const QSslError& e : errors) {
            const QSslCertificate cert = e.certificate();
            Log::d(QStringLiteral("SocketManager startTlS Certificate WARNING: ") +
                   cert.issuerDisplayName() + QStringLiteral(":") + cert.subjectDisplayName());
            if (!text.isEmpty())
              text += QStringLiteral("; ");
            text += e.errorString();
          }
          outcome.set(text.isEmpty() ? QStringLiteral("certificate refused") : text);
        });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &ctx, [outcome, socket] {
      outcome.set(socket ? socket->errorString() : QStringLiteral("socket gone"));
    });
    QObject::connect(socket, &QObject::destroyed, &ctx, [outcome] {
      outcome.set(QStringLiteral("socket closed during the handshake"));
    });
    socket->startClientEncryption();
    failure = co_await outcome;
  }
  if (!failure.isEmpty())
    throw TlsHandshakeException("TLS handshake failed: " + failure.toStdString());
  if (!socket || socket != socket_)
    co_return false;  // shut down meanwhile
  // Qt accepts a host named only in the common name; the credential goes
  // only to a server whose subjectAltNames name it.
  if (!NetSettings::certificateNamesHost(socket->peerCertificate(), host)) {
    const QSslCertificate cert = socket->peerCertificate();
    Log::d(QStringLiteral("SocketManager startTlS Certificate WARNING: ") +
           cert.issuerDisplayName() + QStringLiteral(":") + cert.subjectDisplayName());
    throw TlsHandshakeException("TLS handshake failed: the certificate does not name " +
                                host.toStdString());
  }
  co_return true;
}
