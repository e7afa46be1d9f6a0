// Loopers: threads that run posted tasks in prioritised task groups. A thread looper runs one
// libuv loop, whose handles (timers, sockets, pipes) live and get their callbacks on it; the
// main looper runs its tasks on the host program's main thread and has no loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace lumora::base {

using Runnable = std::function<void()>;
// The unit of work posted to every looper.
using RunnablePtr = std::unique_ptr<Runnable>;

// Every looper has this group from the start (priority 0).
constexpr int kDefaultTaskGroup = 0;

class Looper {
 public:
  virtual ~Looper() = default;
  // The libuv loop (uv_loop_t*) of a thread looper; the main looper returns itself.
  virtual void* Raw() = 0;
  // Groups are drained highest priority first, equal priorities newest group first.
  virtual int CreateTaskGroup(int8_t priority) = 0;
  // Removes the group; its queued tasks are destroyed without running.
  virtual bool CleanTaskGroup(int group_id) = 0;
  // Stops, dropping queued tasks, and waits for the thread (not when called on it).
  virtual void ForceStop() = 0;
  // Stops after running every queued task, and waits for the thread (not when called on it).
  virtual void Join() = 0;
  // Posts to an unknown group or to a stopping looper destroy the task unrun.
  virtual void PostRunnable(RunnablePtr task, int group_id) = 0;
  virtual void PostRunnable(const Runnable& task, int group_id) = 0;
  virtual bool IsCurrentLooper() = 0;
};

// A new thread looper; its thread is running when this returns.
std::shared_ptr<Looper> CreateLooper();

class MainLooper : public Looper {
 public:
  // One main-thread pass: drains every group. Called on the main thread.
  virtual void Run() = 0;
};

// The process's main looper, made on first use; the first caller's thread is recorded as the
// UI thread. Tasks run through the host's main-thread poster (platform/mainthread).
std::shared_ptr<MainLooper> GetMainLooper();

}  // namespace lumora::base

extern "C" {
int ui_thread_setup();
int ui_thread_clean();
bool is_ui_thread();
// Schedules Run() of the given MainLooper on the main thread: 1 when scheduled, else 0.
int run_in_ui_thread(void* main_looper);
}
