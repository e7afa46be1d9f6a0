#include "base/net/websocket.h"

#include <http_parser.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/log/log_writer.h"
#include "base/net/http_parser_glue.h"
#include "base/net/net_runtime.h"
#include "base/net/net_settings.h"
#include "base/net/net_url.h"
#include "base/net/tls_connection.h"
#include "base/net/websocket_frame.h"

namespace lumora::base {
namespace {

const char kWebsocktGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

enum WsState {
  WS_CLOSED = 0,
  WS_CLOSING = 1,
  WS_CONNECTING = 2,
  WS_REQUEST_SENT = 3,
  WS_RESPONSE = 4,
  WS_OPEN = 5,
};

const uint8_t kOpcodes[] = {1, 2, 8, 9, 10};

// RFC 6455 close codes that the socket itself sends or reports.
constexpr int kCloseGoingAway = WS_CLOSE_GOING_AWAY;
constexpr int kCloseProtocolError = WS_CLOSE_PROTOCOL_ERROR;
constexpr int kCloseBadData = WS_CLOSE_INVALID_FRAME;
constexpr int kCloseTooBig = WS_CLOSE_TOO_BIG;

// A reassembled message stays within what one frame may carry.

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const unsigned char* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    uint32_t cp;
    uint32_t min;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (n - i <= extra) {
      return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) {
        return false;
      }
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

// Close codes a peer may put on the wire (RFC 6455 section 7.4).
bool IsSendableCloseCode(int code) {
  if (code >= 3000 && code <= 4999) {
    return true;
  }
  return code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006;
}

std::string Base64(const unsigned char* data, size_t len) {
  std::string out(4 * ((len + 2) / 3), '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(len));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string LowerHeaderText(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) {
    ++b;
  }
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) {
    --e;
  }
  return s.substr(b, e - b);
}

// Whether a comma-separated header value holds `token` (case-insensitive).
bool HasToken(const std::string& value, const std::string& token) {
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) {
      comma = value.size();
    }
    if (LowerHeaderText(Trim(value.substr(start, comma - start))) == token) {
      return true;
    }
    start = comma + 1;
  }
  return false;
}

class WebsocketImpl;

using WsParserContext = net_detail::ParserContext<WebsocketImpl>;

class WebsocketImpl : public WebSocket, public TlsConnectionObserver {
 public:
  WebsocketImpl(WebSocketObserver* observer, std::shared_ptr<Looper> looper)
      : observer_(observer),
        looper_(std::move(looper)),
        task_group_(looper_->CreateTaskGroup(0)),
        observer_lock_(CreateMutexLock(false)) {
    settings_ = net_detail::HttpParserGlue<WebsocketImpl>::Settings();
    ResetHttpParser();
    ping_timer_ = CreateTimer(looper_, [this] { PingTask(); });
    close_timer_ = CreateTimer(looper_, [this] { CloseWaitTask(); });
  }

  ~WebsocketImpl() override {
    // Nothing of ours may run on the looper while the fields go: detaching
    // waits for a connection event in progress, Stop for a running timer,
    // CleanTaskGroup for a running task.
    // The looper may end the socket meanwhile and let its connection go: the
    // connection is held here until it is detached and disconnected.
    // A connection event can still be running after its connection went (a
    // close frame ends the socket from inside OnRecv): the event lock waits
    // for it, and no later event gets past it.
    {
      std::lock_guard<std::recursive_mutex> events(event_mutex_);
      destroyed_ = true;
    }
    const std::shared_ptr<TlsConnection> connection = Conn();
    if (connection) {
      connection->DetachObserver();
      if (state_ == WS_OPEN) {
        SendCloseFrame(kCloseGoingAway, nullptr);  // never dropped without a close frame
      }
    }
    ping_timer_->Stop();
    close_timer_->Stop();
    looper_->CleanTaskGroup(task_group_);
    ping_timer_.reset();
    close_timer_.reset();
    if (connection) {
      connection->Disconnect();
    }
    TakeConnection();
  }

  // --- WebSocket -------------------------------------------------------------

