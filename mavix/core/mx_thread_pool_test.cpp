#include "core/mx_thread_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/mx_call.h"
#include "base/mx_lock.h"
#include "base/mx_mutex.h"
#include "base/mx_signal.h"
#include "base/mx_test_clock.h"
#include "base/mx_thread.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_test_support.h"

namespace {

using mx_test::CoreTest;

std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// A latch that a pass can wait on, so tests control when it ends.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return open; });
  }
  void release() {
    std::lock_guard<std::mutex> l(m);
    open = true;
    cv.notify_all();
  }
};

struct Probe {
  std::atomic<int> runs{0};
  std::atomic<int> core_runs{0};
  std::atomic<int64_t> first_run_us{0};
  std::atomic<bool> in_pass{false};
  std::atomic<bool> pass_ended{false};
  std::mutex m;
  std::vector<std::string> names;
  Gate* gate = nullptr;
};

void probe_run(mx_thread_pool*, mx_pool_task* task) {
  auto* p = static_cast<Probe*>(task->data);
  if (mx_core_thread_is_current()) {
    ++p->core_runs;
    return;
  }
  p->in_pass = true;
  int64_t expected = 0;
  p->first_run_us.compare_exchange_strong(expected, mx_time_now_us());
  {
    std::lock_guard<std::mutex> l(p->m);
    p->names.push_back(thread_name());
  }
  ++p->runs;
  if (p->gate)
    p->gate->wait();
  p->pass_ended = true;
  p->in_pass = false;
}

// `runs` passes counted and the last one out of the probe (the probe may then go away).
bool finished(const Probe& p, int runs) {
  return p.runs == runs && p.pass_ended && !p.in_pass;
}

