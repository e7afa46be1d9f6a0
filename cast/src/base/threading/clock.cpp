#include "base/threading/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "base/threading/timer_impl.h"

namespace lumora::base {
namespace {

class SystemClock : public Clock {
 public:
  int64_t NowMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  std::shared_ptr<Timer> CreateTimer(const std::shared_ptr<Looper>& looper,
                                     const Runnable& callback) override {
    return CreateLoopTimer(looper, callback);
  }
};

// Never destroyed: looper threads may still make timers while exit() runs the static
// destructors. Null in g_clock means this one.
Clock& SystemClockInstance() {
  static Clock* const clock = new SystemClock;
  return *clock;
}
std::atomic<Clock*> g_clock{nullptr};

// Runs `task` on `looper` and waits for it; a task dropped unrun by a stopping looper also
// ends the wait.
void RunOn(const std::shared_ptr<Looper>& looper, const Runnable& task) {
  bool main = dynamic_cast<MainLooper*>(looper.get()) != nullptr;
  if ((main && is_ui_thread()) || (!main && looper->IsCurrentLooper())) {
    task();
    return;
  }
  struct Done {
    std::promise<void> promise;
    ~Done() { promise.set_value(); }
  };
  auto done = std::make_shared<Done>();
  std::future<void> finished = done->promise.get_future();
  looper->PostRunnable([task, done]() mutable { task(); }, kDefaultTaskGroup);
  done.reset();
  finished.wait();
}

}  // namespace

Clock& GetClock() {
  Clock* clock = g_clock.load();
  return clock ? *clock : SystemClockInstance();
}

std::shared_ptr<Timer> CreateTimer(const std::shared_ptr<Looper>& looper,
                                   const Runnable& callback) {
  return GetClock().CreateTimer(looper, callback);
}

ScopedClock::ScopedClock(Clock* clock) : previous_(g_clock.exchange(clock)) {}

ScopedClock::~ScopedClock() {
  g_clock.store(previous_);
}

// Manual clock.

struct ManualTimer;

struct ManualClock::State {
  std::mutex mutex;
  int64_t now = 0;
  uint64_t next_order = 0;
  std::vector<std::weak_ptr<ManualTimer>> timers;
};

struct ManualTimer : Timer, std::enable_shared_from_this<ManualTimer> {
  ManualTimer(std::weak_ptr<ManualClock::State> state,
              std::shared_ptr<Looper> looper,
              const Runnable& task)
      : state(std::move(state)), looper(std::move(looper)), task(task) {}

  void Start(uint64_t interval_ms, bool repeat_flag) override {
    std::shared_ptr<ManualClock::State> s = state.lock();
    if (!s)
      return;
    std::lock_guard l(s->mutex);
    if (armed)
      return;
    armed = true;
    interval = static_cast<int64_t>(interval_ms);
    repeat = repeat_flag && interval_ms > 0;
    due = s->now + interval;
    order = s->next_order++;
    s->timers.push_back(weak_from_this());
  }

  void Stop() override {
    std::lock_guard running(run_mutex);  // waits for an expiry running on another thread
    std::shared_ptr<ManualClock::State> s = state.lock();
    if (!s)
      return;
    std::lock_guard l(s->mutex);
    armed = false;
    ++stops;
  }

  // Runs the expiry chosen when the stop count was `stops_then`, unless stopped since.
  void Expire(const std::shared_ptr<ManualClock::State>& s, uint64_t stops_then) {
    std::lock_guard running(run_mutex);
    {
      std::lock_guard l(s->mutex);
      if (stops != stops_then)
        return;
    }
    task();
  }

  std::weak_ptr<ManualClock::State> state;
  std::shared_ptr<Looper> looper;
  Runnable task;
  // Held while the task runs; recursive, so the task may stop or restart its own timer.
  std::recursive_mutex run_mutex;
  // Guarded by the state's mutex.
  bool armed = false;
  bool repeat = false;
  int64_t interval = 0;
  int64_t due = 0;
  uint64_t order = 0;
  uint64_t stops = 0;  // an expiry chosen before a Stop does not run
};

ManualClock::ManualClock(int64_t start_ms) : state_(std::make_shared<State>()) {
  state_->now = start_ms;
}

ManualClock::~ManualClock() = default;

int64_t ManualClock::NowMs() {
  std::lock_guard l(state_->mutex);
  return state_->now;
}

std::shared_ptr<Timer> ManualClock::CreateTimer(const std::shared_ptr<Looper>& looper,
                                                const Runnable& task) {
  if (!looper)
    return nullptr;
  return std::make_shared<ManualTimer>(state_, looper, task);
}

void ManualClock::Advance(int64_t ms) {
  int64_t target;
  {
    std::lock_guard l(state_->mutex);
    target = state_->now + std::max<int64_t>(ms, 0);
  }
  for (;;) {
    std::shared_ptr<ManualTimer> next;
    uint64_t stops = 0;
    {
      std::lock_guard l(state_->mutex);
      auto& timers = state_->timers;
      timers.erase(std::remove_if(timers.begin(), timers.end(),
                                  [](const std::weak_ptr<ManualTimer>& w) {
                                    auto t = w.lock();
                                    return !t || !t->armed;
                                  }),
                   timers.end());
      for (const auto& w : timers) {
        auto t = w.lock();
        if (t && t->due <= target &&
            (!next || t->due < next->due || (t->due == next->due && t->order < next->order)))
          next = t;
      }
      if (!next) {
        state_->now = target;
        return;
      }
      state_->now = std::max(state_->now, next->due);
      stops = next->stops;
      if (next->repeat) {
        next->due += next->interval;
        next->order = state_->next_order++;
      } else {
        next->armed = false;
      }
    }
    std::weak_ptr<ManualTimer> weak = next;
    std::shared_ptr<State> state = state_;
    RunOn(next->looper, [weak, state, stops] {
      if (std::shared_ptr<ManualTimer> t = weak.lock())
        t->Expire(state, stops);
    });
  }
}

size_t ManualClock::ArmedTimers() {
  std::lock_guard l(state_->mutex);
  size_t n = 0;
  for (const auto& w : state_->timers) {
    auto t = w.lock();
    if (t && t->armed)
      ++n;
  }
  return n;
}

}  // namespace lumora::base
