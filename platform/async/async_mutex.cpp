#include "platform/async/async_mutex.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cassert>
#include <cstdio>

namespace platform::async {

AsyncMutex::~AsyncMutex() {
  if (!waiters_.empty())
    std::fputs("async: mutex destroyed with tasks still waiting\n", stderr);
}

bool AsyncMutex::LockAwaiter::await_ready() noexcept {
  return mutex_.tryLock();
}

void AsyncMutex::LockAwaiter::await_suspend(std::coroutine_handle<> h) {
  mutex_.waiters_.push_back(h);
}

bool AsyncMutex::tryLock() {
  if (locked_)
    return false;
  locked_ = true;
  return true;
}

void AsyncMutex::unlock() {
  assert(locked_);
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  // Ownership goes to the first waiter now; it resumes from the event loop, so
  // a long chain of waiters never nests inside the unlocking task's stack.
  auto next = waiters_.front();
  waiters_.pop_front();
  if (auto* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(
        app, [next] { next.resume(); }, Qt::QueuedConnection);
  } else {
    next.resume();
  }
}

}  // namespace platform::async
