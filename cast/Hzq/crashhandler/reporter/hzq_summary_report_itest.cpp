// Start records and their reports against the crash-report peer: the summary-info handler's
// command-640 uploads and the life-cycle manager's cold and hot starts.
#include <future>

#include "base/threading/looper.h"
#include "records/hzq_summary_info.h"
#include "reporter/hzq_lifecycle.h"
#include "testing/hzq_upload_peer.h"

namespace {

struct SummaryReportTest : hzqtest::UploadPeerTest {
  int64_t now = 1773450000000;
  void SetUp() override {
    hzqtest::UploadPeerTest::SetUp();
    lifecycle->setNowSource([this] { return now; });
  }
  void saveStarts(int count, int64_t firstStart) {
    for (int i = 0; i < count; ++i) {
      auto info = std::make_shared<HzqSummaryInfo>();
      info->startTime = firstStart + i;
      info->time = info->startTime;
      info->startType = 1;
      info->userid = "u";
      ASSERT_TRUE(persist->saveOneData(info));
    }
  }
  size_t storedStarts() { return persist->getAllDatas().size(); }
  // Every task queued on the module's looper before this call has run.
  static void drainModuleLooper() {
    std::promise<void> done;
    hzq::netLooper()->PostRunnable([&] { done.set_value(); }, lumora::base::kDefaultTaskGroup);
    done.get_future().wait();
  }
  bool reportSent(int n) {
    drainModuleLooper();
    clock.Advance(2000);
    return seen(n) && summary->waitIdleForTesting(30000);
  }
};

}  // namespace

TEST_F(SummaryReportTest, OnlyTheNewestHundredGoOutAndASecondReportIsIgnored) {
  saveStarts(105, 1000);
  int calls = 0, ignoredCalls = 0;
  summary->startReport(true, [&](bool ok) { calls += ok ? 1 : 100; });
  summary->startReport(false, [&](bool) { ++ignoredCalls; });
  clock.Advance(1999);
  EXPECT_FALSE(std::ifstream(kept(1)).good());
  ASSERT_TRUE(reportSent(1));
  auto sent = hzqtest::decodeKept(kept(1), "%~#Q&Z?=");
  EXPECT_EQ(sent["pkg.cmd"], "640");
  EXPECT_EQ(sent["info.type"], "1");
  EXPECT_EQ(sent["info.summaryInfos.count"], "100");
  EXPECT_EQ(sent["info.summaryInfos.0.startTime"], "1005");  // the five oldest were dropped
  EXPECT_EQ(sent["info.valueMap.A22"], model->openudid());
  EXPECT_EQ(sent["info.valueMap.A23"], "2.0");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ignoredCalls, 0);
  EXPECT_EQ(storedStarts(), 0u);
  EXPECT_FALSE(std::ifstream(kept(2)).good());
}

TEST_F(SummaryReportTest, TwoTransportFailuresEndWithNoAndKeepTheRecords) {
  saveStarts(3, 1000);
  replies(R"([{"mode": "long-length"}, {"mode": "long-length"}])");
  std::vector<bool> results;
  hzqtest::LogCapture log(4);
  summary->startReport(false, [&](bool ok) { results.push_back(ok); });
  ASSERT_TRUE(reportSent(1));
  ASSERT_TRUE(seen(2));  // the one retry follows at once
  ASSERT_TRUE(summary->waitIdleForTesting(30000));
  EXPECT_EQ(results, std::vector<bool>{false});
  EXPECT_TRUE(log.contains("Report analytics events FAILED with error"));
  EXPECT_EQ(storedStarts(), 3u);
  clock.Advance(10000);
  EXPECT_FALSE(std::ifstream(kept(3)).good());
}

TEST_F(SummaryReportTest, AcceptedReportWithAStrategyAppliesItAndDeletesTheRecords) {
  saveStarts(2, 1000);
  replies(R"([{"cmd": 510, "strategy": ["enable=1", "userInfoEnable=0", "queryEnable=1",
               "encKey=from-640"]}])");
  summary->startReport(true, nullptr);
  ASSERT_TRUE(reportSent(1));
  auto s = HzqCrashModule::sharedInstance()->localStrategy();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->encKey.value_or(""), "from-640");
  EXPECT_FALSE(s->userInfoEnable);
  EXPECT_EQ(storedStarts(), 0u);
}

TEST_F(SummaryReportTest, ColdAndHotStartsFollowTheSixHourAndTenRecordRules) {
  lifecycle->start();  // the cold start: recorded and reported
  ASSERT_TRUE(reportSent(1));
  auto cold = hzqtest::decodeKept(kept(1), "%~#Q&Z?=");
  EXPECT_EQ(cold["info.type"], "1");
  EXPECT_EQ(cold["info.summaryInfos.count"], "1");
  EXPECT_EQ(cold["info.summaryInfos.0.startType"], "1");
  hzq::postAppLifecycleEvent(hzq::kDidBecomeActive);
  now += 60000;
  hzq::postAppLifecycleEvent(hzq::kDidEnterBackground);
  now += 1000;
  // Back within 6 hours of the report: recorded, not reported.
  hzq::postAppLifecycleEvent(hzq::kDidBecomeActive);
  drainModuleLooper();
  clock.Advance(2000);
  ASSERT_EQ(storedStarts(), 1u);
  EXPECT_FALSE(std::ifstream(kept(2)).good());

  // Ten waiting records are reported before the 6 hours are over.
  saveStarts(9, 5000);
  now += 1000;
  hzq::postAppLifecycleEvent(hzq::kDidEnterBackground);
  now += 1000;
  hzq::postAppLifecycleEvent(hzq::kDidBecomeActive);
  ASSERT_TRUE(reportSent(2));
  auto many = hzqtest::decodeKept(kept(2), "%~#Q&Z?=");
  EXPECT_EQ(many["info.type"], "2");
  EXPECT_EQ(many["info.summaryInfos.count"], "11");
  // The first hot start carries the previous period of use: 60 s of it.
  bool periodSeen = false;
  for (const auto& [k, v] : many)
    periodSeen |= k.find(".valueMap.F05") != std::string::npos && v == "60000";
  EXPECT_TRUE(periodSeen);

  // Six hours after the last report a single hot start is reported.
  now += 21600000;
  hzq::postAppLifecycleEvent(hzq::kDidEnterBackground);
  now += 1000;
  hzq::postAppLifecycleEvent(hzq::kDidBecomeActive);
  ASSERT_TRUE(reportSent(3));
  EXPECT_EQ(hzqtest::decodeKept(kept(3), "%~#Q&Z?=")["info.summaryInfos.count"], "1");
}

TEST_F(SummaryReportTest, WithUserInformationOffOnlyColdStartsAreRecorded) {
  auto strategy = std::make_shared<HzqLocalStrategy>();
  strategy->userInfoEnable = false;
  strategy->encKey = "%~#Q&Z?=";
  HzqCrashModule::sharedInstance()->processStrategy(strategy);
  lifecycle->reportColdStart();
  ASSERT_TRUE(reportSent(1));
  EXPECT_EQ(hzqtest::decodeKept(kept(1), "%~#Q&Z?=")["info.summaryInfos.count"], "1");
  lifecycle->didEnterBackgroundHandler();
  now += 1000;
  lifecycle->didBecomeActiveHandler();
  drainModuleLooper();
  EXPECT_EQ(storedStarts(), 0u);
}
