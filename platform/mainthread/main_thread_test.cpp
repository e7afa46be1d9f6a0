#include "platform/mainthread/main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mt = platform::mainthread;

namespace {

class MainThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mt::setPoster({});
    mt::discardPending();
  }
  void TearDown() override {
    mt::setPoster({});
    mt::discardPending();
  }
};

TEST_F(MainThreadTest, HandPumpRunsOneRoundInPostingOrderOnTheCallingThread) {
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  auto rec = [&](int v) {
    return [&, v] {
      order.push_back(v);
      threads.push_back(std::this_thread::get_id());
    };
  };
  mt::post(rec(1));
  mt::post([&] {
    order.push_back(2);
    mt::post(rec(4));  // posted during the round: waits for the next one
  });
  mt::post(rec(3));
  mt::post({});                // empty task: ignored
  EXPECT_TRUE(order.empty());  // posting never runs anything
  EXPECT_EQ(mt::pendingCount(), 3u);

  EXPECT_EQ(mt::runPending(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(mt::pendingCount(), 1u);
  EXPECT_EQ(mt::runPending(), 1u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(mt::runPending(), 0u);
  for (auto id : threads)
    EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(MainThreadTest, RunUntilIdleFollowsChainsAndStopsAtTheRoundLimit) {
  int runs = 0;
  std::function<void()> chain = [&] {
    if (++runs < 5)
      mt::post(chain);
  };
  mt::post(chain);
  EXPECT_EQ(mt::runUntilIdle(), 5u);
  EXPECT_EQ(mt::pendingCount(), 0u);

  // A task that always re-posts itself cannot hang the pump.
  std::function<void()> forever = [&] { mt::post(forever); };
  mt::post(forever);
  EXPECT_EQ(mt::runUntilIdle(3), 3u);
  EXPECT_EQ(mt::pendingCount(), 1u);
}

TEST_F(MainThreadTest, DiscardDestroysTasksWithoutRunningThem) {
  auto token = std::make_shared<int>(0);
  bool ran = false;
  mt::post([token, &ran] { ran = true; });
  mt::post([token, &ran] { ran = true; });
  EXPECT_EQ(token.use_count(), 3);
  EXPECT_EQ(mt::discardPending(), 2u);
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(mt::runPending(), 0u);
  EXPECT_FALSE(ran);
}

TEST_F(MainThreadTest, InstalledPosterGetsQueuedTasksFirstThenNewOnesAndCanBeRemoved) {
  std::vector<int> order;
  std::vector<mt::Task> hostQueue;  // stands in for the host's event loop
  mt::post([&] { order.push_back(1); });
  mt::post([&] { order.push_back(2); });
  EXPECT_FALSE(mt::hasPoster());

  mt::setPoster([&](mt::Task t) { hostQueue.push_back(std::move(t)); });
  EXPECT_TRUE(mt::hasPoster());
  EXPECT_EQ(mt::pendingCount(), 0u);
  ASSERT_EQ(hostQueue.size(), 2u);
  mt::post([&] { order.push_back(3); });
  EXPECT_EQ(mt::pendingCount(), 0u);
  ASSERT_EQ(hostQueue.size(), 3u);
  for (auto& t : hostQueue)
    t();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  mt::setPoster({});
  EXPECT_FALSE(mt::hasPoster());
  mt::post([&] { order.push_back(4); });
  EXPECT_EQ(hostQueue.size(), 3u);
  EXPECT_EQ(mt::runPending(), 1u);
  EXPECT_EQ(order.back(), 4);
}

TEST_F(MainThreadTest, PostsFromManyThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 8, kPerThread = 500;
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([t, &seen] {
      for (int i = 0; i < kPerThread; ++i)
        mt::post([t, i, &seen] { seen[t].push_back(i); });
    });
  // Pump concurrently with the producers, as a real main thread would.
  std::size_t ran = 0;
  while (ran < static_cast<std::size_t>(kThreads * kPerThread))
    ran += mt::runPending();
  for (auto& p : producers)
    p.join();
  EXPECT_EQ(ran, static_cast<std::size_t>(kThreads * kPerThread));
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i)
      ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST_F(MainThreadTest, PosterSeesTasksInOrderWhileInstalledConcurrently) {
  // Tasks queued before the poster and tasks posted while it is being installed reach it
  // in one order, each producer's tasks in the order they were posted.
  std::mutex m;
  std::vector<mt::Task> hostQueue;
  std::atomic<bool> go{false};
  std::vector<int> seen;
  std::thread producer([&] {
    while (!go) {
    }
    for (int i = 0; i < 2000; ++i)
      mt::post([i, &seen] { seen.push_back(i); });
  });
  go = true;
  mt::setPoster([&](mt::Task t) {
    std::lock_guard l(m);
    hostQueue.push_back(std::move(t));
  });
  producer.join();
  EXPECT_EQ(mt::pendingCount(), 0u);  // what was queued before the poster went to it
  for (auto& t : hostQueue)
    t();
  ASSERT_EQ(seen.size(), 2000u);
  for (int i = 0; i < 2000; ++i)
    ASSERT_EQ(seen[i], i);
}

}  // namespace
