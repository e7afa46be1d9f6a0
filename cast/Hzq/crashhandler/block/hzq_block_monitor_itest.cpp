// The hang monitor over real threads: a Qt program's main loop stamped the way the casting
// program stamps its own (peers/hang_child), and the test's own main thread as the "main loop"
// for what the monitor decides alone; each blocked inside known functions while a hand-driven
// clock moves, sampled through the rendezvous signal; the dumps are real files, read back as
// records.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "base/threading/clock.h"
#include "block/hzq_block_monitor.h"
#include "block/hzq_block_report.h"
#include "block/hzq_thread_collector.h"
#include "crash/hzq_crash_data.h"
#include "records/hzq_exp_obj.h"
#include "reporter/hzq_lifecycle.h"
#include "sandbox/hzq_sandbox_manager.h"
#include "testing/hzq_test_support.h"
#include "testing/hzq_upload_peer.h"
#include "util/hzq_background_queue.h"
#include "util/hzq_files.h"

#ifdef HZQ_HANG_CHILD
#include <sys/stat.h>

#include <csignal>
#include <map>

#include "peers/harness/peer_process.h"
#endif

namespace {

using Monitor = HzqBlockMonitorManager;

// The module's lines while it lives, collected from any thread.
class LockedLog {
 public:
  explicit LockedLog(int level) {
    hzq::setLogLevel(level);
    hzq::setLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> l(lock_);
      lines_.push_back(line);
    });
  }
  ~LockedLog() {
    hzq::setLogSink(nullptr);
    hzq::setLogLevel(0);
  }
  bool contains(const std::string& part) {
    std::lock_guard<std::mutex> l(lock_);
    for (const auto& line : lines_)
      if (line.find(part) != std::string::npos)
        return true;
    return false;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};
volatile int g_hangSteps = 0;

// The main loop stuck in one call: the thread waits, parked, while another moves the clock in
// the monitor's 499 ms steps.
void parkWhileTheClockRuns(lumora::base::ManualClock& clock, int64_t ms) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread driver([&clock, &done, ms] {
    // Sampled stacks must find the main thread asleep in its wait, not on its way there.
    std::string stat = "/proc/self/task/" + std::to_string(getpid()) + "/stat";
    for (int i = 0; i < 5000; ++i) {
      std::ifstream in(stat);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      size_t close = text.rfind(')');
      if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S')
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int64_t t = 0; t < ms; t += 499)
      clock.Advance(499);
    done.set_value();
  });
  finished.wait();
  driver.join();
}

__attribute__((noinline)) void hangInFirstPlace(lumora::base::ManualClock& clock, int64_t ms) {
  g_hangSteps = g_hangSteps + 1;
  parkWhileTheClockRuns(clock, ms);
  g_hangSteps = g_hangSteps + 1;
}

struct BlockMonitorTest : testing::Test {
  hzqtest::ScratchDir dir;
  lumora::base::ManualClock clock{5000000};
  std::unique_ptr<lumora::base::ScopedClock> scoped;
  HzqBlockMonitorConfigManager config;
  std::unique_ptr<HzqSandboxManager> sandbox;
  std::unique_ptr<Monitor> monitor;
  std::mutex linesLock;
  std::vector<std::pair<int64_t, std::string>> lines;

  void SetUp() override {
    scoped = std::make_unique<lumora::base::ScopedClock>(&clock);
    sandbox = std::make_unique<HzqSandboxManager>(dir.path() + "/hzq");
    monitor = std::make_unique<Monitor>(&config, sandbox.get());
    hzq::setLogLevel(4);
    hzq::setLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> l(linesLock);
      lines.emplace_back(clock.NowMs(), line);
    });
  }
  void TearDown() override {
    monitor->stop();
    monitor.reset();
    hzq::drainBackground();
    hzq::setLogSink(nullptr);
    hzq::setLogLevel(0);
    scoped.reset();
  }
  void startMonitor() {
    monitor->setMonitor(true);
    monitor->start();
    ASSERT_TRUE(monitor->running());
  }
  static void busy() { Monitor::runloopActivity(Monitor::kAfterWaiting); }
  static void idle() { Monitor::runloopActivity(Monitor::kBeforeWaiting); }
  // Times of the lines holding `part`.
  std::vector<int64_t> timesOf(const std::string& part) {
    std::lock_guard<std::mutex> l(linesLock);
    std::vector<int64_t> times;
    for (const auto& [t, line] : lines)
      if (line.find(part) != std::string::npos)
        times.push_back(t);
    return times;
  }
  std::vector<std::string> dumpFiles() {
    hzq::drainBackground();
    std::vector<std::string> files;
    for (const auto& name :
         hzq::listDir(sandbox->directoryBlockData()).value_or(std::vector<std::string>{}))
      if (name.rfind("BlockDump_", 0) == 0)
        files.push_back(sandbox->directoryBlockData() + "/" + name);
    return files;
  }
};

