#include "dkw/service/report_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/fs/fs.h"
#include "base/store/store.h"
#include "base/util/base_util.h"
#include "dkw/event_node.h"
#include "dkw/report_records.h"
#include "dkw/service/account_service.h"
#include "dkw/testing/service_peer_fixture.h"

namespace lumora::platform {
namespace {

using ReportTestBase = testing::ServicePeerTest;

class ReportServiceTest : public ReportTestBase {
 protected:
  void SetUp() override {
    ReportTestBase::SetUp();
    Init();
    RpFill("tok-a");
    DrainLooper(report().report_looper());  // the start's own scan found no cast login
  }
  // What a login and the cast login leave in the session, with a token the server accepts.
  void RpFill(const std::string& token) {
    WithSession([&](Session& s) {
      s.login.token = token;
      s.login.user_id = "alice";
      s.login.app_id = "1400";
      s.login.corpid = "corp-a";
      s.login.device_name = "my-mac";
      s.login.insid = 3;
      s.room.dkwuid = "dkw-7";
    });
    ASSERT_TRUE(peer_->Control("token " + token));
  }
  ReportService& report() { return *static_cast<ReportService*>(context_->GetReport()); }
  // Scans on the hand-driven clock; each returns once the scan is over.
  void RpScans(int n) {
    for (int i = 0; i < n; ++i)
      clock_.Advance(3000);
  }
  std::vector<Json::Value> RpBatches() { return Bodies("/app/report"); }
  static int RpRestart(ReportServiceTest& t, EnvConfig env = kEnvProduction) {
    t.context_->UnInitialize();
    t.context_->SetUpEnv(env);
    InitializeParam p;
    p.lumora_app_type = 1;
    p.insid = 3;
    p.corpid = "corp-a";
    p.auth_code = "auth-code-1";
    t.context_->Initialize(p);
    t.RpFill("tok-a");
    DrainLooper(t.report().report_looper());
    return 0;
  }
  // The store of this environment and app type, opened beside the service's.
  Json::Value RpStored(const char* key, EnvConfig env = kEnvProduction) {
    std::unique_ptr<base::Store> store = base::NewStoreService();
    EXPECT_EQ(store->Init(platform_helper::GetConfigDir(), kReportDatabase,
                          std::string(kReportTable) + std::to_string(static_cast<int>(env)) + "1"),
              0);
    Json::Value v(Json::arrayValue);
    store->Get(key, v);
    store->Uninit();
    return v;
  }
};

TEST_F(ReportServiceTest, NothingIsSentBeforeTheCastLoginThenOneBatchPerKind) {
  ASSERT_EQ(report().AddEventReport(EventNode(7, 0, "x")), 0);
  ASSERT_EQ(report().AddDeviceReport(), 0);
  EndNode end;
  end.begin_time = 1000;
  end.end_time = 2000;
  end.max_room_member = 2;
  WithSession([](Session& s) {
    s.room.confid = "conf-1";
    s.room.roomnum = 77;
  });
  ASSERT_EQ(report().AddEndReport(end), 0);
  WithSession([](Session& s) { s.room.confid = ""; });  // the room closed before sending
  RpScans(3);
  ASSERT_TRUE(peer_->Sync());
  EXPECT_TRUE(RpBatches().empty());
  EXPECT_FALSE(report().IsReportQueueClear());

  SetLoggedIn(true);
  RpScans(1);
  ASSERT_TRUE(peer_->Sync());
  std::vector<Json::Value> batches = RpBatches();
  ASSERT_EQ(batches.size(), 3u);
  for (const Json::Value& b : batches) {
    EXPECT_EQ(b["token"].asString(), "tok-a");
    EXPECT_EQ(b["dkwuid"].asString(), "dkw-7");
    EXPECT_EQ(b["version"].asUInt64(), 0u);
    // Each row text lists its keys in ascending order.
    for (const Json::Value& item : b["data"]["dc_info"]) {
      std::string row = item["msg"].asString();
      std::vector<std::string> keys;
      std::stringstream ss(row);
      for (std::string pair; std::getline(ss, pair, '&');)
        keys.push_back(pair.substr(0, pair.find('=')));
      EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << row;
    }
  }
  std::vector<Json::Value> events = Rows("dc02798");
  ASSERT_EQ(events.size(), 2u);  // the start-up event 100, then ours
  EXPECT_EQ(events[0]["api_key"].asString(), "100");
  EXPECT_EQ(events[1]["api_key"].asString(), "7");
  EXPECT_EQ(events[1]["extra_one"].asString(), "x");
  EXPECT_EQ(events[1]["role"].asString(), "PC");
  EXPECT_EQ(events[1]["platform"].asString(), "macOS");
  EXPECT_EQ(events[1]["appuid"].asString(), "alice");
  EXPECT_FALSE(events[1].isMember("confid"));
  std::vector<Json::Value> devices = Rows("dc03487");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["rom"].asString(), "null");
  EXPECT_EQ(devices[0]["res"].asString(), "null");
  std::vector<Json::Value> ends = Rows("dc02779");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["confid"].asString(), "conf-1");  // the room of the time it was queued
  EXPECT_EQ(ends[0]["relation_id"].asString(), "77");
  EXPECT_EQ(ends[0]["lan"].asString(), "0");
  EXPECT_EQ(ends[0]["disableULVIX"].asString(), "1");
  EXPECT_TRUE(report().IsReportQueueClear());
}

