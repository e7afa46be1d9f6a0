#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/threading/mutex.h"

namespace lumora::base {
namespace {

class MutexImpl : public Mutex {
 public:
  explicit MutexImpl(bool recursive) : recursive_(recursive) {
    if (recursive_)
      lock_ = new std::recursive_mutex;
    else
      lock_ = new std::mutex;
  }
  ~MutexImpl() override {
    if (recursive_)
      delete static_cast<std::recursive_mutex*>(lock_);
    else
      delete static_cast<std::mutex*>(lock_);
  }
  void Lock() override {
    if (recursive_)
      static_cast<std::recursive_mutex*>(lock_)->lock();
    else
      static_cast<std::mutex*>(lock_)->lock();
  }
  bool TryLock() override {
    if (recursive_)
      return static_cast<std::recursive_mutex*>(lock_)->try_lock();
    return static_cast<std::mutex*>(lock_)->try_lock();
  }
  void Unlock() override {
    if (recursive_)
      static_cast<std::recursive_mutex*>(lock_)->unlock();
    else
      static_cast<std::mutex*>(lock_)->unlock();
  }

 private:
  bool recursive_;
  void* lock_;
};

struct signal_mutex {
  bool signalled = false;
  std::mutex mutex;
  std::condition_variable cond;

  void notify() {
    std::lock_guard l(mutex);
    signalled = true;
    cond.notify_all();
  }
  void wait() {
    std::unique_lock l(mutex);
    cond.wait(l, [this] { return signalled; });
  }
  // True when signalled, false when the deadline passed first.
  bool wait_for(uint64_t ms) {
    if (ms == MutexSignal::kInfinite) {
      wait();
      return true;
    }
    if (ms > 0x7FFFFFF)
      ms = 0x7FFFFFF;
    std::unique_lock l(mutex);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    return cond.wait_until(l, deadline, [this] { return signalled; });
  }
};

class MutexSignalImpl : public MutexSignal {
 public:
  void Signal() override { s_.notify(); }
  bool Wait(uint64_t timeout_ms) override { return s_.wait_for(timeout_ms); }

 private:
  signal_mutex s_;
};

}  // namespace

std::unique_ptr<Mutex> CreateMutexLock(bool recursive) {
  return std::make_unique<MutexImpl>(recursive);
}

std::unique_ptr<MutexSignal> CreateMutexSignal() {
  return std::make_unique<MutexSignalImpl>();
}

}  // namespace lumora::base
