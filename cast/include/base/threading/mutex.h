// Lock objects (plain or recursive) and a one-shot signal with a time-out.
#pragma once

#include <cstdint>
#include <memory>

namespace lumora::base {

class Mutex {
 public:
  virtual ~Mutex() = default;
  virtual void Lock() = 0;
  virtual bool TryLock() = 0;
  virtual void Unlock() = 0;
};

std::unique_ptr<Mutex> CreateMutexLock(bool recursive);

// Scoped holder for a Mutex.
class MutexGuard {
 public:
  explicit MutexGuard(Mutex& m) : m_(m) { m_.Lock(); }
  ~MutexGuard() { m_.Unlock(); }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

 private:
  Mutex& m_;
};

// Once signalled, stays signalled.
class MutexSignal {
 public:
  static constexpr uint64_t kInfinite = ~uint64_t{0};
  virtual ~MutexSignal() = default;
  virtual void Signal() = 0;
  // True when the signal came, false when the time-out passed first. kInfinite waits forever;
  // other time-outs are capped at 0x7FFFFFF ms.
  virtual bool Wait(uint64_t timeout_ms) = 0;
};

std::unique_ptr<MutexSignal> CreateMutexSignal();

}  // namespace lumora::base