TEST_F(ReportServiceTest, QueueLimitsCountBatchesAwaitingRetry) {
  // Event 100 of the start is queued already.
  int accepted = 1;
  while (report().AddEventReport(EventNode(1, 0, "")) == 0 && accepted < 500)
    ++accepted;
  EXPECT_EQ(accepted, 201);
  int devices = 0;
  while (report().AddDeviceReport() == 0 && devices < 500)
    ++devices;
  EXPECT_EQ(devices, 201);
  // One failed device batch takes the place of one queued device report.
  ASSERT_TRUE(peer_->Control("once /app/report status 500"));
  ASSERT_TRUE(peer_->Control("once /app/report status 500"));
  ASSERT_TRUE(peer_->Control("once /app/report status 500"));
  ASSERT_TRUE(peer_->Control("once /app/report status 500"));
  ASSERT_TRUE(peer_->Control("once /app/report status 500"));
  ASSERT_TRUE(peer_->Control("once /app/report status 500"));
  SetLoggedIn(true);
  RpScans(1);
  devices = 0;
  while (report().AddDeviceReport() == 0 && devices < 500)
    ++devices;
  EXPECT_EQ(devices, 200);

  struct LogCase {
    int64_t begin, end;
    int result;
  } logs[] = {{5000, 5000, 0}, {5001, 5000, 71003}};
  for (const LogCase& c : logs)
    EXPECT_EQ(report().AddLogReport(c.begin, c.end), c.result) << c.begin;
}

TEST_F(ReportServiceTest, TheTokenLoopPausesReportingUntilTheAccountRefreshes) {
  // A real login gives the account what a refresh needs.
  context_->GetConfig()->corp_auth_switch = false;
  LoginParam p;
  p.username = "alice";
  p.password = "pw-secret-3";
  p.nick = "my-mac";
  testing::Handoff<int> logged;
  context_->account().Login(p, [&](int code) { logged.Set(code); });
  int code = -1;
  ASSERT_TRUE(logged.Get(code));
  ASSERT_EQ(code, 0);
  std::string first = WithSession([](Session& s) { return s.login.token; });
  SetLoggedIn(true);
  RpScans(1);  // sends the start-up event
  ASSERT_TRUE(peer_->Sync());
  size_t sent = RpBatches().size();

  ASSERT_TRUE(peer_->Control("expire"));
  report().AddEventReport(EventNode(11, 0, ""));
  report().AddDeviceReport();
  size_t refreshes = Tickets("/account/login").size();
  RpScans(1);
  // The event batch met 94003; the device batch of the same scan was not sent.
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(RpBatches().size(), sent + 1);
  // The expiry asked the account for a refresh, whose success raised inner event 1.
  ASSERT_TRUE(
      WaitUntil([&] { return WithSession([](Session& s) { return s.login.token; }) != first; }));
  DrainLooper(context_->logic_looper());
  std::string second = WithSession([](Session& s) { return s.login.token; });
  ASSERT_TRUE(peer_->Sync());
  EXPECT_GE(Tickets("/account/login").size(), refreshes + 1);
  // Retries wait one scan for their record, then go out with the new token.
  RpScans(2);
  ASSERT_TRUE(peer_->Sync());
  std::vector<Json::Value> batches = RpBatches();
  ASSERT_EQ(batches.size(), sent + 3);
  for (size_t i = sent + 1; i < batches.size(); ++i)
    EXPECT_EQ(batches[i]["token"].asString(), second);
  std::vector<Json::Value> events = Rows("dc02798");
  EXPECT_EQ(events.back()["api_key"].asString(), "11");
  EXPECT_EQ(Rows("dc03487").size(), 1u);
  EXPECT_TRUE(report().IsReportQueueClear());
  EXPECT_EQ(Logs().find("pw-secret-3"), std::string::npos);
}

