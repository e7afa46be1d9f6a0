// The one source of time and timers for the chat client. Production takes the
// system's clocks and Qt timers; tests install a ManualClock and move time by
// hand, so a 15-second heartbeat or an hourly file runs in microseconds.
#pragma once

#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace platform::async {

class Clock {
 public:
  using Callback = std::function<void()>;
  using TimerId = std::uint64_t;  // 0 is never a valid id

  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;
  // Monotonic milliseconds (only differences mean anything).
  virtual std::int64_t nowMs() const = 0;
  // Wall-clock milliseconds since the Unix epoch.
  virtual std::int64_t wallMs() const = 0;
  // Runs `cb` once, `delayMs` from now, on the event loop.
  virtual TimerId schedule(std::int64_t delayMs, Callback cb) = 0;
  // Cancels a timer that has not fired; unknown or fired ids are ignored.
  virtual void cancel(TimerId id) = 0;

  // The clock in use; the system clock unless a test installed another.
  static Clock& current();
  // Installs `clock` (not owned) or, with nullptr, goes back to the system clock.
  static void setCurrent(Clock* clock);

  // Expires when this clock is destroyed: a timer armed on a clock that is
  // gone (a test's hand-driven clock) has nothing left to cancel.
  std::weak_ptr<const void> lifetime() const { return life_; }

 private:
  std::shared_ptr<const void> life_ = std::make_shared<char>();
};

// Qt-timer backed clock (monotonic time from std::chrono::steady_clock).
class SystemClock final : public Clock {
 public:
  SystemClock();
  ~SystemClock() override;
  std::int64_t nowMs() const override;
  std::int64_t wallMs() const override;
  TimerId schedule(std::int64_t delayMs, Callback cb) override;
  void cancel(TimerId id) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Hand-driven clock. Timers fire only inside advance(), in order of due time
// and, for equal times, of scheduling.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t wallStartMs = 1'700'000'000'000);
  std::int64_t nowMs() const override { return now_; }
  std::int64_t wallMs() const override { return wallBase_ + now_; }
  TimerId schedule(std::int64_t delayMs, Callback cb) override;
  void cancel(TimerId id) override;

  // Moves time forward by `ms`, firing every timer that falls due on the way
  // (timers scheduled by callbacks included). Returns how many fired.
  int advance(std::int64_t ms);
  // Sets the wall clock without moving monotonic time (a user changing the date).
  void setWallMs(std::int64_t wallMs) { wallBase_ = wallMs - now_; }
  std::size_t pending() const { return timers_.size(); }
  // Due time of the earliest pending timer, or -1.
  std::int64_t nextDueMs() const;

 private:
  std::int64_t now_ = 0;
  std::int64_t wallBase_;
  TimerId nextId_ = 1;
  // Keyed by (due, id): iteration order is firing order.
  std::map<std::pair<std::int64_t, TimerId>, Callback> timers_;
  std::map<TimerId, std::int64_t> dueOf_;
};

// A restartable single-shot or periodic timer on the current clock. Stopping it,
// restarting it or destroying it cancels what is pending, so a callback never
// runs after stop() returns.
class Timer {
 public:
  Timer() = default;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { stop(); }

  void start(std::int64_t delayMs, Clock::Callback cb);
  void startPeriodic(std::int64_t intervalMs, Clock::Callback cb);
  void stop();
  bool isActive() const { return id_ != 0 && !clockLife_.expired(); }

 private:
  void arm();
  Clock* clock_ = nullptr;
  std::weak_ptr<const void> clockLife_;
  Clock::TimerId id_ = 0;
  std::int64_t interval_ = 0;
  bool periodic_ = false;
  std::shared_ptr<Clock::Callback> cb_;
};

// co_await sleepFor(ms): resumes the coroutine on the current clock.
class SleepAwaiter {
 public:
  explicit SleepAwaiter(std::int64_t ms) : ms_(ms) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    Clock::current().schedule(ms_, [h] { h.resume(); });
  }
  void await_resume() const noexcept {}

 private:
  std::int64_t ms_;
};
inline SleepAwaiter sleepFor(std::int64_t ms) {
  return SleepAwaiter(ms);
}

}  // namespace platform::async
