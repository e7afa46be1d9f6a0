// Fire-and-forget coroutines that never lose an error.
#pragma once

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <utility>

namespace platform::async {

// Receives every exception that escapes a spawned task. The default handler
// prints the error to standard error; the application installs its guarded zone.
using UnhandledHandler = std::function<void(std::exception_ptr)>;
void setUnhandledHandler(UnhandledHandler handler);
void reportUnhandled(std::exception_ptr error);

namespace detail {
// A coroutine type that starts at once and frees itself when it ends.
struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { reportUnhandled(std::current_exception()); }
  };
};

template <typename T>
Detached awaitDetached(QCoro::Task<T> task) {
  co_await std::move(task);
}

template <typename F>
Detached runDetached(F fn) {
  // `fn` lives in this frame, so a lambda's captures outlive its coroutine.
  co_await fn();
}
}  // namespace detail

// Starts `task` (already running up to its first suspension, since tasks are
// eager) and lets it finish on its own; an escaping exception goes to the handler.
template <typename T>
void spawn(QCoro::Task<T>&& task) {
  detail::awaitDetached(std::move(task));
}

// Calls `fn` (a callable returning a task) and keeps the callable alive until
// its task ends. It runs to its first co_await before spawn returns.
template <typename F>
requires std::invocable<F&>
void spawn(F fn) {
  detail::runDetached(std::move(fn));
}

}  // namespace platform::async
