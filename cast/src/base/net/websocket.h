// The platform's own WebSocket client: ws or wss over a connection of its
// own, the HTTP upgrade, masked text/binary/ping/pong/close frames, messages
// reassembled from their fragments, and a ping timer that ends a connection
// whose peer stops answering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lumora::base {

class Looper;

enum WebSocketMessageType {
  WS_MSG_TEXT = 0,
  WS_MSG_BINARY = 1,
  WS_MSG_CLOSE = 2,
  WS_MSG_PING = 3,
  WS_MSG_PONG = 4,
};

enum WebSocketErrorCode {
  WS_ERROR_REQUEST = 7001,   // the connection refused the upgrade request
  WS_ERROR_RESPONSE = 7002,  // the upgrade response was refused
  WS_ERROR_CLOSED = 7003,    // the connection closed before the socket was open
};

// Results of Send, SendText, SendBinary and Ping besides 0.
enum WebSocketSendResult {
  WS_SEND_OK = 0,
  WS_SEND_REFUSED = 7001,
  WS_SEND_BAD_TYPE = 7102,
  WS_SEND_NOT_OPEN = 7103,
};

// Codes with which the socket itself ends a connection; a close frame of the
// peer's passes the peer's code on instead. For the faults of the peer's the
// socket sends a close frame with the same code before it drops the connection.
enum WebSocketCloseCode {
  WS_CLOSE_GOING_AWAY = 1001,      // sent to the peer when its pongs stop coming
  WS_CLOSE_PROTOCOL_ERROR = 1002,  // masked or reserved bits, unknown opcode, bad control frame
  WS_CLOSE_NO_CODE = 1005,
  WS_CLOSE_TCP = 1006,
  WS_CLOSE_INVALID_FRAME = 1007,  // text that is not UTF-8
  WS_CLOSE_TOO_BIG = 1009,
  WS_CLOSE_PING_TIMEOUT = 1016,
};

class WebSocket;

class WebSocketObserver {
 public:
  virtual ~WebSocketObserver() = default;
  virtual void OnConnecting(WebSocket*) {}
  virtual void OnConnect(WebSocket* socket) = 0;
  virtual void OnError(WebSocket* socket, WebSocketErrorCode code) = 0;
  virtual void OnRecv(WebSocket*, WebSocketMessageType, const unsigned char*, size_t) {}
  virtual void OnRecvText(WebSocket* socket, const unsigned char* data, size_t len) = 0;
  virtual void OnRecvBinary(WebSocket*, const unsigned char*, size_t) {}
  virtual void OnPong(WebSocket*, const unsigned char*, size_t) {}
  virtual void OnClose(WebSocket* socket, int32_t code, const char* reason) = 0;
};

class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // A port written in the URL is used; otherwise 443 for wss, 80 for ws.
  virtual void SetUrl(const char* url) = 0;
  virtual void SetTcpPort(int32_t port) = 0;
  virtual void Connect() = 0;
  virtual void Close(int32_t code, const char* reason) = 0;
  virtual int Send(WebSocketMessageType type, const unsigned char* data, size_t len) = 0;
  virtual int SendText(const unsigned char* data, size_t len) = 0;
  virtual int SendBinary(const unsigned char* data, size_t len) = 0;
  virtual int Ping() = 0;
  virtual int32_t GetWebSocketState() = 0;
  virtual void DetachObserver() = 0;
};

std::shared_ptr<WebSocket> CreateWebSocket(WebSocketObserver* observer,
                                           std::shared_ptr<Looper> looper);

}  // namespace lumora::base
