#include "base/net/tls_connection.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "base/log/log_writer.h"
#include "base/net/net_runtime.h"
#include "base/net/net_settings.h"

namespace lumora::base {
namespace {

constexpr size_t kDrainChunk = 16384;
constexpr size_t kReadChunk = 1024;

bool IsAddressLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// One client context per CA-file setting, shared by every connection: loading
// the trust store once keeps a handshake cheap. SSL_new on a shared context
// is safe from any thread.
SSL_CTX* ClientContext() {
  static std::mutex mutex;
  static SSL_CTX* ctx = nullptr;
  static std::string ctx_ca_file;
  const std::string ca_file = GetNetSettings().tls_ca_file;
  std::lock_guard<std::mutex> lock(mutex);
  if (ctx != nullptr && ctx_ca_file == ca_file) {
    SSL_CTX_up_ref(ctx);
    return ctx;
  }
  SSL_CTX* fresh = SSL_CTX_new(TLS_client_method());
  if (fresh == nullptr) {
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(fresh, TLS1_2_VERSION);
  SSL_CTX_set_session_cache_mode(fresh, SSL_SESS_CACHE_CLIENT);
  SSL_CTX_set_verify(fresh, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_default_verify_paths(fresh);
  if (!ca_file.empty() && SSL_CTX_load_verify_locations(fresh, ca_file.c_str(), nullptr) != 1) {
    DKW_LOG_E << "tls ca file not loaded: " << ca_file;
    ERR_clear_error();
  }
  if (ctx != nullptr) {
    SSL_CTX_free(ctx);
  }
  ctx = fresh;
  ctx_ca_file = ca_file;
  SSL_CTX_up_ref(ctx);
  return ctx;
}

class TlsConnectionImpl : public TlsConnection, public ConnectionObserver {
 public:
  TlsConnectionImpl(std::shared_ptr<Looper> looper,
                    TlsConnectionObserver* observer,
                    const char* server,
                    int port)
      : looper_(std::move(looper)),
        observer_(observer),
        mutex_(CreateMutexLock(true)),
        task_group_(looper_->CreateTaskGroup(0)),
        tcp_connection_(CreateTcpConnection(looper_, this, server, port)),
        server_name_(server != nullptr ? server : "") {}

  ~TlsConnectionImpl() override {
    // Detaching waits for a TCP event in progress; then no task of ours runs.
    tcp_connection_->DetachObserver();
    looper_->CleanTaskGroup(task_group_);
    // An open socket would outlive its owner until the loop ends, holding the
    // TCP connection alive with it: close it.
    if (tcp_connection_->GetTcpState() != TCP_STATE_IDLE) {
      tcp_connection_->Disconnect();
    }
    tcp_connection_.reset();
    FreeSsl();
  }

  void Connect() override {
    tls_error_ = false;
    tcp_connection_->Connect();
  }
  void Disconnect() override { tcp_connection_->Disconnect(); }
  int GetTcpState() override { return tcp_connection_->GetTcpState(); }
  void SetProtol(const char* protocol) override { tcp_connection_->SetProtol(protocol); }
  void SetTcpPort(int port) override { tcp_connection_->SetTcpPort(port); }

  bool Send(std::unique_ptr<NetData> data) override {
    if (!data || tcp_connection_->GetTcpState() == TCP_STATE_IDLE) {
      return false;
    }
    switch (tls_state_) {
      case TLS_STATE_NONE:
        return tcp_connection_->Send(std::move(data));
      case TLS_STATE_HANDSHAKING:
        return false;  // nothing may go out in the clear or out of order
      default: {
        std::shared_ptr<NetData> shared(std::move(data));
        PostTask(
            looper_, [this, shared] { EncryptAndSend(*shared); }, task_group_);
        return true;
      }
    }
  }

  bool Send(const unsigned char* data, size_t len) override {
    return static_cast<TlsConnection*>(this)->Send(CreateNetData(data, len));
  }

  bool Send(const char* text) override {
    if (text == nullptr) {
      return false;
    }
    return Send(reinterpret_cast<const unsigned char*>(text), strlen(text));
  }

  void DetachObserver() override {
    mutex_->Lock();
    observer_ = nullptr;
    mutex_->Unlock();
  }

  bool HandShake() override {
    if (tcp_connection_->GetTcpState() == TCP_STATE_IDLE) {
      return false;
    }
    // Handshaking from here on, not only once the task runs: a Send in
    // between must not go out in the clear ahead of the ClientHello.
    int expected = TLS_STATE_NONE;
    if (!tls_state_.compare_exchange_strong(expected, TLS_STATE_HANDSHAKING)) {
      return false;
    }
    PostTask(
        looper_, [this] { StartTls(); }, task_group_);
    return true;
  }

  int GetTlsState() override { return tls_state_; }

  // --- events of the TCP connection ------------------------------------------

  void OnConnect(NetConnection*) override {
    Notify([this](TlsConnectionObserver* o) { o->OnConnect(this); });
  }

  void OnSend(NetConnection*) override {
    if (tls_state_ == TLS_STATE_HANDSHAKING) {
      return;
    }
    Notify([this](TlsConnectionObserver* o) { o->OnSend(this); });
  }

  void OnRecv(NetConnection*, const unsigned char* data, size_t len) override {
    if (tls_state_ == TLS_STATE_NONE) {
      Notify([&](TlsConnectionObserver* o) { o->OnRecv(this, data, len); });
      return;
    }
    if (ssl_ == nullptr) {
      return;
    }
    BIO_write(SSL_get_rbio(ssl_), data, static_cast<int>(len));
    if (tls_state_ == TLS_STATE_HANDSHAKING) {
      HandShakeStep();
    }
    // Application data may ride in the same read as the end of the handshake.
    if (tls_state_ == TLS_STATE_ESTABLISHED) {
      ReadDecrypted();
    }
  }

  void OnClose(NetConnection*, int code) override {
    FreeSsl();
    tls_state_ = TLS_STATE_NONE;
    if (code == TCP_CLOSE_OK && tls_error_) {
      code = TCP_CLOSE_TLS;
    }
    tls_error_ = false;
    Notify([&](TlsConnectionObserver* o) { o->OnClose(this, code); });
  }

 private:
  void StartTls() {
    if (tls_state_ != TLS_STATE_HANDSHAKING || ssl_ != nullptr) {
      return;
    }
    if (tcp_connection_->GetTcpState() != TCP_STATE_CONNECTED) {
      tls_state_ = TLS_STATE_NONE;
      return;
    }
    SSL_CTX* ctx = ClientContext();
    if (ctx == nullptr) {
      FailTls("no tls context");
      return;
    }
    FreeSsl();
    ssl_ = SSL_new(ctx);
    SSL_CTX_free(ctx);  // ssl_ holds its own reference
    if (ssl_ == nullptr) {
      FailTls("SSL_new failed");
      return;
    }
    SSL_set_info_callback(ssl_, &OnSSLInfoCallback);
    SSL_set_app_data(ssl_, this);
    SSL_set_connect_state(ssl_);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    // Only the subjectAltNames name the server (RFC 6125 6.4.4): a common
    // name is never taken for one, not even when the certificate has none.
    X509_VERIFY_PARAM_set_hostflags(
        param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    bool name_ok;
    if (IsAddressLiteral(server_name_)) {
      name_ok = X509_VERIFY_PARAM_set1_ip_asc(param, server_name_.c_str()) == 1;
    } else {
      name_ok = SSL_set1_host(ssl_, server_name_.c_str()) == 1 &&
                SSL_set_tlsext_host_name(ssl_, server_name_.c_str()) == 1;
    }
    if (!name_ok || server_name_.empty()) {
      FailTls("no name to verify");
      return;
    }
    BIO* rbio = BIO_new(BIO_s_mem());
    BIO* wbio = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, rbio, wbio);
    HandShakeStep();
  }

  void HandShakeStep() {
    if (tls_state_ != TLS_STATE_HANDSHAKING || ssl_ == nullptr) {
      return;
    }
    const int rt = SSL_connect(ssl_);
    if (rt == 1) {
      DrainOutgoing();  // the last flight (TLS 1.3: the client Finished)
      return;
    }
    const int err = SSL_get_error(ssl_, rt);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE ||
        err == SSL_ERROR_WANT_X509_LOOKUP) {
      DrainOutgoing();
      return;
    }
    const long verify = SSL_get_verify_result(ssl_);
    DKW_LOG_E << "tls handshake failed: " << ERR_reason_error_string(ERR_peek_last_error())
              << " verify: " << X509_verify_cert_error_string(verify);
    // The alert the library wrote tells the server why.
    DrainOutgoing();
    FailTls("handshake");
  }

  void FailTls(const char* what) {
    DKW_LOG_E << "tls failure: " << what;
    ERR_clear_error();
    tls_error_ = true;
    tcp_connection_->Disconnect();
  }

  static void OnSSLInfoCallback(const SSL* ssl, int type, int) {
    auto* self = static_cast<TlsConnectionImpl*>(SSL_get_app_data(ssl));
    if (self == nullptr || self->tls_state_ != TLS_STATE_HANDSHAKING) {
      return;
    }
    DKW_LOG_D << "OnSSLInfoCallback type : " << type;
    if (type & SSL_CB_HANDSHAKE_DONE) {
      DKW_LOG_D << "OnSSLInfoCallback SSL_CB_HANDSHAKE_DONE";
      self->tls_state_ = TLS_STATE_ESTABLISHED;
      self->Notify([self](TlsConnectionObserver* o) { o->OnTlsHandShake(self); });
    }
  }

  void DrainOutgoing() {
    if (ssl_ == nullptr) {
      return;
    }
    BIO* wbio = SSL_get_wbio(ssl_);
    size_t pending = BIO_ctrl_pending(wbio);
    while (pending > 0) {
      auto chunk = CreateNetData(std::min(pending, kDrainChunk));
      const int n = BIO_read(wbio, chunk->GetData(), static_cast<int>(chunk->GetAllocatedSize()));
      if (n <= 0) {
        break;
      }
      chunk->Resize(static_cast<size_t>(n));
      tcp_connection_->Send(std::move(chunk));
      pending = BIO_ctrl_pending(wbio);
    }
  }

  void ReadDecrypted() {
    while (ssl_ != nullptr) {
      if (!read_chunk_) {
        read_chunk_ = CreateNetData(kReadChunk);
      }
      NetData* chunk = read_chunk_.get();
      chunk->Resize(kReadChunk);  // reads up to its allocated size, 2,048 bytes
      const int n = SSL_read(ssl_, chunk->GetData(), static_cast<int>(chunk->GetAllocatedSize()));
      DKW_LOG_D << "SSL_read:" << n;
      if (n <= 0) {
        const int err = SSL_get_error(ssl_, n);
        // TLS 1.3 tickets and the like may leave a reply to send.
        DrainOutgoing();
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE &&
            err != SSL_ERROR_ZERO_RETURN) {
          DKW_LOG_E << "SSL_read error: " << err;
          FailTls("record");
        }
        return;
      }
      chunk->Resize(static_cast<size_t>(n));
      Notify(
          [&](TlsConnectionObserver* o) { o->OnRecv(this, chunk->GetData(), chunk->GetSize()); });
    }
  }

  void EncryptAndSend(const NetData& data) {
    if (ssl_ == nullptr || tls_state_ != TLS_STATE_ESTABLISHED) {
      tcp_connection_->Disconnect();
      return;
    }
    if (data.GetSize() > 0) {
      const int n =
          SSL_write(ssl_, const_cast<NetData&>(data).GetData(), static_cast<int>(data.GetSize()));
      if (n <= 0 || static_cast<size_t>(n) != data.GetSize()) {
        FailTls("SSL_write");
        return;
      }
    }
    DrainOutgoing();
    Notify([this](TlsConnectionObserver* o) { o->OnSend(this); });
  }

  void FreeSsl() {
    if (ssl_ == nullptr) {
      return;
    }
    SSL_set_app_data(ssl_, nullptr);
    SSL_set_info_callback(ssl_, nullptr);
    SSL_set_verify(ssl_, SSL_VERIFY_PEER, nullptr);
    SSL_set_quiet_shutdown(ssl_, 1);  // the TCP connection is already gone
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
    ssl_ = nullptr;
    ERR_clear_error();
  }

  template <typename F>
  void Notify(F&& call) {
    mutex_->Lock();
    if (observer_ != nullptr) {
      try {
        call(observer_);
      } catch (...) {
        DKW_LOG_E << "tls observer threw";
      }
    }
    mutex_->Unlock();
  }

  std::shared_ptr<Looper> looper_;
  TlsConnectionObserver* observer_;
  std::unique_ptr<Mutex> mutex_;
  int task_group_;
  std::atomic<int> tls_state_{TLS_STATE_NONE};
  SSL* ssl_ = nullptr;
  std::shared_ptr<TcpConnection> tcp_connection_;
  std::string server_name_;
  bool tls_error_ = false;
  std::unique_ptr<NetData> read_chunk_;  // looper only: reused for every SSL_read
};

}  // namespace

std::unique_ptr<TlsConnection> CreateTlsConnection(std::shared_ptr<Looper> looper,
                                                   TlsConnectionObserver* observer,
                                                   const char* server,
                                                   int port) {
  return std::make_unique<TlsConnectionImpl>(std::move(looper), observer, server, port);
}

}  // namespace lumora::base
