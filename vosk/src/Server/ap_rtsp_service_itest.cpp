// The control service's connection limits on real sockets: a request must be whole within the
// header time-out, and at the cap a new sender takes the place of the oldest idle unpaired one,
// or of a connection that trickles its header.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <plist/plist.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mainthread/main_thread.h"
#include "vosk/src/Server/ap_mirroring_service.h"
#include "vosk/src/Server/ap_rtsp_service.h"
#include "vosk/src/Server/ap_server_manager.h"
#include "vosk/src/Server/crypto.h"
#include "vosk/src/Server/plist_util.h"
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

// Pairs a new connection as a sender does (its key, then both pair-verify steps).
bool rlPairsAnew(int fd, const crypto::Key32& receiverKey) {
  auto setup = rlRequest(fd, "POST", "/pair-setup", std::string(32, 's'));
  return setup && setup->body.size() == 32 && rlPairs(fd, receiverKey);
}

// A SETUP of the mirroring stream on a paired connection: the data port its reply names, 0
// when it named none.
std::uint16_t rlSetUpStream(int fd) {
  plist_t stream = plist_new_dict();
  plist_dict_set_item(stream, "type", plist_new_uint(110));
  plist_dict_set_item(stream, "streamConnectionID", plist_new_uint(7));
  plist_t streams = plist_new_array();
  plist_array_append_item(streams, stream);
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "streams", streams);
  const std::string body = plist::write(root, true);
  plist_free(root);
  auto reply = rlRequest(fd, "SETUP", "rtsp://127.0.0.1/1", body);
  if (!reply || reply->status != "RTSP/1.0 200 OK")
    return 0;
  auto parsed = plist::parse(reply->body);
  if (!parsed)
    return 0;
  const auto port = plist::uintValue(plist::dictItem(
      plist::arrayItem(plist::dictItem(parsed->root.get(), "streams"), 0), "dataPort"));
  return port ? static_cast<std::uint16_t>(*port) : 0;
}

