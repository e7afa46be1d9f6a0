#include "block/hzq_block_monitor.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "base/threading/clock.h"
#include "base/threading/looper.h"
#include "block/hzq_block_report.h"
#include "capture/hzq_sig_handler.h"
#include "crash/hzq_crash_data.h"
#include "reporter/hzq_lifecycle.h"
#include "sandbox/hzq_sandbox_manager.h"
#include "upload/hzq_http_request.h"
#include "util/hzq_format.h"
#include "util/hzq_log.h"

namespace {

// The last stamped step of the main loop, in microseconds of the runtime's monotonic clock (a
// wall-clock change must not look like a hang); 0 until the first step.
std::atomic<int64_t> sRunLoopStamp{0};
std::atomic<bool> sRunLoopRunning{false};
// Stamps count only while a monitor's observer is added.
std::atomic<int> sObservers{0};

constexpr double kBaseInterval = 500.0;
constexpr int64_t kSleepStepMs = 499;

int64_t nowMicros() {
  return lumora::base::GetClock().NowMs() * 1000;
}

HzqBlockMonitorManager::Timeval timevalOf(int64_t micros) {
  HzqBlockMonitorManager::Timeval t;
  t.seconds = micros / 1000000;
  t.micros = static_cast<int32_t>(micros % 1000000);
  return t;
}

}  // namespace

HzqBlockMonitorManager* HzqBlockMonitorManager::sharedManager() {
  static HzqBlockMonitorManager* shared = new HzqBlockMonitorManager();
  return shared;
}

HzqBlockMonitorManager::HzqBlockMonitorManager(HzqBlockMonitorConfigManager* config,
                                               HzqSandboxManager* sandbox)
    : config_(config), sandbox_(sandbox) {}

HzqBlockMonitorManager::~HzqBlockMonitorManager() {
  monitor_ = false;
  needFilterRepeat_ = false;
  stop();
}

HzqBlockMonitorConfigManager* HzqBlockMonitorManager::config() {
  return config_ ? config_ : HzqBlockMonitorConfigManager::sharedManager();
}

void HzqBlockMonitorManager::enableMonitor(bool monitor, bool autoReporter, bool sameFrameFilter) {
  sharedManager()->setMonitor(monitor);
  sharedManager()->setNeedFilterRepeat(sameFrameFilter);
  HzqBlockReportManager::sharedManager()->enableReporter(autoReporter);
}

bool HzqBlockMonitorManager::checkLocalDataAndReport() {
  return HzqBlockReportManager::sharedManager()->checkLocalDataAndReport();
}

void HzqBlockMonitorManager::runloopActivity(int activity) {
  if (sObservers.load() == 0)
    return;
  switch (activity) {
    case kEntry:
      sRunLoopRunning = true;
      break;
    case kBeforeTimers:
    case kBeforeSources:
    case kAfterWaiting:
      sRunLoopStamp = nowMicros();
      sRunLoopRunning = true;
      break;
    case kBeforeWaiting:
      sRunLoopStamp = nowMicros();
      sRunLoopRunning = false;
      break;
    case kExit:
      sRunLoopRunning = false;
      break;
    default:
      break;
  }
}

uint64_t HzqBlockMonitorManager::diffTimeval(const Timeval& first, const Timeval& second) {
  return static_cast<uint64_t>((second.seconds - first.seconds) * 1000000 +
                               (second.micros - first.micros));
}

bool HzqBlockMonitorManager::isEnable() {
  return monitor_ && (ignoreRemoteStrategy_ || config()->isMonitorEnable());
}

void HzqBlockMonitorManager::toggleBlockMonitor(bool on) {
  monitor_ = on;
  if (on)
    start();
  else
    stop();
}

