// A started thread that calls one function with one argument.
#pragma once

#include <uv.h>

#include <atomic>
#include <functional>
#include <memory>

namespace lumora::base {

class Thread {
 public:
  virtual ~Thread() = default;
  virtual void* Raw() = 0;
  virtual bool Join() = 0;
  virtual bool IsCurrentThread() = 0;
};

class ThreadImpl : public Thread {
 public:
  ThreadImpl(std::unique_ptr<std::function<void(void*)>> fn, void* arg);
  ~ThreadImpl() override;
  void* Raw() override;
  bool Join() override;
  bool IsCurrentThread() override;
  virtual void UvThreadCallback();
  // Lets the thread end on its own (used when its owner is destroyed on it).
  void Detach();

 private:
  std::unique_ptr<std::function<void(void*)>> fn_;
  void* arg_;
  bool joined_ = false;
  uv_thread_t handle_{};
  // Written by the thread itself first thing, so a task asking IsCurrentThread never races
  // the creating thread's store of `handle_`.
  std::atomic<uv_thread_t> self_{};
};

// Called on every thread started here, first with true before its function and with false after
// it returns (the crash capture gives each thread its alternate signal stack this way). One hook;
// nullptr removes it.
using ThreadStartHook = void (*)(bool starting);
void SetThreadStartHook(ThreadStartHook hook);

std::unique_ptr<Thread> CreateThread(std::unique_ptr<std::function<void(void*)>> fn, void* arg);

}  // namespace lumora::base