TEST_F(ReportServiceTest, AFlushWhilePausedOnlyFiresTheRefreshAgain) {
  // The refreshes fail, so the pause lasts.
  ASSERT_TRUE(peer_->Control("reply /account/login {\"ret\":5}"));
  SetLoggedIn(true);
  ASSERT_TRUE(peer_->Control("expire"));
  RpScans(1);  // the start-up event meets 94003
  ASSERT_TRUE(peer_->Sync());
  size_t sent = RpBatches().size();
  ASSERT_EQ(sent, 1u);
  size_t fired = LogCount("bTokenExpire");
  report().AddEventReport(EventNode(12, 0, ""));
  report().FlushReportSync();
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(RpBatches().size(), sent);
  EXPECT_EQ(LogCount("bTokenExpire"), fired + 1);
}

TEST_F(ReportServiceTest, AnUnreadableReplyDropsTheBatch) {
  SetLoggedIn(true);
  ASSERT_TRUE(peer_->Control("once /app/report malformed"));
  RpScans(6);
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(RpBatches().size(), 1u);
  EXPECT_TRUE(report().IsReportQueueClear());
}

TEST_F(ReportServiceTest, FailedBatchesBackOffAndAreGivenUpAfterTheEleventhRetry) {
  ASSERT_TRUE(peer_->Control("tableret dc03487 5"));
  report().AddDeviceReport();
  SetLoggedIn(true);
  // The scans (counted from the first try) at which the batch goes out: the first try, the
  // retry two scans later, then waits of 20 s, 40 s ... rounded up to whole scans.
  std::vector<int64_t> expected = {0, 2};
  for (int n = 1; n <= 10; ++n) {
    expected.push_back(expected.back() +
                       static_cast<int64_t>(std::ceil(std::pow(2.0, n) * 10000 / 3000.0)));
  }
  int64_t scan = -1;
  auto advance_to = [&](int64_t target) {
    for (; scan < target; ++scan)
      clock_.Advance(3000);
  };
  for (size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(expected[k]);
    advance_to(expected[k] - 1);
    ASSERT_TRUE(peer_->Sync());
    EXPECT_EQ(Count("ROW dc03487 "), k);
    advance_to(expected[k]);
    ASSERT_TRUE(peer_->Sync());
    EXPECT_EQ(Count("ROW dc03487 "), k + 1);
  }
  // Given up: no further try in this run, yet the queue is not clear.
  advance_to(expected.back() + 4000);
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(Count("ROW dc03487 "), expected.size());
  EXPECT_FALSE(report().IsReportQueueClear());
  // A flush tries even a given-up batch, and its failure does not move the record.
  report().FlushReportSync();
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(Count("ROW dc03487 "), expected.size() + 1);
}

TEST_F(ReportServiceTest, AnEventBatchAwaitingRetryLeavesTheQueueClear) {
  ASSERT_TRUE(peer_->Control("tableret dc02798 5"));
  SetLoggedIn(true);
  RpScans(1);
  ASSERT_TRUE(peer_->Sync());
  ASSERT_EQ(Count("ROW dc02798 "), 1u);
  EXPECT_TRUE(report().IsReportQueueClear());
  report().AddEndReport(EndNode());
  EXPECT_FALSE(report().IsReportQueueClear());
}

TEST_F(ReportServiceTest, ASilentServerHoldsNeitherTheScanNorTheStop) {
  // A time limit far beyond the test's own: only the stop's cancellation can end the wait.
  platform::HttpUtilSettings slow;
  slow.sync_timeout_ms = 600000;
  platform::SetHttpUtilSettings(slow);
  ASSERT_TRUE(peer_->Control("once /app/report silent"));
  SetLoggedIn(true);
  report().FlushReport();
  ASSERT_TRUE(WaitUntil([&] { return Count("REQUEST POST /app/report ") == 1; }));
  testing::Handoff<bool> stopped;
  std::thread stopper([&] {
    context_->UnInitialize();
    stopped.Set(true);
  });
  bool done = false;
  bool returned = stopped.Get(done);
  if (returned)
    stopper.join();
  else
    stopper.detach();  // the failure below is the report; a join would hang the run
  ASSERT_TRUE(returned);
  // The cancelled batch was kept for the next run.
  EXPECT_EQ(RpStored(kLocalStoreEventNode).size(), 1u);
}

