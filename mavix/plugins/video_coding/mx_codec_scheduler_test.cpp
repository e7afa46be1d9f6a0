#include "plugins/video_coding/mx_codec_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What the tasks saw, in order, and a gate that holds the worker inside a task.
struct SchedulerProbe {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> ran;
  std::vector<int> released;
  bool gate_open = true;
  bool in_gate = false;
  std::atomic<int> concurrent{0};
  std::atomic<int> overlap{0};

  void wait_for(size_t runs) {
    std::unique_lock<std::mutex> l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return ran.size() >= runs; }));
  }
  void wait_released(size_t n) {
    std::unique_lock<std::mutex> l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return released.size() >= n; }));
  }
  void wait_in_gate() {
    std::unique_lock<std::mutex> l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return in_gate; }));
  }
  void open() {
    std::lock_guard<std::mutex> l(m);
    gate_open = true;
    cv.notify_all();
  }
};

struct Item {
  SchedulerProbe* probe;
  int id;
  bool gate;
};

void run_item(void* /*owner*/, void* data) {
  auto* it = static_cast<Item*>(data);
  SchedulerProbe* p = it->probe;
  if (p->concurrent.fetch_add(1) != 0)
    p->overlap.fetch_add(1);
  std::unique_lock<std::mutex> l(p->m);
  if (it->gate) {
    p->in_gate = true;
    p->gate_open = false;
    p->cv.notify_all();
    p->cv.wait(l, [&] { return p->gate_open; });
  }
  p->ran.push_back(it->id);
  p->concurrent.fetch_sub(1);
  p->cv.notify_all();
}

void release_item(void* data) {
  auto* it = static_cast<Item*>(data);
  {
    std::lock_guard<std::mutex> l(it->probe->m);
    it->probe->released.push_back(it->id);
    it->probe->cv.notify_all();
  }
  delete it;
}

int32_t push(mx_codec_scheduler* s,
             SchedulerProbe* p,
             int id,
             int priority,
             int kind,
             bool gate = false) {
  auto* it = new Item{p, id, gate};
  int32_t rc = mx_codec_scheduler_push(s, it, run_item, release_item, priority, kind, false);
  if (rc != 0)
    delete it;
  return rc;
}

