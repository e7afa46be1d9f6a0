#include "base/threading/scheduler.h"

#include "base/log/log_writer.h"

namespace lumora::base {

SchedulerImpl::SchedulerImpl()
    : queue_lock_(CreateMutexLock(true)), run_lock_(CreateMutexLock(true)) {}

SchedulerImpl::~SchedulerImpl() {
  stopped_ = true;
  DKW_LOG_D << "~SchedulerImpl()";
  MutexGuard run(*run_lock_);
  Clear();
}

void SchedulerImpl::PostRunnable(RunnablePtr task) {
  if (stopped_)
    return;
  MutexGuard g(*queue_lock_);
  queue_.push_back(std::move(task));
}

bool SchedulerImpl::HasJob() {
  MutexGuard g(*queue_lock_);
  return !stopped_ && !queue_.empty();
}

void SchedulerImpl::Run() {
  if (stopped_)
    return;
  MutexGuard run(*run_lock_);
  for (;;) {
    RunnablePtr task;
    {
      MutexGuard g(*queue_lock_);
      if (stopped_ || queue_.empty())
        break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    if (task && *task)
      (*task)();
  }
}

void SchedulerImpl::Clear() {
  std::deque<RunnablePtr> dropped;
  {
    MutexGuard g(*queue_lock_);
    dropped.swap(queue_);
  }
  // Destroyed outside the lock: a task's captures may post or log as they go.
}

void SchedulerImpl::Close() {
  stopped_ = true;
  Clear();
}

std::unique_ptr<Scheduler> CreateScheduler() {
  return std::make_unique<SchedulerImpl>();
}

}  // namespace lumora::base
