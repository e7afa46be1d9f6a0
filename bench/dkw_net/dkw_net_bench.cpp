// Timed driver: TLS handshakes per second and a 100 MiB TLS transfer over
// loopback, WebSocket 100-byte echo round trip and messages per second. Each
// figure of the dkw classes is printed beside a plain blocking reference
// client measured in the same run against the same in-process server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log/logger.h"
#include "base/net/net_data.h"
#include "base/net/net_settings.h"
#include "base/net/tls_connection.h"
#include "base/net/websocket.h"
#include "base/threading/looper.h"
#include "peers/testca/test_ca.h"

using namespace lumora::base;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kTransfer = 100u << 20;
constexpr size_t kChunk = 64u << 10;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// CPU time (user and system) of the calling thread, in milliseconds.
double ThreadCpuMs() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

int Listen(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(fd, 128);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

int Dial(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return fd;
}

// TLS server: per connection a handshake, then it reads and drops the bytes,
// answering "." per MiB (the client's send window) and "!" at the end.
class TlsSink {
 public:
  explicit TlsSink(const peers::TestCertificates& certs) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx_, certs.serverCertPath.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx_, certs.serverKeyPath.c_str(), SSL_FILETYPE_PEM);
    fd_ = Listen(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~TlsSink() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  int port() const { return port_; }

 private:
  void Run() {
    for (;;) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) {
        return;
      }
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) == 1) {
        std::vector<char> buf(kChunk);
        size_t total = 0;
        for (;;) {
          int n = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()));
          if (n <= 0) {
            break;
          }
          const size_t before = total >> 20;
          total += static_cast<size_t>(n);
          for (size_t mib = before; mib < (total >> 20); ++mib) {
            SSL_write(ssl, ".", 1);
          }
          if (total >= kTransfer) {
            SSL_write(ssl, "!", 1);
            total = 0;
          }
        }
      }
      SSL_free(ssl);
      close(c);
      ERR_clear_error();
    }
  }
  SSL_CTX* ctx_;
  int fd_;
  int port_ = 0;
  std::thread thread_;
};

SSL_CTX* RefContext(const std::string& ca) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_default_verify_paths(ctx);
  SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr);
  return ctx;
}

SSL* RefConnect(SSL_CTX* ctx, int port, int* fd) {
  *fd = Dial(port);
  SSL* ssl = SSL_new(ctx);
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
  SSL_set_fd(ssl, *fd);
  if (SSL_connect(ssl) != 1) {
    fprintf(stderr, "reference handshake failed\n");
  }
  return ssl;
}

class Waiter {
 public:
  template <typename F>
  void Set(F f) {
    {
      std::lock_guard<std::mutex> lock(m_);
      f();
    }
    cv_.notify_all();
  }
  template <typename P>
  bool Wait(P p) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(120), p);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
};

// The looper thread's CPU time: on a loaded machine the wall times swing with
// the neighbours, what the looper itself spends far less.
double LooperCpuMs(const std::shared_ptr<Looper>& looper) {
  Waiter w;
  bool done = false;
  double ms = 0;
  looper->PostRunnable(
      [&] {
        const double now = ThreadCpuMs();
        w.Set([&] {
          ms = now;
          done = true;
        });
      },
      kDefaultTaskGroup);
  w.Wait([&] { return done; });
  return ms;
}

// The dkw client: connect, handshake, then a windowed bulk send.
class DkwTlsClient : public TlsConnectionObserver {
 public:
  DkwTlsClient(std::shared_ptr<Looper> looper, int port)
      : conn_(CreateTlsConnection(looper, this, "127.0.0.1", port)) {}

  bool Handshake() {
    conn_->Connect();
    return w_.Wait([&] { return ready_ || closed_; }) && ready_;
  }
  bool Transfer() {
    std::vector<unsigned char> chunk(kChunk, 'x');
    constexpr size_t kPerMib = (1u << 20) / kChunk;
    for (size_t i = 0; i < kTransfer / kChunk; ++i) {
      const size_t mib = i / kPerMib;
      w_.Wait([&] { return mib < acked_ + 8 || closed_; });
      conn_->Send(chunk.data(), chunk.size());
    }
    return w_.Wait([&] { return done_ || closed_; }) && done_;
  }
  void Close() {
    conn_->Disconnect();
    w_.Wait([&] { return closed_; });
    conn_->DetachObserver();
  }