// For the state of pool threads that nothing reports (a pass begun or ended, references let go).
template <typename F>
bool eventually(F done, int ms = 3000) {
  for (int i = 0; i < ms && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

class PoolTest : public CoreTest {
 protected:
  mx_thread_pool* make_pool(const char* id, mx_variant_s* params) {
    mx_cell* cell = nullptr;
    EXPECT_EQ(mx_cell_create(root(), &cell, "thread-pool", id, params), 0);
    mx_variant_release(params);
    if (!cell)
      return nullptr;
    EXPECT_EQ(mx_cell_cycle_start(cell), 0);
    return static_cast<mx_thread_pool*>(cell->priv);
  }
  static mx_variant_s* params(int def, int max, bool auto_resize = false) {
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_int32(d, "thread-default", def);
    mx_vdict_set_int32(d, "thread-max", max);
    mx_vdict_set_bool(d, "auto-resize", auto_resize);
    return d;
  }
  mx_pool_task* task(Probe* p) {
    mx_pool_task* t = mx_pool_task_new(0, "probe", probe_run);
    t->data = p;
    tasks_.push_back(t);
    return t;
  }
  void TearDown() override {
    for (mx_pool_task* t : tasks_)
      mx_pool_task_cancel(__func__, __LINE__, t, true);
    CoreTest::TearDown();
    for (mx_pool_task* t : tasks_)
      mx_pool_task_release(t);
  }
  std::vector<mx_pool_task*> tasks_;
};

TEST_F(PoolTest, SetupReadsItsParamsAndCapsTheThreads) {
  mx_thread_pool* single = make_pool("single", nullptr);
  EXPECT_TRUE(single->flags & MX_POOL_SINGLE_THREAD);
  EXPECT_EQ(single->workers, 0);
  mx_variant_s* nthread = mx_variant_new_dict();
  mx_vdict_set_int32(nthread, "nthread", 4);  // not read: still single-thread
  EXPECT_TRUE(make_pool("default", nthread)->flags & MX_POOL_SINGLE_THREAD);
  mx_thread_pool* big = make_pool("big", params(100, 100));
  EXPECT_EQ(big->thread_max, 64);
  EXPECT_EQ(big->workers, 64);
  EXPECT_FALSE(big->flags & MX_POOL_SINGLE_THREAD);
}

TEST_F(PoolTest, AutoResizeStartsWorkersOnDemandUpToTheMax) {
  mx_thread_pool* pool = make_pool("grow", params(1, 3, true));
  EXPECT_EQ(pool->workers, 1);
  Gate gate;
  Probe probes[5];
  for (Probe& p : probes) {
    p.gate = &gate;
    ASSERT_EQ(mx_pool_task_schedule(__func__, __LINE__, pool, task(&p), 0), 0);
  }
  EXPECT_TRUE(eventually([&] {
    int busy = 0;
    for (Probe& p : probes)
      busy += p.in_pass ? 1 : 0;
    return busy == 3;
  }));
  EXPECT_EQ(pool->workers, 3);
  gate.release();
  // Until every pass has left the gate, which lives on this stack.
  EXPECT_TRUE(eventually([&] {
    for (Probe& p : probes) {
      if (p.runs != 1 || !p.pass_ended || p.in_pass)
        return false;
    }
    return true;
  }));
  EXPECT_EQ(pool->workers, 3);
}

TEST_F(PoolTest, ADelayedScheduleRunsLaterOnAPoolThread) {
  mx_test::ManualClock clock;
  for (bool single : {true, false}) {
    SCOPED_TRACE(single ? "single" : "workers");
    mx_thread_pool* pool = make_pool(single ? "one" : "many", single ? nullptr : params(2, 2));
    Probe p;
    int64_t start = clock.now_us();
    ASSERT_EQ(mx_pool_task_schedule(__func__, __LINE__, pool, task(&p), 10), 0);
    // Each step returns once the pool's threads wait again: not a microsecond early, then the
    // pass has run and ended.
    clock.advance_us(9999);
    EXPECT_EQ(p.runs, 0);
    clock.advance_us(1);
    EXPECT_TRUE(finished(p, 1));
    EXPECT_EQ(p.first_run_us - start, 10000);
    std::lock_guard<std::mutex> l(p.m);
    if (single)
      EXPECT_EQ(p.names[0], "schedule-thread");
    else
      EXPECT_TRUE(p.names[0].size() == 9 && p.names[0].rfind("many:", 0) == 0 &&
                  std::all_of(p.names[0].begin() + 5, p.names[0].end(), ::isdigit))
          << p.names[0];
  }
  EXPECT_EQ(mx_pool_task_schedule(__func__, __LINE__, nullptr, task(nullptr), 0), -1);
}

// A high-priority pool (a channel's transport pool, which carries the sound on from the real-time
// capture thread) runs its thread round-robin just below the sound threads (5) where the process
// may set that; another pool's thread stays time-sharing.
TEST_F(PoolTest, AHighPriorityPoolsThreadRunsRealTimeBelowTheSoundThreads) {
  rlimit lim{};
  ASSERT_EQ(0, getrlimit(RLIMIT_RTPRIO, &lim));
  if (geteuid() != 0 && lim.rlim_cur < 4)
    GTEST_SKIP() << "real-time priority 4 needs root or an RLIMIT_RTPRIO of 4";
  static std::atomic<int> policy, priority;
  for (const bool high : {true, false}) {
    SCOPED_TRACE(high ? "high-priority" : "plain");
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_bool(d, "high-priority", high);
    mx_thread_pool* pool = make_pool(high ? "transport-pool" : "plain", d);
    ASSERT_NE(nullptr, pool);
    policy = -1;
    mx_pool_task* t = mx_pool_task_new(0, "scheduling", [](mx_thread_pool*, mx_pool_task*) {
      if (mx_core_thread_is_current())
        return;
      sched_param p{};
      sched_getparam(0, &p);
      priority = p.sched_priority;
      policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    });
    tasks_.push_back(t);
    ASSERT_EQ(mx_pool_task_schedule(__func__, __LINE__, pool, t, 0), 0);
    ASSERT_TRUE(eventually([] { return policy.load() >= 0; }));
    EXPECT_EQ(high ? SCHED_RR : SCHED_OTHER, policy.load());
    EXPECT_EQ(high ? 4 : 0, priority.load());
  }
}

TEST_F(PoolTest, SchedulingDuringAPassRunsItOnceMoreAfterIt) {
  mx_thread_pool* pool = make_pool("p", params(2, 2));
  Gate gate;
  Probe p;
  p.gate = &gate;
  mx_pool_task* t = task(&p);
  ASSERT_EQ(mx_pool_task_schedule(__func__, __LINE__, pool, t, 0), 0);
  ASSERT_TRUE(eventually([&] { return p.in_pass.load(); }));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(mx_pool_task_schedule(__func__, __LINE__, pool, t, 0), 0);
  EXPECT_EQ(mx_pool_task_run_sync(__func__, __LINE__, pool, t), -3);  // it is running
  gate.release();
  EXPECT_TRUE(eventually([&] { return p.runs == 2 && !p.in_pass; }));
  // Only the test's own reference left: the task is neither queued nor running, so no third
  // pass can come.
  EXPECT_TRUE(eventually([&] { return t->references.load() == 1; }));
  EXPECT_EQ(p.runs, 2);
}

TEST_F(PoolTest, JobsRunOnThePoolAndCompletionsOnTheCoreThreadBeforeTheCoreSideRun) {
  mx_thread_pool* pool = make_pool("p", params(2, 2));
  Probe p;
  mx_pool_task* t = task(&p);
  struct Log {
    std::mutex m;
    std::vector<std::string> steps;
    void add(std::string s) {
      std::lock_guard<std::mutex> l(m);
      steps.push_back(std::move(s));
    }
  } log;
  auto job = [](void* ctx, mx_variant_s* args) {
    static_cast<Log*>(ctx)->add(std::string("job") + std::to_string(mx_varray_get_int32(args, 0)) +
                                (mx_core_thread_is_current() ? "@core" : "@pool"));
  };
  auto done = [](void* ctx, mx_variant_s*) {
    static_cast<Log*>(ctx)->add(mx_core_thread_is_current() ? "done@core" : "done@pool");
  };
  auto steps = [&] {
    std::lock_guard<std::mutex> l(log.m);
    return log.steps;
  };
  ASSERT_EQ(mx_pool_task_post_delayed(__func__, __LINE__, pool, t, mx_call_new(job, &log, "i", 1),
                                      mx_call_new(done, &log, nullptr), 0),
            0);
  EXPECT_TRUE(eventually([&] { return steps().size() == 1; }));
  EXPECT_EQ(steps(), std::vector<std::string>{"job1@pool"});
  // Posted while the completion waits: it waits too.
  ASSERT_EQ(mx_pool_task_post_delayed(__func__, __LINE__, pool, t, mx_call_new(job, &log, "i", 2),
                                      nullptr, 0),
            0);
  EXPECT_EQ(p.runs, 0);  // jobs alone do not ask for the run function on the pool
  // The completion waits for the core cycle, and so does the job behind it: once the pass has
  // ended, the task sits on the pool's ready list for the core and not in the scheduler, so no
  // worker can take it.
  auto waits_for_core = [&] {
    mx_mutex_lock(t->mutex);
    mx_mutex_lock(pool->scheduler.mutex);
    bool waiting = t->done != nullptr && t->pass_thread == 0 && !t->in_tree && !t->taken;
    mx_mutex_unlock(pool->scheduler.mutex);
    mx_mutex_unlock(t->mutex);
    return waiting;
  };
  EXPECT_TRUE(eventually(waits_for_core));
  EXPECT_EQ(steps().size(), 1u);
  // The pool cell's cycle_once: the completion, then the core-side run.
  ASSERT_TRUE(eventually([&] {
    cycle();
    return steps().size() >= 2;
  }));
  EXPECT_EQ(steps()[1], "done@core");
  EXPECT_EQ(p.core_runs, 1);
  // The core-side pass put the task back for its remaining job.
  EXPECT_TRUE(eventually([&] { return steps().size() == 3; }));
  EXPECT_EQ(steps().back(), "job2@pool");

  // Refused calls stay the caller's.
  mx_call* refused = mx_call_new(job, &log, "i", 0);
  EXPECT_EQ(mx_pool_task_post(__func__, __LINE__, nullptr, refused, nullptr), -1);
  mx_call_free(refused);
  EXPECT_EQ(mx_pool_task_post(__func__, __LINE__, t, nullptr, nullptr), -1);
  EXPECT_EQ(mx_pool_task_post_delayed(__func__, __LINE__, pool, t, nullptr, nullptr, 0), -1);
}

TEST_F(PoolTest, RunSyncWaitsForThePass) {
  for (const char* id : {"single", "multi"}) {
    mx_thread_pool* pool = make_pool(id, strcmp(id, "single") ? params(2, 2) : nullptr);
    Probe p;
    mx_pool_task* t = task(&p);
    EXPECT_EQ(mx_pool_task_run_sync(__func__, __LINE__, pool, t), 0);
    EXPECT_EQ(p.runs, 1);
    EXPECT_TRUE(p.pass_ended);
    EXPECT_EQ(mx_pool_task_run_sync(__func__, __LINE__, nullptr, t), -1);
  }
}

TEST_F(PoolTest, CancelWithWaitReturnsAfterThePassAndNoOtherStarts) {
  mx_thread_pool* pool = make_pool("p", params(2, 2));
  Gate gate;
  Probe p;
  p.gate = &gate;
  mx_pool_task* t = task(&p);
  ASSERT_EQ(mx_pool_task_schedule(__func__, __LINE__, pool, t, 0), 0);
  ASSERT_TRUE(eventually([&] { return p.in_pass.load(); }));
  EXPECT_EQ(mx_pool_task_schedule(__func__, __LINE__, pool, t, 0), 0);  // a re-run asked for
  // Opened once the cancel below waits for the pass (no event tells; its flag is read).
  std::thread opener([&] {
    EXPECT_TRUE(eventually([&] {
      mx_mutex_lock(t->mutex);
      bool waiting = t->waiting != 0;
      mx_mutex_unlock(t->mutex);
      return waiting;
    }));
    gate.release();
  });
  mx_pool_task_cancel(__func__, __LINE__, t, true);
  EXPECT_TRUE(p.pass_ended);  // returned only after the pass
  opener.join();
  // Neither queued nor running any more (only the test's reference left): the re-run was
  // cancelled with it.
  EXPECT_TRUE(eventually([&] { return t->references.load() == 1; }));
  EXPECT_EQ(p.runs, 1);
}

TEST_F(PoolTest, ACancelledIdleTaskStaysCancelledUntilResetOrASyncRun) {
  mx_thread_pool* pool = make_pool("p", params(2, 2));
  Probe p;
  mx_pool_task* t = task(&p);
  mx_pool_task_cancel(__func__, __LINE__, t, false);  // never scheduled: idle
  EXPECT_EQ(mx_pool_task_schedule(__func__, __LINE__, pool, t, 0), -3);
  EXPECT_EQ(mx_pool_task_post_delayed(__func__, __LINE__, pool, t,
                                      mx_call_new([](void*, mx_variant_s*) {}, nullptr, nullptr),
                                      nullptr, 0),
            -3);
  EXPECT_EQ(t->references.load(), 1);  // nothing was queued
  EXPECT_EQ(p.runs, 0);
  mx_pool_task_reset(t);
  EXPECT_EQ(mx_pool_task_schedule(__func__, __LINE__, pool, t, 0), 0);
  EXPECT_TRUE(eventually([&] { return finished(p, 1); }));
  mx_pool_task_cancel(__func__, __LINE__, t, true);
  EXPECT_EQ(mx_pool_task_schedule(__func__, __LINE__, pool, t, 0), -3);
  EXPECT_EQ(mx_pool_task_run_sync(__func__, __LINE__, pool, t), 0);  // clears the cancel
  EXPECT_EQ(p.runs, 2);
}

// A worker takes a due task off the tree holding only the scheduler's lock; a reset or a cancel
// racing with it must give the tree's reference back once, not once more after the worker did.
TEST_F(PoolTest, ResetAndCancelRacingAWorkerKeepTheReferencesRight) {
  mx_thread_pool* pool = make_pool("race", params(4, 4));
  Probe p;
  mx_pool_task* t = task(&p);
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(mx_pool_task_schedule(__func__, __LINE__, pool, t, 0), 0);
    if (i % 2)
      mx_pool_task_reset(t);
    else
      mx_pool_task_cancel(__func__, __LINE__, t, true);
    mx_pool_task_reset(t);
  }
  mx_pool_task_cancel(__func__, __LINE__, t, true);
  // Only the test's own reference is left once no pass holds the task.
  EXPECT_TRUE(eventually([&] { return t->references.load() == 1; }));
  EXPECT_EQ(t->references.load(), 1);
}

TEST_F(PoolTest, AStoppedPoolRefusesWork) {
  mx_thread_pool* pool = make_pool("p", params(2, 2));
  Probe p;
  mx_cell_cycle_stop(pool->cell);
  EXPECT_EQ(mx_pool_task_schedule(__func__, __LINE__, pool, task(&p), 0), -1);
  EXPECT_EQ(pool->workers, 0);
  EXPECT_EQ(mx_cell_cycle_start(pool->cell), 0);  // and starts again
  EXPECT_EQ(mx_pool_task_schedule(__func__, __LINE__, pool, task(&p), 0), 0);
  EXPECT_TRUE(eventually([&] { return finished(p, 1); }));
}

// Stopping clears the cell's started flag before the pool collects its workers. A worker waking in
// between (here the one timing the ticking task, every millisecond) must still be collected and
// joined; one that left on its own was never joined nor freed (a leak the asan run reports).
std::atomic<int> g_stop_ticks{0};
void stop_tick_run(mx_thread_pool* pool, mx_pool_task* task) {
  ++g_stop_ticks;
  mx_pool_task_schedule(__func__, __LINE__, pool, task, 1);
}

TEST_F(PoolTest, StoppingWhileAWorkerWakesStillJoinsIt) {
  mx_thread_pool* pool = make_pool("restart", params(2, 4, true));
  mx_pool_task* t = mx_pool_task_new(0, "tick", stop_tick_run);
  tasks_.push_back(t);
  for (int round = 0; round < 100; ++round) {
    g_stop_ticks = 0;
    mx_pool_task_reset(t);
    ASSERT_EQ(mx_pool_task_schedule(__func__, __LINE__, pool, t, 0), 0);
    ASSERT_TRUE(eventually([] { return g_stop_ticks.load() >= 2; })) << "round " << round;
    mx_cell_cycle_stop(pool->cell);
    mx_pool_task_cancel(__func__, __LINE__, t, true);
    EXPECT_EQ(pool->workers, 0);
    EXPECT_TRUE(mx_dlist_is_empty(&pool->idle));
    EXPECT_TRUE(mx_dlist_is_empty(&pool->busy));
    ASSERT_EQ(mx_cell_cycle_start(pool->cell), 0);
  }
}

double process_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A task that puts itself back 1 ms ahead every time: its next due time is always under a
// millisecond away when a worker computes its wait.
std::atomic<int> g_ticks{0};
std::atomic<bool> g_ticking{true};
void tick_run(mx_thread_pool* pool, mx_pool_task* task) {
  ++g_ticks;
  if (g_ticking)
    mx_pool_task_schedule(__func__, __LINE__, pool, task, 1);
}

TEST_F(PoolTest, WorkersWaitForDueTimesUnderAMillisecondWithoutSpinning) {
  for (bool single : {false, true}) {
    SCOPED_TRACE(single ? "single" : "workers");
    mx_thread_pool* pool = make_pool(single ? "s" : "w", single ? nullptr : params(1, 2));
    mx_pool_task* t = mx_pool_task_new(0, "tick", tick_run);
    tasks_.push_back(t);
    g_ticks = 0;
    g_ticking = true;
    ASSERT_EQ(mx_pool_task_schedule(__func__, __LINE__, pool, t, 0), 0);
    auto wall_start = std::chrono::steady_clock::now();
    double cpu_start = process_cpu_seconds();
    // At least 300 ms and 20 runs: a busy machine stretches the wall time, which only
    // makes a spin easier to tell from a wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 500 && g_ticks.load() <= 20; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    double cpu = process_cpu_seconds() - cpu_start;
    double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    g_ticking = false;
    EXPECT_GT(g_ticks.load(), 20);  // it kept running
    // One worker, so that a spin is a plain spin (no hand-over to a second worker): spinning
    // through each last millisecond burns about a core on an idle machine, a wait a few %.
    EXPECT_LT(cpu, 0.5 * wall) << "cpu " << cpu << " s over " << wall << " s";
    mx_pool_task_cancel(__func__, __LINE__, t, true);
  }
}

// A cell with a pool task takes the data of its signal on the pool.
struct Sink {
  std::atomic<int> seen{0};
};
int g_released = 0;

void sink_run(mx_thread_pool*, mx_pool_task* task) {
  auto* cell = static_cast<mx_cell*>(static_cast<void*>(task->data));
  mx_signal* s = mx_cell_signal_get(cell, "frames");
  mx_mutex_lock(cell->pool_task->mutex);
  auto* list = static_cast<mx_slist*>(mx_signal_take_pending(s));
  mx_mutex_unlock(cell->pool_task->mutex);
  auto* sink =
      static_cast<Sink*>(cell->params ? mx_vdict_get_ptr(cell->params, "sink", nullptr) : nullptr);
  for (mx_slist* n = list; n; n = n->next) {
    if (sink)
      ++sink->seen;
    mx_variant_release(static_cast<mx_variant_s*>(n->data));
  }
  mx_slist_free(list);
}

TEST_F(PoolTest, PoolDeliveryOfASignalQueuesAndSchedulesTheCellsTask) {
  mx_thread_pool* pool = make_pool("p", params(2, 2));
  static const mx_cell_class pooled = {"test.pooled",
                                       [](mx_cell* c) -> void* {
                                         c->flags |= MX_CELL_POOL_TASK;
                                         c->pool_run = sink_run;
                                         return c;  // the task's data: the cell itself
                                       },
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  ASSERT_EQ(mx_cell_class_register(&pooled), 0);
  root()->pool = pool;  // cells added below inherit it
  mx_cell* c = nullptr;
  ASSERT_EQ(mx_cell_create(root(), &c, "test.pooled", "c", nullptr), 0);
  ASSERT_NE(c->pool_task, nullptr);
  EXPECT_EQ(c->pool, pool);
  EXPECT_STREQ(c->pool_task->name, "c");
  Sink sink;
  mx_vdict_set_ptr(c->params, "sink", &sink);
  mx_signal* s = mx_cell_signal_new(c, "frames");
  mx_signal_set_pending_list(
      s, [](void* d) { mx_variant_retain(static_cast<mx_variant_s*>(d)); },
      [](void* d) {
        ++g_released;
        mx_variant_release(static_cast<mx_variant_s*>(d));
      },
      true, false);
  ASSERT_EQ(mx_cell_signal_pool_pending(c, s), 0);
  ASSERT_EQ(mx_cell_cycle_start(c), 0);
  mx_variant_s* v = mx_variant_new_int32(1);
  for (int i = 0; i < 3; ++i)
    mx_signal_emit(s, v);
  EXPECT_TRUE(eventually([&] { return sink.seen == 3; }));

  // Closing drains what is queued through the release function.
  g_released = 0;
  mx_cell_cycle_stop(c);  // no pass can run now
  mx_signal_block(s, false);
  mx_signal_push_pending(s, v);
  EXPECT_EQ(cell_pool_signal(c, s, false), 0);
  EXPECT_EQ(g_released, 1);
  mx_signal_emit(s, v);  // blocked: ignored
  EXPECT_EQ(cell_pool_signal(c, s, true), 0);
  EXPECT_FALSE(s->blocked);
  EXPECT_EQ(cell_pool_signal(nullptr, s, true), -1);
  EXPECT_EQ(mx_variant_refcount(v), 1);
  mx_variant_release(v);
  root()->pool = nullptr;
}

}  // namespace
