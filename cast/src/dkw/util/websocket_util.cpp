#include "dkw/util/websocket_util.h"

#include <json/json.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/log/log_writer.h"
#include "base/threading/looper.h"
#include "base/threading/timer.h"
#include "dkw/message/envelopes.h"
#include "dkw/message/json_io.h"
#include "dkw/util/clock.h"
#include "dkw/util/log_mask.h"

namespace lumora::platform {
namespace {

constexpr int32_t kStateOpen = 5;
constexpr int kLogOneIn = 31;

// True once in 32 calls, the first included.
bool TakeLogTurn(int& counter) {
  if (counter >= kLogOneIn) {
    counter = 0;
    return true;
  }
  ++counter;
  return false;
}

bool ReadInt(const Json::Value& v, int32_t& out) {
  if (!v.isInt())
    return false;
  out = v.asInt();
  return true;
}

}  // namespace

WebsocketUtil::WebsocketUtil(std::shared_ptr<base::Looper> looper) : looper_(std::move(looper)) {
  task_group_ = looper_->CreateTaskGroup(0);
  socket_ = base::CreateWebSocket(this, looper_);
}

WebsocketUtil::~WebsocketUtil() {
  Close();
  std::shared_ptr<base::WebSocket> socket;
  std::vector<std::shared_ptr<base::WebSocket>> retiring;
  std::vector<std::shared_ptr<base::WebSocket>> lingering;
  {
    std::lock_guard<std::mutex> g(socket_mutex_);
    socket = std::move(socket_);
    retiring.swap(retiring_);
    lingering.swap(lingering_);
  }
  // Never called from inside a socket's callback, so the detaching can wait here.
  if (socket)
    socket->DetachObserver();
  for (const auto& s : retiring)
    s->DetachObserver();
  looper_->CleanTaskGroup(task_group_);
}

std::shared_ptr<base::WebSocket> WebsocketUtil::Socket() {
  std::lock_guard<std::mutex> g(socket_mutex_);
  return socket_;
}

void WebsocketUtil::Retire(std::shared_ptr<base::WebSocket> socket, bool close) {
  if (!socket)
    return;
  std::vector<std::shared_ptr<base::WebSocket>> done;
  {
    std::lock_guard<std::mutex> g(socket_mutex_);
    for (auto it = lingering_.begin(); it != lingering_.end();) {
      if ((*it)->GetWebSocketState() == 0) {
        done.push_back(std::move(*it));
        it = lingering_.erase(it);
      } else {
        ++it;
      }
    }
  }
  done.clear();  // outside the lock: a socket's destructor waits for its own work
  if (!looper_->IsCurrentLooper()) {
    socket->DetachObserver();
    if (close)
      socket->Close(1000, nullptr);
    std::lock_guard<std::mutex> g(socket_mutex_);
    lingering_.push_back(std::move(socket));
    return;
  }
  {
    std::lock_guard<std::mutex> g(socket_mutex_);
    retiring_.push_back(socket);
  }
  looper_->PostRunnable(
      [this, socket, close] {
        socket->DetachObserver();
        if (close)
          socket->Close(1000, nullptr);
        std::lock_guard<std::mutex> g(socket_mutex_);
        retiring_.erase(std::remove(retiring_.begin(), retiring_.end(), socket), retiring_.end());
        lingering_.push_back(socket);
      },
      task_group_);
}

bool WebsocketUtil::IsRetired(base::WebSocket* socket) {
  std::lock_guard<std::mutex> g(socket_mutex_);
  for (const auto& s : retiring_) {
    if (s.get() == socket)
      return true;
  }
  return false;
}

void WebsocketUtil::Connect(const std::string& url, int port) {
  DKW_LOG_I << "websocket start connect";
  std::shared_ptr<base::WebSocket> fresh = base::CreateWebSocket(this, looper_);
  std::shared_ptr<base::Timer> timer = platform::CreateTimer(looper_, [this] { ScanTimeouts(); });
  std::shared_ptr<base::WebSocket> old_socket;
  std::shared_ptr<base::Timer> old_timer;
  {
    std::lock_guard<std::mutex> g(socket_mutex_);
    old_socket = std::exchange(socket_, fresh);
    old_timer = std::exchange(timer_, timer);
  }
  if (old_timer)
    old_timer->Stop();
  Retire(std::move(old_socket), false);
  fresh->SetUrl(url.c_str());
  if (port != 0)
    fresh->SetTcpPort(port);
  fresh->Connect();
  timer->Start(kWsScanPeriodMs, true);
}

void WebsocketUtil::Close() {
  std::shared_ptr<base::WebSocket> socket;
  std::shared_ptr<base::Timer> timer;
  {
    std::lock_guard<std::mutex> g(socket_mutex_);
    socket = std::move(socket_);
    timer = std::move(timer_);
  }
  Retire(std::move(socket), true);
  if (!timer)
    return;
  timer->Stop();
  std::map<int32_t, std::shared_ptr<MsgIteam>> failed;
  {
    std::lock_guard<std::mutex> g(pending_mutex_);
    failed.swap(pending_);
  }
  for (const auto& [seq, item] : failed) {
    if (!item->callback)
      continue;
    DKW_LOG_E << "websocket msg timeout seq:" << seq;
    PostResult(item->callback, kWsTimeout);
  }
}

void WebsocketUtil::PostResult(const SendDone& callback, int code) {
  looper_->PostRunnable([callback, code] { callback(code, nullptr); }, task_group_);
}

void WebsocketUtil::ScanTimeouts() {
  std::vector<std::shared_ptr<MsgIteam>> expired;
  {
    std::lock_guard<std::mutex> g(pending_mutex_);
    int64_t now = platform::NowMs();
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (now - it->second->send_time >= it->second->timeout) {
        expired.push_back(it->second);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& item : expired) {
    if (!item->callback)
      continue;
    DKW_LOG_E << "websocket msg timeout seq:" << item->seq;
    PostResult(item->callback, kWsTimeout);
  }
}

int32_t WebsocketUtil::TakeSeq() {
  std::lock_guard<std::mutex> g(seq_mutex_);
  return seq_++;
}

size_t WebsocketUtil::PendingCount() {
  std::lock_guard<std::mutex> g(pending_mutex_);
  return pending_.size();
}

int32_t WebsocketUtil::GetState() {
  std::shared_ptr<base::WebSocket> socket = Socket();
  return socket ? socket->GetWebSocketState() : 0;
}

void WebsocketUtil::Send(const std::shared_ptr<message::WssMessage>& request,
                         const std::shared_ptr<message::WssResp>& response,
                         const SendDone& callback) {
  std::shared_ptr<base::WebSocket> socket = Socket();
  if (!socket || socket->GetWebSocketState() != kStateOpen) {
    if (callback)
      callback(kWsNotReady, nullptr);
    DKW_LOG_E << "send to websocket server failed: socket not ready";
    return;
  }
  int32_t seq = TakeSeq();
  request->seq(seq);
  std::string text;
  std::string error;
  if (!request->Serialize(text, error)) {
    if (callback)
      callback(kWsInvalidPackage, nullptr);
    DKW_LOG_E << "msg serialize fialed:" << error;
    return;
  }
  bool log_it = true;
  if (request->cmd() == message::kCmdHeartBeat) {
    std::lock_guard<std::mutex> g(seq_mutex_);
    log_it = TakeLogTurn(heartbeat_send_log_);
  }
  if (log_it)
    DKW_LOG_W << "send to websocket:" << MaskForLog(text);

  // Stored before the frame goes out: an answer may arrive before SendText returns.
  auto item = std::make_shared<MsgIteam>();
  item->seq = seq;
  item->callback = callback;
  item->send_time = platform::NowMs();
  item->timeout = kWsRequestTimeoutMs;
  item->request = request;
  item->response = response;
  {
    std::lock_guard<std::mutex> g(pending_mutex_);
    pending_[seq] = item;
  }
  int rc = socket->SendText(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  if (rc == 0)
    return;
  bool mine = false;
  {
    std::lock_guard<std::mutex> g(pending_mutex_);
    auto it = pending_.find(seq);
    if (it != pending_.end() && it->second == item) {
      pending_.erase(it);
      mine = true;
    }
  }
  // When the item is gone already, a Close or the scan has answered it.
  if (mine && callback)
    callback(kWsNotReady, nullptr);
  DKW_LOG_E << "send to websocket server failed:" << rc;
}

void WebsocketUtil::OnPush(int cmd,
                           const std::shared_ptr<message::WssMessage>& prototype,
                           const PushHandler& handler) {
  push_handlers_[cmd] = handler;
  push_prototypes_[cmd] = prototype;
}

void WebsocketUtil::OnConnect(base::WebSocket* socket) {
  if (IsRetired(socket))
    return;
  DKW_LOG_I << "websocket connect success";
  if (on_connect_)
    on_connect_();
}

void WebsocketUtil::OnError(base::WebSocket* socket, base::WebSocketErrorCode code) {
  if (IsRetired(socket))
    return;
  DKW_LOG_E << "websocket connect error:" << static_cast<int>(code);
  if (on_error_)
    on_error_(static_cast<int>(code));
}

void WebsocketUtil::OnClose(base::WebSocket* socket, int32_t code, const char* reason) {
  if (IsRetired(socket))
    return;
  std::string why = reason ? reason : "";
  DKW_LOG_E << "websocket close:" << code << " reason:" << why;
  if (on_close_)
    on_close_(code, why);
}

void WebsocketUtil::OnRecvText(base::WebSocket* socket, const unsigned char* data, size_t len) {
  if (IsRetired(socket))
    return;
  const char* begin = reinterpret_cast<const char*>(data);
  std::string text(begin, len);
  Json::Value frame;
  std::string errors;
  if (!message::internal::ParseJson(begin, begin + len, frame, errors) || !frame.isObject()) {
    DKW_LOG_E << "receiver invalid websocket package: " << MaskForLog(text)
              << "not a json error:" << errors;
    return;
  }
  int32_t seq = 0;
  int32_t cmd = 0;
  if (!frame.isMember("seq") || !frame.isMember("cmd") || !ReadInt(frame["seq"], seq) ||
      !ReadInt(frame["cmd"], cmd)) {
    DKW_LOG_E << "receiver invalid websocket package: " << MaskForLog(text) << " error:"
              << "seq or cmd not found";
    return;
  }
  bool log_it = true;
  if (cmd == message::kCmdHeartBeatReply) {
    std::lock_guard<std::mutex> g(seq_mutex_);
    log_it = TakeLogTurn(heartbeat_recv_log_);
  }
  if (log_it)
    DKW_LOG_W << "websocket on Recv" << MaskForLog(text);

  // A push never answers a request, whatever its seq: the server numbers its pushes on its
  // own, and a push taken for an answer would leave the real answer unmatched.
  auto handler = push_handlers_.find(cmd);
  auto prototype = push_prototypes_.find(cmd);
  bool is_push = handler != push_handlers_.end() && prototype != push_prototypes_.end() &&
                 handler->second && prototype->second;
  std::shared_ptr<MsgIteam> item;
  if (!is_push) {
    std::lock_guard<std::mutex> g(pending_mutex_);
    auto it = pending_.find(seq);
    if (it != pending_.end()) {
      item = it->second;
      pending_.erase(it);
    }
  }
  if (item && item->callback) {
    if (!frame.isMember("ret")) {
      DKW_LOG_E << "parse websocket package failed:" << MaskForLog(text) << " error:"
                << " \"ret\" not found";
      item->callback(kWsInvalidPackage, nullptr);
    } else {
      int32_t ret = 0;
      if (!ReadInt(frame["ret"], ret)) {
        DKW_LOG_E << "parse websocket package failed:" << MaskForLog(text) << " error:"
                  << " \"ret\" not an integer";
        item->callback(kWsInvalidPackage, nullptr);
      } else if (ret != 0) {
        item->callback(ret, nullptr);
      } else {
        std::string error;
        if (!item->response || !item->response->Deserialize(frame, error)) {
          DKW_LOG_E << "parse websocket package failed:" << MaskForLog(text) << " error:" << error;
          item->callback(kWsInvalidPackage, nullptr);
        } else {
          item->callback(item->response->ret(), item->response);
        }
      }
    }
  }
  if (is_push) {
    std::string error;
    if (!prototype->second->Deserialize(frame, error)) {
      DKW_LOG_E << "parse websocket push package failed:" << MaskForLog(text) << " error:" << error;
      return;
    }
    handler->second(prototype->second);
  }
}

}  // namespace lumora::platform
