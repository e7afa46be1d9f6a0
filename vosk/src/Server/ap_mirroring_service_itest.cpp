// The mirroring service's connection limits on real sockets: its published port and every
// stream's data port share one cap, at which connections of no stream make room for a stream's
// data; a first header must be whole within the header time-out; a stream's data port takes one
// data connection.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

}  // namespace
}  // namespace vosk