// One mirroring packet without payload.
bool rlSendPacket(int fd) {
  return rlSend(fd, std::string(APMirroringService::kHeaderSize, '\0'));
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

// What each connection of a crowd sends, one piece per period.
enum class CrowdKind {
  // An endless request header, a byte at a time.
  kTrickle,
  // The rest of an OPTIONS request and, in the same write, the first byte of the next one, so
  // that a header is always on its way and none is older than the period.
  kChainedHeaders,
  // A request body kept on its way: each write ends the body together with the next request's
  // header and one byte of its body.
  kChainedBodies,
};

struct CrowdPlan {
  CrowdKind kind = CrowdKind::kTrickle;
  int count = 0;
  // Each connection the receiver closes is opened again at once.
  bool reopening = false;
  std::chrono::milliseconds period{20};
  // The first connections one after another this far apart (0: all at once), so that each is
  // taken before the next comes.
  std::chrono::milliseconds openSpacing{0};
};

// Connections on loopback that send what their plan says; they read and drop the replies and
// close with a reset.
class Crowd {
 public:
  Crowd(std::uint16_t port, CrowdPlan plan)
      : port_(port), plan_(plan), thread_([this] { run(); }) {}
  // A crowd trickling endless headers, a byte every 20 ms.
  Crowd(std::uint16_t port, int count, bool reopening)
      : Crowd(port, CrowdPlan{CrowdKind::kTrickle, count, reopening}) {}
  ~Crowd() {
    stop_ = true;
    thread_.join();
  }
  int closedByReceiver() const { return closed_; }
  int opened() const { return opened_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Member {
    int fd = -1;
    std::size_t pieces = 0;
    Clock::time_point next;
    std::string pending;  // what is left of the current piece
  };
  int open() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ++opened_;
    return fd;
  }
  void closed(Member& m) {
    ::close(m.fd);
    ++closed_;
    m = Member{plan_.reopening ? open() : -1, 0, Clock::now(), {}};
  }
  // The member's next piece.
  std::string piece(std::size_t n) const {
    static const std::string trickled = "GET /info RTSP/1.0\r\nCSeq: 1\r\nX-Pad: ";
    static const std::string options = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    static const std::string post =
        "POST /feedback RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 16\r\n\r\n";
    switch (plan_.kind) {
      case CrowdKind::kTrickle:
        return std::string(1, n < trickled.size() ? trickled[n] : 'a');
      case CrowdKind::kChainedHeaders:
        return n == 0 ? options.substr(0, 1) : options.substr(1) + options.substr(0, 1);
      case CrowdKind::kChainedBodies:
        return n == 0 ? post + "b" : std::string(15, 'b') + post + "b";
    }
    return {};
  }
  void run() {
    std::vector<Member> crowd(static_cast<std::size_t>(plan_.count));
    std::size_t opening = 0;
    auto nextOpen = Clock::now();
    std::vector<pollfd> fds(crowd.size());
    char drain[4096];
    while (!stop_) {
      // The first connections as the plan spaces them.
      for (auto now = Clock::now(); opening < crowd.size() && now >= nextOpen;) {
        crowd[opening++] = Member{open(), 0, now, {}};
        if (plan_.openSpacing.count() > 0) {
          nextOpen = now + plan_.openSpacing;
          break;
        }
      }
      for (std::size_t i = 0; i < crowd.size(); ++i)
        fds[i] = pollfd{crowd[i].fd, POLLIN, 0};
      ::poll(fds.data(), fds.size(), 5);
      const auto now = Clock::now();
      for (std::size_t i = 0; i < opening; ++i) {
        Member& m = crowd[i];
        if (m.fd < 0)
          continue;
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          const ssize_t r = ::recv(m.fd, drain, sizeof drain, MSG_DONTWAIT);
          if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            closed(m);
            continue;
          }
        }
        if (m.pending.empty() && now < m.next)
          continue;
        if (m.pending.empty())
          m.pending = piece(m.pieces++);
        const ssize_t sent =
            ::send(m.fd, m.pending.data(), m.pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
          m.pending.erase(0, static_cast<std::size_t>(sent));
          if (m.pending.empty())
            m.next = now + plan_.period;
        } else if (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) {
          closed(m);
        }
        // What a full buffer did not take goes next turn.
      }
    }
    for (auto& m : crowd)
      if (m.fd >= 0)
        ::close(m.fd);
  }

  const std::uint16_t port_;
  const CrowdPlan plan_;
  std::atomic<bool> stop_{false};
  std::atomic<int> closed_{0};
  std::atomic<int> opened_{0};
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
  // Senders in before a crowd that must keep their places beside it: one whose stream carries
  // data (its control and its data connection) and one that paired and set its stream up.
  struct Settled {
    int streaming = -1;
    int data = -1;
    std::uint64_t packets = 0;
    int setUp = -1;
  };
  void settle(Settled& held) {
    ASSERT_TRUE(manager.mirroringServer().isRunning() || manager.mirroringServer().start(nullptr));
    held.streaming = connect();
    ASSERT_TRUE(rlPairsAnew(held.streaming, service.serverEdPublickKey()));
    const std::uint16_t dataPort = rlSetUpStream(held.streaming);
    ASSERT_NE(dataPort, 0);
    held.data = rlConnect(dataPort);
    fds.push_back(held.data);
    held.packets = manager.mirroringServer().packetsRead();
    ASSERT_TRUE(rlSendPacket(held.data));
    ASSERT_TRUE(testing::waitUntil(
        [&] { return manager.mirroringServer().packetsRead() == held.packets + 1; }, 5s));
    ++held.packets;
    held.setUp = connect();
    ASSERT_TRUE(rlPairsAnew(held.setUp, service.serverEdPublickKey()));
    ASSERT_NE(rlSetUpStream(held.setUp), 0);
  }
  void expectPlacesKept(Settled& held) {
    EXPECT_TRUE(rlAnswered(held.streaming)) << "the streaming sender lost its place";
    EXPECT_TRUE(rlSendPacket(held.data));
    EXPECT_TRUE(testing::waitUntil(
        [&] { return manager.mirroringServer().packetsRead() == held.packets + 1; }, 5s))
        << "the stream's data connection lost its place";
    ++held.packets;
    EXPECT_TRUE(rlAnswered(held.setUp)) << "the sender that set its stream up lost its place";
  }
  // A new sender beside a crowd: it is taken, answered and pairs, each within 2 s (the times
  // printed); its connection, or -1 when it was not taken.
  int expectNewSenderServedWithin2s(const char* beside) {
    const auto start = std::chrono::steady_clock::now();
    const int sender = rlConnectWithin(service.connectedPort(), 2500ms);
    EXPECT_GE(sender, 0) << "the sender's connection was not taken";
    if (sender < 0)
      return -1;
    fds.push_back(sender);
    // Replies waited for long enough to tell how late they come.
    const timeval wait{10, 0};
    ::setsockopt(sender, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const bool answered = rlAnswered(sender);
    const auto answeredAfter = std::chrono::steady_clock::now() - start;
    const bool paired = answered && rlPairsAnew(sender, service.serverEdPublickKey());
    const auto pairedAfter = std::chrono::steady_clock::now() - start;
    std::printf("beside %s: answered after %.3f s, paired after %.3f s\n", beside,
                std::chrono::duration<double>(answeredAfter).count(),
                std::chrono::duration<double>(pairedAfter).count());
    EXPECT_TRUE(answered);
    EXPECT_LT(answeredAfter, 2s) << std::chrono::duration<double>(answeredAfter).count() << " s";
    EXPECT_TRUE(paired);
    EXPECT_LT(pairedAfter, 2s) << std::chrono::duration<double>(pairedAfter).count() << " s";
    return sender;
  }
  // Ends every connection of the test and waits until the service has let them all go.
  void closeAll() {
    for (int fd : fds)
      ::close(fd);
    fds.clear();
    ASSERT_TRUE(testing::waitUntil([&] { return service.connectionCount() == 0; }, 10s))
        << service.connectionCount();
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
// within 2 s, at the cap, over it and through a reopening crowd; a body on its way, the sender
// that paired, one whose stream carries data and one that set its stream up keep their places
// while the crowd goes on.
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
    Settled held;
    ASSERT_NO_FATAL_FAILURE(settle(held));
    // A body under way, its header and a first byte of it in before the crowd.
    const int body = connect();
    ASSERT_TRUE(rlSend(body, "POST /feedback RTSP/1.0\r\nCSeq: 5\r\nContent-Length: 4\r\n\r\nb"));
    ASSERT_TRUE(testing::waitUntil([&] { return service.connectionCount() == 3; }, 5s));
    std::this_thread::sleep_for(50ms);
    {
      Crowd crowd(service.connectedPort(), c.crowd, c.reopening);
      ASSERT_TRUE(
          testing::waitUntil([&] { return service.connectionCount() == std::size_t(cap); }, 5s));
      // Long enough for the crowd's headers to be past what a request takes.
      std::this_thread::sleep_for(300ms);

      const int sender = expectNewSenderServedWithin2s(c.what);
      ASSERT_GE(sender, 0);

      // Idle a while beside the crowd: the paired sender and the body keep their places.
      std::this_thread::sleep_for(300ms);
      EXPECT_TRUE(rlAnswered(sender)) << "the paired sender lost its place";
      ASSERT_TRUE(rlSend(body, "ody"));
      auto bodyReply = rlReply(body);
      EXPECT_TRUE(bodyReply && bodyReply->status.rfind("RTSP/1.0 ", 0) == 0)
          << "the connection with a body on its way lost its place";
      expectPlacesKept(held);
      EXPECT_LE(service.connectionCount(), std::size_t(cap));
      if (c.crowd > cap)
        EXPECT_GT(crowd.closedByReceiver(), 0) << "the crowd made room";
    }
    ASSERT_NO_FATAL_FAILURE(closeAll());
  }
}

