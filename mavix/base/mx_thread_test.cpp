#include "base/mx_thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/mx_call.h"
#include "base/mx_lock.h"
#include "base/mx_mutex.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_test_support.h"
#include "platform/mainthread/main_thread.h"
#include "platform/realtime/rtkit_fake.h"

namespace {

TEST(MxThread, StartJoinAndStopFlag) {
  static std::atomic<int> loops;
  loops = 0;
  mx_thread* t = mx_thread_new("worker", nullptr);
  EXPECT_EQ(mx_thread_join(t), -1);  // not running
  ASSERT_EQ(mx_thread_start(t,
                            [](mx_thread* self, void*) {
                              while (!mx_thread_should_stop(self))
                                ++loops;
                            }),
            0);
  EXPECT_EQ(mx_thread_start(t, [](mx_thread*, void*) {}), -1);  // already running
  EXPECT_EQ(mx_thread_join(t), 0);
  EXPECT_TRUE(mx_thread_should_stop(t));
  EXPECT_EQ(mx_thread_join(t), -1);
  mx_thread_free(t);
}

// The highest priority of the time-sharing policy raises a thread's nice value to -10 where the
// process may, asked right after the start (whether or not the thread has begun to run); a
// thread that does not run yet is refused. The asking thread keeps its own value.
TEST(MxThread, HighestPriorityRaisesTheNiceValueWherePermitted) {
  ASSERT_EQ(0, mx_thread_max_priority());  // the time-sharing policy
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(0, errno);
  // A nice value of -10 needs root or an RLIMIT_NICE of 30.
  rlimit lim{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NICE, &lim));
  const bool permitted = geteuid() == 0 || lim.rlim_cur >= 30;
  static std::atomic<int> seen;
  static std::atomic<bool> go;
  seen = 100;
  go = false;
  mx_thread* t = mx_thread_new("raised", nullptr);
  EXPECT_EQ(-1, mx_thread_set_priority(t, mx_thread_max_priority()));  // not running
  ASSERT_EQ(0, mx_thread_start(t, [](mx_thread* self, void*) {
              while (!go && !mx_thread_should_stop(self))
                usleep(1000);
              seen = getpriority(PRIO_PROCESS, 0);
              while (!mx_thread_should_stop(self))
                usleep(1000);
            }));
  EXPECT_EQ(0, mx_thread_set_priority(t, mx_thread_max_priority()));
  go = true;
  for (int i = 0; i < 5000 && seen == 100; ++i)
    usleep(1000);
  EXPECT_EQ(permitted ? std::min(own, -10) : own, seen.load());
  EXPECT_EQ(own, getpriority(PRIO_PROCESS, 0));
  mx_thread_join(t);
  mx_thread_free(t);
}

// A raise the system refuses is said once in the log, however many threads ask. The suite has
// this one test: it runs in a process of its own, whose first refusal this is.
TEST(MxThreadRefusedRaise, IsLoggedOnce) {
  mx_test::LogCapture log;
  std::thread asking([] {
    ASSERT_TRUE(platform::realtime::refuse_raises_in_this_thread());
    for (int i = 0; i < 3; ++i) {
      static std::atomic<int> seen;
      seen = 100;
      mx_thread* t = mx_thread_new("refused", nullptr);
      ASSERT_EQ(0, mx_thread_start(t, [](mx_thread* self, void*) {
                  seen = getpriority(PRIO_PROCESS, 0);
                  while (!mx_thread_should_stop(self))
                    usleep(1000);
                }));
      EXPECT_EQ(0, mx_thread_set_priority(t, mx_thread_max_priority()));
      for (int k = 0; k < 5000 && seen == 100; ++k)
        usleep(1000);
      mx_thread_join(t);
      EXPECT_EQ(getpriority(PRIO_PROCESS, 0), seen.load()) << "not raised";
      mx_thread_free(t);
    }
  });
  asking.join();
  size_t refusals = 0;
  for (const std::string& l : log.lines())
    refusals +=
        l.find("thread 'refused' priority not raised: nice -10 refused") != std::string::npos;
  EXPECT_EQ(1u, refusals);
}

