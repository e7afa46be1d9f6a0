#include "base/threading/looper.h"

#include <gtest/gtest.h>
#include <uv.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/threading/mutex.h"

namespace lumora::base {
namespace {

constexpr uint64_t kTimeoutMs = 5000;

// Holds the looper inside a task of the default group, so later posts queue up behind it.
struct Gate {
  std::shared_ptr<MutexSignal> entered = CreateMutexSignal();
  std::shared_ptr<MutexSignal> release = CreateMutexSignal();
  void Hold(Looper& looper, int group = kDefaultTaskGroup) {
    looper.PostRunnable(
        [e = entered, r = release] {
          e->Signal();
          r->Wait(kTimeoutMs);
        },
        group);
    ASSERT_TRUE(entered->Wait(kTimeoutMs));
  }
  void Open() { release->Signal(); }
};

// A post is refused once the task is destroyed at once instead of being queued.
bool PostIsRefused(Looper& looper, int group) {
  auto token = std::make_shared<int>(0);
  looper.PostRunnable([token] {}, group);
  return token.use_count() == 1;
}

class LooperRecorder {
 public:
  Runnable Add(int v) {
    return [this, v] {
      std::lock_guard l(m_);
      order_.push_back(v);
    };
  }
  std::vector<int> Order() {
    std::lock_guard l(m_);
    return order_;
  }

 private:
  std::mutex m_;
  std::vector<int> order_;
};

TEST(LooperTest, GroupOrderByPriorityThenNewestGroup) {
  struct Case {
    std::vector<int8_t> priorities;  // created in this order as ids 1, 2, ...
    std::vector<int> expected;       // ids in the order their tasks run
  };
  const Case cases[] = {
      {{0, 0}, {2, 1}},
      {{0, 1}, {2, 1}},
      {{1, 0}, {1, 2}},
      {{-128, 127, 0}, {2, 3, 1}},
      {{5, 5, -1, 5}, {4, 2, 1, 3}},
  };
  for (const Case& c : cases) {
    auto looper = CreateLooper();
    Gate gate;
    gate.Hold(*looper);
    std::vector<int> ids;
    for (int8_t p : c.priorities)
      ids.push_back(looper->CreateTaskGroup(p));
    EXPECT_EQ(ids.front(), 1);  // the default group took id 0
    LooperRecorder rec;
    // Posted in reverse creation order, so posting order cannot explain the result.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
      looper->PostRunnable(rec.Add(*it), *it);
    gate.Open();
    looper->Join();
    EXPECT_EQ(rec.Order(), c.expected) << "case of " << c.priorities.size() << " groups";
  }
}

TEST(LooperTest, TasksFromEightThreadsRunInEachThreadsOrderOnTheLooperThread) {
  auto looper = CreateLooper();
  int group = looper->CreateTaskGroup(0);
  constexpr int kThreads = 8, kPerThread = 2000;
  std::vector<std::vector<int>> seen(kThreads);  // touched on the looper thread only
  std::atomic<int> off_thread{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        looper->PostRunnable(
            [&, t, i] {
              if (!looper->IsCurrentLooper())
                ++off_thread;
              seen[t].push_back(i);
            },
            (i % 2) ? group : kDefaultTaskGroup);
    });
  }
  for (auto& p : producers)
    p.join();
  looper->Join();
  EXPECT_EQ(off_thread, 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread));
    // Within one group, posting order holds; across the two groups only the drains interleave.
    std::vector<int> odd, even;
    for (int v : seen[t])
      (v % 2 ? odd : even).push_back(v);
    EXPECT_TRUE(std::is_sorted(odd.begin(), odd.end())) << "thread " << t;
    EXPECT_TRUE(std::is_sorted(even.begin(), even.end())) << "thread " << t;
  }
  EXPECT_FALSE(looper->IsCurrentLooper());
}

