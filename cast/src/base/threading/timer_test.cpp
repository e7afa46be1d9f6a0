#include "base/threading/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/threading/clock.h"
#include "base/threading/mutex.h"
#include "platform/mainthread/main_thread.h"

namespace lumora::base {
namespace {

using namespace std::chrono_literals;
constexpr uint64_t kTimerWaitMs = 5000;

// Runs `fn` on the looper and waits for it.
void OnLooper(Looper& looper, const Runnable& fn) {
  std::shared_ptr<MutexSignal> done = CreateMutexSignal();
  looper.PostRunnable(
      [fn, done] {
        fn();
        done->Signal();
      },
      kDefaultTaskGroup);
  ASSERT_TRUE(done->Wait(kTimerWaitMs));
}

// Holds the looper in a task until the returned signal is given, so tasks
// posted meanwhile wait; null if the looper never got there.
std::shared_ptr<MutexSignal> HoldLooper(Looper& looper) {
  std::shared_ptr<MutexSignal> release = CreateMutexSignal();
  std::shared_ptr<MutexSignal> entered = CreateMutexSignal();
  looper.PostRunnable(
      [entered, release] {
        entered->Signal();
        release->Wait(kTimerWaitMs);
      },
      kDefaultTaskGroup);
  return entered->Wait(kTimerWaitMs) ? release : nullptr;
}

// Lets the looper's own clock run `ms` past now: returns once a one-shot timer
// started now has fired. libuv runs due timers in the order they fall due, so
// every firing due earlier on this loop has run by then, however late the
// loop's thread was scheduled.
void TimerRunLoopFor(const std::shared_ptr<Looper>& looper, uint64_t ms) {
  std::shared_ptr<MutexSignal> done = CreateMutexSignal();
  auto sentinel = CreateTimer(looper, [done] { done->Signal(); });
  sentinel->Start(ms, false);
  ASSERT_TRUE(done->Wait(kTimerWaitMs));
}

// A firing count that the test waits on instead of polling it.
class TimerFiredCount {
 public:
  void Add() {
    {
      std::lock_guard<std::mutex> l(mutex_);
      ++count_;
    }
    cv_.notify_all();
  }
  int Get() {
    std::lock_guard<std::mutex> l(mutex_);
    return count_;
  }
  bool WaitAtLeast(int n) {
    std::unique_lock<std::mutex> l(mutex_);
    return cv_.wait_for(l, std::chrono::milliseconds(kTimerWaitMs), [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

TEST(TimerTest, OneShotFiresOnceOnTheLooperThreadAndASecondStartIsIgnored) {
  auto looper = CreateLooper();
  std::atomic<int> fired{0};
  std::atomic<bool> on_looper{false};
  std::shared_ptr<MutexSignal> first = CreateMutexSignal();
  auto timer = CreateTimer(looper, [&] {
    on_looper = looper->IsCurrentLooper();
    ++fired;
    first->Signal();
  });
  auto start = std::chrono::steady_clock::now();
  timer->Start(20, false);
  timer->Start(1, true);  // ignored: already started
  ASSERT_TRUE(first->Wait(kTimerWaitMs));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 19ms);
  TimerRunLoopFor(looper, 60);  // a repeat would have fired at 40 and 60
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(on_looper);
}

TEST(TimerTest, RepeatingTimerFiresUntilStopAndNeverAfterStopReturns) {
  auto looper = CreateLooper();
  TimerFiredCount fired;
  std::atomic<bool> stopped{false};
  std::atomic<int> after_stop{0};
  auto timer = CreateTimer(looper, [&] {
    if (stopped)
      ++after_stop;
    fired.Add();
    std::this_thread::sleep_for(2ms);  // widen the window in which Stop races a callback
  });
  timer->Start(5, true);
  ASSERT_TRUE(fired.WaitAtLeast(4));
  timer->Stop();
  stopped = true;
  TimerRunLoopFor(looper, 40);  // eight periods of the loop's own clock
  EXPECT_EQ(after_stop, 0);
  // Start works again once the stop task has run.
  OnLooper(*looper, [] {});
  int before = fired.Get();
  stopped = false;
  timer->Start(5, true);
  EXPECT_TRUE(fired.WaitAtLeast(before + 2));
  timer->Stop();
}

TEST(TimerTest, ZeroIntervalFiresExactlyOnceEvenWithRepeat) {
  auto looper = CreateLooper();
  std::atomic<int> fired{0};
  std::shared_ptr<MutexSignal> first = CreateMutexSignal();
  auto timer = CreateTimer(looper, [&] {
    ++fired;
    first->Signal();
  });
  timer->Start(0, true);
  ASSERT_TRUE(first->Wait(kTimerWaitMs));
  TimerRunLoopFor(looper, 50);
  EXPECT_EQ(fired, 1);
}

TEST(TimerTest, StartRightAfterStopFromAnotherThreadIsIgnoredAndTheTimerStaysStopped) {
  auto looper = CreateLooper();
  std::atomic<int> fired{0};
  auto timer = CreateTimer(looper, [&] { ++fired; });
  timer->Start(5, true);
  // Hold the looper so the stop task cannot have run when Start comes.
  std::shared_ptr<MutexSignal> release = HoldLooper(*looper);
  ASSERT_TRUE(release);
  timer->Stop();
  timer->Start(5, true);
  release->Signal();
  OnLooper(*looper, [] {});
  int settled = fired;
  TimerRunLoopFor(looper, 40);
  EXPECT_EQ(fired, settled);
}

// A Stop whose task has not run yet when Start comes belongs to the earlier,
// stopped run: the new start is not freed under its own pending start task,
// and the timer fires. Never started and started-then-settled both.
TEST(TimerTest, StartWhileTheStopOfAStoppedTimerIsPendingStartsIt) {
  auto looper = CreateLooper();
  for (const bool ran_before : {false, true}) {
    SCOPED_TRACE(ran_before ? "stopped after a run" : "never started");
    TimerFiredCount fired;
    auto timer = CreateTimer(looper, [&] { fired.Add(); });
    if (ran_before) {
      timer->Start(1, false);
      ASSERT_TRUE(fired.WaitAtLeast(1));
      timer->Stop();
      OnLooper(*looper, [] {});  // that stop has taken effect
    }
    std::shared_ptr<MutexSignal> release = HoldLooper(*looper);
    ASSERT_TRUE(release);
    timer->Stop();
    timer->Start(1, false);
    release->Signal();
    EXPECT_TRUE(fired.WaitAtLeast(ran_before ? 2 : 1));
    timer->Stop();
  }
  looper->Join();
}

TEST(TimerTest, DestroyingAStartedTimerStopsItsCallbacksAndPendingTasks) {
  auto looper = CreateLooper();
  TimerFiredCount fired;
  {
    auto timer = CreateTimer(looper, [&] { fired.Add(); });
    timer->Start(2, true);
    ASSERT_TRUE(fired.WaitAtLeast(2));
  }  // destroyed off the looper thread while armed
  // An expiry that was under way as the test let go holds the timer until it has run, and the
  // timer then goes on the looper's thread: counted once that has happened.
  OnLooper(*looper, [] {});
  int settled = fired.Get();
  TimerRunLoopFor(looper, 30);
  EXPECT_EQ(fired.Get(), settled);

  // Destroyed before its start task could run (on the looper thread, so the task is still
  // queued): it never fires.
  std::atomic<int> never{0};
  OnLooper(*looper, [&] {
    auto timer = CreateTimer(looper, [&] { ++never; });
    timer->Start(0, false);
  });
  TimerRunLoopFor(looper, 20);
  EXPECT_EQ(never, 0);
}

TEST(TimerTest, CallbackMayStopOrDestroyItsOwnTimer) {
  auto looper = CreateLooper();
  std::atomic<int> fired{0};
  std::shared_ptr<Timer> timer;
  std::shared_ptr<MutexSignal> done = CreateMutexSignal();
  timer = CreateTimer(looper, [&] {
    ++fired;
    timer->Stop();
    timer.reset();  // the last reference, dropped on the looper thread
    done->Signal();
  });
  timer->Start(1, true);
  ASSERT_TRUE(done->Wait(kTimerWaitMs));
  TimerRunLoopFor(looper, 20);
  EXPECT_EQ(fired, 1);
}

TEST(TimerTest, TimersOnAStoppedLooperNeverFireAndOutliveIt) {
  auto looper = CreateLooper();
  std::atomic<int> fired{0};
  auto started = CreateTimer(looper, [&] { ++fired; });
  started->Start(1000, true);  // left on the loop: the looper's shutdown closes it
  OnLooper(*looper, [] {});
  looper->Join();
  auto late = CreateTimer(looper, [&] { ++fired; });
  late->Start(0, false);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(fired, 0);
  started.reset();  // after the loop is gone: only the memory is left to free
  late.reset();
}

// The host's main-thread poster as a queue this test's thread drains as its main thread.
class TimerMainQueue {
 public:
  TimerMainQueue() {
    ::platform::mainthread::setPoster([this](::platform::mainthread::Task t) {
      std::lock_guard l(mutex_);
      queue_.push_back(std::move(t));
      cv_.notify_all();
    });
  }
  ~TimerMainQueue() { ::platform::mainthread::setPoster({}); }
  // Runs the next posted pass; false when none came within `wait`.
  bool RunOne(std::chrono::milliseconds wait) {
    std::unique_lock l(mutex_);
    if (!cv_.wait_for(l, wait, [&] { return !queue_.empty(); }))
      return false;
    auto t = std::move(queue_.front());
    queue_.pop_front();
    l.unlock();
    t();
    return true;
  }
  bool WaitPosted() {
    std::unique_lock l(mutex_);
    return cv_.wait_for(l, std::chrono::milliseconds(kTimerWaitMs),
                        [&] { return !queue_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<::platform::mainthread::Task> queue_;
};

// On the system clock a main-looper timer fires: its expiries run on the main thread at its
// period, and none runs once Stop has returned, not even one already posted.
TEST(TimerTest, MainLooperTimerFiresOnTheMainThreadAtItsPeriodUntilStop) {
  auto main = GetMainLooper();  // this thread is the main thread
  ASSERT_TRUE(is_ui_thread());
  TimerMainQueue queue;
  constexpr int64_t kPeriodMs = 40;
  std::vector<int64_t> at;
  bool off_main = false;
  auto timer = CreateTimer(main, [&] {
    off_main = off_main || !is_ui_thread();
    at.push_back(GetClock().NowMs());
  });
  const int64_t start = GetClock().NowMs();
  timer->Start(kPeriodMs, true);
  while (at.size() < 5 && queue.RunOne(std::chrono::milliseconds(kTimerWaitMs))) {
  }
  ASSERT_EQ(at.size(), 5u);
  EXPECT_FALSE(off_main);
  // The n-th expiry comes no sooner than n periods after the start: the period is kept, not
  // shortened by a late main thread.
  for (size_t n = 0; n < at.size(); ++n)
    EXPECT_GE(at[n] - start, static_cast<int64_t>(n + 1) * kPeriodMs - 1) << n;
  // An expiry already posted when Stop is called does not run.
  ASSERT_TRUE(queue.WaitPosted());
  timer->Stop();
  const size_t stopped_at = at.size();
  while (queue.RunOne(std::chrono::milliseconds(3 * kPeriodMs))) {
  }
  EXPECT_EQ(at.size(), stopped_at);
  // A one-shot one after a restart fires once.
  timer->Start(0, false);
  while (at.size() == stopped_at && queue.RunOne(std::chrono::milliseconds(kTimerWaitMs))) {
  }
  EXPECT_EQ(at.size(), stopped_at + 1);
  EXPECT_EQ(CreateTimer(nullptr, [] {}), nullptr);
}

// Stop called on another thread waits for an expiry running on the main thread.
TEST(TimerTest, MainLooperTimerStopWaitsForARunningExpiry) {
  auto main = GetMainLooper();
  TimerMainQueue queue;
  std::shared_ptr<MutexSignal> entered = CreateMutexSignal();
  std::shared_ptr<MutexSignal> release = CreateMutexSignal();
  std::atomic<bool> running{false};
  std::atomic<int> after_stop{0};
  auto timer = CreateTimer(main, [&] {
    running = true;
    entered->Signal();
    release->Wait(kTimerWaitMs);
    running = false;
  });
  timer->Start(0, false);
  std::thread stopper([&] {
    ASSERT_TRUE(entered->Wait(kTimerWaitMs));
    std::thread releaser([&] {
      std::this_thread::sleep_for(20ms);  // gives Stop the time to return early, if it would
      release->Signal();
    });
    timer->Stop();
    if (running)
      ++after_stop;
    releaser.join();
  });
  ASSERT_TRUE(queue.RunOne(std::chrono::milliseconds(kTimerWaitMs)));
  stopper.join();
  EXPECT_EQ(after_stop, 0);
}

TEST(MutexTest, TryLockTwiceOnOneThreadSucceedsOnlyWhenRecursive) {
  for (bool recursive : {false, true}) {
    auto m = CreateMutexLock(recursive);
    ASSERT_TRUE(m->TryLock());
    EXPECT_EQ(m->TryLock(), recursive) << "recursive=" << recursive;
    if (recursive)
      m->Unlock();
    m->Unlock();
    // Another thread cannot take it while held, whatever the kind.
    m->Lock();
    bool other = true;
    std::thread([&] { other = m->TryLock(); }).join();
    EXPECT_FALSE(other);
    m->Unlock();
  }
}

TEST(MutexSignalTest, WaitReportsSignalAndTimeOut) {
  auto s = CreateMutexSignal();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(s->Wait(0));
  EXPECT_FALSE(s->Wait(20));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 19ms);

  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (s->Wait(MutexSignal::kInfinite))
        ++woken;
    });
  std::this_thread::sleep_for(10ms);
  s->Signal();
  for (auto& w : waiters)
    w.join();
  EXPECT_EQ(woken, 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(s->Wait(0));  // one-shot: stays signalled
  // A huge time-out is capped, not overflowed into the past.
  EXPECT_TRUE(s->Wait(MutexSignal::kInfinite - 1));
}

}  // namespace
}  // namespace lumora::base
