// A timer bound to a thread looper: its callback runs on the looper's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "base/threading/looper.h"

namespace lumora::base {

class Timer {
 public:
  virtual ~Timer() = default;
  // Ignored while the timer is started (until a later Stop has taken effect on the looper).
  // An interval of 0 fires once, even with repeat.
  virtual void Start(uint64_t interval_ms, bool repeat) = 0;
  // No callback starts after Stop returns; a running one is waited for (from other threads).
  virtual void Stop() = 0;
};

// `looper` must be a thread looper from CreateLooper. Made on the installed clock
// (base/threading/clock.h).
std::shared_ptr<Timer> CreateTimer(const std::shared_ptr<Looper>& looper, const Runnable& callback);

}  // namespace lumora::base
