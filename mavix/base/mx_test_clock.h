// A hand-driven engine clock for tests. While one lives, mx_time_now_us and the readings built
// on it return its time, which moves only when the test advances it. An advance returns once
// the engine's timer threads (the heap timer, the core's timers, the pools' threads) have run
// what fell due and wait again: a heap-timer callback or a pool pass due by then has run, a
// core timer due by then waits in the cycle the core asked for; nothing due later has run.
//
// One at a time. It starts where the system clock stands, so due times set before it stay
// meaningful; after it, the system clock has run on, and what came due on the hand-driven one
// meanwhile falls due early.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "base/mx_time.h"

namespace mx_test {

class ManualClock {
 public:
  ManualClock() : ManualClock(mx_time_now_us()) {}
  explicit ManualClock(int64_t start_us) {
    time().store(start_us);
    mx_time_set_source(&read);
    mx_time_step(nullptr, nullptr, 0);  // threads already waiting read the new clock
  }
  ~ManualClock() {
    mx_time_set_source(nullptr);
    mx_time_step(nullptr, nullptr, 0);
  }
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  int64_t now_us() const { return time().load(); }
  void advance_us(int64_t us) {
    if (!mx_time_step([](void* by) { time().fetch_add(*static_cast<int64_t*>(by)); }, &us, 5000))
      ADD_FAILURE() << "a timer thread did not wait again within 5 s of the clock's step";
  }
  void advance_ms(int64_t ms) { advance_us(ms * 1000); }
  // A step of nothing: returns once what is due now (a zero delay, say) has run.
  void settle() { advance_us(0); }

 private:
  static std::atomic<int64_t>& time() {
    static std::atomic<int64_t> t{0};
    return t;
  }
  static int64_t read() { return time().load(); }
};

}  // namespace mx_test
