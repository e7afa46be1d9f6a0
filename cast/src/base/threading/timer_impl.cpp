#include <atomic>
#include <mutex>

#include "base/log/log_writer.h"
#include "base/threading/looper_impl.h"
#include "base/threading/timer_impl.h"
#include "base/uv/handle.h"

namespace lumora::base {
namespace {

class TimerImpl;

// Hung on the libuv timer's `data`; freed together with the handle's memory.
struct TimerRecord {
  std::weak_ptr<TimerImpl> timer;
};

using TimerHandle = Handle<uv_timer_s>;

void OnUvTimerCb(uv_timer_t* handle);

void FreeTimerRecord(uv_timer_s* h) {
  delete static_cast<TimerRecord*>(h->data);
}

void ReleaseTimerHandle(uv_handle_t* h) {
  TimerHandle::Release(reinterpret_cast<uv_timer_s*>(h));
}

class TimerImpl : public Timer, public std::enable_shared_from_this<TimerImpl> {
 public:
  TimerImpl(std::shared_ptr<Looper> looper, RunnablePtr callback)
      : looper_(std::move(looper)),
        callback_(std::move(callback)),
        thread_looper_(dynamic_cast<LooperImpl*>(looper_.get())) {
    group_id_ = looper_->CreateTaskGroup(0);
  }

  ~TimerImpl() override {
    {
      std::lock_guard l(mutex_);
      armed_ = false;
    }
    if (group_id_ != -1) {
      looper_->CleanTaskGroup(group_id_);
      group_id_ = -1;
    }
    callback_.reset();
    // Closing belongs on the loop's thread: the looper does it there (or has done it when
    // it has already shut down).
    if (handle_ && thread_looper_)
      thread_looper_->ReleaseHandle(reinterpret_cast<uv_handle_t*>(handle_->take()),
                                    &ReleaseTimerHandle);
    handle_.reset();
    looper_.reset();
  }

  void Start(uint64_t interval_ms, bool repeat) override {
    std::lock_guard l(mutex_);
    if (handle_)
      return;
    if (!thread_looper_) {
      DKW_LOG_E << "timer needs a thread looper";
      return;
    }
    handle_ = std::make_unique<TimerHandle>(&FreeTimerRecord);
    ++started_;
    uv_timer_s* h = handle_->get();
    h->data = new TimerRecord{weak_from_this()};
    auto arm = [this, h, interval_ms, repeat] {
      auto* loop = static_cast<uv_loop_t*>(looper_->Raw());
      uv_timer_init(loop, h);
      uv_update_time(loop);
      uv_timer_start(h, &OnUvTimerCb, interval_ms, repeat ? interval_ms : 0);
    };
    // On the loop's own thread the handle is armed at once (a Stop's task, which frees it,
    // can only come after); from elsewhere the loop's thread does it.
    if (thread_looper_->RunningOnItsLoop())
      arm();
    else
      looper_->PostRunnable(arm, group_id_);
    armed_ = true;
  }

  void Stop() override {
    uint64_t stopped;
    {
      std::lock_guard l(mutex_);
      armed_ = false;
      // Only the handle started before this call: a Start that comes while this task waits
      // finds no handle (the timer was not running), and its fresh handle, which its own task
      // has yet to initialise, is not this Stop's to free.
      stopped = handle_ ? started_ : 0;
    }
    looper_->PostRunnable(
        [this, stopped] {
          std::lock_guard l(mutex_);
          if (!handle_ || stopped != started_)
            return;
          if (handle_->raw()->type != UV_UNKNOWN_HANDLE)
            uv_timer_stop(handle_->get());
          handle_.reset();  // on the loop's thread: closes and frees it
        },
        group_id_);
  }

  void OnUvTimer() {
    std::lock_guard l(mutex_);
    if (armed_ && callback_ && *callback_)
      (*callback_)();
  }

 private:
  std::shared_ptr<Looper> looper_;
  std::unique_ptr<TimerHandle> handle_;
  RunnablePtr callback_;
  int group_id_ = -1;
  uint64_t started_ = 0;  // counts the handles Start made; under mutex_
  std::recursive_mutex mutex_;
  bool armed_ = false;
  LooperImpl* thread_looper_;
};

void OnUvTimerCb(uv_timer_t* handle) {
  auto* record = static_cast<TimerRecord*>(handle->data);
  if (std::shared_ptr<TimerImpl> timer = record->timer.lock())
    timer->OnUvTimer();
}

// A timer of the main looper: the main looper has no loop of its own, so the timer runs on a
// worker looper and posts each expiry to the main looper. A live flag checked on the main
// thread keeps posted expiries from running after Stop, and Stop waits for an expiry that is
// running on another thread, so none runs after Stop returns.
class MainLooperTimer : public Timer {
 public:
  MainLooperTimer(std::shared_ptr<Looper> main, const Runnable& task)
      : main_(std::move(main)), state_(std::make_shared<Shared>()) {
    state_->task = task;
  }

  ~MainLooperTimer() override { Stop(); }

  void Start(uint64_t interval_ms, bool repeat) override {
    std::lock_guard l(mutex_);
    if (worker_timer_)
      return;
    auto live = std::make_shared<std::atomic<bool>>(true);
    live_ = live;
    std::weak_ptr<Looper> main = main_;
    std::shared_ptr<Shared> state = state_;
    worker_timer_ =
        std::make_shared<TimerImpl>(WorkerLooper(), std::make_unique<Runnable>([main, state, live] {
                                      if (!live->load())
                                        return;
                                      if (std::shared_ptr<Looper> m = main.lock()) {
                                        m->PostRunnable(
                                            [state, live] {
                                              std::lock_guard running(state->run_mutex);
                                              if (live->load())
                                                state->task();
                                            },
                                            kDefaultTaskGroup);
                                      }
                                    }));
    worker_timer_->Start(interval_ms, repeat);
  }

  void Stop() override {
    std::shared_ptr<Timer> timer;
    {
      std::lock_guard l(mutex_);
      if (live_)
        live_->store(false);
      live_.reset();
      timer = std::move(worker_timer_);
    }
    if (timer)
      timer->Stop();
    // An expiry running now (on the main thread, while this runs elsewhere) ends first; the
    // lock is recursive, so an expiry may stop its own timer.
    std::lock_guard running(state_->run_mutex);
  }

 private:
  struct Shared {
    Runnable task;
    std::recursive_mutex run_mutex;  // held while the task runs
  };

  static const std::shared_ptr<Looper>& WorkerLooper() {
    // Never destroyed: timers may be dropped during the process's exit.
    static auto* looper = new std::shared_ptr<Looper>(CreateLooper());
    return *looper;
  }

  std::shared_ptr<Looper> main_;
  std::shared_ptr<Shared> state_;
  std::mutex mutex_;
  std::shared_ptr<Timer> worker_timer_;
  std::shared_ptr<std::atomic<bool>> live_;
};

}  // namespace

std::shared_ptr<Timer> CreateLoopTimer(const std::shared_ptr<Looper>& looper,
                                       const Runnable& callback) {
  if (!looper)
    return nullptr;
  if (dynamic_cast<MainLooper*>(looper.get()))
    return std::make_shared<MainLooperTimer>(looper, callback);
  return std::make_shared<TimerImpl>(looper, std::make_unique<Runnable>(callback));
}

}  // namespace lumora::base
