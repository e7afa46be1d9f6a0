// An asynchronous mutex for coroutines on one event loop.
#pragma once

#include <coroutine>
#include <cstddef>
#include <deque>

namespace platform::async {

// Not re-entrant: a task that locks it twice waits for itself. Waiters are
// woken strictly first-in, first-out; ownership passes to the first waiter at
// unlock, so a newcomer can never overtake a queued task.
class AsyncMutex {
 public:
  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;
  ~AsyncMutex();

  class LockAwaiter {
   public:
    explicit LockAwaiter(AsyncMutex& m) : mutex_(m) {}
    bool await_ready() noexcept;
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() const noexcept {}

   private:
    AsyncMutex& mutex_;
  };

  // Releases the mutex when it goes out of scope.
  class Guard {
   public:
    explicit Guard(AsyncMutex* m) : mutex_(m) {}
    Guard(Guard&& o) noexcept : mutex_(o.mutex_) { o.mutex_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (mutex_)
        mutex_->unlock();
    }
    void unlock() {
      if (mutex_) {
        mutex_->unlock();
        mutex_ = nullptr;
      }
    }

   private:
    AsyncMutex* mutex_;
  };

  class GuardAwaiter {
   public:
    explicit GuardAwaiter(AsyncMutex& m) : inner_(m), mutex_(m) {}
    bool await_ready() noexcept { return inner_.await_ready(); }
    void await_suspend(std::coroutine_handle<> h) { inner_.await_suspend(h); }
    Guard await_resume() const noexcept { return Guard(&mutex_); }

   private:
    LockAwaiter inner_;
    AsyncMutex& mutex_;
  };

  // co_await mutex.lock(); ... mutex.unlock();
  LockAwaiter lock() { return LockAwaiter(*this); }
  // auto guard = co_await mutex.scopedLock();
  GuardAwaiter scopedLock() { return GuardAwaiter(*this); }
  bool tryLock();
  void unlock();

  bool isLocked() const { return locked_; }
  std::size_t waiting() const { return waiters_.size(); }

 private:
  bool locked_ = false;
  std::deque<std::coroutine_handle<>> waiters_;
};

}  // namespace platform::async
