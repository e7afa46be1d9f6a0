// Client TCP connection of the casting platform and the interfaces that the
// TCP and TLS connections share. A connection lives on one looper: every
// socket callback and every observer call runs on the looper's thread.
#pragma once

#include <cstddef>
#include <memory>

namespace lumora::base {

class Looper;
class NetData;

// Root type of all connections; observers get the raising connection as one.
class NetConnection {
 public:
  virtual ~NetConnection() = default;
};

// TCP states (GetTcpState).
enum TcpState { TCP_STATE_IDLE = 0, TCP_STATE_CONNECTING = 1, TCP_STATE_CONNECTED = 2 };

// Close codes passed to OnClose.
enum TcpCloseCode {
  TCP_CLOSE_OK = 0,          // Disconnect, or the peer ended the stream
  TCP_CLOSE_RESOLVE = 1000,  // name resolution failed
  TCP_CLOSE_ADDRESS = 1001,  // host refused by the pattern, or a bad address
  TCP_CLOSE_CONNECT = 1002,  // connect failed or reading did not start
  TCP_CLOSE_TIMEOUT = 1003,  // not connected within the connect time-out
  TCP_CLOSE_IO = 1004,       // a read or a write failed
  TCP_CLOSE_TLS = 1005,      // TLS handshake or record failure (TLS connection)
};

class TcpConnection : public NetConnection {
 public:
  ~TcpConnection() override = default;
  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
  virtual bool Send(std::unique_ptr<NetData> data) = 0;
  virtual bool Send(const unsigned char* data, size_t len) = 0;
  virtual bool Send(const char* text) = 0;
  virtual void DetachObserver() = 0;
  virtual int GetTcpState() = 0;
  virtual void SetProtol(const char* protocol) = 0;
  virtual void SetTcpPort(int port) = 0;
};

class ConnectionObserver {
 public:
  virtual ~ConnectionObserver() = default;
  virtual void OnConnect(NetConnection* connection) = 0;
  virtual void OnSend(NetConnection* connection) = 0;
  virtual void OnRecv(NetConnection* connection, const unsigned char* data, size_t len) = 0;
  virtual void OnClose(NetConnection* connection, int code) = 0;
};

// The connection is created idle; Connect starts it. Always shared.
std::shared_ptr<TcpConnection> CreateTcpConnection(std::shared_ptr<Looper> looper,
                                                   ConnectionObserver* observer,
                                                   const char* server,
                                                   int port);

class NetUtil {
 public:
  // 6 when the machine has a usable (up, not loopback, not link-local) IPv6
  // address, else 4.
  static int get_ip_address_ios_android();
  static bool DetectIsIPv6();
};

// The host names a connection accepts (at least two dot-separated labels;
// dotted-quad addresses match too).
bool IsAcceptedHostName(const char* host);

// The hosts a connection goes to: names as above but also of one label
// ("localhost"), dotted quads, and IPv6 literals without brackets ("::1").
bool IsConnectableHost(const char* host);
bool IsIpv6Literal(const char* host);

}  // namespace lumora::base
