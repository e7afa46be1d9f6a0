// The worker threads: a batch of more tasks than threads, each task reported before and after it
// runs on the thread that runs it, and the batch's return once every task is done.
#include "thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace h265_codec {
namespace {

// A task that records the thread it ran on and how many tasks ran beside it.
class RowTask : public ITask {
 public:
  explicit RowTask(std::atomic<int>* inFlight, std::atomic<int>* most)
      : m_inFlight(inFlight), m_most(most) {}
  void Run() override {
    const int now = m_inFlight->fetch_add(1) + 1;
    int seen = m_most->load();
    while (now > seen && !m_most->compare_exchange_weak(seen, now)) {
    }
    // Long enough for the other threads to take their tasks meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ranOn = std::this_thread::get_id();
    ++runs;
    m_inFlight->fetch_sub(1);
  }
  std::thread::id ranOn;
  int runs = 0;

 private:
  std::atomic<int>* m_inFlight;
  std::atomic<int>* m_most;
};

// The pool with its reports recorded: the pool's own behaviour after each.
class RecordingPool : public ThreadPool {
 public:
  struct Report {
    int before = 0, after = 0;
    std::thread::id beforeOn, afterOn;
    TaskThread* beforeThread = nullptr;
    TaskThread* afterThread = nullptr;
  };
  void BeforeTask(TaskThread* thread, ITask* task) override {
    Record(thread, task, false);
    ThreadPool::BeforeTask(thread, task);
  }
  void AfterTask(TaskThread* thread, ITask* task) override {
    Record(thread, task, true);
    // The batch may return from here on.
    ThreadPool::AfterTask(thread, task);
  }
  std::map<ITask*, Report> Reports() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reports;
  }

 private:
  void Record(TaskThread* thread, ITask* task, bool after) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Report& r = m_reports[task];
    ++(after ? r.after : r.before);
    (after ? r.afterOn : r.beforeOn) = std::this_thread::get_id();
    (after ? r.afterThread : r.beforeThread) = thread;
  }
  std::mutex m_mutex;
  std::map<ITask*, Report> m_reports;
};

TEST(ThreadPool, RunsABatchOfMoreTasksThanThreadsReportingEachAndReturnsWhenAllAreDone) {
  struct Case {
    int threads, tasks;
  };
  const Case cases[] = {{3, 17}, {1, 5}, {4, 4}, {2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.tasks << " tasks on " << c.threads << " threads");
    RecordingPool pool;
    ASSERT_EQ(pool.Create(c.threads), 0u);
    EXPECT_EQ(pool.Threads(), c.threads);
    std::atomic<int> inFlight{0}, most{0};
    std::vector<std::unique_ptr<RowTask>> tasks;
    std::vector<ITask*> list;
    for (int i = 0; i < c.tasks; ++i) {
      tasks.push_back(std::make_unique<RowTask>(&inFlight, &most));
      list.push_back(tasks.back().get());
    }
    // Twice: the threads are idle again after a batch.
    for (int round = 1; round <= 2; ++round) {
      ASSERT_EQ(pool.RunBatch(list), 0u);
      // Every task has run and been reported when the batch returns.
      const std::map<ITask*, RecordingPool::Report> reports = pool.Reports();
      EXPECT_EQ(reports.size(), static_cast<size_t>(c.tasks));
      for (const auto& t : tasks) {
        EXPECT_EQ(t->runs, round);
        const auto r = reports.find(t.get());
        ASSERT_NE(r, reports.end());
        EXPECT_EQ(r->second.before, round);
        EXPECT_EQ(r->second.after, round);
        // Reported on the thread that ran it, by the same TaskThread, never the caller's.
        EXPECT_EQ(r->second.beforeOn, t->ranOn);
        EXPECT_EQ(r->second.afterOn, t->ranOn);
        EXPECT_NE(r->second.beforeThread, nullptr);
        EXPECT_EQ(r->second.beforeThread, r->second.afterThread);
        EXPECT_NE(t->ranOn, std::this_thread::get_id());
      }
      EXPECT_EQ(inFlight.load(), 0);
    }
    // Never more tasks at once than threads.
    EXPECT_LE(most.load(), c.threads);
  }
}

}  // namespace
}  // namespace h265_codec
