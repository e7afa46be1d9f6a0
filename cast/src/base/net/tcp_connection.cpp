#include "base/net/tcp_connection.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <uv.h>

#include <csignal>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "base/log/log_writer.h"
#include "base/net/net_runtime.h"
#include "base/net/net_settings.h"
#include "base/uv/handle.h"

namespace lumora::base {

// 3 to 255 characters, at least two dot-separated labels, each a letter or
// digit followed by at most 62 letters, digits or hyphens; no trailing dot.
bool IsAcceptedHostName(const char* host) {
  if (host == nullptr) {
    return false;
  }
  const size_t len = strlen(host);
  if (len < 3 || len > 255) {
    return false;
  }
  size_t labels = 0;
  size_t label_len = 0;
  for (size_t i = 0; i <= len; ++i) {
    const char c = host[i];
    if (c == '.' || c == '\0') {
      if (label_len == 0) {
        return false;
      }
      ++labels;
      label_len = 0;
      continue;
    }
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!(alnum || (c == '-' && label_len > 0)) || ++label_len > 63) {
      return false;
    }
  }
  return labels >= 2;
}

bool IsIpv6Literal(const char* host) {
  in6_addr addr{};
  return host != nullptr && inet_pton(AF_INET6, host, &addr) == 1;
}

// Names of one label ("localhost") resolve through the system as well.
bool IsConnectableHost(const char* host) {
  if (IsIpv6Literal(host)) {
    return true;
  }
  if (host == nullptr || host[0] == '\0' || strchr(host, '.') != nullptr) {
    return IsAcceptedHostName(host);
  }
  const std::string dotted = std::string(host) + ".x";  // the same label rules
  return IsAcceptedHostName(dotted.c_str());
}

int NetUtil::get_ip_address_ios_android() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return 4;
  }
  int result = 4;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET6) {
      continue;
    }
    if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) {
      continue;
    }
    char text[INET6_ADDRSTRLEN] = {};
    auto* in6 = reinterpret_cast<sockaddr_in6*>(it->ifa_addr);
    if (uv_ip6_name(in6, text, sizeof text) != 0) {
      continue;
    }
    if (strncmp(text, "fe80", 4) != 0) {
      result = 6;
      break;
    }
  }
  freeifaddrs(list);
  return result;
}

bool NetUtil::DetectIsIPv6() {
  return get_ip_address_ios_android() == 6;
}

