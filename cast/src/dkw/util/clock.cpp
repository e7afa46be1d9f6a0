#include "dkw/util/clock.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "base/util/base_util.h"

namespace lumora::platform {
namespace {

class SystemClock : public Clock {
 public:
  int64_t NowMs() override { return base::GetTickOut(); }
  int64_t MonotonicMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::shared_ptr<base::Timer> CreateTimer(const std::shared_ptr<base::Looper>& looper,
                                           const base::Runnable& task) override {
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

int64_t MonotonicMs() {
  return GetClock().MonotonicMs();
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
