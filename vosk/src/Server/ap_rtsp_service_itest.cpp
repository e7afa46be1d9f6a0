// The control service's connection limits on real sockets: a request must be whole within the
// header time-out, and at the cap a new sender takes the place of the oldest idle unpaired one,
// or of a connection that trickles its header.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mainthread/main_thread.h"
#include "vosk/src/Server/ap_rtsp_service.h"
#include "vosk/src/Server/ap_server_manager.h"
#include "vosk/src/Server/crypto.h"
#include "vosk/src/limits.h"
#include "vosk/src/log.h"
#include "vosk/tests/vosk_test_support.h"

namespace vosk {
namespace {

using namespace std::chrono_literals;

int rlConnect(std::uint16_t port) {
  const int fd = testing::connectLoopback(port, 3);
  EXPECT_GE(fd, 0);
  return fd;
}

bool rlSend(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

// One reply of the connection, its status line and body; nullopt when none came.
struct RlReply {
  std::string status;
  std::string body;
};
std::optional<RlReply> rlReply(int fd) {
  std::string got;
  char chunk[4096];
  for (;;) {
    const std::size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      const std::size_t at = got.find("Content-Length: ");
      const std::size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
      if (got.size() >= end + 4 + length)
        return RlReply{got.substr(0, got.find("\r\n")), got.substr(end + 4, length)};
    }
    const ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
    if (r <= 0)
      return std::nullopt;
    got.append(chunk, static_cast<std::size_t>(r));
  }
}

std::optional<RlReply> rlRequest(int fd,
                                 const std::string& method,
                                 const std::string& uri,
                                 const std::string& body = "") {
  std::string head = method + " " + uri + " RTSP/1.0\r\nCSeq: 1\r\n";
  if (!body.empty())
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (!rlSend(fd, head + "\r\n" + body))
    return std::nullopt;
  return rlReply(fd);
}

// Sends a capability request and reads its whole reply (header and plist body).
bool rlAnswered(int fd) {
  auto reply = rlRequest(fd, "GET", "/info");
  return reply && reply->status == "RTSP/1.0 200 OK";
}

std::string rlBytes(const crypto::Key32& k) {
  return std::string(reinterpret_cast<const char*>(k.data()), k.size());
}

// Both pair-verify steps as a sender makes them; true when the receiver's signature checks out
// with its key and the second step is answered.
bool rlPairs(int fd, const crypto::Key32& receiverKey) {
  const auto ed = crypto::EdKeyPair::generate();
  const auto curve = crypto::CurveKeyPair::generate();
  if (!ed || !curve)
    return false;
  auto first =
      rlRequest(fd, "POST", "/pair-verify",
                std::string("\x01\0\0\0", 4) + rlBytes(curve->publicKey) + rlBytes(ed->publicKey));
  if (!first || first->body.size() != 96)
    return false;
  crypto::Key32 theirs;
  std::memcpy(theirs.data(), first->body.data(), theirs.size());
  const auto secret = crypto::x25519(curve->privateKey, theirs);
  if (!secret)
    return false;
  auto ctr = crypto::CtrStream::create(crypto::deriveKey16("Pair-Verify-AES-Key", rlBytes(*secret)),
                                       crypto::deriveKey16("Pair-Verify-AES-IV", rlBytes(*secret)));
  const auto signature = ctr->apply(first->body.substr(32));
  if (!signature ||
      !crypto::edVerify(receiverKey, rlBytes(theirs) + rlBytes(curve->publicKey), *signature))
    return false;
  const auto mine = ctr->apply(ed->sign(rlBytes(curve->publicKey) + rlBytes(theirs)));
  auto second = rlRequest(fd, "POST", "/pair-verify", std::string(4, '\0') + *mine);
  return second && second->status == "RTSP/1.0 200 OK" && second->body.empty();
}

// A connection to 127.0.0.1:`port` within `limit` (a connect that the system's backlog holds
// back gives up then), its reads bounded by 3 s; -1 when it did not connect.
int rlConnectWithin(std::uint16_t port, std::chrono::milliseconds limit) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  pollfd p{fd, POLLOUT, 0};
  int err = 0;
  socklen_t len = sizeof err;
  if (::poll(&p, 1, static_cast<int>(limit.count())) != 1 ||
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, 0);
  timeval wait{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

// Connections that each send an endless request header a byte at a time, every 20 ms; when
// reopening, each one the receiver closes is opened again at once. They close with a reset.
class TricklingCrowd {
 public:
  TricklingCrowd(std::uint16_t port, int count, bool reopening)
      : port_(port), reopening_(reopening), thread_([this, count] { run(count); }) {}
  ~TricklingCrowd() {
    stop_ = true;
    thread_.join();
  }
  int closedByReceiver() const { return closed_; }

 private:
  struct Member {
    int fd = -1;
    std::size_t sent = 0;
  };
  int open() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
  }
  void closed(Member& m) {
    ::close(m.fd);
    ++closed_;
    m = Member{reopening_ ? open() : -1, 0};
  }
  void run(int count) {
    const std::string head = "GET /info RTSP/1.0\r\nCSeq: 1\r\nX-Pad: ";
    std::vector<Member> crowd(static_cast<std::size_t>(count));
    for (auto& m : crowd)
      m.fd = open();
    std::vector<pollfd> fds(crowd.size());
    while (!stop_) {
      for (std::size_t i = 0; i < crowd.size(); ++i)
        fds[i] = pollfd{crowd[i].fd, POLLIN, 0};
      ::poll(fds.data(), fds.size(), 20);
      for (std::size_t i = 0; i < crowd.size(); ++i) {
        Member& m = crowd[i];
        char c;
        if (m.fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) &&
            ::recv(m.fd, &c, 1, MSG_DONTWAIT) <= 0 && errno != EAGAIN) {
          closed(m);
          continue;
        }
        const char next = m.sent < head.size() ? head[m.sent] : 'a';
        if (m.fd < 0)
          continue;
        if (::send(m.fd, &next, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
          ++m.sent;
        else if (errno == EPIPE || errno == ECONNRESET)
          closed(m);
      }
    }
    for (auto& m : crowd)
      if (m.fd >= 0)
        ::close(m.fd);
  }

  const std::uint16_t port_;
  const bool reopening_;
  std::atomic<bool> stop_{false};
  std::atomic<int> closed_{0};
  std::thread thread_;
};

// The server closed the connection: the next read ends (no reply is pending).
bool rlClosed(int fd) {
  char c;
  return ::recv(fd, &c, 1, 0) == 0;
}

class RtspLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = limits();
    setLogEnabled(false);
    ASSERT_TRUE(service.start(nullptr));
  }
  void TearDown() override {
    for (int fd : fds)
      ::close(fd);
    service.stop();
    limits() = saved;
    setLogEnabled(true);
    platform::mainthread::discardPending();
  }
  int connect() {
    fds.push_back(rlConnect(service.connectedPort()));
    return fds.back();
  }
  Limits saved;
  APServerManager manager;
  APRTSPService service{manager};
  std::vector<int> fds;
};

// A sender trickling a request one byte at a time is closed once the request has taken longer
// than the header time-out; a sender whose requests come whole is served all along.
TEST_F(RtspLimits, ARequestNotWholeWithinTheHeaderTimeOutEndsItsConnection) {
  limits().headerTimeoutMs = 300;
  const int slow = connect();
  const int steady = connect();
  const std::string request = "GET /info RTSP/1.0\r\nCSeq: 2\r\n\r\n";
  const auto start = std::chrono::steady_clock::now();
  bool cut = false;
  for (std::size_t i = 0; i + 1 < request.size() && !cut; ++i) {
    cut = !rlSend(slow, request.substr(i, 1));
    EXPECT_TRUE(rlAnswered(steady));
    std::this_thread::sleep_for(60ms);
    if (std::chrono::steady_clock::now() - start > 2s)
      break;
  }
  EXPECT_TRUE(rlClosed(slow));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(rlAnswered(steady));
  EXPECT_EQ(service.connectionCount(), 1u);
}

// At the cap a new connection drops the oldest idle one that has not paired, instead of
// waiting behind senders that hold their slots and do nothing.
TEST_F(RtspLimits, AtTheCapTheOldestIdleUnpairedConnectionMakesRoom) {
  limits().maxConnections = 3;
  const int oldest = connect();
  ASSERT_TRUE(rlAnswered(oldest));
  const int second = connect();
  ASSERT_TRUE(rlAnswered(second));
  const int third = connect();
  ASSERT_TRUE(rlAnswered(third));
  const int newcomer = connect();
  EXPECT_TRUE(rlAnswered(newcomer));
  EXPECT_TRUE(rlClosed(oldest));
  EXPECT_TRUE(rlAnswered(second));
  EXPECT_TRUE(rlAnswered(third));
  EXPECT_EQ(service.connectionCount(), 3u);
}

// A crowd trickling endless headers held every place at the cap until the header time-out: a
// new sender's capability request waited for it, and a crowd that reopened each closed
// connection at once kept the system's backlog full and the sender's connection out. Now a
// header longer than a request takes gives its place, and the new sender is answered and pairs
// within 2 s, at the cap, over it and through a reopening crowd; a body on its way, and the
// sender that paired, keep their places while the crowd goes on.
TEST_F(RtspLimits, ASenderIsAnsweredAndPairsBesideACrowdTricklingHeadersAtTheCap) {
  // What makes room here is the cap, not the header time-out.
  limits().headerTimeoutMs = 60000;
  limits().requestGraceMs = 100;
  const int cap = static_cast<int>(limits().maxConnections);
  const struct {
    const char* what;
    int crowd;
    bool reopening;
  } cases[] = {
      {"a crowd at the cap", cap, false},
      {"a crowd over the cap", 2 * cap + 1, false},
      {"a crowd over the cap that reopens", 2 * cap + 1, true},
      {"a crowd far over the cap that reopens", 200, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A body under way, its header and a first byte of it in before the crowd.
    const int body = connect();
    ASSERT_TRUE(rlSend(body, "POST /feedback RTSP/1.0\r\nCSeq: 5\r\nContent-Length: 4\r\n\r\nb"));
    ASSERT_TRUE(testing::waitUntil([&] { return service.connectionCount() == 1; }, 5s));
    std::this_thread::sleep_for(50ms);
    {
      TricklingCrowd crowd(service.connectedPort(), c.crowd, c.reopening);
      ASSERT_TRUE(
          testing::waitUntil([&] { return service.connectionCount() == std::size_t(cap); }, 5s));
      // Long enough for the crowd's headers to be past what a request takes.
      std::this_thread::sleep_for(300ms);

      const auto start = std::chrono::steady_clock::now();
      const int sender = rlConnectWithin(service.connectedPort(), 2500ms);
      ASSERT_GE(sender, 0) << "the sender's connection was not taken";
      fds.push_back(sender);
      EXPECT_TRUE(rlAnswered(sender));
      const auto answered = std::chrono::steady_clock::now() - start;
      auto setup = rlRequest(sender, "POST", "/pair-setup", std::string(32, 's'));
      const bool paired =
          setup && setup->body.size() == 32 && rlPairs(sender, service.serverEdPublickKey());
      const auto pairedAfter = std::chrono::steady_clock::now() - start;
      EXPECT_LT(answered, 2s) << std::chrono::duration<double>(answered).count() << " s";
      EXPECT_TRUE(paired);
      EXPECT_LT(pairedAfter, 2s) << std::chrono::duration<double>(pairedAfter).count() << " s";

      // Idle a while beside the crowd: the paired sender and the body keep their places.
      std::this_thread::sleep_for(300ms);
      EXPECT_TRUE(rlAnswered(sender)) << "the paired sender lost its place";
      ASSERT_TRUE(rlSend(body, "ody"));
      auto bodyReply = rlReply(body);
      EXPECT_TRUE(bodyReply && bodyReply->status.rfind("RTSP/1.0 ", 0) == 0)
          << "the connection with a body on its way lost its place";
      EXPECT_LE(service.connectionCount(), std::size_t(cap));
      if (c.crowd > cap)
        EXPECT_GT(crowd.closedByReceiver(), 0) << "the crowd made room";
    }
    for (int fd : fds)
      ::close(fd);
    fds.clear();
    ASSERT_TRUE(testing::waitUntil([&] { return service.connectionCount() == 0; }, 10s))
        << service.connectionCount();
  }
}

}  // namespace
}  // namespace vosk