// Many groups, posted to from several threads while the looper drains them: every task runs
// without a further post or a join to push it along, and a cleaned group's tasks never run.
TEST(LooperTest, TasksPostedToManyGroupsWhileTheLooperRunsAllRunUnprompted) {
  auto looper = CreateLooper();
  constexpr int kGroups = 300, kThreads = 6, kPerThread = 3000;
  std::vector<int> groups;
  for (int g = 0; g < kGroups; ++g)
    groups.push_back(looper->CreateTaskGroup(static_cast<int8_t>(g % 3 - 1)));
  const int cleaned = looper->CreateTaskGroup(0);
  std::atomic<int> ran{0}, ran_cleaned{0};
  auto all_ran = CreateMutexSignal();
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        looper->PostRunnable(
            [&] {
              if (++ran == kThreads * kPerThread)
                all_ran->Signal();
            },
            groups[static_cast<size_t>((t * 7919 + i * 31) % kGroups)]);
        if (t == 0 && i == kPerThread / 2)
          looper->CleanTaskGroup(cleaned);
        if (t == 0 && i < kPerThread / 2)
          looper->PostRunnable([&] { ++ran_cleaned; }, cleaned);
      }
    });
  }
  for (auto& p : producers)
    p.join();
  EXPECT_TRUE(all_ran->Wait(kTimeoutMs)) << ran << " of " << kThreads * kPerThread;
  // What the cleaned group still held when it went was dropped; nothing posted later ran.
  const int before = ran_cleaned;
  EXPECT_TRUE(PostIsRefused(*looper, cleaned));
  looper->Join();
  EXPECT_EQ(ran_cleaned, before);
  EXPECT_EQ(ran, kThreads * kPerThread);
}

TEST(LooperTest, ATaskPostedDuringTheDrainOfItsGroupRunsInThatDrainBeforeOtherGroups) {
  auto looper = CreateLooper();
  Gate gate;
  gate.Hold(*looper);
  int high = looper->CreateTaskGroup(1);
  int low = looper->CreateTaskGroup(0);
  LooperRecorder rec;
  std::shared_ptr<MutexSignal> done = CreateMutexSignal();
  looper->PostRunnable(
      [&] {
        rec.Add(1)();
        looper->PostRunnable(rec.Add(2), low);  // same group: this drain
        looper->PostRunnable(
            [&] {
              rec.Add(4)();
              done->Signal();
            },
            high);  // waits for the drain to finish
      },
      low);
  looper->PostRunnable(rec.Add(3), low);
  gate.Open();
  ASSERT_TRUE(done->Wait(kTimeoutMs));
  // The high group was empty when the low one was picked; its task waits for that drain.
  EXPECT_EQ(rec.Order(), (std::vector<int>{1, 3, 2, 4}));
}

TEST(LooperTest, UnknownAndCleanedGroupsDiscardTasks) {
  auto looper = CreateLooper();
  std::atomic<int> ran{0};
  std::shared_ptr<MutexSignal> done = CreateMutexSignal();
  // On the looper thread, so no drain can take the queued tasks before the group goes.
  looper->PostRunnable(
      [&] {
        int group = looper->CreateTaskGroup(0);
        auto token = std::make_shared<int>(0);
        for (int i = 0; i < 3; ++i)
          looper->PostRunnable([token, &ran] { ++ran; }, group);
        EXPECT_EQ(token.use_count(), 4);
        EXPECT_TRUE(looper->CleanTaskGroup(group));
        EXPECT_EQ(token.use_count(), 1);  // destroyed unrun
        EXPECT_FALSE(looper->CleanTaskGroup(group));
        EXPECT_TRUE(PostIsRefused(*looper, group));
        EXPECT_TRUE(PostIsRefused(*looper, 999));
        done->Signal();
      },
      kDefaultTaskGroup);
  ASSERT_TRUE(done->Wait(kTimeoutMs));
  looper->Join();
  EXPECT_EQ(ran, 0);
  // Ids are never reused.
  auto other = CreateLooper();
  EXPECT_EQ(other->CreateTaskGroup(0), 1);
  EXPECT_TRUE(other->CleanTaskGroup(1));
  EXPECT_EQ(other->CreateTaskGroup(0), 2);
  // The default group can go too.
  EXPECT_TRUE(other->CleanTaskGroup(kDefaultTaskGroup));
  EXPECT_TRUE(PostIsRefused(*other, kDefaultTaskGroup));
}

TEST(LooperTest, CleaningItsOwnGroupFromATaskStopsThatDrain) {
  auto looper = CreateLooper();
  Gate gate;
  gate.Hold(*looper);
  int group = looper->CreateTaskGroup(0);
  LooperRecorder rec;
  looper->PostRunnable(
      [&] {
        rec.Add(1)();
        EXPECT_TRUE(looper->CleanTaskGroup(group));
      },
      group);
  looper->PostRunnable(rec.Add(2), group);
  looper->PostRunnable(rec.Add(3), kDefaultTaskGroup);
  gate.Open();
  looper->Join();
  // Task 3 joins the gate's drain of the default group; task 2 is dropped with its group.
  EXPECT_EQ(rec.Order(), (std::vector<int>{3, 1}));
}

