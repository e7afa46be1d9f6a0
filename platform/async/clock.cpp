#include "platform/async/clock.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <unordered_map>

namespace platform::async {

namespace {
Clock* g_current = nullptr;
}

Clock& Clock::current() {
  if (g_current)
    return *g_current;
  static SystemClock system;
  return system;
}

void Clock::setCurrent(Clock* clock) {
  g_current = clock;
}

// --- SystemClock -----------------------------------------------------------

struct SystemClock::Impl {
  QObject host;
  TimerId nextId = 1;
  std::unordered_map<TimerId, QTimer*> timers;
};

SystemClock::SystemClock() : impl_(std::make_unique<Impl>()) {}
SystemClock::~SystemClock() = default;

std::int64_t SystemClock::nowMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t SystemClock::wallMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Clock::TimerId SystemClock::schedule(std::int64_t delayMs, Callback cb) {
  const TimerId id = impl_->nextId++;
  auto* timer = new QTimer(&impl_->host);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  Impl* impl = impl_.get();
  QObject::connect(timer, &QTimer::timeout, timer, [impl, id, timer, cb = std::move(cb)] {
    impl->timers.erase(id);
    timer->deleteLater();
    cb();
  });
  impl_->timers.emplace(id, timer);
  timer->start(static_cast<int>(delayMs < 0 ? 0 : delayMs));
  return id;
}

void SystemClock::cancel(TimerId id) {
  auto it = impl_->timers.find(id);
  if (it == impl_->timers.end())
    return;
  it->second->stop();
  it->second->deleteLater();
  impl_->timers.erase(it);
}

// --- ManualClock -----------------------------------------------------------

ManualClock::ManualClock(std::int64_t wallStartMs) : wallBase_(wallStartMs) {}

Clock::TimerId ManualClock::schedule(std::int64_t delayMs, Callback cb) {
  const TimerId id = nextId_++;
  const std::int64_t due = now_ + (delayMs < 0 ? 0 : delayMs);
  timers_.emplace(std::make_pair(due, id), std::move(cb));
  dueOf_.emplace(id, due);
  return id;
}

void ManualClock::cancel(TimerId id) {
  auto it = dueOf_.find(id);
  if (it == dueOf_.end())
    return;
  timers_.erase({it->second, id});
  dueOf_.erase(it);
}

int ManualClock::advance(std::int64_t ms) {
  const std::int64_t target = now_ + (ms < 0 ? 0 : ms);
  int fired = 0;
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    auto node = timers_.extract(timers_.begin());
    dueOf_.erase(node.key().second);
    now_ = node.key().first;
    node.mapped()();
    ++fired;
  }
  now_ = target;
  return fired;
}

std::int64_t ManualClock::nextDueMs() const {
  return timers_.empty() ? -1 : timers_.begin()->first.first;
}

// --- Timer -----------------------------------------------------------------

void Timer::start(std::int64_t delayMs, Clock::Callback cb) {
  stop();
  periodic_ = false;
  interval_ = delayMs;
  cb_ = std::make_shared<Clock::Callback>(std::move(cb));
  arm();
}

void Timer::startPeriodic(std::int64_t intervalMs, Clock::Callback cb) {
  stop();
  periodic_ = true;
  interval_ = intervalMs;
  cb_ = std::make_shared<Clock::Callback>(std::move(cb));
  arm();
}

void Timer::arm() {
  clock_ = &Clock::current();
  clockLife_ = clock_->lifetime();
  auto cb = cb_;
  id_ = clock_->schedule(interval_, [this, cb] {
    id_ = 0;
    if (periodic_)
      arm();
    // The callback may stop or restart this timer, or destroy it: `cb` is our
    // own reference, and `this` is not touched after the call.
    (*cb)();
  });
}

void Timer::stop() {
  if (id_ != 0 && clock_ && !clockLife_.expired())
    clock_->cancel(id_);
  id_ = 0;
}

}  // namespace platform::async
