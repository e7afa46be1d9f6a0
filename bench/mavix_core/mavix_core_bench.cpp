// The engine core under load: notify to cycle_once with 1-8 producer threads over 10,000 cells,
// core timer adds and cancels and how late timers fire, and thread pool jobs with completions.
// Prints one figure a line.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "base/mx_call.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_thread_pool.h"

namespace {

constexpr int kCells = 10000;

struct Samples {
  std::vector<int64_t> v;
  void print(const char* what) {
    if (v.empty()) {
      printf("%s: no samples\n", what);
      return;
    }
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
      return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
    };
    printf("%s p50_us=%lld p99_us=%lld max_us=%lld samples=%zu\n", what,
           static_cast<long long>(at(0.5)), static_cast<long long>(at(0.99)),
           static_cast<long long>(v.back()), v.size());
  }
};

// The cycle runs on this thread ("passive" mode), sleeping until work arrives.
class CycleThread {
 public:
  CycleThread() : t_([] { mx_core_cycle_wait(true); }) {}
  ~CycleThread() {
    mx_core_cycle_break();
    t_.join();
    mx_core_cycle_break_clear();
  }

 private:
  std::thread t_;
};

void start_core() {
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_str(d, "mode", "passive");
  mx_core_setup(d);
  mx_variant_release(d);
}

// ---- notify -> cycle_once -------------------------------------------------------------

struct BenchCell {
  std::atomic<int64_t> stamp{0};  // first notify since the last cycle_once
};
Samples* g_latency;
std::atomic<int64_t> g_onces{0};

void* cell_new(mx_cell*) {
  return new BenchCell;
}
void cell_destroy(mx_cell* c) {
  delete static_cast<BenchCell*>(c->priv);
}
void cell_once(mx_cell* c) {
  auto* b = static_cast<BenchCell*>(c->priv);
  int64_t t = b->stamp.exchange(0);
  ++g_onces;
  if (t && g_latency && g_latency->v.size() < 2000000)
    g_latency->v.push_back(mx_time_now_us() - t);
}
const mx_cell_class kBenchCell = {"bench.cell", cell_new,  cell_destroy, nullptr,
                                  nullptr,      cell_once, nullptr};

void notify_run(int producers, bool paced, double seconds) {
  start_core();
  std::vector<mx_cell*> cells(kCells);
  for (int i = 0; i < kCells; ++i) {
    char id[32];
    snprintf(id, sizeof id, "c%d", i);
    mx_cell_create(mx_core_get()->root, &cells[i], "bench.cell", id, nullptr);
  }
  Samples lat;
  g_latency = &lat;
  g_onces = 0;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> notifies{0};
  {
    CycleThread cycle;
    std::vector<std::thread> prod;
    auto t0 = std::chrono::steady_clock::now();
    for (int p = 0; p < producers; ++p) {
      prod.emplace_back([&, p] {
        std::mt19937 rng(static_cast<uint32_t>(p + 1));
        std::uniform_int_distribution<int> pick(0, kCells - 1);
        int64_t n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
          mx_cell* c = cells[pick(rng)];
          int64_t zero = 0;
          static_cast<BenchCell*>(c->priv)->stamp.compare_exchange_strong(zero, mx_time_now_us());
          mx_core_cell_notify(c);
          ++n;
          if (paced)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        notifies += n;
      });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : prod)
      t.join();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the last cycle end
    printf("notify %s producers=%d cells=%d notifies_per_s=%.0f cycle_once_per_s=%.0f\n",
           paced ? "paced" : "flat-out", producers, kCells, static_cast<double>(notifies) / s,
           static_cast<double>(g_onces.load()) / s);
  }
  char what[96];
  snprintf(what, sizeof what, "notify-to-cycle_once latency %s producers=%d",
           paced ? "paced" : "flat-out", producers);
  lat.print(what);
  g_latency = nullptr;
  mx_core_teardown();
}

// ---- core timers ------------------------------------------------------------------------

struct Due {
  int64_t due_us;
};
Samples* g_late;
std::atomic<int> g_timer_runs{0};

void timer_fired(void* ctx, mx_variant_s*) {
  auto* d = static_cast<Due*>(ctx);
  g_late->v.push_back(mx_time_now_us() - d->due_us);
  ++g_timer_runs;
}

