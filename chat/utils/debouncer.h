// Runs a callback a set time after the last trigger, on the async clock (so
// tests drive it). One pending run per debouncer: each has its own callback.
#pragma once

#include "platform/async/clock.h"

#include <cstdint>
#include <functional>

class Debouncer {
 public:
  explicit Debouncer(std::int64_t delayMs) : delayMs_(delayMs) {}
  ~Debouncer() { cancel(); }
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  void trigger(std::function<void()> callback) {
    cancel();
    timer_ = platform::async::Clock::current().schedule(delayMs_, [this, callback] {
      timer_ = 0;
      callback();
    });
  }
  void cancel() {
    if (timer_ != 0)
      platform::async::Clock::current().cancel(timer_);
    timer_ = 0;
  }
  bool pending() const { return timer_ != 0; }

 private:
  std::int64_t delayMs_;
  platform::async::Clock::TimerId timer_ = 0;
};