void HzqBlockMonitorManager::start() {
  bool enable = isEnable();
  {
    std::lock_guard<std::mutex> l(lock_);
    if (monitorRunning_) {
      if (hzq::logLevel() >= 4)
        hzq::logInfo("BlockMonitor: monitor is running ...");
      if (enable)
        return;
    } else if (enable) {
      addNotificationObservers();
      addRunloopObserver();
      startMonitorThread();
      monitorRunning_ = true;
      if (hzq::logLevel() >= 4)
        hzq::logInfo("BlockMonitor: start in the thread %s", hzq::currentThreadText().c_str());
      return;
    }
  }
  stop();
}

void HzqBlockMonitorManager::stop() {
  std::lock_guard<std::mutex> l(lock_);
  if (!monitorRunning_) {
    hzq::logInfo("BlockMonitor: monitor is stop.");
    return;
  }
  removeNotificationObservers();
  stopMonitorThread(false);
  removeRunloopObserver();
  stopMonitorThread(true);
  monitorRunning_ = false;
  if (hzq::logLevel() >= 4)
    hzq::logInfo("BlockMonitor: stop monitor in the thread %s", hzq::currentThreadText().c_str());
}

void HzqBlockMonitorManager::addNotificationObservers() {
  if (lifecycleObserver_ != 0)
    return;
  lifecycleObserver_ = hzq::addLifecycleObserver([this](int64_t event) {
    if (event == hzq::kWillResignActive) {
      hzq::logInfo("BlockMonitor: app enter background");
      needMonitorInLifecycle_ = false;
    } else if (event == hzq::kDidBecomeActive) {
      hzq::logInfo("BlockMonitor: app become active");
      needMonitorInLifecycle_ = true;
    } else if (event == hzq::kWillTerminate) {
      hzq::logInfo("BlockMonitor: app will terminate");
      // Not under the observer's own call: the stop removes this observer.
      hzq::netLooper()->PostRunnable([this] { stop(); }, lumora::base::kDefaultTaskGroup);
    }
  });
}

void HzqBlockMonitorManager::removeNotificationObservers() {
  if (lifecycleObserver_ != 0)
    hzq::removeLifecycleObserver(lifecycleObserver_);
  lifecycleObserver_ = 0;
}

void HzqBlockMonitorManager::addRunloopObserver() {
  ++sObservers;
}

void HzqBlockMonitorManager::removeRunloopObserver() {
  if (--sObservers == 0) {
    sRunLoopRunning = false;
    sRunLoopStamp = 0;
  }
}

void HzqBlockMonitorManager::startMonitorThread() {
  // The main thread is walked through the capture layer's rendezvous signal.
  hzq::capture::prepareSampling();
  cancelled_ = false;
  sleepsLeft_ = 0;
  monitorThread_ = lumora::base::CreateLooper();
  monitorIntervalTime_ = kBaseInterval;
  blockLastTimeInterval_ = kBaseInterval;
  auto ready = std::make_shared<std::promise<void>>();
  std::future<void> started = ready->get_future();
  monitorThread_->PostRunnable(
      [this, ready] {
        // Thread names hold 15 characters: the system shows "BlockMonitorThr".
        pthread_setname_np(pthread_self(), "BlockMonitorThr");
        onThreadMonitor();
        ready->set_value();
      },
      lumora::base::kDefaultTaskGroup);
  // Its timer runs from here on, so a stop or a driven clock finds it.
  started.wait_for(std::chrono::seconds(5));
  hzq::logInfo("BlockMonitor: start the monitor thread");
}

void HzqBlockMonitorManager::onThreadMonitor() {
  // Each round checks, then sleeps the interval in 499 ms steps, so a cancel ends it soon.
  timer_ = lumora::base::GetClock().CreateTimer(monitorThread_, [this] { onTick(); });
  onTick();
  if (timer_)
    timer_->Start(kSleepStepMs, true);
}