TEST_F(ReportServiceTest, ASyncFlushReturnsOnceAScanRunningBesideItHasSent) {
  // The looper's scan takes the queue and waits on a slow server; a sync flush called meanwhile
  // returns only when that scan's batch has been sent, and sends what was queued after it.
  SetLoggedIn(true);
  ASSERT_TRUE(peer_->Control("once /app/report delay 700"));
  report().FlushReport();
  ASSERT_TRUE(WaitUntil([&] { return Count("REQUEST POST /app/report ") == 1; }));
  ASSERT_EQ(report().AddEventReport(EventNode(8, 0, "queued during the scan")), 0);
  report().FlushReportSync();
  EXPECT_EQ(LogCount("DoEventReport ret:0"), 2u);  // the slow batch, then ours
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(Count("REQUEST POST /app/report "), 2u);
  // The slow reply is the server's standing one, which prints no rows: ours is the one row.
  std::vector<Json::Value> events = Rows("dc02798");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["api_key"].asString(), "8");
}

TEST_F(ReportServiceTest, FlushesAreRateLimitedUntilACastStartOrEnd) {
  SetLoggedIn(true);
  for (int i = 0; i < 20; ++i)
    report().FlushReport();
  DrainLooper(report().report_looper());
  EXPECT_EQ(LogCount("flush too frequently!"), 0u);
  report().FlushReport();
  EXPECT_EQ(LogCount("flush too frequently!"), 1u);
  clock_.Advance(20000);
  report().FlushReport();
  EXPECT_EQ(LogCount("flush too frequently!"), 2u);
  clock_.Advance(1);
  report().FlushReport();
  EXPECT_EQ(LogCount("flush too frequently!"), 2u);
  DrainLooper(report().report_looper());
  context_->RaiseInnerEvent(InnerEvent::RoomExited);
  DrainLooper(context_->logic_looper());
  DrainLooper(report().report_looper());
  for (int i = 0; i < 20; ++i)
    report().FlushReport();
  EXPECT_EQ(LogCount("flush too frequently!"), 2u);
}

TEST_F(ReportServiceTest, TheRetryCacheCarriesUnsentBatchesAcrossARestart) {
  // Three events queued (with the start-up one) and a device batch awaiting retry.
  SetLoggedIn(true);
  ASSERT_TRUE(peer_->Control("tableret dc03487 5"));
  ASSERT_TRUE(peer_->Control("tableret dc02798 5"));
  report().AddDeviceReport();
  RpScans(1);
  ASSERT_TRUE(peer_->Control("tableret dc02798 0"));
  report().FlushReportSync();  // the event batch goes through, the device batch fails again
  ASSERT_TRUE(peer_->Control("tableret dc03487 0"));
  SetLoggedIn(false);
  report().AddEventReport(EventNode(21, 0, ""));
  report().AddEventReport(EventNode(108, 0, "pin-4711"));
  report().AddEventReport(EventNode(23, 0, ""));
  int64_t queued_at = clock_.NowMs();
  context_->UnInitialize();

  EXPECT_EQ(RpStored(kLocalStoreEventNode).size(), 1u);
  EXPECT_EQ(RpStored(kLocalStoreDeviceNode).size(), 1u);
  EXPECT_EQ(RpStored(kLocalStoreEndNode).size(), 0u);
  EXPECT_EQ(RpStored(kLocalStoreLogInfo).size(), 0u);
  // The store file holds no token.
  std::stringstream all;
  for (const char* suffix : {"", ".db", ".db-wal"}) {
    std::ifstream db(platform_helper::GetConfigDir() + "/" + kReportDatabase + suffix,
                     std::ios::binary);
    if (db)
      all << db.rdbuf();
  }
  ASSERT_FALSE(all.str().empty());
  EXPECT_EQ(all.str().find("tok-a"), std::string::npos);

  // Another environment starts with a cache of its own.
  RpRestart(*this, kEnvTest);
  context_->UnInitialize();
  EXPECT_EQ(RpStored(kLocalStoreEventNode).size(), 1u);

  // Seven days after the rows were made they still load; they go out at the second scan
  // after the login, with the current token.
  clock_.Advance(604800000 - (clock_.NowMs() - queued_at));
  RpRestart(*this);
  RpFill("tok-b");
  ASSERT_TRUE(peer_->Sync());
  size_t rows = Count("ROW dc02798 ");
  size_t batches_before = RpBatches().size();
  SetLoggedIn(true);
  RpScans(2);
  ASSERT_TRUE(peer_->Sync());
  std::vector<Json::Value> events = Rows("dc02798");
  ASSERT_GE(events.size(), rows + 3);
  std::vector<std::string> keys;
  for (size_t i = 0; i < events.size(); ++i)
    keys.push_back(events[i]["api_key"].asString());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "21"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "108"), keys.end());
  std::vector<Json::Value> batches = RpBatches();
  ASSERT_GT(batches.size(), batches_before);
  for (size_t i = batches_before; i < batches.size(); ++i)
    EXPECT_EQ(batches[i]["token"].asString(), "tok-b");
  // The PIN went to the server in its row, never to the log.
  EXPECT_EQ(Rows("dc02798")[keys.size() - 1].isObject(), true);
  EXPECT_EQ(Logs().find("pin-4711"), std::string::npos);
}

