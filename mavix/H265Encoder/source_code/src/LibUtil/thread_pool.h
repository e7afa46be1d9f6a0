// Worker threads for the wavefront rows: each thread sleeps on its own semaphore until a task is
// handed to it; a batch returns when its last task is done.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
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

class ITask {
 public:
  virtual ~ITask() = default;
  virtual void Run() = 0;
};

class ThreadPool;

class TaskThread {
 public:
  explicit TaskThread(ThreadPool* sink);
  ~TaskThread();
  // Returns 0, or 0x80000001 when the thread or its semaphore cannot be made.
  uint32_t Start();
  void Stop();
  uint32_t Hand(ITask* task);

 private:
  static void* Main(void* self);
  ThreadPool* m_sink;
  pthread_t m_thread{};
  sem_t m_wake{};
  bool m_semOk = false;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_stop{false};
  ITask* m_task = nullptr;
};

class ThreadPool {
 public:
  ThreadPool() = default;
  ~ThreadPool();
  uint32_t Create(int threads);
  // Runs every task on the pool and returns when all are done.
  uint32_t RunBatch(const std::vector<ITask*>& tasks);
  int Threads() const { return static_cast<int>(m_all.size()); }
  // Nanoseconds the batches so far waited for a free thread to hand a task to.
  int64_t WaitedForThreadNs() const { return m_waitNs.load(std::memory_order_relaxed); }

 private:
  friend class TaskThread;
  void AfterTask(TaskThread* t);

  std::vector<std::unique_ptr<TaskThread>> m_all;
  std::deque<TaskThread*> m_idle;
  int m_running = 0;
  std::atomic<int64_t> m_waitNs{0};
  sem_t m_idleSem{}, m_doneSem{};
  bool m_semOk = false;
  pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
};

}  // namespace h265_codec