void timers_run() {
  start_core();
  constexpr int kTimers = 10000;
  std::vector<mx_call*> calls(kTimers);
  std::vector<int32_t> ids(kTimers);
  for (int i = 0; i < kTimers; ++i)
    calls[i] = mx_call_new(timer_fired, nullptr, nullptr);
  mx_core_timer_add(calls[0], 1000000000);  // starts the timer thread outside the timing
  mx_core_timer_cancel(1);
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kTimers; ++i)
    ids[i] = mx_core_timer_add(calls[i], 60000000 + i);
  auto t1 = std::chrono::steady_clock::now();
  for (int i = 0; i < kTimers; ++i)
    mx_core_timer_cancel(ids[i]);
  auto t2 = std::chrono::steady_clock::now();
  printf("core timer add ns_per_op=%.0f (10000 pending)\n",
         std::chrono::duration<double, std::nano>(t1 - t0).count() / kTimers);
  printf("core timer cancel ns_per_op=%.0f\n",
         std::chrono::duration<double, std::nano>(t2 - t1).count() / kTimers);

  {
    CycleThread cycle;
    for (int delay_ms : {1, 5, 20}) {
      constexpr int kFires = 200;
      Samples late;
      g_late = &late;
      g_timer_runs = 0;
      std::vector<Due> dues(kFires);
      for (int i = 0; i < kFires; ++i) {
        calls[i]->context = &dues[i];
        dues[i].due_us = mx_time_now_us() + delay_ms * 1000;
        mx_core_timer_add(calls[i], delay_ms * 1000);
        std::this_thread::sleep_for(std::chrono::microseconds(700));  // spread them out
      }
      while (g_timer_runs < kFires)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      char what[64];
      snprintf(what, sizeof what, "core timer lateness delay_ms=%d", delay_ms);
      late.print(what);
    }
  }
  for (mx_call* c : calls)
    mx_call_free(c);
  mx_core_teardown();
}

// ---- pool jobs ----------------------------------------------------------------------------

std::atomic<int64_t> g_jobs{0};
std::atomic<int64_t> g_completions{0};

void pool_job(void*, mx_variant_s*) {
  ++g_jobs;
}
void pool_done(void*, mx_variant_s*) {
  ++g_completions;
}

void pool_run(const char* label, mx_variant_s* params) {
  start_core();
  mx_cell* cell = nullptr;
  mx_cell_create(mx_core_get()->root, &cell, "thread-pool", "bench-pool", params);
  mx_variant_release(params);
  mx_cell_cycle_start(cell);
  auto* pool = static_cast<mx_thread_pool*>(cell->priv);
  constexpr int kTasks = 32;
  constexpr int64_t kJobs = 200000;
  std::vector<mx_pool_task*> tasks;
  for (int i = 0; i < kTasks; ++i)
    tasks.push_back(mx_pool_task_new(0, "bench", nullptr));
  g_jobs = 0;
  g_completions = 0;
  {
    CycleThread cycle;
    auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < kJobs; ++i) {
      // Keep at most a few thousand in flight.
      while (i - g_completions.load(std::memory_order_relaxed) > 4096)
        std::this_thread::yield();
      mx_pool_task_post_delayed(__func__, __LINE__, pool, tasks[i % kTasks],
                                mx_call_new(pool_job, nullptr, nullptr),
                                mx_call_new(pool_done, nullptr, nullptr), 0);
    }
    while (g_completions < kJobs)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("pool %s workers=%d jobs_with_completion_per_s=%.0f\n", label, pool->workers,
           static_cast<double>(kJobs) / s);
  }
  for (mx_pool_task* t : tasks) {
    mx_pool_task_cancel(__func__, __LINE__, t, true);
    mx_pool_task_release(t);
  }
  mx_core_teardown();
}

mx_variant_s* pool_params(int def, int max, bool auto_resize) {
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_int32(d, "thread-default", def);
  mx_vdict_set_int32(d, "thread-max", max);
  mx_vdict_set_bool(d, "auto-resize", auto_resize);
  return d;
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  mx_cell_class_register(&kBenchCell);
  for (int p : {1, 2, 4, 8})
    notify_run(p, false, 0.5);
  for (int p : {1, 2, 4, 8})
    notify_run(p, true, 0.5);
  timers_run();
  int n = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  pool_run("single-thread", pool_params(1, 1, false));
  pool_run("four", pool_params(4, 4, false));
  pool_run("automatic", pool_params(1, n, true));
  return 0;
}
