#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "base/ipc/ipc_channel.h"
#include "base/log/log_writer.h"
#include "base/threading/timer.h"
#include "base/util/base_util.h"
#include "base/util/shared_ptr_s.h"
#include "base/uv/handle.h"
#include "base/uv/uv_error.h"

namespace lumora::base::ipc {

namespace {

using PipeHandle = Handle<uv_pipe_t>;

std::string RandomUpperHex(size_t chars) {
  std::string bytes(chars / 2, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) !=
      1)
    std::abort();  // no secure random source: no key is better than a guessable one
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::mutex g_settings_mutex;
std::string g_key = RandomUpperHex(32);
std::string g_iv = RandomUpperHex(16);
std::atomic<uint64_t> g_reply_timeout_ms{10000};

std::shared_ptr<IPCMessage> HandshakeMessage() {
  auto r = std::make_unique<IPCMessage::Request>();
  return CreateIPCMessage(std::move(r));
}

}  // namespace

bool SetIPCChannelKey(const std::string& key32, const std::string& iv16) {
  auto upper_hex = [](const std::string& s, size_t n) {
    return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) {
             return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
           });
  };
  if (!upper_hex(key32, 32) || !upper_hex(iv16, 16))
    return false;
  std::lock_guard l(g_settings_mutex);
  g_key = key32;
  g_iv = iv16;
  return true;
}

std::pair<std::string, std::string> NewIPCChannelKey() {
  return {RandomUpperHex(32), RandomUpperHex(16)};
}

std::pair<std::string, std::string> IPCChannelKey() {
  std::lock_guard l(g_settings_mutex);
  return {g_key, g_iv};
}

void SetIPCReplyTimeoutMs(uint64_t timeout_ms) {
  g_reply_timeout_ms = timeout_ms;
}

std::string IPCSocketPath(const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string dir;
  if (runtime && *runtime) {
    dir = runtime;
  } else {
    dir = "/tmp/dkw-ipc-" + std::to_string(getuid());
    mkdir(dir.c_str(), 0700);
    struct stat st;
    // Only a directory of our own that nobody else may enter is used.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 077) != 0) {
      DKW_LOG_E << "unsafe ipc directory:" << dir;
      return {};
    }
  }
  return dir + "/" + name;
}

namespace {

class IPCClientChannelImpl : public std::enable_shared_from_this<IPCClientChannelImpl> {
 public:
  enum class State : int32_t { kInit = 0, kNegotiate = 1, kAuth = 2, kConnected = 3 };

  struct IPCMessageInfo {
    std::shared_ptr<IPCMessage> message;
    IPCClientChannel::ReplyCallback callback;
    std::shared_ptr<Timer> timer;
    std::shared_ptr<Looper> looper;
  };

  IPCClientChannelImpl(std::unique_ptr<IPCClientChannel::Request> request,
                       std::shared_ptr<Looper> io_looper,
                       IPCClientChannel* owner,
                       std::shared_ptr<Looper> callback_looper)
      : uv_pipe_(request->accepted_pipe),
        name_(request->name),
        request_(std::move(request)),
        io_looper_(std::move(io_looper)),
        owner_(owner),
        callback_looper_(std::move(callback_looper)) {
    request_->accepted_pipe = nullptr;
    if (!uv_pipe_)
      request_->name = IPCSocketPath(name_);
  }
  virtual ~IPCClientChannelImpl() = default;

  void Connect() {
    auto self = shared_from_this();
    io_looper_->PostRunnable([self] { self->DoConnect(); }, kDefaultTaskGroup);
  }
  void DisConnect() {
    auto self = shared_from_this();
    io_looper_->PostRunnable([self] { self->ClosePipe(); }, kDefaultTaskGroup);
  }
  void SetDelegate(IPCClientChannel::Delegate* d) {
    std::lock_guard l(mutex_);
    delegate_ = d;
  }
  std::string GetChannelId() {
    std::lock_guard l(mutex_);
    return channel_id_;
  }
  std::string Name() const { return name_; }