TEST_F(ReportServiceTest, CachedBatchesOlderThanSevenDaysAreDropped) {
  report().AddEventReport(EventNode(31, 0, ""));
  int64_t made = clock_.NowMs();
  context_->UnInitialize();
  ASSERT_EQ(RpStored(kLocalStoreEventNode).size(), 1u);
  clock_.Advance(604800000 + 1 - (clock_.NowMs() - made) + 0);
  RpRestart(*this);
  SetLoggedIn(true);
  RpScans(3);
  ASSERT_TRUE(peer_->Sync());
  for (const Json::Value& row : Rows("dc02798"))
    EXPECT_NE(row["api_key"].asString(), "31");
}

TEST_F(ReportServiceTest, CachedLogUploadsMustNameAnArchiveOfOurTemporaryFolder) {
  context_->UnInitialize();
  std::string tmp = platform_helper::GetTempDir();
  ASSERT_TRUE(fs::CreatePath(tmp));
  std::string own = base::PathCombineX(tmp, "log_1000_2000.zip");
  std::ofstream(own) << "zip";
  struct Case {
    std::string path;
    bool kept;
  } cases[] = {
      {own, true},
      {"/etc/passwd", false},
      {base::PathCombineX(tmp, "notes.txt"), false},
      {base::PathCombineX(tmp, "../log_1_2.zip"), false},
  };
  Json::Value arr(Json::arrayValue);
  int64_t begin_s = clock_.NowMs() / 1000;
  for (const Case& c : cases) {
    Json::Value o;
    o["logpath"] = c.path;
    o["begintime"] = Json::Int64(begin_s);
    o["endtime"] = Json::Int64(begin_s + 1);
    arr.append(Json::FastWriter().write(o));
  }
  arr.append("not json");
  {
    std::unique_ptr<base::Store> store = base::NewStoreService();
    ASSERT_EQ(store->Init(platform_helper::GetConfigDir(), kReportDatabase,
                          std::string(kReportTable) + "01"),
              0);
    ASSERT_EQ(store->Put(kLocalStoreLogInfo, arr), 0);
    store->Uninit();
  }
  RpRestart(*this);
  EXPECT_EQ(LogCount("read 1 loginfo cache"), 1u);
  context_->UnInitialize();
  Json::Value kept = RpStored(kLocalStoreLogInfo);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(kept[0].asString().find("log_1000_2000.zip"), std::string::npos);
}

TEST_F(ReportServiceTest, FiftyOneLogUploadsAwaitingRetryRefuseTheNext) {
  context_->UnInitialize();
  Json::Value arr(Json::arrayValue);
  int64_t begin_s = clock_.NowMs() / 1000;
  for (int i = 0; i < 51; ++i) {
    Json::Value o;
    o["logpath"] =
        base::PathCombineX(platform_helper::GetTempDir(), "log_" + std::to_string(i) + "_1.zip");
    o["begintime"] = Json::Int64(begin_s);
    o["endtime"] = Json::Int64(begin_s);
    arr.append(Json::FastWriter().write(o));
  }
  {
    std::unique_ptr<base::Store> store = base::NewStoreService();
    ASSERT_EQ(store->Init(platform_helper::GetConfigDir(), kReportDatabase,
                          std::string(kReportTable) + "01"),
              0);
    ASSERT_EQ(store->Put(kLocalStoreLogInfo, arr), 0);
    store->Uninit();
  }
  RpRestart(*this);
  EXPECT_EQ(report().AddLogReport(1000, 2000), 1);
  EXPECT_GE(LogCount("report cache is too large"), 1u);
}

// --- log upload -----------------------------------------------------------------------------