  void SetUrl(const char* url) override {
    url_ = url != nullptr ? url : "";
    const UrlHost parts = SplitUrlHost(url_);
    host_ = parts.authority;
    connect_host_ = parts.host;
    target_ = parts.target;
    wss_ = url_.rfind("wss", 0) == 0;
    port_ = parts.port != 0 ? parts.port : (wss_ ? 443 : 80);
  }

  void SetTcpPort(int32_t port) override { port_ = port; }

  void Connect() override {
    if (state_ != WS_CLOSED) {
      return;
    }
    // The URL goes into the request head: a line break or a space there
    // would let it write headers of its own.
    if (url_.find_first_of("\r\n \t") != std::string::npos) {
      DKW_LOG_E << "websocket url refused: it holds white space";
      return;
    }
    auto connection = CreateTlsConnection(looper_, this, connect_host_.c_str(), port_);
    if (!connection) {
      return;
    }
    std::shared_ptr<TlsConnection> fresh(std::move(connection));
    const std::shared_ptr<TlsConnection> old = TakeConnection();
    if (old) {
      old->DetachObserver();
    }
    {
      std::lock_guard<std::mutex> lock(connection_mutex_);
      connection_ = fresh;
    }
    state_ = WS_CONNECTING;
    fresh->Connect();
  }

  void Close(int32_t code, const char* reason) override {
    // The move to closing is taken only from the state read: a socket the
    // looper shut down meanwhile stays closed, and reports its end once.
    int state = state_;
    do {
      if (state == WS_CLOSED || state == WS_CLOSING) {
        return;
      }
    } while (!state_.compare_exchange_weak(state, WS_CLOSING));
    if (state == WS_OPEN) {
      SendCloseFrame(code, reason);
    }
    // The peer's answering close frame ends the socket; one that never comes
    // does after a short wait.
    close_timer_->Start(static_cast<uint64_t>(GetNetSettings().ws_close_wait_ms), false);
  }

  int Send(WebSocketMessageType type, const unsigned char* data, size_t len) override {
    if (state_ != WS_OPEN || !Conn()) {
      return WS_SEND_NOT_OPEN;
    }
    if (static_cast<int>(type) < 0 || static_cast<int>(type) > 4) {
      return WS_SEND_BAD_TYPE;
    }
    if (data != nullptr) {
      // Only the size: this layer cannot tell secrets in a frame, and the cast channel logs
      // every frame it sends in masked form.
      DKW_LOG_D << "send message:" << static_cast<int>(type) << " length:" << len;
    }
    return SendFrame(kOpcodes[type], data, len);
  }

  int SendText(const unsigned char* data, size_t len) override {
    return Send(WS_MSG_TEXT, data, len);
  }
  int SendBinary(const unsigned char* data, size_t len) override {
    return Send(WS_MSG_BINARY, data, len);
  }
  int Ping() override {
    return Send(WS_MSG_PING, reinterpret_cast<const unsigned char*>("ping"), 4);
  }
  int Pong(const unsigned char* data, size_t len) { return Send(WS_MSG_PONG, data, len); }

  int32_t GetWebSocketState() override { return state_; }

  void DetachObserver() override {
    observer_lock_->Lock();
    observer_ = nullptr;
    DKW_LOG_D << "websocket debug deteach oberserver";
    observer_lock_->Unlock();
  }

  // --- connection events -------------------------------------------------------

  void OnTlsHandShake(NetConnection*) override {
    std::lock_guard<std::recursive_mutex> events(event_mutex_);
    if (!destroyed_) {
      WebsocketHandShake();
    }
  }

  void OnConnect(NetConnection*) override {
    std::lock_guard<std::recursive_mutex> events(event_mutex_);
    if (destroyed_) {
      return;
    }
    if (!wss_) {
      WebsocketHandShake();
    } else if (const auto connection = Conn(); !connection || !connection->HandShake()) {
      OnWebsokcetConnectError(WS_ERROR_REQUEST);
    }
  }

  void OnSend(NetConnection*) override {}

