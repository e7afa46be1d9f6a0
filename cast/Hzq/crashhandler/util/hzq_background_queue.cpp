#include "util/hzq_background_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace hzq {
namespace {

class SerialQueue {
 public:
  void post(std::function<void()> job) {
    std::lock_guard<std::mutex> l(m_);
    jobs_.push_back(std::move(job));
    ++queued_;
    if (!started_) {
      started_ = true;
      // Detached: the process may end with the queue idle; drainBackground waits when it matters.
      std::thread([this] { loop(); }).detach();
    }
    cv_.notify_all();
  }
  bool onWorker() {
    std::lock_guard<std::mutex> l(m_);
    return started_ && std::this_thread::get_id() == worker_;
  }
  void drain() {
    std::unique_lock<std::mutex> l(m_);
    uint64_t target = queued_;
    cv_.wait(l, [&] { return done_ >= target; });
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> l(m_);
    worker_ = std::this_thread::get_id();
    for (;;) {
      cv_.wait(l, [&] { return !jobs_.empty(); });
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      l.unlock();
      job();
      l.lock();
      ++done_;
      cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  uint64_t queued_ = 0, done_ = 0;
  bool started_ = false;
  std::thread::id worker_;
};

SerialQueue& queue() {
  static SerialQueue* q = new SerialQueue;  // outlives static destruction: the worker may run
  return *q;
}

}  // namespace

void runInBackground(std::function<void()> job) {
  queue().post(std::move(job));
}

void drainBackground() {
  queue().drain();
}

bool inBackground() {
  return queue().onWorker();
}

}  // namespace hzq
