// The main looper: task groups drained on the host's main thread, one pass per request,
// through the platform's main-thread dispatch (the host installs its poster there).
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>

#include "base/threading/looper.h"
#include "base/threading/mutex.h"
#include "base/threading/scheduler.h"
#include "platform/mainthread/main_thread.h"

namespace lumora::base {
namespace {

constexpr uint32_t kCleanedThread = 0xFFFFFFFFu;
std::atomic<uint32_t> g_ui_thread{0};

uint32_t CurrentThreadId() {
  return static_cast<uint32_t>(::syscall(SYS_gettid));
}

class MainLooperImpl : public MainLooper {
 public:
  MainLooperImpl()
      : map_lock_(CreateMutexLock(true)),
        work_lock_(CreateMutexLock(true)),
        run_lock_(CreateMutexLock(true)) {
    CreateTaskGroup(0);
    ui_thread_setup();
  }

  ~MainLooperImpl() override {
    stopping_ = true;
    ui_thread_clean();
    GroupMap groups;
    {
      MutexGuard w(*work_lock_);
      MutexGuard m(*map_lock_);
      groups.swap(groups_);
    }
    for (auto& [key, group] : groups)
      group->Close();
  }

  void* Raw() override { return this; }

  int CreateTaskGroup(int8_t priority) override {
    std::shared_ptr<Scheduler> scheduler = CreateScheduler();
    MutexGuard m(*map_lock_);
    int id = static_cast<int>(next_group_id_++);
    groups_.emplace(tagTaskGroupInfo{priority, id}, std::move(scheduler));
    return id;
  }

  bool CleanTaskGroup(int group_id) override {
    std::shared_ptr<Scheduler> removed;
    {
      MutexGuard w(*work_lock_);
      MutexGuard m(*map_lock_);
      for (auto it = groups_.begin(); it != groups_.end(); ++it) {
        if (it->first.id == group_id) {
          removed = std::move(it->second);
          groups_.erase(it);
          break;
        }
      }
    }
    if (!removed)
      return false;
    removed->Close();  // may be the group a pass is draining right now
    return true;
  }

  void ForceStop() override {
    stopping_ = true;
    Reset();
    stopping_ = false;
  }

  void Join() override {
    stopping_ = true;
    {
      MutexGuard r(*run_lock_);  // waits for a pass in progress on the main thread
      Reset();
    }
    stopping_ = false;
  }

  void PostRunnable(RunnablePtr task, int group_id) override {
    if (stopping_)
      return;
    std::shared_ptr<Scheduler> scheduler = Lookup(group_id);
    if (!scheduler)
      return;
    scheduler->PostRunnable(std::move(task));
    bool idle = false;
    if (busy_.compare_exchange_strong(idle, true)) {
      if (run_in_ui_thread(this) == 0)
        busy_ = false;
    } else {
      rerun_ = true;
    }
  }

  void PostRunnable(const Runnable& task, int group_id) override {
    PostRunnable(std::make_unique<Runnable>(task), group_id);
  }

  bool IsCurrentLooper() override { return false; }

  void Run() override {
    MutexGuard r(*run_lock_);
    for (;;) {
      busy_ = true;
      if (!stopping_) {
        MutexGuard w(*work_lock_);
        for (;;) {
          std::shared_ptr<Scheduler> picked = Pick();
          if (!picked || stopping_)
            break;
          picked->Run();
        }
      }
      busy_ = false;
      bool again = true;
      if (rerun_.compare_exchange_strong(again, false))
        continue;
      // A post that found the pass busy just before busy_ was cleared may set rerun_ only
      // after the check above; its task is queued by then, so look once more.
      bool idle = false;
      if (!stopping_ && Pick() && busy_.compare_exchange_strong(idle, true))
        continue;
      break;
    }
  }

 private:
  using GroupMap = std::map<tagTaskGroupInfo, std::shared_ptr<Scheduler>>;

  std::shared_ptr<Scheduler> Lookup(int group_id) {
    MutexGuard m(*map_lock_);
    for (auto& [key, group] : groups_)
      if (key.id == group_id)
        return group;
    return nullptr;
  }

  std::shared_ptr<Scheduler> Pick() {
    MutexGuard m(*map_lock_);
    for (auto& [key, group] : groups_)
      if (group->HasJob())
        return group;
    return nullptr;
  }

  void Reset() {
    GroupMap groups;
    {
      MutexGuard w(*work_lock_);
      MutexGuard m(*map_lock_);
      groups.swap(groups_);
      next_group_id_ = 0;
      groups_.emplace(tagTaskGroupInfo{0, 0}, CreateScheduler());
      next_group_id_ = 1;
    }
    for (auto& [key, group] : groups)
      group->Close();
  }

  std::atomic<bool> busy_{false};
  std::atomic<bool> rerun_{false};
  std::atomic<bool> stopping_{false};
  std::unique_ptr<Mutex> map_lock_;
  std::unique_ptr<Mutex> work_lock_;
  std::unique_ptr<Mutex> run_lock_;
  GroupMap groups_;
  uint32_t next_group_id_ = 0;
};

}  // namespace

std::shared_ptr<MainLooper> GetMainLooper() {
  static std::once_flag once;
  static std::shared_ptr<MainLooper> looper;
  std::call_once(once, [] { looper = std::make_shared<MainLooperImpl>(); });
  return looper;
}

}  // namespace lumora::base

extern "C" {

int ui_thread_setup() {
  lumora::base::g_ui_thread = lumora::base::CurrentThreadId();
  return 0;
}

int ui_thread_clean() {
  lumora::base::g_ui_thread = lumora::base::kCleanedThread;
  return 0;
}

bool is_ui_thread() {
  return lumora::base::g_ui_thread.load() == lumora::base::CurrentThreadId();
}

int run_in_ui_thread(void* main_looper) {
  if (!main_looper || lumora::base::g_ui_thread.load() == lumora::base::kCleanedThread)
    return 0;
  auto* looper = static_cast<lumora::base::MainLooper*>(main_looper);
  platform::mainthread::post([looper] { looper->Run(); });
  return 1;
}
}