void HzqBlockMonitorManager::onTick() {
  if (cancelled_)
    return;
  if (--sleepsLeft_ > 0)
    return;
  if (needMonitorInLifecycle_) {
    if (!checkRunLoopTimeout()) {
      monitorIntervalTime_ = kBaseInterval;
      blockLastTimeInterval_ = kBaseInterval;
    } else if (!(needFilterRepeat_ && checkBlockEqualed())) {
      dumpThreads();
    }
  }
  sleepsLeft_ = static_cast<int>(monitorIntervalTime_ / 499.0);
}

void HzqBlockMonitorManager::stopMonitorThread(bool wait) {
  cancelled_ = true;
  if (!monitorThread_)
    return;
  if (!wait) {
    hzq::logInfo("BlockMonitor: cancel the monitor thread");
    return;
  }
  auto thread = monitorThread_;
  auto timer = timer_;
  if (thread->IsCurrentLooper()) {
    // Stopping from the monitor's own thread: it cannot wait for itself.
    if (timer)
      timer->Stop();
    thread->ForceStop();
  } else {
    // The timer is stopped on its own thread; the join runs that task, then ends the thread.
    thread->PostRunnable(
        [timer] {
          if (timer)
            timer->Stop();
        },
        lumora::base::kDefaultTaskGroup);
    thread->Join();
  }
  timer_.reset();
  monitorThread_.reset();
  hzq::logInfo("BlockMonitor: stop the monitor thread");
}

bool HzqBlockMonitorManager::checkRunLoopTimeout() {
  if (HzqCrashData::expData()->type || hzq::capture::crashInProgress()) {
    if (hzq::logLevel() >= 4)
      hzq::logInfo("there is an exception occur, ignore it");
    return false;
  }
  int64_t stamp = sRunLoopStamp.load();
  int64_t now = nowMicros();
  Timeval from = timevalOf(stamp), to = timevalOf(now);
  uint64_t elapsed = diffTimeval(from, to);
  double limit = config()->runloopTimeout();
  // A loop that never stamped is not hung.
  if (!sRunLoopRunning || stamp == 0 || stamp >= now || static_cast<double>(elapsed) < limit)
    return false;
  if (hzq::logLevel() >= 4)
    hzq::logInfo("BlockMonitor: check runloop timeout %llu > %lu ms",
                 static_cast<unsigned long long>(elapsed / 1000),
                 static_cast<unsigned long>(limit / 1000));
  blockTime_ = elapsed / 1000;
  return true;
}

bool HzqBlockMonitorManager::checkBlockEqualed() {
  std::vector<uint64_t> sample;
  sample.reserve(HzqThreadCollector::kMaxFrames);
  HzqThreadCollector::dumpMainThreadStack([&sample](uint64_t address) {
    if (sample.size() < HzqThreadCollector::kMaxFrames)
      sample.push_back(address);
  });
  bool equal = sample.size() == blockFrameSum_ && sample == blockLastMainThreadStack_;
  if (equal) {
    blockTime_ += static_cast<uint64_t>(monitorIntervalTime_);
    double next = monitorIntervalTime_ + blockLastTimeInterval_;
    blockLastTimeInterval_ = monitorIntervalTime_;
    monitorIntervalTime_ = next;
  } else {
    monitorIntervalTime_ = kBaseInterval;
    blockLastTimeInterval_ = kBaseInterval;
    blockLastMainThreadStack_ = sample;
    blockFrameSum_ = sample.size();
  }
  if (hzq::logLevel() >= 4)
    hzq::logInfo("BlockMonitor: check the block is %s, timeinterval = %lu",
                 equal ? "same" : "different", static_cast<unsigned long>(blockTime_));
  return equal;
}

void HzqBlockMonitorManager::dumpThreads() {
  hzq::logAlways("Dump the live threads with block duration: %lu ms",
                 static_cast<unsigned long>(blockTime_));
  std::vector<char> archive = HzqThreadCollector::dumpLiveThreads();
  (sandbox_ ? sandbox_ : HzqSandboxManager::sharedManager())->saveBlockDumpData(archive);
  ++dumps_;
  blockTime_ = 0;
}
