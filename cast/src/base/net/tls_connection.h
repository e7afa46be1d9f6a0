// The connection the HTTP and WebSocket clients use: a TCP connection that
// passes bytes through until HandShake, then runs the client side of TLS over
// two memory BIOs. The server's chain and name (or address) are always
// verified against the system roots plus the CA file of NetSettings.
#pragma once

#include <memory>

#include "base/net/tcp_connection.h"

namespace lumora::base {

enum TlsState { TLS_STATE_NONE = 0, TLS_STATE_HANDSHAKING = 1, TLS_STATE_ESTABLISHED = 2 };

class TlsConnection : public TcpConnection {
 public:
  ~TlsConnection() override = default;
  virtual bool HandShake() = 0;
  virtual int GetTlsState() = 0;
};

class TlsConnectionObserver : public ConnectionObserver {
 public:
  ~TlsConnectionObserver() override = default;
  virtual void OnTlsHandShake(NetConnection* connection) = 0;
};

// A failed handshake or a broken record closes the connection with
// TCP_CLOSE_TLS, never with 0, so the owner can tell it from an orderly close.
std::unique_ptr<TlsConnection> CreateTlsConnection(std::shared_ptr<Looper> looper,
                                                   TlsConnectionObserver* observer,
                                                   const char* server,
                                                   int port);

}  // namespace lumora::base
