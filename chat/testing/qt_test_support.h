// Small helpers for the chat client's Qt tests: one application object for the
// test binary, running a task to its end, and pumping events until something
// happened (bounded in real time, so a broken test fails instead of hanging).
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

namespace testing_support {

inline QString q(const std::string& s) {
  return QString::fromStdString(s);
}

inline void ensureApp() {
  if (QCoreApplication::instance())
    return;
  static int argc = 1;
  static char name[] = "chat-tests";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
}

// Processes events until `done` holds or `limitMs` of real time passed.
inline bool pumpUntil(const std::function<bool()>& done, int limitMs = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limitMs)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

// Processes events for a short while (lets queued signals arrive).
inline void settle(int ms = 50) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
}

// Runs a task to its end and returns its result or rethrows its error (the
// error is caught inside, so the waiting loop always ends).
template <typename T>
T run(QCoro::Task<T>&& task) {
  std::exception_ptr error;
  if constexpr (std::is_void_v<T>) {
    auto wrap = [](QCoro::Task<T> t, std::exception_ptr* e) -> QCoro::Task<void> {
      try {
        co_await std::move(t);
      } catch (...) {
        *e = std::current_exception();
      }
    };
    QCoro::waitFor(wrap(std::move(task), &error));
    if (error)
      std::rethrow_exception(error);
  } else {
    auto wrap = [](QCoro::Task<T> t, std::exception_ptr* e) -> QCoro::Task<std::optional<T>> {
      try {
        co_return co_await std::move(t);
      } catch (...) {
        *e = std::current_exception();
      }
      co_return std::nullopt;
    };
    std::optional<T> result = QCoro::waitFor(wrap(std::move(task), &error));
    if (error)
      std::rethrow_exception(error);
    return std::move(*result);
  }
}

}  // namespace testing_support