namespace {

using TcpHandle = Handle<uv_tcp_t>;

const char* ErrName(int code) {
  const char* name = uv_err_name(code);
  return name != nullptr ? name : "nullptr";
}

class TcpConnectionImpl : public TcpConnection,
                          public std::enable_shared_from_this<TcpConnectionImpl> {
 public:
  TcpConnectionImpl(std::shared_ptr<Looper> looper,
                    ConnectionObserver* observer,
                    const char* server,
                    int port)
      : looper_(std::move(looper)),
        observer_(observer),
        mutex_(CreateMutexLock(true)),
        task_group_(looper_->CreateTaskGroup(0)),
        server_(server != nullptr ? server : ""),
        port_(port),
        read_data_(CreateNetData(0)) {
    DKW_LOG_D << this << " constructor";
  }

  ~TcpConnectionImpl() override {
    DKW_LOG_D << this << " destructor";
    if (connect_timer_) {
      connect_timer_->Stop();
      connect_timer_.reset();
    }
    looper_->CleanTaskGroup(task_group_);
  }

  void Connect() override {
    DKW_LOG_D << this << " Connect";
    int expected = TCP_STATE_IDLE;
    if (!tcp_state_.compare_exchange_strong(expected, TCP_STATE_CONNECTING)) {
      DKW_LOG_D << this << " connect call error"
                << "tcp_state_ : " << expected;
      return;
    }
    Post([this] { DoConnect(); });
  }

  void Disconnect() override {
    DKW_LOG_D << this << " Disconnect";
    if (tcp_state_ == TCP_STATE_IDLE) {
      DKW_LOG_D << this << " disconnect call error"
                << "tcp_state_ : " << tcp_state_.load();
      return;
    }
    Post([this] {
      tcp_result_ = TCP_CLOSE_OK;
      DoClose();
    });
  }

  bool Send(std::unique_ptr<NetData> data) override {
    if (tcp_state_ == TCP_STATE_IDLE || !data) {
      DKW_LOG_D << this << " Send call error"
                << "tcp_state_ : " << tcp_state_.load();
      return false;
    }
    DKW_LOG_D << this << " Send data size:" << data->GetSize();
    std::shared_ptr<NetData> shared(std::move(data));
    Post([this, shared] {
      if (tcp_state_ == TCP_STATE_IDLE) {
        return;
      }
      send_deque_.push_back(shared);
      DoSend();
    });
    return true;
  }

  bool Send(const unsigned char* data, size_t len) override {
    return static_cast<TcpConnection*>(this)->Send(CreateNetData(data, len));
  }

  bool Send(const char* text) override {
    if (text == nullptr) {
      return false;
    }
    return Send(reinterpret_cast<const unsigned char*>(text), strlen(text));
  }

  void DetachObserver() override {
    DKW_LOG_D << this << " DetachObserver";
    mutex_->Lock();
    observer_ = nullptr;
    mutex_->Unlock();
  }

  int GetTcpState() override { return tcp_state_; }
  void SetProtol(const char* protocol) override { protol_ = protocol != nullptr ? protocol : ""; }
  void SetTcpPort(int port) override { port_ = port; }

 private:
  template <typename F>
  void Post(F&& fn) {
    PostTask(looper_, std::forward<F>(fn), task_group_);
  }

  // --- connect ---------------------------------------------------------------

  void DoConnect() {
    if (tcp_state_ != TCP_STATE_CONNECTING) {
      return;
    }
    // The time-out covers resolution as well as the TCP connect, so a
    // resolver that never answers cannot hang the connection.
    StartConnectTimer();
    if (!IsConnectableHost(server_.c_str())) {
      tcp_result_ = TCP_CLOSE_ADDRESS;
      DKW_LOG_D << this << " connect tcp address error"
                << "tcp_state_ : " << tcp_state_.load();
      DoClose();
      return;
    }
    DKW_LOG_D << this << " server_ is domain: " << server_;
    DoUvDnsResolver();
  }

  void StartConnectTimer() {
    if (connect_timer_) {
      connect_timer_->Stop();
    }
    connect_timer_ = CreateTimer(looper_, [this] { OnConnectTimeout(); });
    connect_timer_->Start(static_cast<uint64_t>(GetNetSettings().tcp_connect_timeout_ms), false);
  }

  void DoUvDnsResolver() {
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_family = NetUtil::get_ip_address_ios_android() == 6 ? AF_UNSPEC : AF_INET;
    if (IsIpv6Literal(server_.c_str())) {
      // A literal needs no resolver, and a machine without a routable IPv6
      // address still reaches its own ::1.
      hints.ai_flags |= AI_NUMERICHOST;
      hints.ai_family = AF_INET6;
    }

    int rt = -1;
    auto* req = new uv_getaddrinfo_t{};
    try {
      req->data = new std::shared_ptr<TcpConnectionImpl>(shared_from_this());
      rt = uv_getaddrinfo(static_cast<uv_loop_t*>(looper_->Raw()), req, &OnUvResolved,
                          server_.c_str(), nullptr, &hints);
    } catch (const std::exception& e) {
      DKW_LOG_E << "shared_from_this exception:" << e.what();
    }
    if (rt != 0) {
      delete static_cast<std::shared_ptr<TcpConnectionImpl>*>(req->data);
      delete req;
      tcp_result_ = TCP_CLOSE_RESOLVE;
      DKW_LOG_E << "DoUvDnsResolver error rt : " << rt << "tcp_result_ : " << tcp_result_;
      DoClose();
      return;
    }
    DKW_LOG_D << this << " start DoUvDnsResolver";
  }

  static void OnUvResolved(uv_getaddrinfo_t* req, int status, addrinfo* res) {
    auto* ref = static_cast<std::shared_ptr<TcpConnectionImpl>*>(req->data);
    int err = status;
    std::string ip;
    int family = AF_INET;
    if (status < 0) {
      DKW_LOG_E << "Dns resolved error:" << ErrName(status);
    } else if (res == nullptr) {
      err = UV_EAI_NONAME;
      DKW_LOG_E << "Dns resolved error:" << ErrName(err);
    } else {
      char text[INET6_ADDRSTRLEN] = {};
      family = res->ai_family;
      if (family == AF_INET6) {
        err = uv_ip6_name(reinterpret_cast<sockaddr_in6*>(res->ai_addr), text, sizeof text);
      } else {
        err = uv_ip4_name(reinterpret_cast<sockaddr_in*>(res->ai_addr), text, sizeof text);
      }
      if (err != 0) {
        DKW_LOG_E << "Dns resolved error:" << ErrName(err);
      } else {
        ip = text;
        DKW_LOG_I << "dns resolved success url:"
                  << (res->ai_canonname != nullptr ? res->ai_canonname : "nullptr")
                  << " ai_family:" << family << " ip:" << ip;
      }
    }
    (*ref)->OnUvDnsResolve(err, ip, family);
    delete ref;
    uv_freeaddrinfo(res);
    delete req;
  }

  void OnUvDnsResolve(int err, const std::string& ip, int family) {
    if (tcp_state_ != TCP_STATE_CONNECTING) {
      return;  // Disconnected or timed out meanwhile: the late result is ignored.
    }
    if (err != 0) {
      tcp_result_ = TCP_CLOSE_RESOLVE;
      DKW_LOG_D << this << " OnUvDsnResolve error err : " << err << "tcp_result_ : " << tcp_result_;
      DoClose();
      return;
    }
    server_ = ip;
    ai_family_ = family;
    DoUvConnect();
  }

  void DoUvConnect() {
    sockaddr_storage addr{};
    int rt;
    if (ai_family_ == AF_INET) {
      rt = uv_ip4_addr(server_.c_str(), port_, reinterpret_cast<sockaddr_in*>(&addr));
    } else {
      rt = uv_ip6_addr(server_.c_str(), port_, reinterpret_cast<sockaddr_in6*>(&addr));
    }
    if (rt != 0) {
      tcp_result_ = TCP_CLOSE_ADDRESS;
      DKW_LOG_D << this << " DoUvConnect error tcp_result_ :" << rt;
      DoClose();
      return;
    }

    uv_tcp_t* handle = TcpHandle::Allocate(&DropOwnerReference<TcpConnectionImpl, uv_tcp_t>);
    rt = uv_tcp_init_ex(static_cast<uv_loop_t*>(looper_->Raw()), handle,
                        static_cast<unsigned>(ai_family_));
    if (rt != 0) {
      TcpHandle::Discard(handle);
      tcp_result_ = TCP_CLOSE_CONNECT;
      DKW_LOG_D << this << " DoUvConnect error rt : " << rt << "tcp_result_ : " << tcp_result_;
      DoClose();
      return;
    }
    handle->data = new std::shared_ptr<TcpConnectionImpl>(shared_from_this());
    tcp_handle_ = handle;
    uv_tcp_nodelay(handle, 1);
    auto* stream = reinterpret_cast<uv_handle_t*>(handle);
    int size = 262144;
    if (uv_send_buffer_size(stream, &size) != 0) {
      size = 98304;
      uv_send_buffer_size(stream, &size);
    }
    size = 262144;
    if (uv_recv_buffer_size(stream, &size) != 0) {
      size = 98304;
      uv_recv_buffer_size(stream, &size);
    }

    auto* req = new uv_connect_t{};
    rt = uv_tcp_connect(req, handle, reinterpret_cast<const sockaddr*>(&addr), &OnUvConnectCb);
    if (rt != 0) {
      delete req;
      tcp_result_ = TCP_CLOSE_CONNECT;
      DKW_LOG_D << this << " DoUvConnect error rt : " << rt << "tcp_result_ : " << tcp_result_;
      DoClose();
      return;
    }
    DKW_LOG_D << this << " DoUvConnect start";
  }

  static TcpConnectionImpl* FromHandle(uv_handle_t* handle) {
    return static_cast<std::shared_ptr<TcpConnectionImpl>*>(handle->data)->get();
  }

  static void OnUvConnectCb(uv_connect_t* req, int status) {
    auto* handle = reinterpret_cast<uv_handle_t*>(req->handle);
    int code = status;
    if (status < 0) {
      // A server that is not there is the owner's failure to report, at its own level: the
      // connection only warns.
      DKW_LOG_W << "Connect error:" << ErrName(status);
    } else if (uv_is_closing(handle)) {
      code = UV_ECANCELED;
    } else {
      code = uv_read_start(req->handle, &OnUvAlloc, &OnUvRead);
      if (code != 0) {
        DKW_LOG_E << "read start error:" << ErrName(code);
      } else {
        DKW_LOG_D << "connect success!";
      }
    }
    FromHandle(handle)->OnUvConnect(code);
    delete req;
  }

  void OnUvConnect(int code) {
    if (connect_timer_) {
      connect_timer_->Stop();
    }
    if (tcp_state_ != TCP_STATE_CONNECTING) {
      return;
    }
    if (code != 0) {
      tcp_result_ = TCP_CLOSE_CONNECT;
      DKW_LOG_D << this << " OnUvConnect error tcp_result_ :" << tcp_result_;
      DoClose();
      return;
    }
    tcp_state_ = TCP_STATE_CONNECTED;
    DKW_LOG_D << this << " DoUvConnect success";
    Notify([this](ConnectionObserver* o) { o->OnConnect(this); });
    // Buffers queued while the name was being resolved go out now.
    DoSend();
  }

  void OnConnectTimeout() {
    if (tcp_state_ != TCP_STATE_CONNECTING) {
      return;
    }
    DKW_LOG_D << this << " connect timeout error tcp_result_ :" << tcp_result_;
    tcp_result_ = TCP_CLOSE_TIMEOUT;
    DoClose();
  }

  // --- writing -----------------------------------------------------------------

  void DoSend() {
    if (tcp_state_ == TCP_STATE_IDLE) {
      return;
    }
    DKW_LOG_D << this << " DoUvSend tcp_writting_ : " << tcp_writting_
              << " send_deque_.size : " << send_deque_.size();
    // No socket exists before the connect completes: queued buffers wait.
    if (tcp_state_ != TCP_STATE_CONNECTED || tcp_handle_ == nullptr) {
      return;
    }
    if (tcp_writting_ || send_deque_.empty()) {
      return;
    }
    NetData* front = send_deque_.front().get();
    uv_buf_t buf = uv_buf_init(reinterpret_cast<char*>(front->GetData()),
                               static_cast<unsigned>(front->GetSize()));
    auto* req = new uv_write_t{};
    int rt = uv_write(req, reinterpret_cast<uv_stream_t*>(tcp_handle_), &buf, 1, &OnUvWriteCb);
    if (rt != 0) {
      delete req;
      tcp_result_ = TCP_CLOSE_IO;
      DKW_LOG_D << this << " DoUvSend error rt : " << rt << "tcp_result_ : " << tcp_result_;
      DoClose();
      return;
    }
    tcp_writting_ = true;
  }

  static void OnUvWriteCb(uv_write_t* req, int status) {
    TcpConnectionImpl* self = FromHandle(reinterpret_cast<uv_handle_t*>(req->handle));
    delete req;
    self->OnUvWrite(status);
  }

  void OnUvWrite(int status) {
    if (!send_deque_.empty()) {
      send_deque_.pop_front();
    }
    tcp_writting_ = false;
    if (status < 0) {
      tcp_result_ = TCP_CLOSE_IO;
      DKW_LOG_D << this << " socket write error status : " << status
                << "tcp_result_ : " << tcp_result_;
      DoClose();
      return;
    }
    DoSend();
    Notify([this](ConnectionObserver* o) { o->OnSend(this); });
  }

  // --- reading -----------------------------------------------------------------

  static void OnUvAlloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf) {
    TcpConnectionImpl* self = FromHandle(handle);
    self->read_data_->Resize(suggested);
    buf->base = reinterpret_cast<char*>(self->read_data_->GetData());
    buf->len = self->read_data_->GetSize();
  }

