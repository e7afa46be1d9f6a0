#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/threading/looper.h"
#include "platform/mainthread/main_thread.h"

namespace lumora::base {
namespace {

namespace mt = platform::mainthread;

class MainLooperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mt::setPoster({});
    looper_ = GetMainLooper();  // first call in the process: this thread is the UI thread
    looper_->ForceStop();       // fresh groups, numbering from 1 again
    mt::runUntilIdle();
  }
  void TearDown() override {
    looper_->ForceStop();
    mt::runUntilIdle();
  }
  std::shared_ptr<MainLooper> looper_;
};

TEST_F(MainLooperTest, PostsAreMergedIntoOnePassThatRunsGroupsInOrder) {
  EXPECT_EQ(GetMainLooper(), looper_);
  int low = looper_->CreateTaskGroup(0);
  int high = looper_->CreateTaskGroup(5);
  EXPECT_EQ(low, 1);
  std::vector<int> order;
  looper_->PostRunnable([&] { order.push_back(0); }, kDefaultTaskGroup);
  looper_->PostRunnable([&] { order.push_back(1); }, low);
  looper_->PostRunnable([&] { order.push_back(2); }, high);
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(mt::pendingCount(), 1u);  // one pass requested for three posts
  EXPECT_EQ(mt::runPending(), 1u);
  EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));  // priority, then newest group
  EXPECT_EQ(mt::pendingCount(), 0u);
}

TEST_F(MainLooperTest, ATaskPostedByATaskRunsInTheSamePass) {
  std::vector<int> order;
  int g = looper_->CreateTaskGroup(0);
  looper_->PostRunnable(
      [&] {
        order.push_back(1);
        looper_->PostRunnable([&] { order.push_back(3); }, kDefaultTaskGroup);
        looper_->PostRunnable([&] { order.push_back(2); }, g);
      },
      g);
  EXPECT_EQ(mt::runPending(), 1u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(mt::pendingCount(), 0u);  // no second pass was requested
  // The next post after the pass requests a new one.
  looper_->PostRunnable([&] { order.push_back(4); }, g);
  EXPECT_EQ(mt::pendingCount(), 1u);
  mt::runPending();
  EXPECT_EQ(order.back(), 4);
}

TEST_F(MainLooperTest, PostsFromManyThreadsAllRunOnThePumpingThread) {
  constexpr int kThreads = 8, kPerThread = 500;
  std::atomic<int> ran{0};
  std::atomic<int> off_thread{0};
  const auto main_id = std::this_thread::get_id();
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i)
        looper_->PostRunnable(
            [&] {
              if (std::this_thread::get_id() != main_id)
                ++off_thread;
              ++ran;
            },
            kDefaultTaskGroup);
    });
  // Pump while they post: every task must run, none stranded behind a finished pass.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ran < kThreads * kPerThread && std::chrono::steady_clock::now() < deadline) {
    mt::runPending();
    std::this_thread::yield();
  }
  for (auto& p : producers)
    p.join();
  mt::runUntilIdle();
  EXPECT_EQ(ran, kThreads * kPerThread);
  EXPECT_EQ(off_thread, 0);
}

TEST_F(MainLooperTest, ResetsDropQueuedTasksAndRestartGroupNumbering) {
  auto token = std::make_shared<int>(0);
  int g = looper_->CreateTaskGroup(0);
  looper_->PostRunnable([token] { ADD_FAILURE(); }, g);
  looper_->ForceStop();
  EXPECT_EQ(token.use_count(), 1);
  mt::runUntilIdle();
  EXPECT_EQ(looper_->CreateTaskGroup(0), 1);  // the kept id now names the new group
  bool ran = false;
  looper_->PostRunnable([&] { ran = true; }, g);
  looper_->Join();  // same reset, after any pass in progress
  mt::runUntilIdle();
  EXPECT_FALSE(ran);
  // Groups work again after the reset.
  looper_->PostRunnable([&] { ran = true; }, kDefaultTaskGroup);
  mt::runUntilIdle();
  EXPECT_TRUE(ran);
}

TEST_F(MainLooperTest, CleaningTheDrainedGroupFromItsOwnTaskIsSafe) {
  int g = looper_->CreateTaskGroup(0);
  std::vector<int> order;
  looper_->PostRunnable(
      [&] {
        order.push_back(1);
        EXPECT_TRUE(looper_->CleanTaskGroup(g));
      },
      g);
  looper_->PostRunnable([&] { order.push_back(2); }, g);
  looper_->PostRunnable([&] { order.push_back(3); }, kDefaultTaskGroup);
  mt::runUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  EXPECT_FALSE(looper_->CleanTaskGroup(g));
}

TEST_F(MainLooperTest, ThreadIdentityAndTheExportedFunctions) {
  EXPECT_FALSE(looper_->IsCurrentLooper());
  EXPECT_EQ(looper_->Raw(), static_cast<void*>(looper_.get()));
  EXPECT_TRUE(is_ui_thread());
  bool other = true;
  std::thread([&] {
    other = is_ui_thread();
    EXPECT_FALSE(looper_->IsCurrentLooper());
  }).join();
  EXPECT_FALSE(other);

  bool ran = false;
  looper_->PostRunnable([&] { ran = true; }, kDefaultTaskGroup);
  mt::discardPending();  // the scheduled pass is lost; the task still waits in its group
  EXPECT_EQ(run_in_ui_thread(looper_.get()), 1);
  mt::runUntilIdle();
  EXPECT_TRUE(ran);

  // After the clean-up nothing is scheduled any more.
  ui_thread_clean();
  EXPECT_EQ(run_in_ui_thread(looper_.get()), 0);
  EXPECT_EQ(mt::pendingCount(), 0u);
  EXPECT_FALSE(is_ui_thread());
  EXPECT_EQ(ui_thread_setup(), 0);
  EXPECT_TRUE(is_ui_thread());
}

TEST_F(MainLooperTest, TheHostsPosterCarriesThePasses) {
  std::vector<mt::Task> host;
  mt::setPoster([&](mt::Task t) { host.push_back(std::move(t)); });
  bool ran = false;
  looper_->PostRunnable([&] { ran = true; }, kDefaultTaskGroup);
  ASSERT_EQ(host.size(), 1u);
  EXPECT_EQ(mt::pendingCount(), 0u);
  host[0]();
  EXPECT_TRUE(ran);
  mt::setPoster({});
}

}  // namespace
}  // namespace lumora::base
