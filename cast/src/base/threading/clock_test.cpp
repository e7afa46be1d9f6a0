#include "base/threading/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/threading/mutex.h"

namespace lumora::base {
namespace {

constexpr uint64_t kRealTimerWaitMs = 5000;

TEST(ClockTest, CreateTimerFollowsTheInstalledClockAndTimersKeepTheirs) {
  auto looper = CreateLooper();
  const int64_t before = GetClock().NowMs();
  std::atomic<int> manual_fired{0};
  std::atomic<bool> on_looper{false};
  std::shared_ptr<Timer> manual;
  {
    ManualClock clock(500);
    ScopedClock installed(&clock);
    EXPECT_EQ(GetClock().NowMs(), 500);
    manual = CreateTimer(looper, [&] {
      on_looper = looper->IsCurrentLooper();
      ++manual_fired;
    });
    manual->Start(10, false);
    EXPECT_EQ(clock.ArmedTimers(), 1u);
    clock.Advance(9);
    EXPECT_EQ(manual_fired, 0);
    clock.Advance(1);  // the expiry has run when Advance returns
    EXPECT_EQ(manual_fired, 1);
    EXPECT_TRUE(on_looper);
    EXPECT_EQ(clock.NowMs(), 510);
    EXPECT_EQ(CreateTimer(nullptr, [] {}), nullptr);

    // A second clock installed inside the first one's scope hands the first one back after.
    ManualClock inner;
    {
      ScopedClock nested(&inner);
      EXPECT_EQ(&GetClock(), &inner);
    }
    EXPECT_EQ(&GetClock(), &clock);
  }
  // The system clock is back: its time is monotonic and its timers are the loop's own.
  EXPECT_GE(GetClock().NowMs(), before);
  std::shared_ptr<MutexSignal> fired = CreateMutexSignal();
  auto real = CreateTimer(looper, [fired] { fired->Signal(); });
  real->Start(0, false);
  EXPECT_TRUE(fired->Wait(kRealTimerWaitMs));
  // The timer made on the manual clock outlives it and stays silent.
  manual->Start(0, false);
  EXPECT_EQ(manual_fired, 1);
  looper->Join();
}

TEST(ClockTest, AnExpiryForAStoppedLooperIsDroppedAndAdvanceGoesOn) {
  ManualClock clock;
  auto stopped = CreateLooper();
  auto running = CreateLooper();
  std::vector<std::string> order;  // written on one looper at a time: Advance runs them in turn
  auto lost = clock.CreateTimer(stopped, [&] { order.push_back("lost"); });
  auto kept = clock.CreateTimer(running, [&] { order.push_back("kept"); });
  lost->Start(5, false);
  kept->Start(10, false);
  stopped->Join();
  clock.Advance(20);
  EXPECT_EQ(order, std::vector<std::string>{"kept"});
  EXPECT_EQ(clock.ArmedTimers(), 0u);
  running->Join();
}

}  // namespace
}  // namespace lumora::base