// The hangs of the Qt loop itself are in the child's tests below; here what the monitor
// decides on its own.
TEST_F(BlockMonitorTest, AHangWhileACrashIsRecordedIsNotChecked) {
  startMonitor();
  HzqCrashData::expData()->type = "SIGSEGV";
  busy();
  hangInFirstPlace(clock, 5000);
  idle();
  HzqCrashData::expData()->type.reset();
  EXPECT_FALSE(timesOf("there is an exception occur, ignore it").empty());
  EXPECT_EQ(monitor->dumpCount(), 0u);
  EXPECT_TRUE(dumpFiles().empty());
  // No crash any more: the same block is seen.
  busy();
  hangInFirstPlace(clock, 3000);
  idle();
  EXPECT_EQ(monitor->dumpCount(), 1u);
}

TEST_F(BlockMonitorTest, StartFollowsTheSwitchesAndAStrategy) {
  monitor->toggleBlockMonitor(false);
  monitor->start();
  EXPECT_FALSE(monitor->running());  // stays off until the program wants it again
  monitor->setMonitor(true);
  config.updateStrategy({{"B1", "0"}}, false);
  monitor->start();
  EXPECT_FALSE(monitor->running());  // the server does not allow it
  monitor->setIgnoreRemoteStrategy(true);
  monitor->start();
  EXPECT_TRUE(monitor->running());
  monitor->setIgnoreRemoteStrategy(false);
  monitor->start();  // running but no longer allowed: stops
  EXPECT_FALSE(monitor->running());
  // A stamp from before the monitor ran does not count once it observes again.
  config.updateStrategy({{"B1", "1"}}, false);
  monitor->start();
  ASSERT_TRUE(monitor->running());
  hangInFirstPlace(clock, 5000);
  EXPECT_EQ(monitor->dumpCount(), 0u);
}

