#include "dkw/util/clock.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "base/util/base_util.h"

namespace lumora::platform {
namespace {

// A timer of the main looper: the runtime's timers need a thread looper, so it runs on a
// worker looper of its own and posts each expiry to the main looper. A live flag checked on
// the main thread keeps posted expiries from running after Stop.
class MainLooperTimer : public base::Timer {
 public:
  MainLooperTimer(std::shared_ptr<base::Looper> main, const base::Runnable& task)
      : main_(std::move(main)), task_(std::make_shared<base::Runnable>(task)) {}

  ~MainLooperTimer() override { Stop(); }

  void Start(uint64_t interval_ms, bool repeat) override {
    std::lock_guard l(mutex_);
    if (worker_timer_)
      return;
    auto live = std::make_shared<std::atomic<bool>>(true);
    live_ = live;
    std::weak_ptr<base::Looper> main = main_;
    std::shared_ptr<base::Runnable> task = task_;
    worker_timer_ = base::CreateTimer(WorkerLooper(), [main, task, live] {
      if (!live->load())
        return;
      if (std::shared_ptr<base::Looper> m = main.lock()) {
        m->PostRunnable(
            [task, live] {
              if (live->load())
                (*task)();
            },
            base::kDefaultTaskGroup);
      }
    });
    worker_timer_->Start(interval_ms, repeat);
  }

  void Stop() override {
    std::shared_ptr<base::Timer> timer;
    {
      std::lock_guard l(mutex_);
      if (live_)
        live_->store(false);
      live_.reset();
      timer = std::move(worker_timer_);
    }
    if (timer)
      timer->Stop();
  }

 private:
  static const std::shared_ptr<base::Looper>& WorkerLooper() {
    // Never destroyed: timers may be dropped during the process's exit.
    static auto* looper = new std::shared_ptr<base::Looper>(base::CreateLooper());
    return *looper;
  }

  std::shared_ptr<base::Looper> main_;
  std::shared_ptr<base::Runnable> task_;
  std::mutex mutex_;
  std::shared_ptr<base::Timer> worker_timer_;
  std::shared_ptr<std::atomic<bool>> live_;
};

class SystemClock : public Clock {
 public:
  int64_t NowMs() override { return base::GetTickOut(); }
  std::shared_ptr<base::Timer> CreateTimer(const std::shared_ptr<base::Looper>& looper,
                                           const base::Runnable& task) override {
    if (!looper)
      return nullptr;
    if (dynamic_cast<base::MainLooper*>(looper.get()))
      return std::make_shared<MainLooperTimer>(looper, task);
    return base::CreateTimer(looper, task);
  }
};

// Never destroyed: service threads may still read the time while exit() runs the static
// destructors. Null in g_clock means this one.
Clock& SystemClockInstance() {
  static Clock* const clock = new SystemClock;
  return *clock;
}
std::atomic<Clock*> g_clock{nullptr};

// Runs `task` on `looper` and waits for it; a task dropped unrun by a stopping looper also
// ends the wait.
void RunOn(const std::shared_ptr<base::Looper>& looper, const base::Runnable& task) {
  bool main = dynamic_cast<base::MainLooper*>(looper.get()) != nullptr;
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
  looper->PostRunnable([task, done]() mutable { task(); }, base::kDefaultTaskGroup);
  done.reset();
  finished.wait();
}

}  // namespace

Clock& GetClock() {
  Clock* clock = g_clock.load();
  return clock ? *clock : SystemClockInstance();
}

int64_t NowMs() {
  return GetClock().NowMs();
}

std::shared_ptr<base::Timer> CreateTimer(const std::shared_ptr<base::Looper>& looper,
                                         const base::Runnable& task) {
  return GetClock().CreateTimer(looper, task);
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

struct ManualTimer : base::Timer, std::enable_shared_from_this<ManualTimer> {
  ManualTimer(std::weak_ptr<ManualClock::State> state,
              std::shared_ptr<base::Looper> looper,
              const base::Runnable& task)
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
    std::shared_ptr<ManualClock::State> s = state.lock();
    if (!s)
      return;
    std::lock_guard l(s->mutex);
    armed = false;
    ++stops;
  }

  std::weak_ptr<ManualClock::State> state;
  std::shared_ptr<base::Looper> looper;
  base::Runnable task;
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

std::shared_ptr<base::Timer> ManualClock::CreateTimer(const std::shared_ptr<base::Looper>& looper,
                                                      const base::Runnable& task) {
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
      std::shared_ptr<ManualTimer> t = weak.lock();
      if (!t)
        return;
      {
        std::lock_guard l(state->mutex);
        if (t->stops != stops)
          return;
      }
      t->task();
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

}  // namespace lumora::platform