  void OnConnect(NetConnection*) override { conn_->HandShake(); }
  void OnTlsHandShake(NetConnection*) override {
    w_.Set([&] { ready_ = true; });
  }
  void OnSend(NetConnection*) override {}
  void OnRecv(NetConnection*, const unsigned char* data, size_t len) override {
    w_.Set([&] {
      for (size_t i = 0; i < len; ++i) {
        acked_ += data[i] == '.' ? 1 : 0;
        done_ = done_ || data[i] == '!';
      }
    });
  }
  void OnClose(NetConnection*, int) override {
    w_.Set([&] { closed_ = true; });
  }

 private:
  std::unique_ptr<TlsConnection> conn_;
  Waiter w_;
  bool ready_ = false;
  bool closed_ = false;
  bool done_ = false;
  size_t acked_ = 0;
};

std::string Base64(const unsigned char* d, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  out.resize(static_cast<size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), d, static_cast<int>(n))));
  return out;
}

bool ReadFull(int fd, unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) {
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool WriteFull(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t r = write(fd, p, n);
    if (r <= 0) {
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// A plain WebSocket echo server (one thread per connection).
class WsEcho {
 public:
  WsEcho() {
    fd_ = Listen(&port_);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) {
          return;
        }
        std::thread([c] { Serve(c); }).detach();
      }
    });
  }
  ~WsEcho() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  static void Serve(int c) {
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string head;
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos && read(c, &ch, 1) == 1) {
      head.push_back(ch);
    }
    std::string key;
    for (const char* name : {"Sec-WebSocket-Key:", "Sec-WebSocket-Key: "}) {
      size_t at = head.find(name);
      if (at != std::string::npos) {
        at += strlen(name);
        while (head[at] == ' ') {
          ++at;
        }
        key = head.substr(at, head.find("\r\n", at) - at);
      }
    }
    const std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[20];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    const std::string reply =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
        Base64(digest, 20) + "\r\n\r\n";
    WriteFull(c, reinterpret_cast<const unsigned char*>(reply.data()), reply.size());
    std::vector<unsigned char> payload;
    for (;;) {
      unsigned char h[2];
      if (!ReadFull(c, h, 2)) {
        break;
      }
      uint64_t n = h[1] & 0x7F;
      unsigned char ext[8];
      if (n == 126) {
        ReadFull(c, ext, 2);
        n = (ext[0] << 8) | ext[1];
      } else if (n == 127) {
        ReadFull(c, ext, 8);
        n = 0;
        for (int i = 0; i < 8; ++i) {
          n = (n << 8) | ext[i];
        }
      }
      unsigned char mask[4] = {0, 0, 0, 0};
      if (h[1] & 0x80) {
        ReadFull(c, mask, 4);
      }
      payload.resize(n);
      if (!ReadFull(c, payload.data(), n)) {
        break;
      }
      for (size_t i = 0; i < n; ++i) {
        payload[i] ^= mask[i % 4];
      }
      const uint8_t opcode = h[0] & 0x0F;
      if (opcode == 8) {
        break;
      }
      std::vector<unsigned char> out = {static_cast<unsigned char>(0x80 | opcode)};
      if (n < 126) {
        out.push_back(static_cast<unsigned char>(n));
      } else {
        out.push_back(126);
        out.push_back(static_cast<unsigned char>(n >> 8));
        out.push_back(static_cast<unsigned char>(n));
      }
      out.insert(out.end(), payload.begin(), payload.end());
      if (opcode != 10 && !WriteFull(c, out.data(), out.size())) {
        break;
      }
    }
    close(c);
  }
  int fd_;
  int port_ = 0;
  std::thread thread_;
};

class DkwWsClient : public WebSocketObserver {
 public:
  void OnConnect(WebSocket*) override {
    w.Set([&] { open = true; });
  }
  void OnError(WebSocket*, WebSocketErrorCode) override {
    w.Set([&] { failed = true; });
  }
  void OnRecvText(WebSocket*, const unsigned char*, size_t) override {
    w.Set([&] { ++echoes; });
  }
  void OnClose(WebSocket*, int32_t, const char*) override {
    w.Set([&] { failed = true; });
  }
  Waiter w;
  bool open = false;
  bool failed = false;
  size_t echoes = 0;
};