class ReportLogTest : public ReportServiceTest {
 protected:
  // A log file of `size` bytes (sparse) last modified at `mtime_ms`.
  std::string RlFile(const std::string& name, int64_t mtime_ms, off_t size = 100) {
    std::string dir = platform_helper::GetLogDir();
    EXPECT_TRUE(fs::CreatePath(dir));
    std::string path = dir + "/" + name;
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    std::string text = "log line of " + name + "\n";
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    if (size > static_cast<off_t>(text.size())) {
      EXPECT_EQ(::ftruncate(fd, size), 0);
    }
    ::close(fd);
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = mtime_ms / 1000;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }
  static std::string RlBase(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
  }
};

TEST_F(ReportLogTest, TheFileChoice) {
  const int64_t begin = 1600000000000, end = 1600000100000;
  struct Case {
    std::string name;
    int64_t mtime;
    bool chosen;
  } cases[] = {
      {"dkw_1600000100000.log", end, true},              // created at the end
      {"dkw_1600000100001.log", end, false},             // a millisecond later
      {"dkw_1599000000000.log", begin, true},            // written exactly at the begin
      {"dkw_1599000000000.1.log", begin - 1000, false},  // last written before it
      {"_.log", end, false},                             // nothing between "_" and "."
      {"nounderscore.log", end, false},
      {".dkw_1600000000000.log", end, false},
  };
  std::vector<std::string> want;
  for (const Case& c : cases) {
    std::string path = RlFile(c.name, c.mtime);
    if (c.chosen)
      want.push_back(path);
  }
  std::vector<std::string> got;
  report().GetFileList(got, begin, end);
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST_F(ReportLogTest, TheListingStopsAtTheFirstFileBeyondOneHundredMebibytes) {
  const int64_t begin = 1600000000000, end = 1600000100000;
  std::string a = RlFile("a_1600000000001.log", end, 60 << 20);
  std::string b = RlFile("b_1600000000002.log", end, 60 << 20);
  RlFile("c_1600000000003.log", end, 10);
  std::vector<std::string> got;
  report().GetFileList(got, begin, end);
  std::vector<std::string> all_files = got;
  uint64_t total = 0;
  for (const std::string& p : got)
    total += fs::GetFileSize(p);
  fs::RemovePath(a);  // before the log is read back
  fs::RemovePath(b);
  // Whichever big file the directory lists first is kept; the listing ends at the other.
  ASSERT_GE(got.size(), 1u);
  EXPECT_LT(total, 104857600u);
  EXPECT_TRUE(std::find(got.begin(), got.end(), a) == got.end() ||
              std::find(got.begin(), got.end(), b) == got.end());
  EXPECT_EQ(LogCount("log size too big"), 1u);
}

TEST_F(ReportLogTest, AnUploadSignsUploadsReportsAndRemovesTheArchive) {
  const int64_t begin = 1600000001500, end = 1600000002499;
  std::string a = RlFile("one_1600000000000.log", end);
  std::string b = RlFile("two_1600000001000.log", end);
  SetLoggedIn(true);
  RpScans(1);
  // The URL report fails once: the retry starts again from the signature.
  ASSERT_TRUE(peer_->Control("once /app/uploadkestourl status 500"));
  ASSERT_EQ(report().AddLogReport(begin, end), 0);
  DrainLooper(report().report_looper());  // packed and queued
  std::string archive =
      base::PathCombineX(platform_helper::GetTempDir(), "log_1600000001500_1600000002499.zip");
  ASSERT_TRUE(fs::IsExist(archive));
  RpScans(1);
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(Count("REQUEST POST /app/getkestosig "), 1u);
  EXPECT_EQ(Count("UPLOAD "), 1u);
  EXPECT_TRUE(fs::IsExist(archive));  // kept for the retry
  RpScans(2);
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(Count("REQUEST POST /app/getkestosig "), 2u);
  std::vector<std::string> uploads = Lines("UPLOAD ");
  ASSERT_EQ(uploads.size(), 2u);
  std::string entries = uploads.back().substr(uploads.back().find(' ', 7) + 1);
  EXPECT_NE(entries.find("one_1600000000000.log"), std::string::npos);
  EXPECT_NE(entries.find("two_1600000001000.log"), std::string::npos);
  std::vector<Json::Value> reports = Bodies("/app/uploadkestourl");
  ASSERT_EQ(reports.size(), 2u);
  const Json::Value& last = reports.back();
  EXPECT_EQ(last["begin_time"].asInt64(), 1600000001);
  EXPECT_EQ(last["end_time"].asInt64(), 1600000002);
  EXPECT_EQ(last["kesto_url"].asString(),
            "https://storage.test/files/v2/1234567890/lumora-log/macOS/"
            "log_1600000001500_1600000002499.zip");
  EXPECT_EQ(last["device_name"].asString(), "my-mac");
  EXPECT_FALSE(fs::IsExist(archive));
  EXPECT_TRUE(report().IsReportQueueClear());
  // The storage signature reached no log line.
  EXPECT_EQ(Logs().find("kesto-"), std::string::npos);
}

TEST_F(ReportLogTest, ARangeBeforeEveryLogFileQueuesNothing) {
  RlFile("one_1600000000000.log", 1600000000000);
  SetLoggedIn(true);
  ASSERT_EQ(report().AddLogReport(1500000000000, 1500000001000), 0);
  DrainLooper(report().report_looper());
  EXPECT_EQ(LogCount("genera log zip failed:"), 1u);
  RpScans(1);
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(Count("REQUEST POST /app/getkestosig "), 0u);
}

TEST_F(ReportLogTest, TheCleanUpRemovesWhatIsSevenDaysOld) {
  int64_t now = clock_.NowMs();
  std::string old = RlFile("old_1.log", now - 604800000);
  std::string young = RlFile("young_1.log", now - 604800000 + 1000);
  ReportService::ClearDir(platform_helper::GetLogDir(), 604800000);
  EXPECT_FALSE(fs::IsExist(old));
  EXPECT_TRUE(fs::IsExist(young));
}

// --- health checks ---------------------------------------------------------------------------

TEST(ReportLevels, TheLevelTable) {
  struct Case {
    int kind, value, level;
  } cases[] = {
      {0, 0, 0},    {0, -1, 1},  {0, 1, 2},    {0, 500, 2}, {0, 501, 3},  {0, 1000, 3},
      {0, 1001, 4}, {0, -2, -1}, {1, 0, 0},    {1, 50, 1},  {1, 51, 2},   {1, 101, -1},
      {2, 0, 0},    {2, 30, 1},  {2, 29, 2},   {2, 10, 2},  {2, 9, 3},    {2, -1, -1},
      {3, 90, 1},   {3, 91, 2},  {3, 101, -1}, {4, 25, 1},  {4, 26, 2},   {4, 51, 3},
      {4, -1, -1},  {5, 91, 2},  {6, 256, 1},  {6, 257, 2}, {6, 501, 3},  {6, 1001, 4},
      {6, -1, -1},  {7, 70, 1},  {7, 71, 2},   {7, 91, 3},  {7, 101, -1}, {8, 1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReportService::CalculateParaStatus(c.kind, c.value), c.level)
        << c.kind << " " << c.value;
  }
}

class ReportHealthTest : public ReportServiceTest {
 protected:
  void SetUp() override {
    ReportServiceTest::SetUp();
    HealthSources h;
    h.wlan_strength = [] { return -1; };
    h.power_state = [] { return -1; };
    h.cpu_usage = [this](int& total, int& process) {
      ++cpu_reads_;
      total = 0;
      process = 0;
      return true;
    };
    h.memory_usage = [](int&, int&, int&, int&) { return false; };
    report().SetHealthSources(h);
    SetLoggedIn(true);
    WithSession([](Session& s) { s.casting = true; });
    RpScans(1);  // the start-up event goes out first
    RhCastStart();
  }
  void RhCastStart() {
    size_t armed = clock_.ArmedTimers();
    context_->RaiseInnerEvent(InnerEvent::RoomEntered);
    ASSERT_TRUE(WaitUntil([&] { return clock_.ArmedTimers() == armed + 1; }));
  }
  // One tick with the session's values set first; the events it added, by code and value.
  std::vector<std::string> RhTick(uint32_t ping,
                                  uint32_t loss,
                                  bool heartbeat = false,
                                  bool zero_fps = false) {
    WithSession([&](Session& s) {
      s.quality.ping = ping;
      s.quality.loss_rate = loss;
      s.quality.heartbeat_failed = heartbeat;
      s.quality.zero_fps = zero_fps;
    });
    size_t before = Rows("dc02798").size();
    clock_.Advance(1000);
    DrainLooper(report().report_looper());  // a flush the tick asked for
    report().FlushReportSync();
    EXPECT_TRUE(peer_->Sync());
    std::vector<Json::Value> rows = Rows("dc02798");
    std::vector<std::string> out;
    // Only the health events (12xx): an event of the set-up (the start-up row) may reach the
    // peer as late as the first tick on a loaded machine.
    for (size_t i = before; i < rows.size(); ++i) {
      std::string key = rows[i]["api_key"].asString();
      if (key.size() == 4 && key.compare(0, 2, "12") == 0)
        out.push_back(key + "=" + rows[i]["error_code"].asString());
    }
    return out;
  }
  int cpu_reads_ = 0;
};

TEST_F(ReportHealthTest, PingAndLossRateReportOnlyALevelChangeThatMovesEnough) {
  using Events = std::vector<std::string>;
  struct Step {
    uint32_t ping, loss;
    Events events;
  } steps[] = {
      {5, 0, {}},  // a new level, but only 5 ms from the last reported 0
      {12, 0, {"1200=12"}},
      {1200, 0, {"1200=1200"}},
      {495, 0, {"1200=495"}},
      {505, 0, {}},  // a new level, 10 ms from 495
      {506, 0, {"1200=506"}},
      {506, 70, {}},  // the same level as 0
      {506, 76, {"1207=76"}},
      {506, 95, {"1207=95"}},
      {506, 70, {"1207=70"}},
      {506, 72, {}},  // a new level, 2 from 70
      {506, 76, {"1207=76"}},
  };
  for (const Step& s : steps)
    EXPECT_EQ(RhTick(s.ping, s.loss), s.events) << s.ping << " " << s.loss;
}

TEST_F(ReportHealthTest, FlagsCpuEverySeventhTickAndZeroAfterACastEnd) {
  EXPECT_EQ(RhTick(0, 0, false, true), (std::vector<std::string>{"1201=1"}));
  EXPECT_EQ(RhTick(0, 0, true, true), (std::vector<std::string>{"1202=1"}));
  EXPECT_EQ(RhTick(0, 0, false, false), (std::vector<std::string>{"1201=0", "1202=0"}));
  // The CPU was read on the seventh tick only.
  EXPECT_EQ(cpu_reads_, 0);
  for (int i = 0; i < 4; ++i)
    RhTick(0, 0);
  EXPECT_EQ(cpu_reads_, 1);
  for (int i = 0; i < 7; ++i)
    RhTick(0, 0);
  EXPECT_EQ(cpu_reads_, 2);
  // A cast end zeroes the last values; the next cast compares against 0 again.
  EXPECT_EQ(RhTick(12, 0), (std::vector<std::string>{"1200=12"}));
  size_t armed = clock_.ArmedTimers();
  context_->RaiseInnerEvent(InnerEvent::RoomExited);
  ASSERT_TRUE(WaitUntil([&] { return clock_.ArmedTimers() == armed - 1; }));
  RhCastStart();
  EXPECT_EQ(RhTick(12, 0), (std::vector<std::string>{"1200=12"}));
  // Outside a room the ticks add nothing.
  WithSession([](Session& s) { s.casting = false; });
  EXPECT_EQ(RhTick(900, 95, true), std::vector<std::string>{});
}

}  // namespace
}  // namespace lumora::platform

