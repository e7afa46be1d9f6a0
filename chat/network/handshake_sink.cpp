#include "network/handshake_sink.h"

QString toString(SocketConnectStatus status) {
  switch (status) {
    case SocketConnectStatus::ing:
      return QStringLiteral("SocketConnectStatus.ing");
    case SocketConnectStatus::yes:
      return QStringLiteral("SocketConnectStatus.yes");
    case SocketConnectStatus::no:
      return QStringLiteral("SocketConnectStatus.no");
  }
  return QStringLiteral("SocketConnectStatus.no");
}
