// The one clock of the casting platform's services: wall-clock milliseconds and timers on
// loopers. Production uses the runtime's timers and wall clock; tests install a ManualClock
// and move time by hand, so no test waits for real periods.
#pragma once

#include <cstdint>
#include <memory>

#include "base/threading/clock.h"
#include "base/threading/looper.h"
#include "base/threading/timer.h"

namespace lumora::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock milliseconds since 1970.
  virtual int64_t NowMs() = 0;
  // Milliseconds of a clock that only moves forward (not the wall clock, which may be set),
  // for spells measured between two moments.
  virtual int64_t MonotonicMs() = 0;
  // A timer whose expiries run `task` on `looper`'s thread; nothing runs until Start.
  virtual std::shared_ptr<base::Timer> CreateTimer(const std::shared_ptr<base::Looper>& looper,
                                                   const base::Runnable& task) = 0;
};

// The installed clock (the system clock unless a test installed another).
Clock& GetClock();
int64_t NowMs();
int64_t MonotonicMs();
// Call it qualified (platform::CreateTimer): with looper arguments, argument-dependent lookup
// also finds the runtime's own CreateTimer, and an unqualified call does not compile.
std::shared_ptr<base::Timer> CreateTimer(const std::shared_ptr<base::Looper>& looper,
                                         const base::Runnable& task);

// Installs `clock` for as long as the object lives; the previous clock comes back after.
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
// while started, an interval of 0 fires once, and no expiry runs after Stop returns.
class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t start_ms = 1700000000000);
  ~ManualClock() override;

  int64_t NowMs() override;
  // Moves with NowMs: the hand clock is never set back.
  int64_t MonotonicMs() override { return NowMs(); }
  std::shared_ptr<base::Timer> CreateTimer(const std::shared_ptr<base::Looper>& looper,
                                           const base::Runnable& task) override;

  // Moves time forward by `ms`, running every expiry that falls due, in due order (equal
  // times in the order the timers were started), each on its looper, before returning. An
  // expiry on the main looper runs at once when called on the main thread.
  void Advance(int64_t ms);
  // Timers that are started and not yet stopped.
  size_t ArmedTimers();

 private:
  base::ManualClock clock_;
};

}  // namespace lumora::platform