// The reference: a blocking socket speaking the same masked frames.
class RefWsClient {
 public:
  explicit RefWsClient(int port) : fd_(Dial(port)) {
    const std::string req =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    WriteFull(fd_, reinterpret_cast<const unsigned char*>(req.data()), req.size());
    std::string head;
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos && read(fd_, &ch, 1) == 1) {
      head.push_back(ch);
    }
  }
  ~RefWsClient() { close(fd_); }
  void Send(const unsigned char* data, size_t n) {
    unsigned char mask[4];
    RAND_bytes(mask, 4);
    std::vector<unsigned char> f = {0x81, static_cast<unsigned char>(0x80 | n)};
    f.insert(f.end(), mask, mask + 4);
    for (size_t i = 0; i < n; ++i) {
      f.push_back(data[i] ^ mask[i % 4]);
    }
    WriteFull(fd_, f.data(), f.size());
  }
  void Recv() {
    unsigned char h[2];
    ReadFull(fd_, h, 2);
    std::vector<unsigned char> p(h[1] & 0x7F);
    ReadFull(fd_, p.data(), p.size());
  }

 private:
  int fd_;
};

double Percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

}  // namespace

// Options: --only tls|ws runs one half, --only transfer the TLS transfer alone (for profiling).
int main(int argc, char** argv) {
  const std::string only = argc > 2 && std::string(argv[1]) == "--only" ? argv[2] : "";
  signal(SIGPIPE, SIG_IGN);  // the reference clients write to closing sockets too
  lumora::log::SetLogPrintf(false);
  lumora::log::SetLogLevel(1);
  char tmpl[] = "/tmp/bench-dkw-net-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const auto certs = peers::makeTestCertificates(dir);
  NetSettings settings;
  settings.tls_ca_file = certs.caCertPath;
  SetNetSettings(settings);
  auto looper = CreateLooper();
  SSL_CTX* ref_ctx = RefContext(certs.caCertPath);

  if (only.empty() || only == "tls" || only == "transfer") {
    TlsSink sink(certs);
    // Handshakes per second, one connection after the other.
    const int handshakes = only == "transfer" ? 0 : 200;
    auto start = Clock::now();
    for (int i = 0; i < handshakes; ++i) {
      DkwTlsClient client(looper, sink.port());
      if (!client.Handshake()) {
        fprintf(stderr, "dkw handshake failed\n");
        return 1;
      }
      client.Close();
    }
    const double dkw_hs = handshakes / Seconds(Clock::now() - start);
    start = Clock::now();
    for (int i = 0; i < handshakes; ++i) {
      int fd;
      SSL* ssl = RefConnect(ref_ctx, sink.port(), &fd);
      SSL_free(ssl);
      close(fd);
    }
    const double ref_hs = handshakes / Seconds(Clock::now() - start);
    if (handshakes > 0) {
      printf("tls_handshakes_per_s dkw %.1f\n", dkw_hs);
      printf("tls_handshakes_per_s reference %.1f\n", ref_hs);
    }

    // 100 MiB over one connection.
    DkwTlsClient client(looper, sink.port());
    client.Handshake();
    const double looper_cpu0 = LooperCpuMs(looper);
    const double caller_cpu0 = ThreadCpuMs();
    start = Clock::now();
    if (!client.Transfer()) {
      fprintf(stderr, "dkw transfer failed\n");
      return 1;
    }
    const double dkw_s = Seconds(Clock::now() - start);
    const double caller_cpu = ThreadCpuMs() - caller_cpu0;
    const double looper_cpu = LooperCpuMs(looper) - looper_cpu0;
    client.Close();
    int fd;
    SSL* ssl = RefConnect(ref_ctx, sink.port(), &fd);
    std::vector<unsigned char> chunk(kChunk, 'x');
    const double ref_cpu0 = ThreadCpuMs();
    start = Clock::now();
    for (size_t sent = 0; sent < kTransfer; sent += kChunk) {
      SSL_write(ssl, chunk.data(), static_cast<int>(chunk.size()));
    }
    char c = 0;
    while (c != '!' && SSL_read(ssl, &c, 1) == 1) {
    }
    const double ref_s = Seconds(Clock::now() - start);
    const double ref_cpu = ThreadCpuMs() - ref_cpu0;
    SSL_free(ssl);
    close(fd);
    printf("tls_100mib_seconds dkw %.3f\n", dkw_s);
    printf("tls_100mib_seconds reference %.3f\n", ref_s);
    printf("tls_100mib_ratio dkw/reference %.2f (target <= 1.5)\n", dkw_s / ref_s);
    printf("tls_100mib_cpu_ms dkw looper %.0f caller %.0f\n", looper_cpu, caller_cpu);
    printf("tls_100mib_cpu_ms reference %.0f\n", ref_cpu);
  }

  if (only.empty() || only == "ws") {
    WsEcho echo;
    const std::string url = "ws://127.0.0.1:" + std::to_string(echo.port()) + "/";
    DkwWsClient obs;
    auto ws = CreateWebSocket(&obs, looper);
    ws->SetUrl(url.c_str());
    ws->Connect();
    obs.w.Wait([&] { return obs.open || obs.failed; });
    if (!obs.open) {
      fprintf(stderr, "dkw websocket did not open\n");
      return 1;
    }
    unsigned char msg[100];
    memset(msg, 'm', sizeof msg);
    const int rounds = 2000;
    std::vector<double> dkw_rtt;
    const double looper_cpu0 = LooperCpuMs(looper);
    const double caller_cpu0 = ThreadCpuMs();
    for (int i = 0; i < rounds; ++i) {
      const auto t0 = Clock::now();
      ws->SendText(msg, sizeof msg);
      obs.w.Wait([&] { return obs.echoes >= static_cast<size_t>(i + 1); });
      dkw_rtt.push_back(Seconds(Clock::now() - t0) * 1e6);
    }
    const double caller_cpu_us = (ThreadCpuMs() - caller_cpu0) * 1e3 / rounds;
    const double looper_cpu_us = (LooperCpuMs(looper) - looper_cpu0) * 1e3 / rounds;
    const size_t messages = 20000;
    const size_t base = obs.echoes;
    auto start = Clock::now();
    for (size_t i = 0; i < messages; ++i) {
      obs.w.Wait([&] { return obs.echoes + 64 > base + i; });
      ws->SendText(msg, sizeof msg);
    }
    obs.w.Wait([&] { return obs.echoes >= base + messages; });
    const double dkw_rate = messages / Seconds(Clock::now() - start);
    ws->DetachObserver();
    ws->Close(1000, nullptr);

    RefWsClient ref(echo.port());
    std::vector<double> ref_rtt;
    const double ref_cpu0 = ThreadCpuMs();
    for (int i = 0; i < rounds; ++i) {
      const auto t0 = Clock::now();
      ref.Send(msg, sizeof msg);
      ref.Recv();
      ref_rtt.push_back(Seconds(Clock::now() - t0) * 1e6);
    }
    const double ref_cpu_us = (ThreadCpuMs() - ref_cpu0) * 1e3 / rounds;
    start = Clock::now();
    std::thread reader([&] {
      for (size_t i = 0; i < messages; ++i) {
        ref.Recv();
      }
    });
    for (size_t i = 0; i < messages; ++i) {
      ref.Send(msg, sizeof msg);
    }
    reader.join();
    const double ref_rate = messages / Seconds(Clock::now() - start);
    printf("ws_echo_100b_rtt_us dkw median %.1f p99 %.1f\n", Percentile(dkw_rtt, 0.5),
           Percentile(dkw_rtt, 0.99));
    printf("ws_echo_100b_rtt_us reference median %.1f p99 %.1f\n", Percentile(ref_rtt, 0.5),
           Percentile(ref_rtt, 0.99));
    printf("ws_echo_cpu_us dkw looper %.1f caller %.1f\n", looper_cpu_us, caller_cpu_us);
    printf("ws_echo_cpu_us reference %.1f\n", ref_cpu_us);
    printf("ws_messages_per_s dkw %.0f\n", dkw_rate);
    printf("ws_messages_per_s reference %.0f\n", ref_rate);
  }
  looper->Join();
  SSL_CTX_free(ref_ctx);
  std::filesystem::remove_all(dir);
  return 0;
}
