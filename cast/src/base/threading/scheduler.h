// A task group's queue: first in, first out, drained whole by one Run.
#pragma once

#include <atomic>
#include <deque>
#include <memory>

#include "base/threading/looper.h"
#include "base/threading/mutex.h"

namespace lumora::base {

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual void PostRunnable(RunnablePtr task) = 0;
  virtual bool HasJob() = 0;
  // Runs tasks until the queue is empty, including tasks posted meanwhile.
  virtual void Run() = 0;
  // Destroys the queued tasks unrun.
  virtual void Clear() = 0;
  // Refuses further tasks, drops the queued ones and ends a Run in progress after its
  // current task: for a group removed while it may still be drained.
  virtual void Close() = 0;
};

class SchedulerImpl : public Scheduler {
 public:
  SchedulerImpl();
  ~SchedulerImpl() override;
  void PostRunnable(RunnablePtr task) override;
  bool HasJob() override;
  void Run() override;
  void Clear() override;
  void Close() override;

 private:
  std::atomic<bool> stopped_{false};
  std::deque<RunnablePtr> queue_;
  std::unique_ptr<Mutex> queue_lock_;
  std::unique_ptr<Mutex> run_lock_;
};

std::unique_ptr<Scheduler> CreateScheduler();

// Key of the group map; the map's order is the drain order.
struct tagTaskGroupInfo {
  int8_t priority;
  int32_t id;
  bool operator<(const tagTaskGroupInfo& o) const {
    if (priority != o.priority)
      return priority > o.priority;
    return id > o.id;
  }
};

}  // namespace lumora::base
