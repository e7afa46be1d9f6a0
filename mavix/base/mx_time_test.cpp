#include "base/mx_time.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "base/mx_mutex.h"
#include "base/mx_test_clock.h"
#include "mavix/src/mavix_types.h"

namespace {

TEST(MxTime, MonotonicReadingsFollowAnInstalledSourceAndComeBackAfter) {
  int64_t system_before = mx_time_now_us();
  {
    mx_test::ManualClock clock(7 * 1000000LL + 2500);
    EXPECT_EQ(mx_time_now_us(), 7002500);
    EXPECT_EQ(mx_time_now_ms(), 7002);
    EXPECT_EQ(mx_time_tick_ms(), 7002);
    EXPECT_EQ(mx_time_now_s(), 7);
    clock.advance_ms(1000);
    EXPECT_EQ(mx_time_now_us(), 8002500);
  }
  EXPECT_GE(mx_time_now_us(), system_before);  // the system clock again
}

// A thread that waits for one due time on its own mutex, as the engine's timer threads do,
// then for nothing until told to stop; it records what each wait returned.
struct Waiter {
  mx_mutex* mutex = mx_mutex_new("waiter");
  std::mutex m;
  std::vector<int> results;
  bool stop = false;
  std::thread thread;

  explicit Waiter(int64_t due_us) {
    mx_time_watch(mutex);
    thread = std::thread([this, due_us] {
      int64_t due = due_us;
      for (;;) {
        {
          std::lock_guard<std::mutex> l(m);
          if (stop)
            return;
        }
        int r = mx_time_wait(mutex, -1, due, false);
        std::lock_guard<std::mutex> l(m);
        results.push_back(r);
        if (r == MX_ETIMEDOUT)
          due = -1;
      }
    });
  }
  ~Waiter() {
    {
      std::lock_guard<std::mutex> l(m);
      stop = true;
    }
    mx_mutex_signal(mutex, false);
    thread.join();
    mx_time_unwatch(mutex);
    mx_mutex_free(mutex);
  }
  int timeouts() {
    std::lock_guard<std::mutex> l(m);
    int n = 0;
    for (int r : results)
      n += r == MX_ETIMEDOUT ? 1 : 0;
    return n;
  }
};

TEST(MxTime, AStepReturnsOnceEachWatchedThreadWaitsAgainWithNothingDue) {
  mx_test::ManualClock clock;
  Waiter waiter(clock.now_us() + 100);
  clock.settle();
  EXPECT_EQ(waiter.timeouts(), 0);
  clock.advance_us(99);
  EXPECT_EQ(waiter.timeouts(), 0);  // a microsecond short
  clock.advance_us(1);
  EXPECT_EQ(waiter.timeouts(), 1);  // reached before the step returned
  clock.advance_us(1000);
  EXPECT_EQ(waiter.timeouts(), 1);  // nothing due any more
}

TEST(MxTime, AStepGivesUpOnAWatchedMutexNobodyWaitsOn) {
  mx_test::ManualClock clock;
  mx_mutex* idle = mx_mutex_new("idle");
  mx_time_watch(idle);
  EXPECT_FALSE(mx_time_step(nullptr, nullptr, 20));
  mx_time_unwatch(idle);
  EXPECT_TRUE(mx_time_step(nullptr, nullptr, 20));  // nothing else watched
  mx_mutex_free(idle);
}

TEST(MxTime, WithoutASourceAWaitIsThePlainTimedOne) {
  mx_mutex* e = mx_mutex_new("plain");
  EXPECT_EQ(mx_time_wait(e, 0, -1, false), MX_ETIMEDOUT);
  mx_mutex_signal(e, false);
  EXPECT_EQ(mx_time_wait(e, 1000, -1, false), 0);  // a signal sent before the wait counts
  mx_mutex_free(e);
}

}  // namespace
