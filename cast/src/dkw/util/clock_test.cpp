#include "dkw/util/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/util/base_util.h"
#include "platform/mainthread/main_thread.h"

namespace lumora::platform {
namespace {

struct Events {
  std::mutex mutex;
  std::vector<std::string> seen;
  void Add(const std::string& e) {
    std::lock_guard l(mutex);
    seen.push_back(e);
  }
  std::vector<std::string> Take() {
    std::lock_guard l(mutex);
    return std::move(seen);
  }
};

TEST(ManualClock, TimersOnTwoLoopersFireInDueOrderOnTheirLoopers) {
  ManualClock clock(1000);
  ScopedClock installed(&clock);
  auto first = base::CreateLooper();
  auto second = base::CreateLooper();
  Events events;
  auto on = [&](const char* name, const std::shared_ptr<base::Looper>& looper) {
    return [&events, name, looper] {
      events.Add(std::string(name) + "@" + std::to_string(NowMs()) +
                 (looper->IsCurrentLooper() ? "" : " wrong thread"));
    };
  };
  auto once = platform::CreateTimer(first, on("once", first));
  auto every = platform::CreateTimer(second, on("every", second));
  once->Start(30, false);
  every->Start(10, true);
  once->Start(5, false);  // ignored while started

  clock.Advance(9);
  EXPECT_TRUE(events.Take().empty());
  EXPECT_EQ(NowMs(), 1009);
  clock.Advance(26);
  // At 1030 the one-shot, started first, goes before the repeating timer.
  EXPECT_EQ(events.Take(),
            (std::vector<std::string>{"every@1010", "every@1020", "once@1030", "every@1030"}));
  EXPECT_EQ(NowMs(), 1035);
  EXPECT_EQ(clock.ArmedTimers(), 1u);

  every->Stop();
  once->Start(0, true);  // an interval of 0 fires once, even repeating
  clock.Advance(100);
  EXPECT_EQ(events.Take(), std::vector<std::string>{"once@1035"});
  EXPECT_EQ(clock.ArmedTimers(), 0u);
  first->Join();
  second->Join();
}

TEST(ManualClock, ExpiriesMayRearmStopOrDropTimers) {
  ManualClock clock(0);
  auto looper = base::CreateLooper();
  Events events;
  std::shared_ptr<base::Timer> rearmed, victim;
  int rounds = 0;
  rearmed = clock.CreateTimer(looper, [&] {
    events.Add("rearm@" + std::to_string(clock.NowMs()));
    if (++rounds < 3)
      rearmed->Start(100, false);  // one-shots re-armed by their own handler
  });
  victim = clock.CreateTimer(looper, [&] { events.Add("victim"); });
  auto killer = clock.CreateTimer(looper, [&] {
    events.Add("killer");
    victim->Stop();  // due at the same time, chosen after this one
  });
  rearmed->Start(100, false);
  killer->Start(150, false);
  victim->Start(150, false);
  auto dropped = clock.CreateTimer(looper, [&] { events.Add("dropped"); });
  dropped->Start(10, true);
  dropped.reset();  // the last reference ends it
  clock.Advance(1000);
  EXPECT_EQ(events.Take(),
            (std::vector<std::string>{"rearm@100", "killer", "rearm@200", "rearm@300"}));
  looper->Join();
}

TEST(ManualClock, MainLooperExpiriesRunOnTheMainThread) {
  auto main = base::GetMainLooper();
  ASSERT_TRUE(is_ui_thread());
  ManualClock clock(0);
  int runs = 0;
  auto timer = clock.CreateTimer(main, [&] {
    EXPECT_TRUE(is_ui_thread());
    ++runs;
  });
  timer->Start(50, true);
  clock.Advance(120);
  EXPECT_EQ(runs, 2);
}

// The system clock's main-looper timer runs on a worker looper and posts each expiry; the
// host's poster here is a queue that the test thread drains as its main thread.
TEST(SystemClock, MainLooperTimerPostsToTheMainThreadAndStops) {
  auto main = base::GetMainLooper();
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<::platform::mainthread::Task> queue;
  ::platform::mainthread::setPoster([&](::platform::mainthread::Task t) {
    std::lock_guard l(mutex);
    queue.push_back(std::move(t));
    cv.notify_all();
  });
  struct Restore {
    ~Restore() { ::platform::mainthread::setPoster({}); }
  } restore;
  auto drain_one = [&] {
    std::unique_lock l(mutex);
    if (!cv.wait_for(l, std::chrono::seconds(10), [&] { return !queue.empty(); }))
      return false;
    auto t = std::move(queue.front());
    queue.pop_front();
    l.unlock();
    t();
    return true;
  };
  EXPECT_GT(NowMs(), 1600000000000);
  EXPECT_LE(NowMs() - base::GetTickOut(), 0);
  int runs = 0;
  auto timer = platform::CreateTimer(main, [&] {
    EXPECT_TRUE(is_ui_thread());
    ++runs;
  });
  timer->Start(0, false);
  // The expiry arrives as a main-looper pass.
  while (runs == 0 && drain_one()) {
  }
  EXPECT_EQ(runs, 1);

  // An expiry already posted when Stop is called does not run.
  auto stopped = platform::CreateTimer(main, [&] { ++runs; });
  stopped->Start(0, false);
  {
    std::unique_lock l(mutex);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return !queue.empty(); }));
  }
  stopped->Stop();
  while (true) {
    std::unique_lock l(mutex);
    if (queue.empty())
      break;
    auto t = std::move(queue.front());
    queue.pop_front();
    l.unlock();
    t();
  }
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace lumora::platform