TEST(MxThread, JoinFromItselfOnlyStops) {
  static mx_mutex* done;
  static std::atomic<int> result;
  done = mx_mutex_new("done");
  mx_thread* t = mx_thread_new("self", nullptr);
  mx_thread_start(t, [](mx_thread* self, void*) {
    result = mx_thread_join(self);
    mx_mutex_signal(done, false);
  });
  ASSERT_EQ(mx_mutex_wait(done, 5000, false), 0);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(mx_thread_should_stop(t));
  EXPECT_EQ(t->running, 0);
  mx_mutex_free(done);
  mx_thread_free(t);
}

TEST(MxMutex, SignalBeforeWaitCountsOnce) {
  mx_mutex* e = mx_mutex_new("ev");
  EXPECT_EQ(mx_mutex_wait(e, 0, false), -107);
  mx_mutex_signal(e, false);
  mx_mutex_signal(e, false);  // one flag: still only one wait satisfied
  EXPECT_EQ(mx_mutex_wait(e, 0, false), 0);
  EXPECT_EQ(mx_mutex_wait(e, 10, false), -107);
  mx_mutex_lock(e);
  mx_mutex_signal(e, true);
  EXPECT_EQ(mx_mutex_wait(e, -1, true), 0);
  mx_mutex_unlock(e);
  mx_mutex_free(e);
}

TEST(MxMutex, TimedWaitWokenByAnotherThread) {
  static mx_mutex* e;
  e = mx_mutex_new("ev");
  mx_thread* t = mx_thread_new("signaller", nullptr);
  mx_thread_start(t, [](mx_thread*, void*) { mx_mutex_signal(e, false); });
  EXPECT_EQ(mx_mutex_wait(e, 10000, false), 0);
  mx_thread_join(t);
  mx_thread_free(t);
  mx_mutex_free(e);
}

TEST(MxLock, RecursiveAndCounted) {
  mx_lock* l = mx_lock_new("core-lock");
  mx_lock_lock(l);
  mx_lock_lock(l);
  EXPECT_EQ(l->ref, 2);
  mx_lock_unlock(l);
  mx_lock_unlock(l);
  EXPECT_EQ(l->ref, 0);
  mx_lock_free(l);
  mx_rwlock* rw = mx_rwlock_new("rw");
  mx_rwlock_rdlock(rw);
  mx_rwlock_rdlock(rw);
  mx_rwlock_rdunlock(rw);
  mx_rwlock_rdunlock(rw);
  mx_rwlock_wrlock(rw);
  mx_rwlock_wrunlock(rw);
  mx_rwlock_free(rw);
}

