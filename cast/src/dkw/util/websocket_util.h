// The cast channel's client: one WebSocket to the cast server turned into a request/answer
// channel and a push dispatcher. Every request gets the next sequence number and waits in a
// table until the answer with that number comes, or fails after 3000 ms (the table is
// scanned every 500 ms on the platform clock). Frames the server sends on its own are read
// into the prototype registered for their command and handed to its handler.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/net/websocket.h"

namespace lumora::base {
class Looper;
class Timer;
}  // namespace lumora::base

namespace lumora::message {
class WssMessage;
class WssResp;
}  // namespace lumora::message

namespace lumora::platform {

// Results the channel itself gives a request.
constexpr int kWsInvalidPackage = 71001;  // no "ret", or an answer that does not parse
constexpr int kWsTimeout = 71005;         // no answer in time, or the channel was closed
constexpr int kWsNotReady = 71006;        // not open, or the frame was refused
constexpr int64_t kWsRequestTimeoutMs = 3000;
constexpr int64_t kWsScanPeriodMs = 500;

class WebsocketUtil : public base::WebSocketObserver {
 public:
  using SendDone = std::function<void(int, std::shared_ptr<message::WssResp>)>;
  using PushHandler = std::function<void(std::shared_ptr<message::WssMessage>)>;

  struct MsgIteam {
    int32_t seq = 0;
    int64_t send_time = 0;
    int64_t timeout = kWsRequestTimeoutMs;
    std::shared_ptr<message::WssMessage> request;
    std::shared_ptr<message::WssResp> response;
    SendDone callback;
  };

  // I/O, the scan and every callback run on `looper`.
  explicit WebsocketUtil(std::shared_ptr<base::Looper> looper);
  ~WebsocketUtil() override;
  WebsocketUtil(const WebsocketUtil&) = delete;
  WebsocketUtil& operator=(const WebsocketUtil&) = delete;

  // A new socket and scan; port 0 keeps the URL's own port.
  void Connect(const std::string& url, int port);
  // Closes with 1000 (no close callback follows) and fails every pending request with 71005,
  // posted to the looper. A second Close without a Connect between does nothing.
  void Close();
  // The callback runs once: at once on this thread with 71006 or 71001 when nothing could be
  // sent, else on the looper with the answer's "ret" (and the filled answer when 0), 71001 or
  // 71005.
  void Send(const std::shared_ptr<message::WssMessage>& request,
            const std::shared_ptr<message::WssResp>& response,
            const SendDone& callback);
  // Registered before Connect; a later registration of the command replaces the earlier one.
  void OnPush(int cmd,
              const std::shared_ptr<message::WssMessage>& prototype,
              const PushHandler& handler);
  void OnConnect(const std::function<void()>& fn) { on_connect_ = fn; }
  void OnError(const std::function<void(int)>& fn) { on_error_ = fn; }
  void OnClose(const std::function<void(int, const std::string&)>& fn) { on_close_ = fn; }
  // The socket's state (5 open), 0 without a socket.
  int32_t GetState();
  // Reads and advances the sequence counter, for a request sent another way that must not
  // share a number with the channel's own.
  int32_t TakeSeq();
  size_t PendingCount();

  // The socket's observer side, on the looper.
  void OnConnect(base::WebSocket* socket) override;
  void OnError(base::WebSocket* socket, base::WebSocketErrorCode code) override;
  void OnRecvText(base::WebSocket* socket, const unsigned char* data, size_t len) override;
  void OnClose(base::WebSocket* socket, int32_t code, const char* reason) override;

 private:
  void ScanTimeouts();
  void PostResult(const SendDone& callback, int code);
  std::shared_ptr<base::WebSocket> Socket();
  // Detaches a socket that is no longer the channel's (and closes it with 1000 when asked).
  // On the looper that happens in a task of its own: the caller may be inside one of that
  // socket's callbacks, which hold the socket's observer lock. Until then its callbacks are
  // ignored.
  void Retire(std::shared_ptr<base::WebSocket> socket, bool close);
  bool IsRetired(base::WebSocket* socket);

  std::map<int32_t, std::shared_ptr<MsgIteam>> pending_;
  std::map<int, PushHandler> push_handlers_;
  std::map<int, std::shared_ptr<message::WssMessage>> push_prototypes_;
  std::shared_ptr<base::Looper> looper_;
  int task_group_ = 0;
  std::mutex pending_mutex_;
  std::mutex socket_mutex_;  // the socket and timer pointers, replaced from several threads
  std::shared_ptr<base::WebSocket> socket_;
  std::shared_ptr<base::Timer> timer_;
  std::vector<std::shared_ptr<base::WebSocket>> retiring_;
  // Detached sockets kept until their closing handshake is over, so the close frame reaches
  // the server; dropped once closed, and all of them with this object.
  std::vector<std::shared_ptr<base::WebSocket>> lingering_;
  std::function<void(int)> on_error_;
  std::function<void()> on_connect_;
  std::function<void(int, const std::string&)> on_close_;
  std::mutex seq_mutex_;
  int32_t seq_ = 1;
  // Heartbeats and their answers are logged one in 32, the first included.
  int heartbeat_send_log_ = 32;
  int heartbeat_recv_log_ = 32;
};

}  // namespace lumora::platform
