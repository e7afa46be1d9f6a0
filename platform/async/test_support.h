// Event-loop helpers for tests of code on the Qt event loop and QCoro: the
// process's one application object and running a task to its end.
#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>

#include <coroutine>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace platform::async::testing {

// The process's application object: the one that exists, else a new one that
// lives until the process ends. Never a second one, and never one destroyed by
// the exit handlers, after Qt's own globals (its thread pool) that it waits for.
// Widget tests ask for app<QApplication>() (with <QApplication> included);
// they must come before anything in the process makes a plain one.
template <typename App = QCoreApplication>
App& app() {
  if (QCoreApplication* existing = QCoreApplication::instance()) {
    if (auto* same = qobject_cast<App*>(existing))
      return *same;
    std::fprintf(stderr, "tests: the process's application object is not a %s\n",
                 App::staticMetaObject.className());
    std::abort();
  }
  static int argc = 1;
  static char name[] = "tests";
  static char* argv[] = {name, nullptr};
  return *new App(argc, argv);
}

// Runs the event loop until `task` ends and gives its result or rethrows its
// error (QCoro::waitFor would wait forever for a task that throws).
template <typename T>
T wait(QCoro::Task<T> task) {
  app();
  QEventLoop loop;
  bool done = false;
  std::exception_ptr error;
  using Slot = std::conditional_t<std::is_void_v<T>, bool, T>;
  std::optional<Slot> result;
  auto body = [&]() -> QCoro::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        result.emplace(true);
      } else {
        result.emplace(co_await std::move(task));
      }
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    loop.quit();
  };
  auto running = body();
  if (!done)
    loop.exec();
  // An application-wide quit (the exit path asks for one) ends every running
  // loop, and later loops return at once; the task still holds this frame, so
  // turn the events by hand until it ends.
  while (!done)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  if (error)
    std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>)
    return std::move(*result);
}

// The message `task` fails with, or the empty text when it succeeds.
template <typename T>
std::string failure(QCoro::Task<T> task) {
  try {
    wait(std::move(task));
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// co_await yieldLoop(): resumes on a later turn of the event loop.
struct YieldLoop {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const {
    QMetaObject::invokeMethod(
        &app(), [h] { h.resume(); }, Qt::QueuedConnection);
  }
  void await_resume() const noexcept {}
};
inline YieldLoop yieldLoop() {
  return {};
}

}  // namespace platform::async::testing