  void OnRecv(NetConnection*, const unsigned char* data, size_t len) override {
    std::lock_guard<std::recursive_mutex> events(event_mutex_);
    if (destroyed_) {
      return;
    }
    switch (state_) {
      case WS_REQUEST_SENT:
        state_ = WS_RESPONSE;
        ResetHttpParser();
        [[fallthrough]];
      case WS_RESPONSE: {
        const size_t used =
            http_parser_execute(&parser_, &settings_, reinterpret_cast<const char*>(data), len);
        if (state_ == WS_OPEN) {
          // Frames that came in the same read as the upgrade reply.
          if (used < len) {
            DecodeMessage(data + used, len - used);
          }
        } else if (state_ == WS_RESPONSE && HTTP_PARSER_ERRNO(&parser_) != HPE_OK) {
          OnWebsokcetConnectError(WS_ERROR_RESPONSE);
        }
        break;
      }
      case WS_OPEN:
      case WS_CLOSING:  // still read, for the peer's answering close frame
        DecodeMessage(data, len);
        break;
      default:
        break;
    }
  }

  void OnClose(NetConnection*, int code) override {
    std::lock_guard<std::recursive_mutex> events(event_mutex_);
    if (destroyed_) {
      return;
    }
    ping_timer_->Stop();
    const int state = state_;
    DKW_LOG_E << "websocket close:" << code << " state:" << state;
    if (state == WS_CONNECTING || state == WS_REQUEST_SENT || state == WS_RESPONSE) {
      OnWebsokcetConnectError(WS_ERROR_CLOSED);
    } else if (state == WS_CLOSING || state == WS_OPEN) {
      state_ = WS_CLOSED;
      close_timer_->Stop();
      ClearCache();
      PostClose(WS_CLOSE_TCP, "tcp disconnect");
    }
  }

  // --- parser events -------------------------------------------------------------

  virtual void OnParseHttpBegin() {}
  virtual void OnParseHttpComplete() {
    if (state_ == WS_RESPONSE) {
      ParseHandShakeResp();
    }
  }
  virtual void OnParseHttpStauts(int status) { response_status_ = status; }
  virtual void OnParseHttpBody(const char*, size_t) {}
  virtual void OnParseHttpHeader(const std::string& name, const std::string& value) {
    // Header names compare without regard to case.
    response_headers_.emplace(LowerHeaderText(name), value);
  }

 private:
  // The user's thread (Send, Close, destruction) and the looper (ShutDown)
  // both reach the connection: each works on its own reference.
  std::shared_ptr<TlsConnection> Conn() {
    std::lock_guard<std::mutex> lock(connection_mutex_);
    return connection_;
  }
  std::shared_ptr<TlsConnection> TakeConnection() {
    std::lock_guard<std::mutex> lock(connection_mutex_);
    return std::move(connection_);
  }

  void ResetHttpParser() {
    http_parser_init(&parser_, HTTP_RESPONSE);
    context_ = WsParserContext{};
    context_.owner = this;
    parser_.data = &context_;
    response_status_ = 0;
    response_headers_.clear();
  }

  void WebsocketHandShake() {
    const std::shared_ptr<TlsConnection> connection = Conn();
    if (state_ != WS_CONNECTING || !connection ||
        connection->GetTcpState() != TCP_STATE_CONNECTED) {
      return;
    }
    unsigned char nonce[16];
    if (RAND_bytes(nonce, sizeof nonce) != 1) {
      OnWebsokcetConnectError(WS_ERROR_REQUEST);
      return;
    }
    const std::string key = Base64(nonce, sizeof nonce);
    const std::string accept_input = key + kWebsocktGuid;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(accept_input.data()), accept_input.size(), digest);
    expected_accept_ = Base64(digest, sizeof digest);

