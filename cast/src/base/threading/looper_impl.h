// The thread looper: one libuv loop on a thread of its own, draining task groups.
#pragma once

#include <pthread.h>
#include <uv.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/threading/looper.h"
#include "base/threading/mutex.h"
#include "base/threading/scheduler.h"
#include "base/threading/thread.h"
#include "base/uv/handle.h"

namespace lumora::base {

class LooperImpl : public Looper {
 public:
  LooperImpl();
  ~LooperImpl() override;

  void* Raw() override;
  int CreateTaskGroup(int8_t priority) override;
  bool CleanTaskGroup(int group_id) override;
  void ForceStop() override;
  void Join() override;
  void PostRunnable(RunnablePtr task, int group_id) override;
  void PostRunnable(const Runnable& task, int group_id) override;
  bool IsCurrentLooper() override;
  // One work pass; on the looper thread only.
  virtual void Work();
  // On the looper's thread while its loop still runs what is posted to it: work for the loop
  // may be done at once instead of being posted.
  bool RunningOnItsLoop() {
    return IsCurrentLooper() && !force_stop_ && !joined_ && !shutting_down_;
  }

  // For owners of a handle on this loop that are destroyed on another thread: `release`
  // (which closes or frees the handle) runs on the loop's thread, or once the loop has
  // shut down (the shutdown closed the handle then).
  using ReleaseFn = void (*)(uv_handle_t*);
  void ReleaseHandle(uv_handle_t* handle, ReleaseFn release);

  // The last reference went away on the looper's own thread: stop without waiting for
  // itself; the thread deletes the looper when it ends.
  void DeleteWhenDone();

 private:
  using GroupMap = std::map<tagTaskGroupInfo, std::shared_ptr<Scheduler>>;
  struct GroupEntry {
    tagTaskGroupInfo key;
    std::shared_ptr<Scheduler> scheduler;
  };
  void Wakeup();
  void ThreadBody();
  void ReleaseOrphans();

  std::unique_ptr<Mutex> map_lock_;
  std::unique_ptr<Mutex> work_lock_;
  std::unique_ptr<ThreadImpl> thread_;
  std::atomic<bool> force_stop_{false};
  std::atomic<bool> join_{false};
  std::atomic<bool> joined_{false};  // the join's drain is over: every post is refused
  std::atomic<bool> stop_request_{false};
  std::unique_ptr<Handle<uv_async_s>> wakeup_;
  uv_loop_t loop_{};
  uint32_t next_group_id_ = 0;
  GroupMap groups_;
  // The same groups by id, so a post finds its group without walking the map.
  std::unordered_map<int, GroupEntry> by_id_;
  // Groups posted to since a work pass last found them empty, in drain order: a pass takes
  // the first of them that still holds a task, without asking every group of the looper
  // (each timer and connection has one).
  std::set<tagTaskGroupInfo> ready_;

  // Guards the wake-up handle's use from other threads against its close at shutdown, and
  // the handles handed over for release.
  std::mutex wake_mutex_;
  bool wake_open_ = false;
  bool loop_closed_ = false;
  std::vector<std::pair<uv_handle_t*, ReleaseFn>> orphans_;
  bool shutting_down_ = false;  // looper thread only
  bool delete_when_done_ = false;
  // Set by the thread itself, so IsCurrentLooper never races the construction.
  std::atomic<pthread_t> tid_{};
};

}  // namespace lumora::base
