#include "base/util/ping_util_impl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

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

}  // namespace
}  // namespace lumora::base
