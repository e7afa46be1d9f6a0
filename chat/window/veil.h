// The modal veil over a window's content: while an opening runs, the content
// takes no pointer input, so a second click cannot start a second opening.
#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

class QWidget;

class Veil {
 public:
  // The window whose content the veil covers (the process's window).
  static void attach(QWidget* window);
  static int count();

  // Raises the count, awaits `action`, lowers the count (also when it fails)
  // and hands back the action's result or failure.
  template <typename T>
  static QCoro::Task<T> show(std::function<QCoro::Task<T>()> action) {
    raise();
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
      try {
        co_await action();
      } catch (...) {
        error = std::current_exception();
      }
      lower();
      if (error)
        std::rethrow_exception(error);
    } else {
      std::optional<T> result;
      try {
        result = co_await action();
      } catch (...) {
        error = std::current_exception();
      }
      lower();
      if (error)
        std::rethrow_exception(error);
      co_return std::move(*result);
    }
  }

  static void raise();
  static void lower();
};
