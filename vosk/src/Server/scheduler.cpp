#include "vosk/src/Server/scheduler.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/mainthread/main_thread.h"

namespace vosk {
namespace {

class SystemScheduler final : public Scheduler {
 public:
  ~SystemScheduler() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
      thread_.join();
  }

  Id schedule(std::int64_t delayMs, std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!thread_.joinable())
      thread_ = std::thread([this] { run(); });
    const Id id = ++next_;
    timers_[id] = {Clock::now() + std::chrono::milliseconds(delayMs), std::move(fn)};
    cv_.notify_all();
    return id;
  }

  void cancel(Id id) override {
    std::lock_guard<std::mutex> lock(mu_);
    timers_.erase(id);
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    Clock::time_point due;
    std::function<void()> fn;
  };

  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!quit_) {
      auto first = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (first == timers_.end() || it->second.due < first->second.due)
          first = it;
      if (first == timers_.end()) {
        cv_.wait(lock);
        continue;
      }
      if (Clock::now() < first->second.due) {
        cv_.wait_until(lock, first->second.due);
        continue;
      }
      auto fn = std::move(first->second.fn);
      timers_.erase(first);
      platform::mainthread::post(std::move(fn));
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<Id, Timer> timers_;
  Id next_ = 0;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace

Scheduler& Scheduler::system() {
  static SystemScheduler s;
  return s;
}

}  // namespace vosk
