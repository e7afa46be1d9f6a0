// Timed driver, one figure a line:
//   pairing handshake (pair-setup and both pair-verify steps) over loopback against the
//   receiver's control service, beside the same X25519/Ed25519/SHA-512/AES operations of both
//   sides done bare in this process (target: within 3x of them and under 10 ms);
//   RTSP GET_PARAMETER requests per second on one connection, beside a plain loopback echo
//   server answering the same byte counts (target: at least 5,000 a second).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "vosk/src/Server/ap_rtsp_service.h"
#include "vosk/src/Server/ap_server_manager.h"
#include "vosk/src/Server/crypto.h"
#include "vosk/src/log.h"

using Clock = std::chrono::steady_clock;
using namespace vosk;

namespace {

std::string bytes(const crypto::Key32& k) {
  return std::string(reinterpret_cast<const char*>(k.data()), k.size());
}

int connectTo(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void sendAll(int fd, const std::string& s) {
  for (std::size_t off = 0; off < s.size();) {
    const ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0)
      std::exit(1);
    off += static_cast<std::size_t>(n);
  }
}

// Reads one RTSP reply and returns its body.
std::string readReply(int fd, std::string& buf) {
  char chunk[8192];
  for (;;) {
    const std::size_t end = buf.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::size_t len = 0;
      const std::size_t cl = buf.find("Content-Length: ");
      if (cl != std::string::npos && cl < end)
        len = std::strtoul(buf.c_str() + cl + 16, nullptr, 10);
      if (buf.size() >= end + 4 + len) {
        std::string body = buf.substr(end + 4, len);
        buf.erase(0, end + 4 + len);
        return body;
      }
    }
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      std::fprintf(stderr, "connection closed\n");
      std::exit(1);
    }
    buf.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string post(const std::string& uri, const std::string& body) {
  return "POST " + uri + " RTSP/1.0\r\nCSeq: 1\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// One full pairing as a sender does it; false when a check fails.
bool handshake(std::uint16_t port, const crypto::Key32& receiverKey) {
  int fd = connectTo(port);
  std::string buf;
  const auto ed = *crypto::EdKeyPair::generate();
  const auto curve = *crypto::CurveKeyPair::generate();
  sendAll(fd, post("/pair-setup", bytes(ed.publicKey)));
  readReply(fd, buf);
  sendAll(fd, post("/pair-verify",
                   std::string("\x01\0\0\0", 4) + bytes(curve.publicKey) + bytes(ed.publicKey)));
  const std::string first = readReply(fd, buf);
  crypto::Key32 rc;
  std::memcpy(rc.data(), first.data(), 32);
  const std::string shared = bytes(*crypto::x25519(curve.privateKey, rc));
  auto ctr = crypto::CtrStream::create(crypto::deriveKey16("Pair-Verify-AES-Key", shared),
                                       crypto::deriveKey16("Pair-Verify-AES-IV", shared));
  const auto sig = ctr->apply(first.substr(32));
  bool ok = crypto::edVerify(receiverKey, bytes(rc) + bytes(curve.publicKey), *sig);
  const std::string mine = ed.sign(bytes(curve.publicKey) + bytes(rc));
  sendAll(fd, post("/pair-verify", std::string(4, '\0') + *ctr->apply(mine)));
  ok = ok && readReply(fd, buf).empty();
  ::close(fd);
  return ok;
}

// The same operations of both sides without any network or framing.
bool bareOperations(const crypto::EdKeyPair& receiverEd) {
  const auto ed = *crypto::EdKeyPair::generate();
  const auto curve = *crypto::CurveKeyPair::generate();
  const auto rcurve = *crypto::CurveKeyPair::generate();
  const std::string s1 = bytes(*crypto::x25519(rcurve.privateKey, curve.publicKey));
  const std::string s2 = bytes(*crypto::x25519(curve.privateKey, rcurve.publicKey));
  auto enc = crypto::CtrStream::create(crypto::deriveKey16("Pair-Verify-AES-Key", s1),
                                       crypto::deriveKey16("Pair-Verify-AES-IV", s1));
  auto dec = crypto::CtrStream::create(crypto::deriveKey16("Pair-Verify-AES-Key", s2),
                                       crypto::deriveKey16("Pair-Verify-AES-IV", s2));
  const auto rsig = enc->apply(receiverEd.sign(bytes(rcurve.publicKey) + bytes(curve.publicKey)));
  bool ok = crypto::edVerify(receiverEd.publicKey, bytes(rcurve.publicKey) + bytes(curve.publicKey),
                             *dec->apply(*rsig));
  const auto ssig = dec->apply(ed.sign(bytes(curve.publicKey) + bytes(rcurve.publicKey)));
  ok = ok && crypto::edVerify(ed.publicKey, bytes(curve.publicKey) + bytes(rcurve.publicKey),
                              *enc->apply(*ssig));
  return ok;
}

// A blocking echo peer that answers each request with `replySize` bytes.
class EchoPeer {
 public:
  EchoPeer(std::size_t requestSize, std::size_t replySize) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 1);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, requestSize, replySize] {
      int fd = ::accept(listen_, nullptr, nullptr);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const std::string reply(replySize, 'r');
      std::string in(requestSize, '\0');
      for (;;) {
        std::size_t got = 0;
        while (got < requestSize) {
          const ssize_t n = ::recv(fd, in.data() + got, requestSize - got, 0);
          if (n <= 0) {
            ::close(fd);
            return;
          }
          got += static_cast<std::size_t>(n);
        }
        sendAll(fd, reply);
      }
    });
  }
  ~EchoPeer() {
    thread_.join();
    ::close(listen_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listen_;
  std::uint16_t port_;
  std::thread thread_;
};

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main() {
  setLogEnabled(false);
  APServerManager manager;
  APRTSPService service(manager);
  if (!service.start(nullptr))
    return 1;
  const std::uint16_t port = service.connectedPort();

  // Pairing.
  const int handshakes = 300;
  for (int i = 0; i < 20; ++i)
    handshake(port, service.serverEdPublickKey());
  auto t0 = Clock::now();
  for (int i = 0; i < handshakes; ++i)
    if (!handshake(port, service.serverEdPublickKey())) {
      std::fprintf(stderr, "handshake failed\n");
      return 1;
    }
  const double pairMs = seconds(Clock::now() - t0) * 1000 / handshakes;
  const auto receiverEd = *crypto::EdKeyPair::generate();
  t0 = Clock::now();
  for (int i = 0; i < handshakes; ++i)
    if (!bareOperations(receiverEd))
      return 1;
  const double bareMs = seconds(Clock::now() - t0) * 1000 / handshakes;
  std::printf("pairing handshake over loopback: %.3f ms\n", pairMs);
  std::printf("pairing key operations bare:     %.3f ms\n", bareMs);
  std::printf("pairing ratio: %.2fx (target <= 3x, < 10 ms)\n", pairMs / bareMs);

  // Requests per second on one connection.
  const std::string request = "GET_PARAMETER rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  int fd = connectTo(port);
  std::string buf;
  for (int i = 0; i < 100; ++i) {  // warm-up
    sendAll(fd, request);
    readReply(fd, buf);
  }
  // The byte count of one reply, for the echo reference.
  std::size_t replySize = 0;
  {
    int probe = connectTo(port);
    sendAll(probe, request);
    char chunk[4096];
    std::string got;
    while (got.find("volume: 0.000000\r\n") == std::string::npos) {
      const ssize_t n = ::recv(probe, chunk, sizeof chunk, 0);
      if (n <= 0)
        return 1;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    replySize = got.size();
    ::close(probe);
  }
  const int requests = 20000;
  t0 = Clock::now();
  for (int i = 0; i < requests; ++i) {
    sendAll(fd, request);
    readReply(fd, buf);
  }
  const double rtspRate = requests / seconds(Clock::now() - t0);
  ::close(fd);

  double echoRate = 0;
  {
    EchoPeer echo(request.size(), replySize);
    int efd = connectTo(echo.port());
    std::string reply(replySize, '\0');
    t0 = Clock::now();
    for (int i = 0; i < requests; ++i) {
      sendAll(efd, request);
      std::size_t got = 0;
      while (got < replySize) {
        const ssize_t n = ::recv(efd, reply.data() + got, replySize - got, 0);
        if (n <= 0)
          return 1;
        got += static_cast<std::size_t>(n);
      }
    }
    echoRate = requests / seconds(Clock::now() - t0);
    ::close(efd);
  }
  std::printf("RTSP requests per second, one connection: %.0f (target >= 5000)\n", rtspRate);
  std::printf("plain loopback echo of the same sizes:    %.0f\n", echoRate);
  service.stop();
  return 0;
}