  void Send(std::shared_ptr<IPCMessage> message,
            IPCClientChannel::ReplyCallback callback,
            std::shared_ptr<Looper> looper) {
    if (!looper) {
      DKW_LOG_E << "callback_looper error";
      return;
    }
    auto info = std::make_shared<IPCMessageInfo>();
    info->message = std::move(message);
    info->callback = std::move(callback);
    info->looper = std::move(looper);
    if (state_.state() != State::kConnected) {
      DKW_LOG_W << "hand shake is not complete:" << static_cast<int>(state_.state());
      Fail(info);
      return;
    }
    auto self = shared_from_this();
    io_looper_->PostRunnable([self, info] { self->DoSend(info); }, kDefaultTaskGroup);
  }

 private:
  // Pipe handle user data: a strong reference, released by the close callback.
  static std::shared_ptr<IPCClientChannelImpl>& Self(uv_handle_t* h) {
    return *static_cast<std::shared_ptr<IPCClientChannelImpl>*>(h->data);
  }
  uv_stream_t* Stream() { return reinterpret_cast<uv_stream_t*>(uv_pipe_); }

  void DoConnect() {
    if (uv_pipe_ && !uv_pipe_->data) {
      accepted_ = true;
      PipeHandle::SetFreeHook(uv_pipe_, &DropOwnerReference<IPCClientChannelImpl, uv_pipe_t>);
      uv_pipe_->data = new std::shared_ptr<IPCClientChannelImpl>(shared_from_this());
      StartRead();
      return;
    }
    if (uv_pipe_ || connect_started_)
      return;
    connect_started_ = true;
    accepted_ = false;
    uv_pipe_ = PipeHandle::Allocate(&DropOwnerReference<IPCClientChannelImpl, uv_pipe_t>);
    uv_pipe_init(static_cast<uv_loop_t*>(io_looper_->Raw()), uv_pipe_, 0);
    uv_pipe_->data = new std::shared_ptr<IPCClientChannelImpl>(shared_from_this());
    auto* req = new uv_connect_t{};
    uv_pipe_connect(req, uv_pipe_, request_->name.c_str(), [](uv_connect_t* r, int status) {
      auto self = Self(reinterpret_cast<uv_handle_t*>(r->handle));
      delete r;
      if (status == UV_ECANCELED || !self->uv_pipe_)
        return;
      if (status != 0) {
        self->HandleError(status, /*connecting=*/true);
        return;
      }
      if (self->StartRead())
        self->DoHandshake();
    });
  }

  bool StartRead() {
    int rc = uv_read_start(
        Stream(),
        [](uv_handle_t* h, size_t suggested, uv_buf_t* buf) {
          auto& self = Self(h);
          self->read_buffer_.resize(suggested);
          *buf = uv_buf_init(self->read_buffer_.data(), static_cast<unsigned>(suggested));
        },
        [](uv_stream_t* s, ssize_t n, const uv_buf_t* buf) {
          auto self = Self(reinterpret_cast<uv_handle_t*>(s));
          if (n > 0)
            self->HandleReceived(buf->base, static_cast<size_t>(n));
          else if (n < 0)
            self->HandleError(static_cast<int>(n));
        });
    if (rc != 0) {
      HandleError(rc);
      return false;
    }
    return true;
  }

  void HandleReceived(const char* bytes, size_t n) {
    recv_buffer_.append(bytes, n);
    // Handshake frames first; whatever follows them in the same read is handled at once.
    while (uv_pipe_ && state_.state() != State::kConnected) {
      if (!DoHandshake())
        return;
    }
    while (uv_pipe_) {
      bool too_long = false;
      auto message = IPCMessageImpl::Decode(recv_buffer_, &too_long);
      if (too_long) {
        HandleError(UV_EPROTO);
        return;
      }
      if (!message)
        break;
      if (message->is_reply()) {
        auto it = reply_map_.find(message->message_seq());
        if (it == reply_map_.end())
          continue;
        auto info = it->second;
        reply_map_.erase(it);
        // Answered: its time-out goes here on the loop's thread, where its handle closes at
        // once (dropped with the callback on another thread, it would wake this loop again).
        info->timer.reset();
        std::weak_ptr<IPCClientChannelImpl> weak = shared_from_this();
        info->looper->PostRunnable(
            [weak, info, message] {
              if (weak.lock() && info->callback)
                info->callback(info->message.get(), message);
            },
            kDefaultTaskGroup);
      } else {
        std::weak_ptr<IPCClientChannelImpl> weak = shared_from_this();
        callback_looper_->PostRunnable(
            [weak, message] {
              if (auto self = weak.lock()) {
                std::lock_guard l(self->mutex_);
                if (self->delegate_)
                  self->delegate_->OnIPCMessageReceived(self->owner_, message);
              }
            },
            kDefaultTaskGroup);
      }
    }
    DoSendFromMap();
  }

