// The runtime's clock: monotonic milliseconds and the timers on loopers. Every CreateTimer goes
// through the installed clock, the system clock (the loop's own libuv timers) unless a test
// installed a ManualClock, whose time moves only when told, so no test waits for a real
// time-out, heartbeat or retry period.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/threading/looper.h"
#include "base/threading/timer.h"

namespace lumora::base {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds (only differences mean anything).
  virtual int64_t NowMs() = 0;
  // A timer whose expiries run `callback` on `looper`'s thread; nothing runs until Start.
  // Null for a null looper.
  virtual std::shared_ptr<Timer> CreateTimer(const std::shared_ptr<Looper>& looper,
                                             const Runnable& callback) = 0;
};

// The installed clock (the system clock unless a test installed another).
Clock& GetClock();

// Installs `clock` (not owned) for as long as the object lives; the previous one comes back
// after. Timers keep the clock they were made on.
class ScopedClock {
 public:
  explicit ScopedClock(Clock* clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

// A clock that moves only when told. Its timers follow the runtime's rules: Start is ignored
// while started, an interval of 0 fires once, and no expiry runs after Stop returns. Unlike the
// loop's timers it also serves the main looper.
class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t start_ms = 0);
  ~ManualClock() override;

  int64_t NowMs() override;
  std::shared_ptr<Timer> CreateTimer(const std::shared_ptr<Looper>& looper,
                                     const Runnable& callback) override;

  // Moves time forward by `ms`, running every expiry that falls due, in due order (equal
  // times in the order the timers were started), each on its looper, before returning. An
  // expiry on the main looper runs at once when called on the main thread; one whose looper
  // has stopped is dropped.
  void Advance(int64_t ms);
  // Timers that are started and not yet stopped.
  size_t ArmedTimers();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace lumora::base
