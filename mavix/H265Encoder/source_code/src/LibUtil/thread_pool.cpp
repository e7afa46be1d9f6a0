#include "thread_pool.h"

#include <cerrno>
#include <ctime>

namespace h265_codec {

namespace {
void SemWait(sem_t* s) {
  while (sem_wait(s) != 0 && errno == EINTR) {
  }
}
}  // namespace

TaskThread::TaskThread(ITaskThreadSink* sink) : m_sink(sink) {}

TaskThread::~TaskThread() {
  Stop();
  if (m_semOk)
    sem_destroy(&m_wake);
}

uint32_t TaskThread::Start() {
  if (!m_semOk) {
    if (sem_init(&m_wake, 0, 0) != 0)
      return 0x80000001u;
    m_semOk = true;
  }
  m_stop = false;
  if (pthread_create(&m_thread, nullptr, &TaskThread::Main, this) != 0)
    return 0x80000001u;
  while (!m_running.load(std::memory_order_acquire)) {
    const timespec ms = {0, 1000000};
    nanosleep(&ms, nullptr);
  }
  return 0;
}

void TaskThread::Stop() {
  if (!m_running.load(std::memory_order_acquire))
    return;
  m_stop = true;
  sem_post(&m_wake);
  pthread_join(m_thread, nullptr);
}

uint32_t TaskThread::Hand(ITask* task) {
  if (!m_running.load(std::memory_order_acquire))
    return 0x80000001u;
  m_task = task;
  sem_post(&m_wake);
  return 0;
}

void* TaskThread::Main(void* arg) {
  auto* self = static_cast<TaskThread*>(arg);
  self->m_running.store(true, std::memory_order_release);
  for (;;) {
    SemWait(&self->m_wake);
    if (self->m_stop)
      break;
    ITask* task = self->m_task;
    self->m_sink->BeforeTask(self, task);
    task->Run();
    self->m_sink->AfterTask(self, task);
  }
  self->m_running.store(false, std::memory_order_release);
  return nullptr;
}

ThreadPool::~ThreadPool() {
  pthread_mutex_lock(&m_mutex);
  for (auto& t : m_all)
    t->Stop();
  m_all.clear();
  m_idle.clear();
  pthread_mutex_unlock(&m_mutex);
  if (m_semOk) {
    sem_destroy(&m_idleSem);
    sem_destroy(&m_doneSem);
  }
  pthread_mutex_destroy(&m_mutex);
}

uint32_t ThreadPool::Create(int threads) {
  if (threads < 1)
    threads = 1;
  if (sem_init(&m_idleSem, 0, 0) != 0)
    return 0x80000001u;
  if (sem_init(&m_doneSem, 0, 0) != 0) {
    sem_destroy(&m_idleSem);
    return 0x80000001u;
  }
  m_semOk = true;
  for (int i = 0; i < threads; ++i) {
    auto t = std::make_unique<TaskThread>(this);
    if (t->Start() != 0)
      return 0x80000001u;
    m_idle.push_back(t.get());
    m_all.push_back(std::move(t));
  }
  return 0;
}

uint32_t ThreadPool::RunBatch(const std::vector<ITask*>& tasks) {
  if (tasks.empty())
    return 0;
  pthread_mutex_lock(&m_mutex);
  m_running = static_cast<int>(tasks.size());
  pthread_mutex_unlock(&m_mutex);
  uint32_t result = 0;
  for (size_t i = 0; i < tasks.size(); ++i) {
    TaskThread* t = nullptr;
    for (;;) {
      pthread_mutex_lock(&m_mutex);
      if (!m_idle.empty()) {
        t = m_idle.front();
        m_idle.pop_front();
      }
      pthread_mutex_unlock(&m_mutex);
      if (t)
        break;
      const int64_t from = MonotonicNs();
      SemWait(&m_idleSem);
      m_waitNs.fetch_add(MonotonicNs() - from, std::memory_order_relaxed);
    }
    if (t->Hand(tasks[i]) != 0) {
      // The thread is gone; the tasks it and the rest would have run are not waited for.
      result = 0x80000001u;
      TasksDone(static_cast<int>(tasks.size() - i));
      break;
    }
  }
  SemWait(&m_doneSem);
  return result;
}

void ThreadPool::BeforeTask(TaskThread*, ITask*) {}

void ThreadPool::AfterTask(TaskThread* t, ITask*) {
  pthread_mutex_lock(&m_mutex);
  m_idle.push_back(t);
  pthread_mutex_unlock(&m_mutex);
  sem_post(&m_idleSem);
  TasksDone(1);
}

void ThreadPool::TasksDone(int count) {
  pthread_mutex_lock(&m_mutex);
  m_running -= count;
  const bool done = m_running == 0;
  pthread_mutex_unlock(&m_mutex);
  if (done)
    sem_post(&m_doneSem);
}

}  // namespace h265_codec