  // One handshake step; false when it needs more bytes (or the channel closed).
  bool DoHandshake() {
    State s = state_.state();
    if (!accepted_ && s == State::kInit) {
      auto m = HandshakeMessage();
      m->WriteByte(1);
      m->WriteByte(1);
      WriteHandshake(m);
      state_.set_state(State::kNegotiate);
      return true;
    }
    bool too_long = false;
    auto m = IPCMessageImpl::Decode(recv_buffer_, &too_long);
    if (too_long) {
      HandleError(UV_EPROTO);
      return false;
    }
    if (!m)
      return false;
    if (accepted_ && s == State::kInit) {
      uint8_t ver = m->ReadByte();
      if (ver != 1) {
        DKW_LOG_W << "not support handshake ver:" << static_cast<char>(ver);
        return HandleError(UV_EOF), false;
      }
      uint8_t enc = m->ReadByte();
      if ((enc & 1) == 0) {
        DKW_LOG_W << "not support handshake enc type:" << static_cast<char>(enc);
        return HandleError(UV_EOF), false;
      }
      std::string id = RandomBytes(12);
      if (id.empty())
        return HandleError(UV_EIO), false;
      {
        std::lock_guard l(mutex_);
        channel_id_ = id;
      }
      auto reply = HandshakeMessage();
      reply->WriteByte(1);
      reply->WriteByte(enc & 1);
      reply->WriteString(id);
      WriteHandshake(reply);
      state_.set_state(State::kNegotiate);
    } else if (accepted_ && s == State::kNegotiate) {
      if (m->ReadByte() != 1 || m->ReadByte() != 1)
        return true;  // ignored; still waiting for the authentication
      std::string token = m->ReadString();
      std::string plain = Crypt(token, false);
      if (plain.size() != channel_id_.size() || plain != channel_id_) {
        DKW_LOG_E << "enc error: the token does not match";  // never the token itself
        return HandleError(UV_EOF), false;
      }
      auto result = HandshakeMessage();
      result->WriteByte(1);
      result->WriteByte(1);
      WriteHandshake(result);
      state_.set_state(State::kConnected);
      NotifyConnected();
    } else if (!accepted_ && s == State::kNegotiate) {
      uint8_t ver = m->ReadByte();
      if (ver != 1) {
        DKW_LOG_E << "un support ver:" << static_cast<char>(ver);
        return HandleError(UV_EOF), false;
      }
      uint8_t enc = m->ReadByte();
      if ((enc & 1) == 0) {
        DKW_LOG_E << "un support enc type:" << static_cast<char>(enc);
        return HandleError(UV_EOF), false;
      }
      std::string id = m->ReadString();
      {
        std::lock_guard l(mutex_);
        channel_id_ = id;
      }
      auto auth = HandshakeMessage();
      auth->WriteByte(1);
      auth->WriteByte(1);
      auth->WriteString(Crypt(id, true));
      WriteHandshake(auth);
      state_.set_state(State::kAuth);
    } else if (!accepted_ && s == State::kAuth) {
      // Only the server's answer to our token completes the handshake: type 0, body 01 01.
      if (m->message_type() != 0 || m->ReadByte() != 1 || m->ReadByte() != 1) {
        DKW_LOG_E << "auth result error";
        return HandleError(UV_EOF), false;
      }
      state_.set_state(State::kConnected);
      NotifyConnected();
    }
    return true;
  }