// The holder is recorded through recursion; waiting behind a chain of holders that do not wait
// for this thread is not taken for a ring: every thread gets its lock in turn.
TEST(MxLock, HolderRecordedAndAChainIsNoRing) {
  mx_lock* l = mx_lock_new("held");
  EXPECT_EQ(l->owner, 0u);
  ASSERT_TRUE(mx_lock_lock_unless_ring(l));  // free: taken at once
  mx_lock_lock(l);
  EXPECT_EQ(l->owner, mx_lock_thread_id());
  mx_lock_unlock(l);
  EXPECT_EQ(l->owner, mx_lock_thread_id());
  mx_lock_unlock(l);
  EXPECT_EQ(l->owner, 0u);
  EXPECT_NE(mx_lock_thread_id(), 0u);
  mx_lock_free(l);

  // Chains of 1 to 3 threads, each holding its own lock and waiting for the next one's; the
  // last waits for a lock this thread holds and lets go of once they all hold theirs and a
  // while passed for them to wait.
  for (int length : {1, 2, 3}) {
    SCOPED_TRACE(length);
    std::vector<mx_lock*> locks;
    for (int i = 0; i <= length; ++i)
      locks.push_back(mx_lock_new("chain"));
    mx_lock_lock(locks[length]);
    std::atomic<int> holding{0};
    std::vector<int> taken(length, -1);
    std::vector<std::thread> threads;
    for (int i = length - 1; i >= 0; --i) {
      threads.emplace_back([&, i] {
        mx_lock_lock(locks[i]);
        ++holding;
        taken[i] = mx_lock_lock_unless_ring(locks[i + 1]) ? 1 : 0;
        if (taken[i])
          mx_lock_unlock(locks[i + 1]);
        mx_lock_unlock(locks[i]);
      });
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (holding < length || std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    mx_lock_unlock(locks[length]);
    for (std::thread& t : threads)
      t.join();
    EXPECT_EQ(std::vector<int>(length, 1), taken);
    for (mx_lock* each : locks) {
      EXPECT_EQ(each->owner, 0u);
      mx_lock_free(each);
    }
  }
}

TEST(MxTime, ClocksAgreeAndNtpUsesTheWallClock) {
  int64_t a = mx_time_now_ms(), b = mx_time_tick_ms(), c = mx_time_now_ms();
  EXPECT_LE(a, b);
  EXPECT_LE(b, c);
  EXPECT_LE(mx_time_now_s(), mx_time_now_us() / 1000000);
  // 1970-01-01 00:00:00.5 is NTP second 2208988800 with half of 2^32 as fraction.
  mx_ntp_time t = mx_time_ntp_from_unix_us(500000);
  EXPECT_EQ(t.seconds, 2208988800u);
  EXPECT_EQ(t.fraction, 0x80000000u);
  // 2036-02-07 06:28:16 wraps the seconds to 0.
  EXPECT_EQ(mx_time_ntp_from_unix_us(int64_t{2085978496} * 1000000).seconds, 0u);
  mx_ntp_time now = mx_time_now_ntp();
  EXPECT_GT(now.seconds, 3900000000u);  // after 2023: not a monotonic count from boot
}

TEST(MxThreadRecords, CoreAndSetupThreads) {
  mx_core_thread_clear();
  EXPECT_FALSE(mx_core_thread_is_current());
  EXPECT_EQ(mx_core_thread_record(7), 0);
  EXPECT_TRUE(mx_core_thread_is_current());
  EXPECT_TRUE(mx_thread_check(1));
  static std::atomic<bool> elsewhere;
  mx_thread* t = mx_thread_new("other", nullptr);
  mx_thread_start(t, [](mx_thread*, void*) { elsewhere = mx_thread_check(3); });
  mx_thread_join(t);
  mx_thread_free(t);
  EXPECT_FALSE(elsewhere);
  mx_core_thread_clear();
  mx_setup_thread_record();
  EXPECT_TRUE(mx_thread_check(2));
  EXPECT_FALSE(mx_thread_check(1));
}

TEST(MxCall, RunModesAndDoNotRun) {
  static int calls;
  static int32_t sum;
  calls = 0;
  mx_call_handler h = [](void* ctx, mx_variant_s* args) {
    ++calls;
    sum = *static_cast<int32_t*>(ctx);
    for (uint32_t i = 0; i < mx_variant_array_size(args); ++i)
      sum += mx_varray_get_int32(args, i);
  };
  int32_t base = 100;
  EXPECT_EQ(mx_call_new(nullptr, &base, "i", 1), nullptr);
  mx_call* c = mx_call_new(h, &base, "ii", 1, 2);
  mx_call_run(1, c);
  EXPECT_EQ(sum, 103);
  mx_call_run(2, c, "i", 4);  // appended to the stored arguments
  EXPECT_EQ(sum, 107);
  EXPECT_EQ(mx_variant_array_size(c->args), 3u);
  c->flags |= MX_CALL_NO_RUN;
  mx_call_run(1, c);
  EXPECT_EQ(calls, 2);
  mx_call_free(c);

  mx_variant_s* args = mx_variant_array_pack("i", 5);
  mx_call* job = mx_job_new(h, &base, args);
  EXPECT_EQ(mx_variant_refcount(args), 2);
  mx_call_run(1, job);
  EXPECT_EQ(sum, 105);
  mx_call_free(job);
  EXPECT_EQ(mx_variant_refcount(args), 1);
  mx_variant_release(args);
}

TEST(MxCall, MainQueueDispatchRunsOnTheMainThreadLayer) {
  platform::mainthread::discardPending();
  static int ran;
  ran = 0;
  static int five = 5;
  mx_main_queue_dispatch([](void* ctx) { ran = *static_cast<int*>(ctx); }, &five);
  EXPECT_EQ(ran, 0);  // never inside the call
  EXPECT_EQ(platform::mainthread::runPending(), 1u);
  EXPECT_EQ(ran, 5);
}

}  // namespace
