// The allocation-failure seam: the n-th question fails once, also across threads.
#include "failure_countdown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace h265_codec {
namespace {

// Which question (1-based) fails after arming with n, over `asked` questions; 0 for none.
int FcFailingQuestion(int n, int asked) {
  FailureCountdown c;
  c.Arm(n);
  int failed = 0;
  for (int q = 1; q <= asked; ++q)
    if (c.Fails()) {
      EXPECT_EQ(failed, 0) << "a second failure at question " << q;
      failed = q;
    }
  EXPECT_FALSE(c.Armed());
  return failed;
}

TEST(FailureCountdown, FailsTheNthQuestionOnce) {
  struct Case {
    int n, asked, failing;
  };
  const Case cases[] = {{1, 3, 1}, {3, 5, 3}, {5, 5, 5}, {0, 4, 0}, {-2, 4, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(FcFailingQuestion(c.n, c.asked), c.failing) << "armed with " << c.n;
  FailureCountdown unarmed;
  EXPECT_FALSE(unarmed.Armed());
  for (int q = 0; q < 100; ++q)
    EXPECT_FALSE(unarmed.Fails());
}

TEST(FailureCountdown, DisarmingCancels) {
  FailureCountdown c;
  c.Arm(2);
  EXPECT_FALSE(c.Fails());
  c.Arm(0);
  EXPECT_FALSE(c.Fails());
  EXPECT_FALSE(c.Fails());
  c.Arm(1);  // armed again
  EXPECT_TRUE(c.Fails());
}

// Worker threads asking at once: exactly one of them is told to fail.
TEST(FailureCountdown, ExactlyOneFailureAcrossThreads) {
  FailureCountdown c;
  c.Arm(500);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int q = 0; q < 1000; ++q)
        if (c.Fails())
          failures.fetch_add(1);
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(failures.load(), 1);
  EXPECT_FALSE(c.Armed());
}

}  // namespace
}  // namespace h265_codec