  static std::string Crypt(const std::string& in, bool encrypt) {
    std::string key, iv;
    {
      std::lock_guard l(g_settings_mutex);
      key = g_key;
      iv = g_iv;
    }
    std::string out(in.size(), '\0');
    if (in.empty())
      return out;
    auto* src = reinterpret_cast<const unsigned char*>(in.data());
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    auto* k = reinterpret_cast<const unsigned char*>(key.data());
    auto* v = reinterpret_cast<const unsigned char*>(iv.data());
    int n = static_cast<int>(in.size());
    int rc = encrypt ? EncryptCTR(src, n, k, v, dst) : DecryptCTR(src, n, k, v, dst);
    (void)rc;
    return out;
  }

  void NotifyConnected() {
    std::weak_ptr<IPCClientChannelImpl> weak = shared_from_this();
    callback_looper_->PostRunnable(
        [weak] {
          if (auto self = weak.lock()) {
            std::lock_guard l(self->mutex_);
            if (self->delegate_)
              self->delegate_->OnIPCChannelConnected(self->owner_);
          }
        },
        kDefaultTaskGroup);
  }

  struct WriteReq {
    uv_write_t req;
    std::unique_ptr<std::vector<uint8_t>> bytes;
    std::shared_ptr<IPCClientChannelImpl> self;
    bool chain;  // a queued message: write the next one when done
  };

  bool Write(const std::shared_ptr<IPCMessage>& m, bool chain) {
    auto* w = new WriteReq{};
    w->bytes = m->Encode();
    w->self = shared_from_this();
    w->chain = chain;
    w->req.data = w;
    uv_buf_t buf = uv_buf_init(reinterpret_cast<char*>(w->bytes->data()),
                               static_cast<unsigned>(w->bytes->size()));
    int rc = uv_write(&w->req, Stream(), &buf, 1, [](uv_write_t* req, int status) {
      auto* w = static_cast<WriteReq*>(req->data);
      auto self = w->self;
      bool chain = w->chain;
      delete w;
      if (status < 0) {
        if (status != UV_ECANCELED)
          self->HandleError(status);
        return;
      }
      if (chain) {
        self->writing_ = false;
        self->DoSendFromMap();
      }
    });
    if (rc != 0) {
      delete w;
      HandleError(rc);
      return false;
    }
    return true;
  }

  void WriteHandshake(const std::shared_ptr<IPCMessage>& m) { Write(m, false); }

  void DoSend(const std::shared_ptr<IPCMessageInfo>& info) {
    if (!uv_pipe_) {
      DKW_LOG_W << "uv_pipe is null";
      Fail(info);
      return;
    }
    // In sending order: our requests and our replies to the peer never replace each other,
    // whatever their sequence numbers.
    send_queue_.push_back(info);
    DoSendFromMap();
  }

  void DoSendFromMap() {
    if (send_queue_.empty() || writing_)
      return;
    if (!uv_pipe_) {
      DKW_LOG_W << "uv_pipe is null,may be disconnect or not connect";
      return;
    }
    if (!uv_is_writable(Stream()))
      return;
    auto info = send_queue_.front();
    send_queue_.pop_front();
    writing_ = true;
    if (info->callback) {
      uint32_t seq = info->message->message_seq();
      auto old = reply_map_.find(seq);
      if (old != reply_map_.end()) {
        Fail(old->second);
        reply_map_.erase(old);
      }
      std::weak_ptr<IPCClientChannelImpl> weak = shared_from_this();
      info->timer = CreateTimer(io_looper_, [weak, seq] {
        if (auto self = weak.lock())
          self->HandleSendTimeout(seq);
      });
      info->timer->Start(g_reply_timeout_ms, false);
      reply_map_[seq] = info;
    }
    Write(info->message, true);
  }

  void HandleSendTimeout(uint32_t seq) {
    auto it = reply_map_.find(seq);
    if (it == reply_map_.end())
      return;
    auto info = it->second;
    reply_map_.erase(it);
    Fail(info);
  }

  // Calls the callback with an empty reply on its looper.
  void Fail(const std::shared_ptr<IPCMessageInfo>& info) {
    if (!info->callback || !info->looper)
      return;
    std::weak_ptr<IPCClientChannelImpl> weak = weak_from_this();
    info->looper->PostRunnable(
        [weak, info] {
          if (weak.lock())
            info->callback(info->message.get(), nullptr);
        },
        kDefaultTaskGroup);
  }

