#include "dkw/util/clock.h"

#include <atomic>
#include <mutex>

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

// Manual clock: the runtime's hand-driven clock, read as wall-clock time.

ManualClock::ManualClock(int64_t start_ms) : clock_(start_ms) {}

ManualClock::~ManualClock() = default;

int64_t ManualClock::NowMs() {
  return clock_.NowMs();
}

std::shared_ptr<base::Timer> ManualClock::CreateTimer(const std::shared_ptr<base::Looper>& looper,
                                                      const base::Runnable& task) {
  return clock_.CreateTimer(looper, task);
}

void ManualClock::Advance(int64_t ms) {
  clock_.Advance(ms);
}

size_t ManualClock::ArmedTimers() {
  return clock_.ArmedTimers();
}

}  // namespace lumora::platform
