#include "base/mx_time.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/mx_mutex.h"
#include "mavix/src/mavix_types.h"

namespace {

std::atomic<mx_time_source> g_time_source{nullptr};

struct Watched {
  mx_mutex* mutex;
  uint64_t settled;  // the step it last began a wait in with nothing due; 0 while it runs
};

// Two locks, so that neither order with a watched mutex closes a cycle: `signal` is held while
// the watched mutexes are signalled (taking each), so an unwatch returns only once no signal
// to its mutex is under way; `state` is taken by waiters that may hold their own mutex, and
// never while taking one.
struct Watch {
  std::mutex signal;
  std::mutex state;
  std::condition_variable settled;
  std::vector<Watched> threads;
  uint64_t step = 1;
};

Watch& watch() {
  static Watch* w = new Watch;  // never destroyed: threads may wait during static teardown
  return *w;
}

Watched* find(Watch& w, mx_mutex* e) {
  for (Watched& t : w.threads) {
    if (t.mutex == e)
      return &t;
  }
  return nullptr;
}

bool all_settled(const Watch& w) {
  return std::all_of(w.threads.begin(), w.threads.end(),
                     [&](const Watched& t) { return t.settled == w.step; });
}

}  // namespace

void mx_time_watch(mx_mutex* e) {
  if (!e)
    return;
  Watch& w = watch();
  std::lock_guard<std::mutex> signal(w.signal);
  std::lock_guard<std::mutex> state(w.state);
  if (!find(w, e))
    w.threads.push_back({e, 0});
}

void mx_time_unwatch(mx_mutex* e) {
  Watch& w = watch();
  std::lock_guard<std::mutex> signal(w.signal);
  std::lock_guard<std::mutex> state(w.state);
  w.threads.erase(std::remove_if(w.threads.begin(), w.threads.end(),
                                 [e](const Watched& t) { return t.mutex == e; }),
                  w.threads.end());
  w.settled.notify_all();
}

int mx_time_wait(mx_mutex* e, int64_t timeout_ms, int64_t due_us, bool locked) {
  mx_time_source source = g_time_source.load(std::memory_order_acquire);
  if (!source || !e)
    return mx_mutex_wait(e, timeout_ms, locked);
  // The engine's clock stands still between steps: wait for a signal, which each step sends.
  // The thread counts as settled only when it waits with no signal pending and nothing due,
  // checked under its mutex, so no signal slips in between.
  if (!locked)
    mx_mutex_lock(e);
  Watch& w = watch();
  {
    std::lock_guard<std::mutex> state(w.state);
    if (!e->signalled && due_us >= 0 && source() >= due_us) {
      if (!locked)
        mx_mutex_unlock(e);
      return MX_ETIMEDOUT;
    }
    Watched* t = find(w, e);
    if (t && !e->signalled) {
      t->settled = w.step;
      w.settled.notify_all();
    }
  }
  int r = mx_mutex_wait(e, -1, true);
  {
    std::lock_guard<std::mutex> state(w.state);
    if (Watched* t = find(w, e))
      t->settled = 0;
  }
  if (!locked)
    mx_mutex_unlock(e);
  return r;
}

void mx_time_set_source(mx_time_source now_us) {
  g_time_source.store(now_us, std::memory_order_release);
}

bool mx_time_step(void (*step)(void* context), void* context, int64_t limit_ms) {
  Watch& w = watch();
  {
    std::lock_guard<std::mutex> state(w.state);
    if (step)
      step(context);
    ++w.step;
  }
  {
    std::lock_guard<std::mutex> signal(w.signal);
    for (const Watched& t : w.threads)
      mx_mutex_signal(t.mutex, false);
  }
  std::unique_lock<std::mutex> state(w.state);
  return w.settled.wait_for(state, std::chrono::milliseconds(limit_ms),
                            [&] { return all_settled(w); });
}

int64_t mx_time_now_us() {
  if (mx_time_source source = g_time_source.load(std::memory_order_acquire))
    return source();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t mx_time_now_ms() {
  return mx_time_now_us() / 1000;
}

int64_t mx_time_tick_ms() {
  return mx_time_now_us() / 1000;
}

int64_t mx_time_now_s() {
  return mx_time_now_us() / 1000000;
}

mx_ntp_time mx_time_ntp_from_unix_us(int64_t us) {
  mx_ntp_time t;
  t.seconds = static_cast<uint32_t>(static_cast<uint64_t>(us / 1000000) + 2208988800ull);
  uint64_t rem = static_cast<uint64_t>(us % 1000000);
  t.fraction = static_cast<uint32_t>((rem * 4294967296ull + 500000) / 1000000);
  return t;
}

mx_ntp_time mx_time_now_ntp() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return mx_time_ntp_from_unix_us(static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000);
}

int mx_rand() {
  static std::once_flag seeded;
  std::call_once(seeded, [] { srand(static_cast<unsigned>(mx_time_now_us())); });
  return rand();
}
