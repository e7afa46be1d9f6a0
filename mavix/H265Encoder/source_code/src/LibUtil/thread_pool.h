// Worker threads for the wavefront rows: each thread sleeps on its own semaphore until a task is
// handed to it; a batch returns when its last task is done.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace h265_codec {

// CLOCK_MONOTONIC in nanoseconds, for the wavefront's wait counters.
inline int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A unit of work for the pool. A task with a substream of its own starts it in Prepare and ends
// it in Finish (the CTU row tasks); one without has nothing to start or end.
class ITask {
 public:
  virtual ~ITask() = default;
  virtual void Run() = 0;
  // False when the task cannot start (then it is not finished either).
  virtual bool Prepare() { return true; }
  // The bytes the task wrote.
  virtual size_t Finish() { return 0; }
};

class TaskThread;

// What a worker thread reports about each task it runs, on that thread.
class ITaskThreadSink {
 public:
  virtual ~ITaskThreadSink() = default;
  virtual void BeforeTask(TaskThread* thread, ITask* task) = 0;
  virtual void AfterTask(TaskThread* thread, ITask* task) = 0;
};

class TaskThread {
 public:
  explicit TaskThread(ITaskThreadSink* sink);
  ~TaskThread();
  // Returns 0, or 0x80000001 when the thread or its semaphore cannot be made.
  uint32_t Start();
  void Stop();
  // Returns 0, or 0x80000001 when the thread is not running.
  uint32_t Hand(ITask* task);

 private:
  static void* Main(void* self);
  ITaskThreadSink* m_sink;
  pthread_t m_thread{};
  sem_t m_wake{};
  bool m_semOk = false;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_stop{false};
  ITask* m_task = nullptr;
};

class ThreadPool : public ITaskThreadSink {
 public:
  ThreadPool() = default;
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  uint32_t Create(int threads);
  // Runs every task on the pool, each on the first idle thread, and returns when all are done:
  // 0, or 0x80000001 when a thread refused its task (the tasks not handed on are not run).
  uint32_t RunBatch(const std::vector<ITask*>& tasks);
  int Threads() const { return static_cast<int>(m_all.size()); }
  // Nanoseconds the batches so far waited for a free thread to hand a task to.
  int64_t WaitedForThreadNs() const { return m_waitNs.load(std::memory_order_relaxed); }

  // Nothing to do before a task.
  void BeforeTask(TaskThread* thread, ITask* task) override;
  // The thread is idle again; the batch is done with its last task.
  void AfterTask(TaskThread* thread, ITask* task) override;

 private:
  // Takes `count` tasks off the batch; signals its end when none is left.
  void TasksDone(int count);

  std::vector<std::unique_ptr<TaskThread>> m_all;
  std::deque<TaskThread*> m_idle;
  int m_running = 0;
  std::atomic<int64_t> m_waitNs{0};
  sem_t m_idleSem{}, m_doneSem{};
  bool m_semOk = false;
  pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
};

}  // namespace h265_codec