// --- a process exit while the service runs ------------------------------------------------

namespace lumora::platform {
namespace {

// The child of the test below, chosen before the tests start: starts the context, queues an
// event and leaves through exit() without any stop.
int ReportExitChild() {
  if (!std::getenv("DKW_REPORT_EXIT_CHILD"))
    return 0;
  LumoraContextImpl* context = LumoraContextImpl::GetInstance();
  InitializeParam p;
  p.lumora_app_type = 1;
  context->Initialize(p);
  {
    base::MutexGuard lock(*context->GetSession()->mutex);
    context->GetSession()->login.user_id = "alice";
    context->GetSession()->login.app_id = "1400";
    context->GetSession()->login.token = "tok-exit";
    context->GetSession()->room.dkwuid = "dkw-7";
  }
  context->GetReport()->AddEventReport(EventNode(41, 0, ""));
  std::exit(0);
}
const int kReportExitChild = ReportExitChild();

TEST(ReportExit, AnExitWhileRunningStillWritesTheRetryCacheOnce) {
  testing::ScopedDataHome home;
  std::string self = "/proc/self/exe";
  char exe[4096] = {0};
  ASSERT_GT(::readlink(self.c_str(), exe, sizeof exe - 1), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("DKW_REPORT_EXIT_CHILD", "1", 1);
    ::execl(exe, exe, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::unique_ptr<base::Store> store = base::NewStoreService();
  ASSERT_EQ(store->Init(platform_helper::GetConfigDir(), kReportDatabase,
                        std::string(kReportTable) + "01"),
            0);
  Json::Value v(Json::arrayValue);
  store->Get(kLocalStoreEventNode, v);
  store->Uninit();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_NE(v[0].asString().find("api_key=41"), std::string::npos);
  EXPECT_EQ(v[0].asString().find("tok-exit"), std::string::npos);
}

}  // namespace
}  // namespace lumora::platform
