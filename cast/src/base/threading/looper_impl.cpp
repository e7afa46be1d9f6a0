#include "base/threading/looper_impl.h"

namespace lumora::base {
namespace {

void OnUvAsyncCb(uv_async_t* handle) {
  static_cast<LooperImpl*>(handle->data)->Work();
}

void OnUvWalkCb(uv_handle_t* handle, void*) {
  if (handle->type != UV_UNKNOWN_HANDLE && !uv_is_closing(handle))
    uv_close(handle, handle->close_cb);
}

struct LooperDeleter {
  void operator()(LooperImpl* looper) const {
    if (looper->IsCurrentLooper())
      looper->DeleteWhenDone();
    else
      delete looper;
  }
};

}  // namespace

LooperImpl::LooperImpl() {
  uv_loop_init(&loop_);
  wakeup_ = std::make_unique<Handle<uv_async_s>>();
  wakeup_->get()->data = this;
  wake_open_ = uv_async_init(&loop_, wakeup_->get(), &OnUvAsyncCb) == 0;
  map_lock_ = CreateMutexLock(true);
  work_lock_ = CreateMutexLock(true);
  // The default group exists before the thread can run a task.
  CreateTaskGroup(0);
  thread_ =
      std::make_unique<ThreadImpl>(std::make_unique<std::function<void(void*)>>([](void* self) {
                                     static_cast<LooperImpl*>(self)->ThreadBody();
                                   }),
                                   this);
}

LooperImpl::~LooperImpl() {
  ForceStop();
  thread_.reset();  // joins unless the thread deletes us itself (it is detached then)
  GroupMap groups;
  {
    MutexGuard m(*map_lock_);
    groups.swap(groups_);
    by_id_.clear();
  }
  for (auto& [key, group] : groups)
    group->Close();
}

void LooperImpl::ThreadBody() {
  tid_ = pthread_self();
  Work();
  uv_run(&loop_, UV_RUN_DEFAULT);

  shutting_down_ = true;
  ReleaseOrphans();
  {
    std::lock_guard l(wake_mutex_);
    wake_open_ = false;
  }
  // Close what other objects left on the loop, so the loop can be closed.
  while (uv_loop_close(&loop_) == UV_EBUSY) {
    uv_walk(&loop_, &OnUvWalkCb, nullptr);
    uv_run(&loop_, UV_RUN_ONCE);
  }
  std::vector<std::pair<uv_handle_t*, ReleaseFn>> late;
  {
    std::lock_guard l(wake_mutex_);
    loop_closed_ = true;
    late.swap(orphans_);
  }
  for (auto& [h, release] : late)
    release(h);  // closed by the walk above; only the memory is left

  if (delete_when_done_) {
    thread_->Detach();
    delete this;
  }
}

void LooperImpl::ReleaseOrphans() {
  std::vector<std::pair<uv_handle_t*, ReleaseFn>> list;
  {
    std::lock_guard l(wake_mutex_);
    list.swap(orphans_);
  }
  for (auto& [h, release] : list)
    release(h);
}

void LooperImpl::ReleaseHandle(uv_handle_t* handle, ReleaseFn release) {
  if (!handle)
    return;
  if (IsCurrentLooper() && !shutting_down_) {
    release(handle);
    return;
  }
  std::unique_lock l(wake_mutex_);
  if (loop_closed_) {
    l.unlock();
    release(handle);
    return;
  }
  orphans_.emplace_back(handle, release);
  if (wake_open_)
    uv_async_send(wakeup_->get());
}

void LooperImpl::DeleteWhenDone() {
  delete_when_done_ = true;
  ForceStop();
}

void* LooperImpl::Raw() {
  return &loop_;
}

int LooperImpl::CreateTaskGroup(int8_t priority) {
  std::shared_ptr<Scheduler> scheduler = CreateScheduler();
  MutexGuard m(*map_lock_);
  int id = static_cast<int>(next_group_id_++);
  const tagTaskGroupInfo key{priority, id};
  by_id_[id] = GroupEntry{key, scheduler};
  groups_.emplace(key, std::move(scheduler));
  return id;
}

bool LooperImpl::CleanTaskGroup(int group_id) {
  std::shared_ptr<Scheduler> removed;
  {
    MutexGuard w(*work_lock_);
    MutexGuard m(*map_lock_);
    auto entry = by_id_.find(group_id);
    if (entry != by_id_.end()) {
      const tagTaskGroupInfo key = entry->second.key;
      removed = std::move(entry->second.scheduler);
      by_id_.erase(entry);
      groups_.erase(key);
      ready_.erase(key);
    }
  }
  if (!removed)
    return false;
  // Called from one of its own tasks, the group is still being drained: stop that drain.
  removed->Close();
  return true;
}

void LooperImpl::ForceStop() {
  bool expected = false;
  if (!stop_request_.compare_exchange_strong(expected, true))
    return;
  force_stop_ = true;
  GroupMap groups;
  {
    MutexGuard w(*work_lock_);
    MutexGuard m(*map_lock_);
    groups.swap(groups_);
    by_id_.clear();
    ready_.clear();
  }
  for (auto& [key, group] : groups)
    group->Close();
  groups.clear();
  Wakeup();
  if (!IsCurrentLooper())
    thread_->Join();
}

void LooperImpl::Join() {
  bool expected = false;
  if (!stop_request_.compare_exchange_strong(expected, true))
    return;
  join_ = true;
  Wakeup();
  if (!IsCurrentLooper())
    thread_->Join();
}

void LooperImpl::PostRunnable(RunnablePtr task, int group_id) {
  // While a join drains, the drained tasks may still post (a release, an
  // observer's last call); those run before the loop stops. Other threads
  // are refused so the join ends.
  if (force_stop_ || joined_ || (join_ && !IsCurrentLooper()))
    return;
  std::shared_ptr<Scheduler> scheduler;
  tagTaskGroupInfo key{};
  {
    MutexGuard m(*map_lock_);
    auto it = by_id_.find(group_id);
    if (it == by_id_.end())
      return;
    scheduler = it->second.scheduler;
    key = it->second.key;
  }
  scheduler->PostRunnable(std::move(task));
  // Marked after the task is queued: a pass that found the group empty before it was queued
  // has dropped the mark already, so this one stays and the next pass finds the task.
  {
    MutexGuard m(*map_lock_);
    if (by_id_.count(group_id) != 0)
      ready_.insert(key);
  }
  // The group now holds a task (or a drain already took it, when one more wake-up is
  // harmless), so the wake-up needs no walk over every group.
  Wakeup();
}

void LooperImpl::PostRunnable(const Runnable& task, int group_id) {
  PostRunnable(std::make_unique<Runnable>(task), group_id);
}

bool LooperImpl::IsCurrentLooper() {
  return pthread_equal(pthread_self(), tid_.load()) != 0;
}

void LooperImpl::Wakeup() {
  std::lock_guard l(wake_mutex_);
  if (wake_open_)
    uv_async_send(wakeup_->get());
}

void LooperImpl::Work() {
  ReleaseOrphans();
  for (;;) {
    if (force_stop_) {
      uv_stop(&loop_);
      return;
    }
    MutexGuard w(*work_lock_);
    // Held by reference for the drain, so a task that removes its own group is safe.
    std::shared_ptr<Scheduler> picked;
    {
      MutexGuard m(*map_lock_);
      // The first marked group, in the groups' order, that still holds a task; a mark whose
      // group is empty (drained, or its task taken by an earlier pass) or gone is dropped.
      while (!ready_.empty()) {
        auto first = ready_.begin();
        auto group = groups_.find(*first);
        if (group != groups_.end() && group->second->HasJob()) {
          picked = group->second;
          break;
        }
        ready_.erase(first);
      }
    }
    if (!picked) {
      if (join_) {
        joined_ = true;
        uv_stop(&loop_);
      }
      return;
    }
    picked->Run();
  }
}

std::shared_ptr<Looper> CreateLooper() {
  return std::shared_ptr<LooperImpl>(new LooperImpl, LooperDeleter{});
}

}  // namespace lumora::base
