// Turns a callback into something a coroutine can wait for: set() once, and
// the one task awaiting it resumes with the value (at once if already set).
#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

template <typename T>
class OneShot {
  struct State {
    std::optional<T> value;
    std::coroutine_handle<> waiter;
  };

 public:
  void set(T value) const {
    if (state_->value)
      return;  // only the first outcome counts
    state_->value = std::move(value);
    if (auto h = std::exchange(state_->waiter, {}))
      h.resume();
  }
  bool isSet() const { return state_->value.has_value(); }

  auto operator co_await() const {
    struct Awaiter {
      std::shared_ptr<State> state;
      bool await_ready() const noexcept { return state->value.has_value(); }
      void await_suspend(std::coroutine_handle<> h) { state->waiter = h; }
      T await_resume() { return std::move(*state->value); }
    };
    return Awaiter{state_};
  }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};