TEST(LooperTest, JoinRunsEverythingQueuedAndWhatItsTasksPostButRefusesOtherThreads) {
  auto looper = CreateLooper();
  Gate gate;
  gate.Hold(*looper);
  int g1 = looper->CreateTaskGroup(0);
  int g2 = looper->CreateTaskGroup(0);
  LooperRecorder rec;
  looper->PostRunnable(
      [&] {
        rec.Add(1)();
        looper->PostRunnable(rec.Add(99), g1);  // posted by a drained task: runs too
      },
      g1);
  looper->PostRunnable(rec.Add(2), g2);
  std::thread joiner([&] { looper->Join(); });
  while (!PostIsRefused(*looper, g2))
    std::this_thread::yield();
  gate.Open();
  joiner.join();
  EXPECT_EQ(rec.Order(), (std::vector<int>{2, 1, 99}));
  // A stop after a stop returns at once, either way round.
  looper->ForceStop();
  looper->Join();
}

TEST(LooperTest, ForceStopWaitsForTheDrainInProgressAndDropsTheRest) {
  auto looper = CreateLooper();
  Gate gate;
  gate.Hold(*looper);
  int other = looper->CreateTaskGroup(0);
  LooperRecorder rec;
  looper->PostRunnable(rec.Add(1), kDefaultTaskGroup);  // behind the gate, same drain
  looper->PostRunnable(rec.Add(2), other);
  std::atomic<bool> returned{false};
  std::thread stopper([&] {
    looper->ForceStop();
    returned = true;
  });
  while (!PostIsRefused(*looper, other))
    std::this_thread::yield();
  EXPECT_FALSE(returned);  // still waiting for the gate's drain
  gate.Open();
  stopper.join();
  EXPECT_EQ(rec.Order(), (std::vector<int>{1}));
  looper->Join();  // returns at once
}

TEST(LooperTest, ForceStopOnAnIdleLooperDropsQueuedTasks) {
  auto looper = CreateLooper();
  auto token = std::make_shared<int>(0);
  {
    Gate gate;
    gate.Hold(*looper);
    looper->PostRunnable([token] { ADD_FAILURE() << "ran after ForceStop"; },
                         looper->CreateTaskGroup(0));
    std::thread stopper([&] { looper->ForceStop(); });
    while (!PostIsRefused(*looper, kDefaultTaskGroup))
      std::this_thread::yield();
    gate.Open();
    stopper.join();
  }
  EXPECT_EQ(token.use_count(), 1);
}

TEST(LooperTest, StoppingOrDestroyingFromItsOwnThreadDoesNotWaitForItself) {
  {
    auto looper = CreateLooper();
    auto done = CreateMutexSignal();
    std::atomic<bool> after{false};
    looper->PostRunnable(
        [&] {
          looper->Join();  // must return at once on its own thread
          after = true;
          done->Signal();
        },
        kDefaultTaskGroup);
    ASSERT_TRUE(done->Wait(kTimeoutMs));
    EXPECT_TRUE(after);
    looper->Join();
  }
  {
    // The last reference goes away inside one of the looper's own tasks.
    auto looper = CreateLooper();
    std::shared_ptr<MutexSignal> done = CreateMutexSignal();
    Looper* raw = looper.get();
    auto holder = std::make_shared<std::shared_ptr<Looper>>(std::move(looper));
    raw->PostRunnable(
        [holder, done] {
          holder->reset();
          done->Signal();
        },
        kDefaultTaskGroup);
    holder.reset();
    ASSERT_TRUE(done->Wait(kTimeoutMs));
  }
}

TEST(LooperTest, RawIsTheLibuvLoop) {
  auto looper = CreateLooper();
  auto done = CreateMutexSignal();
  std::atomic<bool> alive{false};
  looper->PostRunnable(
      [&] {
        alive = uv_loop_alive(static_cast<uv_loop_t*>(looper->Raw())) != 0;
        done->Signal();
      },
      kDefaultTaskGroup);
  ASSERT_TRUE(done->Wait(kTimeoutMs));
  EXPECT_TRUE(alive);  // the wake-up handle keeps it alive
}

}  // namespace
}  // namespace lumora::base