// Crowds that keep a request on its way without ever being long on one request: a header begun
// in the same write that ends the one before (every 150 or 230 ms, under what a request takes),
// a request body ended just before the request time-out together with the next request's header
// and a byte of its body, and a thousand connections that trickle a byte every 200 ms and
// reopen each one the receiver closes, so that a new sender waits behind them in the system's
// backlog. Each held the cap against a new sender: the first two for good, the last for over
// 3 s. Beside each, a new sender is now answered and pairs within 2 s; a sender whose stream
// carries data, and one that paired and set up its stream, keep their places.
TEST_F(RtspLimits, ASenderIsAnsweredAndPairsBesideCrowdsThatChainTheirRequests) {
  const int cap = static_cast<int>(limits().maxConnections);
  const struct {
    const char* what;
    CrowdPlan plan;
    int requestTimeOutMs;
  } cases[] = {
      {"headers chained every 150 ms", {CrowdKind::kChainedHeaders, 70, false, 150ms, 10ms}, 10000},
      {"headers chained every 230 ms", {CrowdKind::kChainedHeaders, 70, false, 230ms, 10ms}, 10000},
      // The request time-out shortened, the bodies ended just before it.
      {"bodies chained before the request time-out",
       {CrowdKind::kChainedBodies, 70, false, 1700ms, 10ms},
       2000},
      {"1000 trickling a byte every 200 ms that reopen",
       {CrowdKind::kTrickle, 1000, true, 200ms, 0ms},
       10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    limits().headerTimeoutMs = c.requestTimeOutMs;
    Settled held;
    ASSERT_NO_FATAL_FAILURE(settle(held));
    {
      Crowd crowd(service.connectedPort(), c.plan);
      ASSERT_TRUE(testing::waitUntil([&] { return crowd.opened() >= c.plan.count; }, 10s));
      ASSERT_TRUE(
          testing::waitUntil([&] { return service.connectionCount() == std::size_t(cap); }, 10s));
      // Longer than a request takes: the crowd's first requests are past it.
      std::this_thread::sleep_for(std::chrono::milliseconds(limits().requestGraceMs) + 300ms);

      const std::string beside = std::string("a crowd of ") + c.what;
      const int sender = expectNewSenderServedWithin2s(beside.c_str());
      ASSERT_GE(sender, 0);

      // A while beside the crowd: the new sender and those in before it keep their places.
      std::this_thread::sleep_for(300ms);
      EXPECT_TRUE(rlAnswered(sender)) << "the new sender lost its place";
      expectPlacesKept(held);
      EXPECT_LE(service.connectionCount(), std::size_t(cap));
      EXPECT_GT(crowd.closedByReceiver(), 0) << "the crowd made room";
    }
    ASSERT_NO_FATAL_FAILURE(closeAll());
  }
}

}  // namespace
}  // namespace vosk
