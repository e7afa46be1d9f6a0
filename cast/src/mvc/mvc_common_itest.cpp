#include "mvc/mvc_common.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/threading/looper.h"
#include "base/threading/timer.h"
#include "dkw/lumora_context.h"
#include "dkw/testing/dkw_test_support.h"
#include "dkw/util/clock.h"

namespace lumora::controller {
namespace {

class MvcCommonTest : public ::testing::Test {
 protected:
  void TearDown() override {
    MvcCommon::getInstance()->UnInitialize();
    platform::LumoraContext::FreeInstance();
    pump_.Drain();
  }
  lumora::testing::ScopedDataHome home_;
  lumora::testing::MainPump pump_;
  platform::ManualClock clock_;
  platform::ScopedClock scoped_{&clock_};
};

TEST_F(MvcCommonTest, TimersExistOnlyBetweenInitializeAndUnInitialize) {
  MvcCommon* common = MvcCommon::getInstance();
  EXPECT_FALSE(common->NewTimer([] {}));
  EXPECT_FALSE(common->GetMainLoop());
  common->Initialize();
  EXPECT_TRUE(common->GetMainLoop());
  EXPECT_EQ(common->GetMainLoop(), baseadapter::GetMainLoop());
  EXPECT_TRUE(common->NewTimer([] {}));
  EXPECT_TRUE(common->GetSession());
  EXPECT_TRUE(common->GetConfig());
  common->UnInitialize();
  EXPECT_FALSE(common->NewTimer([] {}));
  EXPECT_FALSE(common->GetMainLoop());
}

TEST_F(MvcCommonTest, SecondInitializeStopsTheFirstWorkerAndTheSecondRunsLaterTimers) {
  MvcCommon* common = MvcCommon::getInstance();
  common->Initialize();
  std::atomic<int> old_runs{0}, new_runs{0};
  std::shared_ptr<base::Timer> old_timer = common->NewTimer([&] { ++old_runs; });
  old_timer->Start(100, false);
  common->Initialize();  // the first worker is force-stopped: its expiries never run
  std::shared_ptr<base::Timer> new_timer = common->NewTimer([&] { ++new_runs; });
  new_timer->Start(100, false);
  clock_.Advance(100);
  EXPECT_EQ(new_runs.load(), 1);
  EXPECT_EQ(old_runs.load(), 0);
  old_timer->Stop();
  new_timer->Stop();
}

TEST(SingletonTest, TwoThreadsObtainOneInstance) {
  struct Probe : base::Singleton<Probe> {
    std::atomic<int> made{0};
    Probe() { ++made; }
  };
  std::vector<Probe*> got(8, nullptr);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] {
      while (!go)
        std::this_thread::yield();
      got[i] = Probe::getInstance();
    });
  go = true;
  for (std::thread& t : threads)
    t.join();
  for (Probe* p : got)
    EXPECT_EQ(p, got[0]);
  EXPECT_EQ(got[0]->made.load(), 1);
}

}  // namespace
}  // namespace lumora::controller
