#include "base/util/ping_util_impl.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lumora::base {
namespace {

using namespace std::chrono_literals;

// Real ICMP to the loopback address: a raw socket as root, the kernel's ping
// socket where the group range allows it.
class PingLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!util_.Initialize()) {
      GTEST_SKIP() << "no ICMP socket here (neither root nor ping_group_range)";
    }
  }
  void TearDown() override { util_.Uninitialize(); }
  PingUtil util_;
};

TEST_F(PingLoopbackTest, CheckConnectionCountsEveryReply) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<int, int>> got;
  int group = -1;
  ASSERT_EQ(util_.CheckConnection(
                "127.0.0.1", 2000, 3,
                [&](int g, int n) {
                  std::lock_guard<std::mutex> lock(m);
                  got.emplace_back(g, n);
                  cv.notify_all();
                },
                group),
            PING_SUCCESS);
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return !got.empty(); }));
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{group, 3}}));
}

TEST_F(PingLoopbackTest, ListeningRestartsAfterStop) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> results;
  auto record = [&](int, PingError e) {
    std::lock_guard<std::mutex> lock(m);
    results.push_back(e);
    cv.notify_all();
  };
  int id = -1;
  ASSERT_EQ(util_.Ping("127.0.0.1", 2000, record, id), PING_SUCCESS);
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return results.size() == 1; }));
  }
  util_.StopListenIcmp();
  ASSERT_EQ(util_.Ping("127.0.0.1", 2000, record, id), PING_SUCCESS);
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return results.size() == 2; }));
  EXPECT_EQ(results, (std::vector<int>{PING_SUCCESS, PING_SUCCESS}));
}

// Between two checks nobody listens, and a raw socket meanwhile queues every ICMP message of the
// host (here the echoes of another program pinging loopback, as a stopped server's
// port-unreachables would be): the next check still counts each of its replies.
TEST_F(PingLoopbackTest, ACheckAfterAQuietSpellCountsEveryReply) {
  const int flood = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (flood < 0)
    GTEST_SKIP() << "no raw ICMP socket here: the kernel's ping socket sees only its own replies";
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> got;
  const auto check = [&] {
    int group = -1;
    ASSERT_EQ(util_.CheckConnection(
                  "127.0.0.1", 2000, 3,
                  [&](int, int n) {
                    std::lock_guard<std::mutex> lock(m);
                    got.push_back(n);
                    cv.notify_all();
                  },
                  group),
              PING_SUCCESS);
  };
  check();
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return got.size() == 1; }));
  }
  util_.StopListenIcmp();
  // More than an idle socket's queue holds (an echo request and its reply each), paced so that a
  // socket that is read, another test's beside this one, keeps up.
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  uint8_t echo[8] = {8, 0, 0, 0, 0x12, 0x34, 0, 1};
  const uint16_t sum = static_cast<uint16_t>(~((8u << 8) + 0x1234u + 1u));
  echo[2] = static_cast<uint8_t>(sum >> 8);
  echo[3] = static_cast<uint8_t>(sum & 0xff);
  for (int i = 0; i < 600; ++i) {
    sendto(flood, echo, sizeof echo, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::this_thread::sleep_for(50us);
  }
  close(flood);
  check();
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return got.size() == 2; }));
  EXPECT_EQ(got, (std::vector<int>{3, 3}));
}

}  // namespace
}  // namespace lumora::base