TEST(CodecScheduler, TasksWaitForStartAndRunByPriority) {
  SchedulerProbe p;
  int owner = 0;
  mx_codec_scheduler* s = mx_codec_scheduler_new(&owner);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(strncmp(s->name, "codec-scheduler-", 16), 0);
  ASSERT_EQ(push(s, &p, 1, 2, 0), 0);
  ASSERT_EQ(push(s, &p, 2, 1, 1), 0);
  ASSERT_EQ(push(s, &p, 3, 0, 2), 0);
  EXPECT_EQ(mx_codec_scheduler_pending(s, false), 3);
  EXPECT_EQ(mx_codec_scheduler_kind_count(s, 1, false), 1);
  ASSERT_EQ(mx_codec_scheduler_start(s), 0);
  p.wait_for(3);
  p.wait_released(3);  // each release follows its run
  EXPECT_EQ(p.ran, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(p.released, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(mx_codec_scheduler_pending(s, false), 0);

  // A priority-0 task pushed while a priority-1 task waits runs before it.
  ASSERT_EQ(push(s, &p, 10, 1, 0, true), 0);
  p.wait_in_gate();
  ASSERT_EQ(push(s, &p, 11, 1, 0), 0);
  ASSERT_EQ(push(s, &p, 12, 0, 0), 0);
  auto* front = new Item{&p, 13, false};
  ASSERT_EQ(mx_codec_scheduler_push_front(s, front, run_item, release_item, 1, 0, false), 0);
  p.open();
  p.wait_for(7);
  EXPECT_EQ(std::vector<int>(p.ran.begin() + 3, p.ran.end()), (std::vector<int>{10, 12, 13, 11}));
  mx_codec_scheduler_free(s);
}

TEST(CodecScheduler, RefusalsQueueNothing) {
  SchedulerProbe p;
  mx_codec_scheduler* s = mx_codec_scheduler_new(nullptr);
  const std::pair<int, int> bad[] = {{3, 0}, {0, 5}, {-1, 0}, {0, -1}};
  for (auto [priority, kind] : bad)
    EXPECT_EQ(push(s, &p, 1, priority, kind), -104) << priority << "/" << kind;
  EXPECT_EQ(mx_codec_scheduler_pending(s, false), 0);
  EXPECT_EQ(mx_codec_scheduler_remove_kind(s, 3, 0, false), -104);
  EXPECT_EQ(mx_codec_scheduler_push(nullptr, nullptr, run_item, nullptr, 0, 0, false), -105);
  EXPECT_EQ(mx_codec_scheduler_remove_kind(nullptr, 0, 0, false), 0);
  EXPECT_EQ(mx_codec_scheduler_pending(nullptr, false), 0);
  EXPECT_EQ(mx_codec_scheduler_lock(nullptr), -105);
  mx_codec_scheduler_stop(s);
  EXPECT_EQ(push(s, &p, 1, 0, 0), -203);
  EXPECT_EQ(mx_codec_scheduler_remove_kind(s, 0, 0, false), -203);
  mx_codec_scheduler_free(s);
  EXPECT_TRUE(p.ran.empty());
  EXPECT_TRUE(p.released.empty());
}

TEST(CodecScheduler, RemoveKindReleasesExactlyThatKind) {
  SchedulerProbe p;
  mx_codec_scheduler* s = mx_codec_scheduler_new(nullptr);
  const std::pair<int, int> tasks[] = {{1, 0}, {1, 2}, {1, 0}, {0, 0}, {1, 3}, {1, 0}};
  int id = 0;
  for (auto [priority, kind] : tasks)
    ASSERT_EQ(push(s, &p, id++, priority, kind), 0);
  ASSERT_EQ(mx_codec_scheduler_lock(s), 0);
  EXPECT_EQ(mx_codec_scheduler_remove_kind(s, 1, 0, true), 3);
  EXPECT_EQ(mx_codec_scheduler_kind_count(s, 0, true), 1);  // the priority-0 one stays
  EXPECT_EQ(mx_codec_scheduler_kind_count(s, 2, true), 1);
  EXPECT_EQ(mx_codec_scheduler_kind_count(s, 3, true), 1);
  EXPECT_EQ(mx_codec_scheduler_pending(s, true), 3);
  ASSERT_EQ(mx_codec_scheduler_unlock(s), 0);
  EXPECT_EQ(p.released, (std::vector<int>{0, 2, 5}));
  EXPECT_TRUE(p.ran.empty());

  // A predicate that stops the walk after the first match.
  auto first_only = [](const mx_codec_task*, bool* stop, void*) {
    *stop = true;
    return true;
  };
  EXPECT_EQ(mx_codec_scheduler_remove_if(s, first_only, 1, true, false, nullptr), 1);
  EXPECT_EQ(mx_codec_scheduler_remove_if(s, first_only, 1, false, false, nullptr), 0);
  EXPECT_EQ(mx_codec_scheduler_remove_if(s, nullptr, 1, true, false, nullptr), 0);
  EXPECT_EQ(p.released.back(), 1);
  mx_codec_scheduler_free(s);
}

TEST(CodecScheduler, StopReleasesEveryTaskOnceAndRunsNone) {
  SchedulerProbe p;
  mx_codec_scheduler* s = mx_codec_scheduler_new(nullptr);
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(push(s, &p, i, i % 3, i % 4), 0);
  mx_codec_scheduler_stop(s);
  mx_codec_scheduler_stop(s);
  EXPECT_EQ(mx_codec_scheduler_pending(s, false), 0);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(mx_codec_scheduler_kind_count(s, k, false), 0);
  mx_codec_scheduler_free(s);
  EXPECT_TRUE(p.ran.empty());
  std::vector<int> released = p.released;
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(CodecScheduler, NeverRunsTwoTasksAtOnce) {
  SchedulerProbe p;
  mx_codec_scheduler* s = mx_codec_scheduler_new(nullptr);
  ASSERT_EQ(mx_codec_scheduler_start(s), 0);
  std::vector<std::thread> pushers;
  for (int t = 0; t < 4; ++t) {
    pushers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        EXPECT_EQ(push(s, &p, t * 1000 + i, i % 3, i % 5), 0);
    });
  }
  for (std::thread& t : pushers)
    t.join();
  p.wait_for(800);
  EXPECT_EQ(p.overlap.load(), 0);
  mx_codec_scheduler_free(s);
  EXPECT_EQ(p.released.size(), 800u);
}

TEST(CodecScheduler, DelayedFunctionRunsOnTheWorker) {
  mx_codec_scheduler* s = mx_codec_scheduler_new(nullptr);
  ASSERT_EQ(mx_codec_scheduler_start(s), 0);
  struct Seen {
    std::mutex m;
    std::condition_variable cv;
    mx_codec_scheduler* got = nullptr;
    int data = 0;
  } seen;
  auto fn = [](mx_codec_scheduler* sched, void* data) {
    auto* z = static_cast<Seen*>(data);
    std::lock_guard<std::mutex> l(z->m);
    z->got = sched;
    z->data = 7;
    z->cv.notify_all();
  };
  ASSERT_EQ(mx_codec_scheduler_post_delayed(s, fn, &seen, 1), 0);
  {
    std::unique_lock<std::mutex> l(seen.m);
    ASSERT_TRUE(seen.cv.wait_for(l, std::chrono::seconds(20), [&] { return seen.data == 7; }));
  }
  EXPECT_EQ(seen.got, s);
  mx_codec_scheduler_stop(s);
  EXPECT_EQ(mx_codec_scheduler_post_delayed(s, fn, &seen, 1), -203);
  mx_codec_scheduler_free(s);
}

}  // namespace
