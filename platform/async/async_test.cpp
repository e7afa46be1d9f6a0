#include "platform/async/async_mutex.h"
#include "platform/async/clock.h"
#include "platform/async/spawn.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <stdexcept>
#include <string>
#include <vector>

using namespace platform::async;

namespace {

class AsyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clock::setCurrent(&clock);
    setUnhandledHandler([this](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        errors.push_back(ex.what());
      }
    });
  }
  void TearDown() override {
    setUnhandledHandler(nullptr);
    Clock::setCurrent(nullptr);
  }
  void pump() {
    for (int i = 0; i < 100; ++i)
      QCoreApplication::processEvents();
  }

  int argc = 1;
  char arg0[8] = "test";
  char* argv[2] = {arg0, nullptr};
  QCoreApplication app{argc, argv};
  ManualClock clock;
  std::vector<std::string> errors;
};

TEST_F(AsyncTest, SpawnRunsToFirstSuspensionBeforeReturning) {
  std::vector<std::string> steps;
  spawn([&]() -> QCoro::Task<> {
    steps.push_back("start");
    co_await sleepFor(100);
    steps.push_back("after sleep");
  });
  ASSERT_EQ(steps, std::vector<std::string>{"start"});
  clock.advance(99);
  EXPECT_EQ(steps.size(), 1u);
  clock.advance(1);
  EXPECT_EQ(steps, (std::vector<std::string>{"start", "after sleep"}));
}

TEST_F(AsyncTest, EscapingExceptionsReachTheHandler) {
  // Thrown before the first suspension, and after one.
  spawn([]() -> QCoro::Task<> {
    throw std::runtime_error("at once");
    co_return;
  });
  spawn([]() -> QCoro::Task<> {
    co_await sleepFor(10);
    throw std::runtime_error("later");
  });
  // A task handed over directly (not a callable).
  auto failing = []() -> QCoro::Task<int> {
    co_await sleepFor(20);
    throw std::logic_error("direct task");
  };
  spawn(failing());
  EXPECT_EQ(errors, std::vector<std::string>{"at once"});
  clock.advance(10);
  EXPECT_EQ(errors, (std::vector<std::string>{"at once", "later"}));
  clock.advance(10);
  EXPECT_EQ(errors, (std::vector<std::string>{"at once", "later", "direct task"}));
}

TEST_F(AsyncTest, MutexWakesWaitersFirstInFirstOut) {
  AsyncMutex mutex;
  std::vector<int> order;
  auto worker = [&](int n) -> QCoro::Task<> {
    auto guard = co_await mutex.scopedLock();
    order.push_back(n);
    co_await sleepFor(5);  // hold it across a suspension
  };
  for (int i = 0; i < 6; ++i)
    spawn(worker(i));
  EXPECT_EQ(order, std::vector<int>{0});
  EXPECT_EQ(mutex.waiting(), 5u);

  // A newcomer that arrives while ownership is being handed over must queue
  // behind everybody already waiting.
  clock.advance(5);  // 0 releases; 1 owns it but resumes from the event loop
  EXPECT_TRUE(mutex.isLocked());
  EXPECT_FALSE(mutex.tryLock());
  spawn(worker(99));
  for (int round = 0; round < 10; ++round) {
    pump();
    clock.advance(5);
  }
  pump();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 99}));
  EXPECT_FALSE(mutex.isLocked());
}

TEST_F(AsyncTest, MutexIsNotReentrant) {
  AsyncMutex mutex;
  bool second = false;
  spawn([&]() -> QCoro::Task<> {
    co_await mutex.lock();
    co_await mutex.lock();  // waits for itself
    second = true;
  });
  pump();
  EXPECT_FALSE(second);
  EXPECT_EQ(mutex.waiting(), 1u);
  mutex.unlock();  // the outer lock's release lets the inner one through
  pump();
  EXPECT_TRUE(second);
  mutex.unlock();
}