  // `connecting`: the pipe was never open. No server behind its name (none started, or it has
  // gone) is the state of the other program, not a fault: told as information.
  void HandleError(int code, bool connecting = false) {
    if (connecting && (code == UV_ENOENT || code == UV_ECONNREFUSED))
      DKW_LOG_I << GetChannelId() << "Socket error:" << UvErrorText(code);
    else if (code != UV_EOF)
      DKW_LOG_E << GetChannelId() << "Socket error:" << UvErrorText(code);
    bool had_pipe = uv_pipe_ != nullptr;
    ClosePipe();
    if (!had_pipe)
      return;
    std::weak_ptr<IPCClientChannelImpl> weak = shared_from_this();
    callback_looper_->PostRunnable(
        [weak] {
          if (auto self = weak.lock()) {
            std::lock_guard l(self->mutex_);
            if (self->delegate_)
              self->delegate_->OnIPCChannelDisconnected(self->owner_);
          }
        },
        kDefaultTaskGroup);
  }

  void ClosePipe() {
    if (!uv_pipe_)
      return;
    uv_pipe_t* pipe = uv_pipe_;
    uv_pipe_ = nullptr;
    for (auto& info : send_queue_)
      Fail(info);
    send_queue_.clear();
    // An accepted pipe that never connected holds no reference to the channel; one that did
    // drops it when libuv is done with the pipe.
    PipeHandle::Release(pipe);
  }

  uv_pipe_t* uv_pipe_ = nullptr;
  std::string name_;
  std::unique_ptr<IPCClientChannel::Request> request_;
  std::shared_ptr<Looper> io_looper_;
  IPCClientChannel::Delegate* delegate_ = nullptr;
  std::recursive_mutex mutex_;
  std::vector<char> read_buffer_;
  std::string channel_id_;
  IPCClientChannel* owner_;
  StateHolder<State> state_{State::kInit};
  bool accepted_ = false;
  bool connect_started_ = false;
  bool writing_ = false;
  std::deque<std::shared_ptr<IPCMessageInfo>> send_queue_;
  std::map<uint32_t, std::shared_ptr<IPCMessageInfo>> reply_map_;
  std::string recv_buffer_;
  std::shared_ptr<Looper> callback_looper_;
};

class IPCClientChannelImplWrapper : public IPCClientChannel {
 public:
  IPCClientChannelImplWrapper(std::unique_ptr<Request> request,
                              std::shared_ptr<Looper> io,
                              std::shared_ptr<Looper> callback)
      : impl_(make_shared_s<IPCClientChannelImpl>(std::move(request),
                                                  std::move(io),
                                                  this,
                                                  std::move(callback))) {}
  ~IPCClientChannelImplWrapper() override {
    if (auto impl = impl_.lock()) {
      impl->SetDelegate(nullptr);
      impl->DisConnect();
    }
    impl_.reset();
  }
  void Connect() override {
    if (auto impl = impl_.lock())
      impl->Connect();
  }
  void DisConnect() override {
    if (auto impl = impl_.lock())
      impl->DisConnect();
  }
  void Send(std::shared_ptr<IPCMessage> message,
            ReplyCallback callback,
            std::shared_ptr<Looper> looper) override {
    if (auto impl = impl_.lock())
      impl->Send(std::move(message), std::move(callback), std::move(looper));
  }
  void SetDelegate(Delegate* delegate) override {
    if (auto impl = impl_.lock())
      impl->SetDelegate(delegate);
  }
  std::string GetChannelId() override {
    auto impl = impl_.lock();
    return impl ? impl->GetChannelId() : std::string();
  }
  std::string Name() override {
    auto impl = impl_.lock();
    return impl ? impl->Name() : std::string();
  }

 private:
  shared_ptr_s<IPCClientChannelImpl> impl_;
};

}  // namespace

std::shared_ptr<IPCClientChannel> CreateIPCClientChannel(
    std::unique_ptr<IPCClientChannel::Request> request,
    std::shared_ptr<Looper> io_looper,
    std::shared_ptr<Looper> callback_looper) {
  if (!request)
    request = std::make_unique<IPCClientChannel::Request>();
  return std::make_shared<IPCClientChannelImplWrapper>(std::move(request), std::move(io_looper),
                                                       std::move(callback_looper));
}

}  // namespace lumora::base::ipc
