// The control service's connection limits on real sockets: a request must be whole within the
// header time-out, and at the cap a new sender takes the place of the oldest idle unpaired one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/mainthread/main_thread.h"
#include "vosk/src/Server/ap_rtsp_service.h"
#include "vosk/src/Server/ap_server_manager.h"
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

// Sends a capability request and reads its whole reply (header and plist body).
bool rlAnswered(int fd) {
  if (!rlSend(fd, "GET /info RTSP/1.0\r\nCSeq: 1\r\n\r\n"))
    return false;
  std::string got;
  char chunk[4096];
  for (;;) {
    const std::size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      const std::size_t at = got.find("Content-Length: ");
      const std::size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
      if (got.size() >= end + 4 + length)
        return got.rfind("RTSP/1.0 200", 0) == 0;
    }
    const ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
    if (r <= 0)
      return false;
    got.append(chunk, static_cast<std::size_t>(r));
  }
}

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

}  // namespace
}  // namespace vosk