  static void OnUvRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
    FromHandle(reinterpret_cast<uv_handle_t*>(stream))->OnRead(nread, buf);
  }

  void OnRead(ssize_t nread, const uv_buf_t* buf) {
    DKW_LOG_D << this << " OnUvRead nread :" << nread;
    if (nread > 0) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(buf->base);
      Notify([&](ConnectionObserver* o) { o->OnRecv(this, bytes, static_cast<size_t>(nread)); });
    } else if (nread == 0) {
      DKW_LOG_D << this << " socket read amazing nread :" << nread;
    } else if (nread == UV_EOF) {
      DoClose();
    } else {
      tcp_result_ = TCP_CLOSE_IO;
      DKW_LOG_D << this << " socket read error nread : " << nread
                << "tcp_result_ : " << tcp_result_;
      DoClose();
    }
  }

  // --- closing -----------------------------------------------------------------

  void DoClose() {
    DKW_LOG_D << this << " DoUvClose tcp_state_ :" << tcp_state_.load();
    if (tcp_result_ == TCP_CLOSE_CONNECT) {
      DKW_LOG_W << "tcp close unexcept:" << tcp_result_;  // the connect's failure, said above
    } else if (tcp_result_ != 0) {
      DKW_LOG_E << "tcp close unexcept:" << tcp_result_;
    }
    if (tcp_state_ != TCP_STATE_CONNECTING && tcp_state_ != TCP_STATE_CONNECTED) {
      return;
    }
    if (connect_timer_) {
      connect_timer_->Stop();
    }
    if (tcp_handle_ != nullptr) {
      // The handle's reference to this connection goes with it, once libuv is done with it.
      TcpHandle::Release(tcp_handle_);
      tcp_handle_ = nullptr;
    }
    tcp_state_ = TCP_STATE_IDLE;
    const int code = tcp_result_;
    Notify([&](ConnectionObserver* o) { o->OnClose(this, code); });
  }

  template <typename F>
  void Notify(F&& call) {
    mutex_->Lock();
    if (observer_ != nullptr) {
      try {
        call(observer_);
      } catch (...) {
        DKW_LOG_E << "connection observer threw";
      }
    }
    mutex_->Unlock();
  }

  std::shared_ptr<Looper> looper_;
  ConnectionObserver* observer_;
  std::unique_ptr<Mutex> mutex_;
  int task_group_;
  std::deque<std::shared_ptr<NetData>> send_deque_;
  std::string server_;
  std::string protol_ = "http";
  int port_;
  int ai_family_ = AF_INET;
  std::shared_ptr<Timer> connect_timer_;
  std::unique_ptr<NetData> read_data_;
  bool tcp_writting_ = false;
  std::atomic<int> tcp_state_{TCP_STATE_IDLE};
  int tcp_result_ = TCP_CLOSE_OK;
  uv_tcp_t* tcp_handle_ = nullptr;
};

}  // namespace

std::shared_ptr<TcpConnection> CreateTcpConnection(std::shared_ptr<Looper> looper,
                                                   ConnectionObserver* observer,
                                                   const char* server,
                                                   int port) {
  // A write to a socket the peer has closed must fail with EPIPE (close code
  // 1004), not kill the process; a handler the host installed is kept.
  static const bool sigpipe_checked = [] {
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      signal(SIGPIPE, SIG_IGN);
    }
    return true;
  }();
  (void)sigpipe_checked;
  DKW_LOG_D << "CreateTcpConnection server : " << (server != nullptr ? server : "nullptr")
            << "port : " << port;
  return std::make_shared<TcpConnectionImpl>(std::move(looper), observer, server, port);
}

}  // namespace lumora::base
