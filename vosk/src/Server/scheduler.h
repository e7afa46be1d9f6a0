// Delayed calls of the manager (the connect check). The system scheduler runs a timer thread
// that hands due calls to the main thread; tests install a hand-driven one.
#pragma once

#include <cstdint>
#include <functional>

namespace vosk {

class Scheduler {
 public:
  using Id = std::uint64_t;  // 0 is never a valid id
  virtual ~Scheduler() = default;
  virtual Id schedule(std::int64_t delayMs, std::function<void()> fn) = 0;
  // Unknown or fired ids are ignored.
  virtual void cancel(Id id) = 0;

  static Scheduler& system();
};

}  // namespace vosk