TEST_F(AsyncTest, ManualClockFiresInDueOrderThenSchedulingOrder) {
  std::vector<std::string> fired;
  clock.schedule(30, [&] { fired.push_back("30"); });
  clock.schedule(10, [&] { fired.push_back("10a"); });
  auto cancelled = clock.schedule(15, [&] { fired.push_back("cancelled"); });
  clock.schedule(20, [&] {
    fired.push_back("20");
    // Scheduled from a callback, due within the same advance.
    clock.schedule(5, [&] { fired.push_back("25 nested"); });
  });
  clock.schedule(10, [&] { fired.push_back("10b"); });
  clock.cancel(cancelled);
  clock.cancel(12345);  // unknown ids are ignored

  EXPECT_EQ(clock.nextDueMs(), 10);
  EXPECT_EQ(clock.advance(29), 4);
  EXPECT_EQ(fired, (std::vector<std::string>{"10a", "10b", "20", "25 nested"}));
  EXPECT_EQ(clock.nowMs(), 29);
  EXPECT_EQ(clock.advance(1), 1);
  EXPECT_EQ(fired.back(), "30");
  EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(AsyncTest, ClockTimesAreConsistent) {
  const auto wall0 = clock.wallMs();
  clock.advance(3'600'000);
  EXPECT_EQ(clock.wallMs() - wall0, 3'600'000);
  EXPECT_EQ(clock.nowMs(), 3'600'000);
  clock.setWallMs(42);
  EXPECT_EQ(clock.wallMs(), 42);
  EXPECT_EQ(clock.nowMs(), 3'600'000);
}

TEST_F(AsyncTest, PeriodicTimerAndStop) {
  Timer timer;
  int ticks = 0;
  timer.startPeriodic(15'000, [&] {
    if (++ticks == 3)
      timer.stop();  // stopping from its own callback
  });
  clock.advance(15'000 * 10);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(timer.isActive());

  // Restarting replaces the pending shot; destruction cancels it.
  int shots = 0;
  {
    Timer once;
    once.start(100, [&] { ++shots; });
    clock.advance(50);
    once.start(100, [&] { shots += 10; });
    clock.advance(60);
    EXPECT_EQ(shots, 0);
    clock.advance(40);
    EXPECT_EQ(shots, 10);
    once.start(100, [&] { shots += 100; });
  }
  clock.advance(1000);
  EXPECT_EQ(shots, 10);
  EXPECT_EQ(clock.pending(), 0u);
}

// A timer can outlive the clock it was armed on (a test's hand-driven clock
// goes before the objects whose timers it drove): stopping or destroying the
// timer afterwards touches nothing of the old clock.
TEST_F(AsyncTest, ATimerOutlivesTheClockItWasArmedOn) {
  Timer timer;
  {
    ManualClock shortLived;
    Clock::setCurrent(&shortLived);
    timer.start(1'000, [] {});
    EXPECT_TRUE(timer.isActive());
    Clock::setCurrent(&clock);
  }
  EXPECT_FALSE(timer.isActive());
  timer.stop();
  // Re-armed, it runs on the clock in use now.
  int shots = 0;
  timer.start(10, [&] { ++shots; });
  clock.advance(10);
  EXPECT_EQ(shots, 1);
}

TEST(SystemClockTest, FiresRealTimerOnTheEventLoop) {
  int argc = 1;
  char arg0[] = "t";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  SystemClock clock;
  const auto start = clock.nowMs();
  bool fired = false;
  bool cancelledFired = false;
  auto id = clock.schedule(5, [&] { cancelledFired = true; });
  clock.cancel(id);
  clock.schedule(10, [&] {
    fired = true;
    app.quit();
  });
  app.exec();
  EXPECT_TRUE(fired);
  EXPECT_FALSE(cancelledFired);
  EXPECT_GE(clock.nowMs() - start, 9);
  EXPECT_GT(clock.wallMs(), 1'600'000'000'000);
}

}  // namespace