#ifdef HZQ_HANG_CHILD
// A Qt program (peers/hang_child) whose main loop is stamped the way the casting program
// stamps its own, hanging on command while its own clock moves by hand; its module lines
// carry that clock's time.
class HangChild {
 public:
  // Offscreen unless `env` names another platform.
  explicit HangChild(const std::string& dir, const std::map<std::string, std::string>& env = {})
      : folder_(dir + "/hzq"), sandbox_(folder_), fifo_(dir + "/commands") {
    ::signal(SIGPIPE, SIG_IGN);
    ::mkfifo(fifo_.c_str(), 0600);
    peers::PeerProcess::Options o;
    o.argv = {HZQ_HANG_CHILD, "--sandbox", folder_, "--commands", fifo_};
    o.env["QT_QPA_PLATFORM"] = "offscreen";
    for (const auto& [key, value] : env)
      o.env[key] = value;
    o.waitForPort = false;
    process_ = peers::PeerProcess::start(o);
    commands_.open(fifo_);  // the child opens its end once its monitor runs
  }
  ~HangChild() {
    if (process_->running())
      quit();
    ::unlink(fifo_.c_str());
  }
  bool ready() { return process_->waitForOutput("READY", std::chrono::seconds(30)); }
  // Sends one command and waits until the child has carried it out.
  bool run(const std::string& line) {
    commands_ << line << std::endl;
    return process_->waitForOutput("DONE " + std::to_string(++sent_) + ";",
                                   std::chrono::seconds(60));
  }
  // Waits until `times` lines hold `needle`.
  bool saw(const std::string& needle, size_t times = 1) {
    for (int i = 0; i < 3000; ++i) {
      size_t n = 0;
      for (const std::string& l : process_->output())
        n += l.find(needle) != std::string::npos ? 1 : 0;
      if (n >= times)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Clock times of the module's lines holding `part`.
  std::vector<int64_t> timesOf(const std::string& part) {
    std::vector<int64_t> times;
    for (const std::string& l : process_->output()) {
      if (l.rfind("LOG ", 0) != 0 || l.find(part) == std::string::npos)
        continue;
      times.push_back(std::stoll(l.substr(4)));
    }
    return times;
  }
  // The clock time at which each hang began.
  std::vector<int64_t> hangStarts() {
    std::vector<int64_t> times;
    for (const std::string& l : process_->output())
      if (l.rfind("BLOCK ", 0) == 0)
        times.push_back(std::stoll(l.substr(6)));
    return times;
  }
  size_t dumpLines() { return timesOf("Dump the live threads with block duration").size(); }
  // Ends the child; the dumps it stored (their writes finished before it ended).
  std::vector<std::string> quit() {
    commands_ << "quit" << std::endl;
    commands_.close();
    EXPECT_TRUE(process_->waitForOutput("DUMPS ", std::chrono::seconds(30)));
    for (int i = 0; i < 1000 && process_->running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(process_->stop(), 0);  // it ended by itself
    std::vector<std::string> files;
    for (const auto& name :
         hzq::listDir(sandbox_.directoryBlockData()).value_or(std::vector<std::string>{}))
      if (name.rfind("BlockDump_", 0) == 0)
        files.push_back(sandbox_.directoryBlockData() + "/" + name);
    return files;
  }

 private:
  std::string folder_;
  HzqSandboxManager sandbox_;
  std::string fifo_;
  std::unique_ptr<peers::PeerProcess> process_;
  std::ofstream commands_;
  int sent_ = 0;
};

struct BlockMonitorChildTest : testing::Test {
  hzqtest::ScratchDir dir;
  std::unique_ptr<HangChild> child;
  void SetUp() override {
    child = std::make_unique<HangChild>(dir.path());
    ASSERT_TRUE(child->ready());
  }
};

TEST_F(BlockMonitorChildTest, ALongHangIsDumpedOnceAndTheChecksBackOff) {
  ASSERT_TRUE(child->run("idle 1200"));
  ASSERT_TRUE(child->run("block socket first 10000"));
  auto began = child->hangStarts();
  ASSERT_EQ(began.size(), 1u);
  auto dumps = child->timesOf("Dump the live threads with block duration");
  ASSERT_EQ(dumps.size(), 1u);
  // The first check at least 2.5 s into the hang.
  EXPECT_GE(dumps[0] - began[0], 2500);
  EXPECT_LT(dumps[0] - began[0], 2500 + 499);
  // Then the checks come further apart while the stack stays: 0.5, 1, 1.5 and 2.5 s.
  auto same = child->timesOf("check the block is same");
  ASSERT_EQ(same.size(), 4u);
  std::vector<int64_t> gaps;
  int64_t last = dumps[0];
  for (int64_t t : same) {
    gaps.push_back(t - last);
    last = t;
  }
  EXPECT_EQ(gaps, (std::vector<int64_t>{499, 998, 1497, 2495}));

  // The dump is a hang record with the main thread stopped inside the hanging call, under
  // the Qt loop's own frames.
  auto files = child->quit();
  ASSERT_EQ(files.size(), 1u);
  auto bytes = hzq::readFile(files[0]);
  ASSERT_TRUE(bytes);
  HzqExpObj record(HzqExpObj::Empty{});
  ASSERT_TRUE(record.setEncodeData(*bytes));
  EXPECT_EQ(record.crashType.value_or(""), "103");
  EXPECT_EQ(record.exceptionType.value_or(""), "NotSmoothFrameException");
  EXPECT_EQ(record.causedBy.value_or(""), "There are some notsmooth frames in the main thread");
  const std::string stack = record.callStack.value_or("");
  EXPECT_NE(stack.find("hangInFirstPlace"), std::string::npos) << stack;
  EXPECT_NE(stack.find("libQt6Core"), std::string::npos) << stack;
  bool monitorThread = false;
  for (const auto& [key, text] : record.allStacks)
    monitorThread = monitorThread || key.find("|BlockMonitorThr") != std::string::npos;
  EXPECT_TRUE(monitorThread);
}

// Under both of Qt's event dispatchers: a hang in a notifier, a timer and a posted task; in
// each the same place twice, then another function.
TEST(BlockMonitorChildDispatcherTest, HangsInEveryKindOfEventAreSeenTheSameStackOnlyOnce) {
  struct Dispatcher {
    std::map<std::string, std::string> env;
    const char* name;
  };
  for (const Dispatcher& d : {Dispatcher{{}, "READY QPAEventDispatcherGlib"},
                              Dispatcher{{{"QT_NO_GLIB", "1"}}, "READY QUnixEventDispatcherQPA"}}) {
    SCOPED_TRACE(d.name);
    hzqtest::ScratchDir dir;
    HangChild child(dir.path(), d.env);
    ASSERT_TRUE(child.ready());
    EXPECT_TRUE(child.saw(d.name));
    size_t expected = 0;
    for (const std::string kind : {"socket", "timer", "posted"}) {
      SCOPED_TRACE(kind);
      for (const std::string place : {"first", "first", "second"}) {
        ASSERT_TRUE(child.run("block " + kind + " " + place + " 4000"));
        ASSERT_TRUE(child.run("idle 2000"));
      }
      expected += 2;
      EXPECT_EQ(child.dumpLines(), expected);
    }
    EXPECT_FALSE(child.quit().empty());
  }
}

TEST_F(BlockMonitorChildTest, WithoutTheRepeatFilterEveryCheckOfAHangDumps) {
  ASSERT_TRUE(child->run("filter off"));
  ASSERT_TRUE(child->run("block socket first 4000"));  // checks at 2.994 to 4.491 s past it
  EXPECT_EQ(child->dumpLines(), 4u);
  EXPECT_TRUE(child->timesOf("check the block is").empty());  // the stack is not even sampled
  EXPECT_FALSE(child->quit().empty());
}

// The application's state follows its windows' focus on an X server of its own.
TEST(BlockMonitorChildXTest, AnIdleLoopAndAnInactiveApplicationAreNotChecked) {
  hzqtest::ScratchDir dir;
  peers::PeerProcess::Options x;
  x.argv = {"sh", "-c",
            "exec Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 640x480x24 2>/dev/null"};
  x.waitForPort = false;
  auto server = peers::PeerProcess::start(x);
  ASSERT_TRUE(server->waitForOutput("", std::chrono::seconds(20)));
  HangChild child(dir.path(),
                  {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":" + server->output().front()}});
  ASSERT_TRUE(child.ready());
  ASSERT_TRUE(child.run("idle 3600000"));  // an hour waiting for events
  EXPECT_TRUE(child.timesOf("check runloop timeout").empty());
  // Inactive: the hang passes unchecked.
  ASSERT_TRUE(child.run("window show"));
  ASSERT_TRUE(child.saw("STATE 4"));
  ASSERT_TRUE(child.saw("BlockMonitor: app become active"));
  ASSERT_TRUE(child.run("window hide"));
  ASSERT_TRUE(child.saw("STATE 2"));
  ASSERT_TRUE(child.saw("BlockMonitor: app enter background"));
  ASSERT_TRUE(child.run("block socket first 5000"));
  EXPECT_TRUE(child.timesOf("check runloop timeout").empty());
  EXPECT_EQ(child.dumpLines(), 0u);
  // Active again: the same hang is seen.
  ASSERT_TRUE(child.run("window show"));
  ASSERT_TRUE(child.saw("BlockMonitor: app become active", 2));
  ASSERT_TRUE(child.run("block socket first 3000"));
  EXPECT_EQ(child.dumpLines(), 1u);
  EXPECT_EQ(child.quit().size(), 1u);
}
#endif

TEST(BlockMonitorDeathTest, WalkingTheMainThreadFromItselfEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(HzqThreadCollector::dumpMainThreadStack([](uint64_t) {}), "");
}

TEST(ThreadCollectorTest, FrameRecordsFollowTheImageList) {
  auto* collector = HzqThreadCollector::sharedInstance();
  auto image = std::make_shared<HzqMachImageInfo>();
  image->name = "/opt/lib/libother.so";
  image->sname = "libother.so";
  image->base = 0x7e0000001000;
  image->size = 0x100;
  image->uuid = "ab";
  collector->setImages({image}, "collector-test-program");
  const uint64_t base = image->base;
  auto list = collector->convertSymbolAddress({base + 0x10, base + 0x100, base + 0x104, 0x42});
  // The end of the image still counts; an address outside every image has no frame.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->offset, 0x10u);
  EXPECT_EQ(list[0]->lineStr.value_or(""), "0x00007e0000001000 + 16");
  // Two addresses that differ in their low bits share the offset, not the record.
  EXPECT_EQ(list[1]->offset, 0x100u);
  EXPECT_EQ(list[2]->offset, 0x100u);
  EXPECT_NE(list[1], list[2]);
  EXPECT_EQ(list[2]->addr, base + 0x104);
  EXPECT_EQ(collector->searchStackForAddress(base + 0x10, 7), list[0]);  // cached
  EXPECT_EQ(collector->searchImageByAddress(base + 0x101), nullptr);
  EXPECT_TRUE(collector->convertSymbolAddress({}).empty());

  auto module = HzqThreadCollector::createAppInfoFromMachImage(image);
  ASSERT_TRUE(module);
  EXPECT_EQ(module->processBaseAddr.value_or(""), "0x00007e0000001000");
  EXPECT_EQ(module->endAddress.value_or(""), "0x00007e0000001100");
  EXPECT_EQ(module->path.value_or(""), "/opt/lib/libother.so");
  EXPECT_EQ(HzqThreadCollector::createAppInfoFromMachImage(nullptr), nullptr);

  // A scene value replaces the device figure of the same key.
  auto scenes = HzqCrashData::expData()->sceneData();
  HzqCrashData::expData()->setSceneData({{"A9", "scene-memory"}});
  EXPECT_EQ(HzqThreadCollector::packetExtraValues()["A9"], "scene-memory");
  HzqCrashData::expData()->setSceneData(scenes);
  EXPECT_NE(HzqThreadCollector::packetExtraValues()["A9"], "scene-memory");
}

struct BlockConfigTest : testing::Test {
  hzqtest::ScratchDir dir;
  HzqSandboxManager sandbox{dir.path() + "/hzq"};
  HzqBlockMonitorConfigManager config;
  int64_t now = 1773450000000;  // 13 March 2026, 01:00 GMT
  void SetUp() override {
    config.sandbox = &sandbox;
    config.wallClockMs = [this] { return now; };
  }
  void TearDown() override { hzq::drainBackground(); }
  std::map<std::string, std::string> countersOnDisk() {
    hzq::drainBackground();
    return hzq::readTextMapFile(sandbox.filePathOfTodayConfig())
        .value_or(std::map<std::string, std::string>{});
  }
};

TEST_F(BlockConfigTest, StrategiesSetTheSwitchesAndOnlyTheirOwnNumbers) {
  config.updateStrategy({{"B1", "1"}, {"B2", "0"}, {"B3", "4000"}, {"B9", "3"}}, false);
  EXPECT_TRUE(config.isMonitorEnable());
  EXPECT_FALSE(config.isReporterEnable());
  EXPECT_DOUBLE_EQ(config.runloopTimeout(), 4000000.0);
  EXPECT_EQ(config.reportCountLimitFor3G(), 10u);
  EXPECT_EQ(config.description(), "{1, 0, {4000, 80}, {[8, 256], [10, 512], [15, 1024]}}");
  EXPECT_FALSE(config.todayConfigForTesting());  // counters are not loaded without reports
  config.updateStrategy({}, false);              // an empty map changes nothing
  EXPECT_TRUE(config.isMonitorEnable());
  config.updateStrategy({{"B2", "1"}, {"B7", "12"}}, false);
  EXPECT_FALSE(config.isMonitorEnable());  // absent means off
  EXPECT_EQ(config.reportCountLimitFor3G(), 12u);
  EXPECT_TRUE(config.todayConfigForTesting());

  struct Case {
    double userMs;
    double micros;
  };
  for (const Case& c : {Case{300, 4000000}, Case{800, 800000}, Case{20000, 15000000}}) {
    config.setUserRunloopTimeout(c.userMs);
    EXPECT_DOUBLE_EQ(config.runloopTimeout(), c.micros) << c.userMs;
  }
}

TEST_F(BlockConfigTest, TodaysCountersAndTheUploadBudget) {
  // Yesterday's file: loading starts today's counters afresh, the file stays as it was.
  std::map<std::string, std::string> yesterday = {
      {"block_today_config", std::to_string(1773446400 - 86400)}, {"B9", "9"}, {"B10", "900"}};
  ASSERT_TRUE(hzq::writeTextMapFile(sandbox.filePathOfTodayConfig(), yesterday));
  config.loadTodayConfig();
  EXPECT_EQ(config.keyOfToday(), "1773446400");
  EXPECT_EQ(config.configValueForKey("B9"), 0);
  EXPECT_EQ(countersOnDisk(), yesterday);
  // An upload of 1,023 bytes over Wi-Fi counts one upload and no whole KB.
  config.updateTodayConfig(1023, 0);
  EXPECT_EQ(config.configValueForKey("B9"), 1);
  EXPECT_EQ(config.configValueForKey("B10"), 0);
  auto disk = countersOnDisk();
  EXPECT_EQ(disk["block_today_config"], "1773446400");
  EXPECT_EQ(disk["B9"], "1");
  // Nothing for an empty upload or an unknown network; a mobile one counts under B7/B8.
  config.updateTodayConfig(0, 0);
  config.updateTodayConfig(5000, -1);
  config.updateTodayConfig(5000, 7);
  config.updateTodayConfig(4096, 1);
  EXPECT_EQ(config.configValueForKey("B9"), 1);
  EXPECT_EQ(config.configValueForKey("B7"), 1);
  EXPECT_EQ(config.configValueForKey("B8"), 4);

  // Over Wi-Fi: the full budget until 15 uploads; then what is left of 15 × 1024 KB decides.
  EXPECT_EQ(config.isLimitToReport(), 1048576);
  hzq::drainBackground();  // the counted uploads' writes first
  config.resetTodayConfigForTesting();
  ASSERT_TRUE(hzq::writeTextMapFile(
      sandbox.filePathOfTodayConfig(),
      {{"block_today_config", "1773446400"}, {"B9", "15"}, {"B10", "15000"}}));
  config.loadTodayConfig();
  hzqtest::LogCapture log(3);
  EXPECT_EQ(config.isLimitToReport(), 1048576);
  EXPECT_TRUE(log.contains("<WARN> <HZQ> WiFi residual traffic: 360"));
  config.resetTodayConfigForTesting();
  ASSERT_TRUE(hzq::writeTextMapFile(
      sandbox.filePathOfTodayConfig(),
      {{"block_today_config", "1773446400"}, {"B9", "15"}, {"B10", "15360"}}));
  config.loadTodayConfig();
  EXPECT_EQ(config.isLimitToReport(), 524288);
  // A damaged counters file counts from 0.
  config.resetTodayConfigForTesting();
  ASSERT_TRUE(hzq::writeFileAtomic(sandbox.filePathOfTodayConfig(), hzqtest::bytes("\xff\x01")));
  config.loadTodayConfig();
  EXPECT_EQ(config.configValueForKey("B9"), 0);
  EXPECT_EQ(config.isLimitToReport(), 1048576);
}

// Hang dumps going out to the crash-report peer.
struct BlockReportTest : hzqtest::UploadPeerTest {
  std::unique_ptr<HzqSandboxManager> sandbox;
  HzqBlockMonitorConfigManager config;
  std::unique_ptr<HzqBlockReportManager> reporter;
  void SetUp() override {
    UploadPeerTest::SetUp();
    sandbox = std::make_unique<HzqSandboxManager>(dir.path() + "/hzq");
    config.sandbox = sandbox.get();
    reporter = std::make_unique<HzqBlockReportManager>(&config, sandbox.get(), model.get());
    reporter->enableReporter(true);
  }
  void TearDown() override {
    reporter.reset();
    hzq::drainBackground();
    UploadPeerTest::TearDown();
  }
  // A stored dump of about `size` bytes.
  std::string dump(const std::string& name, size_t size) {
    HzqExpObj r(HzqExpObj::Empty{});
    r.crashType = "103";
    r.exceptionType = "NotSmoothFrameException";
    r.callStack = std::string(size, 'x');
    std::string path = sandbox->directoryBlockData() + "/BlockDump_" + name;
    EXPECT_TRUE(hzq::writeFileAtomic(path, r.encodeData()));
    return path;
  }
  bool waitIdle() {
    for (int i = 0; i < 3000; ++i) {
      auto task = reporter->taskForTesting();
      if (!task || !task->isRunning())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(BlockReportTest, DumpsGoOutWithinTheBudgetAndAreRemovedAfterSuccess) {
  config.updateStrategy({{"B2", "1"}, {"B10", "1"}}, false);  // 1 KB a Wi-Fi upload
  std::string older = dump("1", 300);
  std::string newest = dump("2", 1500);  // newest first, and alone over the budget
  ASSERT_TRUE(reporter->checkLocalDataAndReport());
  ASSERT_TRUE(seen(1));
  ASSERT_TRUE(waitIdle());
  hzq::drainBackground();
  auto first = hzqtest::decodeKept(kept(1), "%~#Q&Z?=");
  EXPECT_EQ(first["pkg.cmd"], "630");
  EXPECT_EQ(first["exp.count"], "1");
  EXPECT_FALSE(hzq::pathExists(newest));
  EXPECT_TRUE(hzq::pathExists(older));
  EXPECT_EQ(config.configValueForKey("B9"), 1);
  EXPECT_EQ(config.configValueForKey("B10"), 1);

  // A reply with another result keeps the files for later.
  replies(R"([{"result": 5}])");
  ASSERT_TRUE(reporter->checkLocalDataAndReport());
  ASSERT_TRUE(seen(2));
  ASSERT_TRUE(waitIdle());
  hzq::drainBackground();
  EXPECT_TRUE(hzq::pathExists(older));
  EXPECT_EQ(config.configValueForKey("B9"), 1);

  // Reports switched off by the server: nothing is sent.
  config.updateStrategy({{"B1", "1"}}, false);
  LockedLog log(3);
  EXPECT_FALSE(reporter->checkLocalDataAndReport());
  EXPECT_TRUE(log.contains("BlockReporter: reporter is DISABLE"));
}

TEST_F(BlockReportTest, AReturnToTheForegroundUploadsOnceAtATime) {
  config.updateStrategy({{"B2", "1"}}, false);
  dump("1", 200);
  replies(R"([{"mode": "slow", "delay": 2}])");
  reporter->start();
  hzq::postAppLifecycleEvent(hzq::kDidBecomeActive);  // never inactive yet: no upload
  hzq::postAppLifecycleEvent(hzq::kWillResignActive);
  {
    LockedLog log(4);
    hzq::postAppLifecycleEvent(hzq::kDidBecomeActive);
    ASSERT_TRUE(seen(1));
    hzq::postAppLifecycleEvent(hzq::kDidBecomeActive);  // the first upload still runs
    EXPECT_TRUE(log.contains("BlockReporter: report task is running"));
  }
  ASSERT_TRUE(waitIdle());
  reporter->stop();
  dump("2", 200);
  hzq::postAppLifecycleEvent(hzq::kWillResignActive);
  hzq::postAppLifecycleEvent(hzq::kDidBecomeActive);
  hzq::drainBackground();
  EXPECT_FALSE(peer->waitForOutput("REQUEST 2 ", std::chrono::milliseconds(1500)));
}

}  // namespace
