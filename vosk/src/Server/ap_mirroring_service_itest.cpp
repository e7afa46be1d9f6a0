// The mirroring service's connection limits on real sockets: its published port and every
// stream's data port share one cap, at which connections of no stream make room for a stream's
// data; a first header must be whole within the header time-out; a stream's data port takes one
// data connection at a time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iterator>
#include <string>
#include <vector>

#include "platform/mainthread/main_thread.h"
#include "vosk/src/Server/ap_mirroring_service.h"
#include "vosk/src/Server/ap_server_manager.h"
#include "vosk/src/limits.h"
#include "vosk/src/log.h"
#include "vosk/tests/vosk_test_support.h"

namespace vosk {
namespace {

using namespace std::chrono_literals;

std::string mlPacket(std::uint32_t length) {
  std::string h(128, '\0');
  for (int i = 0; i < 4; ++i)
    h[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return h + std::string(length, 'p');
}

// The server closed the connection: the next read ends without a byte (or with a reset, when
// the server closed with bytes of ours unread).
bool mlClosed(int fd) {
  char c;
  const ssize_t r = ::recv(fd, &c, 1, 0);
  return r == 0 || (r < 0 && errno == ECONNRESET);
}

class MirroringLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = limits();
    setLogEnabled(false);
    manager.setScheduler(&scheduler);
    ASSERT_TRUE(service.start(nullptr));
    // As a paired control connection from 127.0.0.1 sets its stream up.
    port = manager.setMirroringStreamOpen(&control, true, "127.0.0.1");
    ASSERT_NE(port, 0u);
  }
  void TearDown() override {
    for (int fd : fds)
      ::close(fd);
    service.stopService();
    limits() = saved;
    setLogEnabled(true);
    platform::mainthread::discardPending();
  }
  int connect(std::uint16_t to) {
    const int fd = testing::connectLoopback(to, 3);
    EXPECT_GE(fd, 0);
    fds.push_back(fd);
    return fd;
  }
  bool send(int fd, const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  bool packetsReach(std::uint64_t n) {
    return testing::waitUntil([&] { return service.packetsRead() == n; }, 5s);
  }
  Limits saved;
  testing::ManualScheduler scheduler;
  APServerManager manager;
  APMirroringService& service = manager.mirroringServer();
  int control = 0;
  std::uint16_t port = 0;
  std::vector<int> fds;
};

// Idle connections to the published port, which can never carry a stream, filled the shared
// cap and the stream's data was not read until they left; now the oldest of them makes room,
// and more of them never push the stream's data connection out.
TEST_F(MirroringLimits, AtTheCapConnectionsOfNoStreamMakeRoomForAStreamsData) {
  limits().maxConnections = 4;
  std::vector<int> crowd;
  for (int i = 0; i < 4; ++i)
    crowd.push_back(connect(service.connectedPort()));
  ASSERT_TRUE(testing::waitUntil([&] { return service.connectionCount() == 4; }, 5s));
  const int data = connect(port);
  ASSERT_TRUE(send(data, mlPacket(5)));
  EXPECT_TRUE(packetsReach(1)) << service.packetsRead();
  EXPECT_TRUE(mlClosed(crowd[0])) << "the oldest of the crowd made room";
  for (int i = 0; i < 4; ++i)
    crowd.push_back(connect(service.connectedPort()));
  ASSERT_TRUE(send(data, mlPacket(7)));
  EXPECT_TRUE(packetsReach(2)) << service.packetsRead();
  EXPECT_LE(service.connectionCount(), 4u);
}

// A connection that never sends a whole first header is closed at the header time-out (there
// was none: it held its slot for the idle time-out of minutes); a stream's data keeps flowing.
TEST_F(MirroringLimits, AFirstHeaderNotWholeWithinTheHeaderTimeOutEndsItsConnection) {
  limits().headerTimeoutMs = 300;
  const auto start = std::chrono::steady_clock::now();
  const int silent = connect(service.connectedPort());
  int other = 0;
  const int partial = connect(manager.setMirroringStreamOpen(&other, true, "127.0.0.1"));
  ASSERT_TRUE(send(partial, std::string(10, '\0')));
  const int data = connect(port);
  ASSERT_TRUE(send(data, mlPacket(3)));
  EXPECT_TRUE(mlClosed(silent));
  EXPECT_TRUE(mlClosed(partial));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  ASSERT_TRUE(send(data, mlPacket(4)));
  EXPECT_TRUE(packetsReach(2)) << service.packetsRead();
  EXPECT_EQ(service.connectionCount(), 1u);
}

// The stream's data port takes its one data connection from the sender's address; a second
// one is refused, and so is one for a stream whose sender is at another address.
TEST_F(MirroringLimits, AStreamsDataPortTakesOneConnectionFromItsSendersAddress) {
  const int first = connect(port);
  ASSERT_TRUE(send(first, mlPacket(1)));
  EXPECT_TRUE(packetsReach(1));
  const int second = connect(port);
  send(second, mlPacket(1));
  EXPECT_TRUE(mlClosed(second));
  int elsewhere = 0;
  const int stranger = connect(manager.setMirroringStreamOpen(&elsewhere, true, "192.0.2.7"));
  send(stranger, mlPacket(1));
  EXPECT_TRUE(mlClosed(stranger));
  ASSERT_TRUE(send(first, mlPacket(2)));
  EXPECT_TRUE(packetsReach(2));
  EXPECT_EQ(service.packetsRead(), 2u);
}

// A connection to `to` from the loopback address `from` (any of 127/8 is this machine).
int mlConnectFrom(const char* from, std::uint16_t to) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &a.sin_addr);
  sockaddr_in b{};
  b.sin_family = AF_INET;
  b.sin_port = htons(to);
  b.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0) {
    if (fd >= 0)
      ::close(fd);
    return -1;
  }
  timeval wait{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

// Whatever held the stream's data port first, once it is gone the sender's next connection is
// the stream's data connection and streams (the port stayed taken for good: the sender's own
// reconnect, one after a late first header, and one after a local process had been first were
// all refused until a new stream was set up). While the first one is open, another is refused.
TEST_F(MirroringLimits, AStreamsDataPortTakesItsSendersNextConnectionOnceTheFirstHasGone) {
  limits().headerTimeoutMs = 1000;
  std::string outOfBounds(128, '\0');
  outOfBounds[0] = outOfBounds[1] = outOfBounds[2] = outOfBounds[3] = '\xff';
  enum class Ends { itLeaves, headerTimeOut, receiverCloses };
  const struct {
    const char* what;
    const char* from;
    std::string sends;
    Ends ends;
  } cases[] = {
      {"the sender drops its streaming connection", "127.0.0.1", mlPacket(5), Ends::itLeaves},
      {"the first header comes after the header time-out", "127.0.0.1", "", Ends::headerTimeOut},
      {"a local process sends nothing and leaves", "127.0.0.1", "", Ends::itLeaves},
      {"a local process sends part of a header and leaves", "127.0.0.1", std::string(60, '\xee'),
       Ends::itLeaves},
      {"a local process sends a header of no bound", "127.0.0.1", outOfBounds,
       Ends::receiverCloses},
      {"a connection from another address", "127.0.0.2", mlPacket(5), Ends::receiverCloses},
  };
  int controls[std::size(cases)] = {};
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint16_t streamPort =
        manager.setMirroringStreamOpen(&controls[i++], true, "127.0.0.1");
    const std::uint64_t before = service.packetsRead();
    const int first = mlConnectFrom(c.from, streamPort);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(c.sends.empty() || send(first, c.sends));
    if (c.ends == Ends::itLeaves) {
      if (c.sends.size() >= 128) {
        ASSERT_TRUE(packetsReach(before + 1));  // it streamed
      }
      const int rival = connect(streamPort);
      send(rival, mlPacket(1));
      EXPECT_TRUE(mlClosed(rival)) << "the port is held while its first connection is open";
      ::close(first);
    } else {
      EXPECT_TRUE(mlClosed(first));
      if (c.ends == Ends::headerTimeOut)
        send(first, mlPacket(5));  // too late: the connection is gone
      ::close(first);
    }
    const std::uint64_t after = service.packetsRead();
    const int sender = connect(streamPort);
    ASSERT_TRUE(send(sender, mlPacket(7) + mlPacket(0)));
    EXPECT_TRUE(packetsReach(after + 2)) << service.packetsRead() - after;
    EXPECT_TRUE(manager.mirroringStreamStreamed(&controls[i - 1]));
  }
}

}  // namespace
}  // namespace vosk