    const std::string request = "GET " + target_ + " HTTP/1.1\r\nHost:" + host_ +
                                "\r\nUpgrade:websocket\r\nConnection:upgrade\r\n"
                                "Sec-WebSocket-Version:13\r\nSec-WebSocket-Key:" +
                                key + "\r\n\r\n";
    if (!connection->Send(request.c_str())) {
      OnWebsokcetConnectError(WS_ERROR_REQUEST);
      return;
    }
    state_ = WS_REQUEST_SENT;
  }

  void ParseHandShakeResp() {
    const auto header = [this](const char* name) -> const std::string* {
      auto it = response_headers_.find(name);
      return it == response_headers_.end() ? nullptr : &it->second;
    };
    const std::string* accept = header("sec-websocket-accept");
    const std::string* upgrade = header("upgrade");
    const std::string* connection = header("connection");
    const bool ok = response_status_ == 101 && accept != nullptr && *accept == expected_accept_ &&
                    upgrade != nullptr && HasToken(*upgrade, "websocket") &&
                    connection != nullptr && HasToken(*connection, "upgrade");
    if (!ok) {
      DKW_LOG_E << "websocket upgrade refused, status " << response_status_;
      OnWebsokcetConnectError(WS_ERROR_RESPONSE);
      return;
    }
    state_ = WS_OPEN;
    missed_pongs_ = 0;
    ping_timer_->Start(static_cast<uint64_t>(GetNetSettings().ws_ping_interval_ms), true);
    PostToObserver([this](WebSocketObserver* o) { o->OnConnect(this); });
    // Frames that come with or right after the reply wait until the observer
    // has heard OnConnect.
    hold_frames_ = true;
    PostTask(
        looper_,
        [this] {
          hold_frames_ = false;
          if (cached_count_ > 0 && Decodable()) {
            DecodeMessage(nullptr, 0);
          }
        },
        task_group_);
  }

  int SendFrame(uint8_t opcode, const unsigned char* data, size_t len) {
    const std::shared_ptr<TlsConnection> connection = Conn();
    if (!connection) {
      return WS_SEND_NOT_OPEN;
    }
    uint8_t key[4];
    if (RAND_bytes(key, sizeof key) != 1) {
      return WS_SEND_REFUSED;
    }
    const std::vector<uint8_t> frame = EncodeWebSocketFrame(opcode, data, len, key);
    return connection->Send(frame.data(), frame.size()) ? WS_SEND_OK : WS_SEND_REFUSED;
  }

  void DecodeMessage(const unsigned char* data, size_t len) {
    size_t pos = 0;
    if (hold_frames_) {
      AppendToCache(data, len);
      return;
    }
    if (cached_count_ == 0) {
      while (len - pos >= 2 && Decodable()) {
        const size_t used = DecodeStream(data + pos, len - pos);
        if (used == 0) {
          break;
        }
        pos += used;
      }
      if (!Decodable() || pos == len) {
        return;
      }
    }
    // An incomplete frame waits in the cache for the rest of its bytes.
    AppendToCache(data + pos, len - pos);
    while (cached_count_ >= 2 && Decodable()) {
      DKW_LOG_D << "fire on cache logic";
      const size_t used = DecodeStream(cache_.data() + cache_offset_, cached_count_);
      if (used == 0) {
        break;
      }
      cache_offset_ += used;
      cached_count_ -= used;
    }
    if (cached_count_ == 0) {
      cache_offset_ = 0;
    }
  }

  void AppendToCache(const unsigned char* data, size_t len) {
    if (cache_offset_ > 0) {
      std::memmove(cache_.data(), cache_.data() + cache_offset_, cached_count_);
      cache_offset_ = 0;
    }
    cache_.resize(cached_count_ + len);
    if (len > 0) {
      std::memcpy(cache_.data() + cached_count_, data, len);
    }
    cached_count_ += len;
  }

  bool Decodable() const { return state_ == WS_OPEN || state_ == WS_CLOSING; }

  // Decodes and dispatches one frame; 0 when it is not complete yet or ended
  // the socket.
  size_t DecodeStream(const unsigned char* data, size_t len) {
    WebSocketFrame frame;
    size_t used = 0;
    const FrameDecode result = DecodeWebSocketFrame(data, len, &frame, &used);
    if (result == FrameDecode::kIncomplete) {
      return 0;
    }
    if (result == FrameDecode::kTooLarge) {
      FailConnection(kCloseTooBig, "message too big");
      return 0;
    }
    DKW_LOG_D << " decode stream:" << static_cast<const void*>(data) << "msgFin:" << frame.fin
              << "msgOpCode:" << static_cast<int>(frame.opcode) << "msgMasked:" << frame.masked
              << "payloadLength:" << frame.payload.size();
    // RFC 6455 5.1-5.5: a server never masks, uses no reserved bits or
    // opcodes, and keeps control frames whole and within 125 bytes.
    const bool control = frame.opcode >= 8;
    const bool known = frame.opcode <= 2 || (frame.opcode >= 8 && frame.opcode <= 10);
    if (frame.masked || (data[0] & 0x70) != 0 || !known ||
        (control && (!frame.fin || frame.payload.size() > 125)) ||
        (frame.opcode == 0 && message_opcode_ == 0) ||
        (!control && frame.opcode != 0 && message_opcode_ != 0)) {
      FailConnection(kCloseProtocolError, "protocol error");
      return 0;
    }
    if (!control) {
      if (frame.opcode != 0) {
        message_opcode_ = frame.opcode;
        message_.clear();
      }
      if (message_.size() > max_message_ || frame.payload.size() > max_message_ - message_.size()) {
        FailConnection(kCloseTooBig, "message too big");
        return 0;
      }
      message_.insert(message_.end(), frame.payload.begin(), frame.payload.end());
      if (!frame.fin) {
        return used;  // more fragments follow
      }
      const uint8_t opcode = message_opcode_;
      message_opcode_ = 0;
      std::vector<unsigned char> message;
      message.swap(message_);
      return DispatchMessage(opcode, message) ? used : 0;
    }
    const unsigned char* payload = frame.payload.data();
    const size_t n = frame.payload.size();
    switch (frame.opcode) {
      case 8: {
        const int code = n < 2 ? WS_CLOSE_NO_CODE : (payload[0] << 8) | payload[1];
        if (n == 1 || (n >= 2 && !IsSendableCloseCode(code))) {
          FailConnection(kCloseProtocolError, "protocol error");
          return 0;
        }
        if (n > 2 && !IsValidUtf8(payload + 2, n - 2)) {
          FailConnection(kCloseBadData, "invalid utf-8");
          return 0;
        }
        const std::string reason = n > 2 ? std::string(payload + 2, payload + n) : std::string();
        if (state_ == WS_OPEN) {
          // Answer the close before hanging up, as RFC 6455 asks.
          SendFrame(8, payload, std::min<size_t>(n, 2));
        }
        ShutDown(code, reason);
        return 0;
      }
      case 9:
        DKW_LOG_D << "on recv ping";
        if (state_ == WS_OPEN) {
          Pong(payload, n);
        }
        break;
      default:  // 10
        DKW_LOG_D << "on recv pong";
        missed_pongs_ = 0;
        WithObserver([&](WebSocketObserver* o) { o->OnPong(this, payload, n); });
        break;
    }
    return used;
  }

  // Hands a whole text or binary message to the observer; false when it
  // ended the socket.
  bool DispatchMessage(uint8_t opcode, const std::vector<unsigned char>& message) {
    const unsigned char* data = message.data();
    const size_t n = message.size();
    if (opcode == 1) {
      if (!IsValidUtf8(data, n)) {
        FailConnection(kCloseBadData, "invalid utf-8");
        return false;
      }
      DKW_LOG_D << "websocket debug on recv";
      if (state_ == WS_OPEN) {
        WithObserver([&](WebSocketObserver* o) {
          o->OnRecvText(this, data, n);
          o->OnRecv(this, WS_MSG_TEXT, data, n);
        });
      }
    } else if (state_ == WS_OPEN) {
      WithObserver([&](WebSocketObserver* o) {
        o->OnRecvBinary(this, data, n);
        o->OnRecv(this, WS_MSG_BINARY, data, n);
      });
    }
    return true;
  }

  // Ends the socket for a fault of the peer's: the close frame with the code
  // goes out first, then the connection is dropped.
  void FailConnection(int code, const char* reason) {
    if (state_ == WS_OPEN) {
      SendCloseFrame(code, reason);
    }
    ShutDown(code, reason);
  }

  void SendCloseFrame(int code, const char* reason) {
    std::vector<uint8_t> payload = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    if (reason != nullptr) {
      const size_t n = std::min<size_t>(strlen(reason), 123);
      payload.insert(payload.end(), reason, reason + n);
    }
    SendFrame(8, payload.data(), payload.size());
  }

  void OnWebsokcetConnectError(WebSocketErrorCode code) {
    const int state = state_;
    DKW_LOG_D << "OnWebsokcetConnectError code:" << static_cast<int>(code) << " state:" << state;
    if (state != WS_CONNECTING && state != WS_REQUEST_SENT && state != WS_RESPONSE) {
      return;
    }
    state_ = WS_CLOSED;
    if (const auto connection = Conn()) {
      connection->Disconnect();
    }
    PostToObserver([this, code](WebSocketObserver* o) { o->OnError(this, code); });
  }

  // Ends the socket at once; the connection goes and the observer hears
  // OnClose from a task, never from inside the connection's own call.
  void ShutDown(int code, const std::string& reason) {
    if (state_ == WS_CLOSED) {
      return;
    }
    state_ = WS_CLOSED;
    ClearCache();
    ping_timer_->Stop();
    close_timer_->Stop();
    const std::shared_ptr<TlsConnection> connection = TakeConnection();
    if (connection) {
      connection->DetachObserver();
      connection->Disconnect();
    }
    PostTask(
        looper_, [connection] {}, task_group_);  // released on the looper, off its call
    PostClose(code, reason);
  }

  void PostClose(int code, const std::string& reason) {
    PostToObserver(
        [this, code, reason](WebSocketObserver* o) { o->OnClose(this, code, reason.c_str()); });
  }

  void PingTask() {
    ++missed_pongs_;
    DKW_LOG_D << "send ping";
    if (missed_pongs_ < GetNetSettings().ws_ping_max_missed || state_ == WS_CLOSED) {
      Ping();
      return;
    }
    DKW_LOG_E << "ping pong time out";
    // 1016 is the socket's own report; the peer hears that we go away.
    if (state_ == WS_OPEN) {
      SendCloseFrame(kCloseGoingAway, nullptr);
    }
    ShutDown(WS_CLOSE_PING_TIMEOUT, "ping not be response by server");
  }

  void CloseWaitTask() {
    if (state_ == WS_CLOSING) {
      ShutDown(WS_CLOSE_TCP, "tcp disconnect");
    }
  }

  void ClearCache() {
    cached_count_ = 0;
    cache_offset_ = 0;
    hold_frames_ = false;
    message_opcode_ = 0;
    message_.clear();
  }

  template <typename F>
  void WithObserver(F&& call) {
    observer_lock_->Lock();
    if (observer_ != nullptr) {
      try {
        call(observer_);
      } catch (...) {
        DKW_LOG_E << "websocket observer threw";
      }
    }
    observer_lock_->Unlock();
  }

  template <typename F>
  void PostToObserver(F&& call) {
    PostTask(
        looper_, [this, call = std::forward<F>(call)]() { WithObserver(call); }, task_group_);
  }

  WebSocketObserver* observer_;
  std::shared_ptr<Looper> looper_;
  int task_group_;
  std::mutex connection_mutex_;  // guards connection_ itself, never held across a call
  // Held through every connection event; the destructor takes it first.
  std::recursive_mutex event_mutex_;
  bool destroyed_ = false;
  std::shared_ptr<TlsConnection> connection_;
  std::unique_ptr<Mutex> observer_lock_;
  std::string url_;
  std::string target_;  // the request target in origin form
  std::string host_;
  std::string connect_host_;
  int32_t port_ = 80;
  http_parser parser_{};
  http_parser_settings settings_{};
  WsParserContext context_;
  std::string expected_accept_;
  std::atomic<int32_t> state_{WS_CLOSED};
  int32_t response_status_ = 0;
  std::map<std::string, std::string> response_headers_;
  bool wss_ = false;
  std::shared_ptr<Timer> ping_timer_;
  std::shared_ptr<Timer> close_timer_;
  std::vector<unsigned char> cache_;
  size_t cached_count_ = 0;
  size_t cache_offset_ = 0;
  bool hold_frames_ = false;
  const size_t max_message_ = GetNetSettings().ws_max_message;
  uint8_t message_opcode_ = 0;          // opcode of a fragmented message in progress
  std::vector<unsigned char> message_;  // its fragments so far
  std::atomic<int32_t> missed_pongs_{0};
};

}  // namespace

std::shared_ptr<WebSocket> CreateWebSocket(WebSocketObserver* observer,
                                           std::shared_ptr<Looper> looper) {
  return std::make_shared<WebsocketImpl>(observer, std::move(looper));
}

}  // namespace lumora::base
