// Detects that the program's main loop is stuck on one step (a hang) and stores a dump of every
// thread for each distinct hang. The main loop stamps each of its steps; a thread of the
// monitor checks the stamp about twice a second and, once the loop has been busy for the
// configured time-out, samples the main thread's stack and dumps unless that stack was dumped
// already.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "block/hzq_thread_collector.h"

namespace lumora::base {
class Looper;
class Timer;
}  // namespace lumora::base

class HzqBlockMonitorConfigManager;
class HzqBlockReportManager;
class HzqSandboxManager;

class HzqBlockMonitorManager {
 public:
  // The main loop's activities, as its event-loop hooks report them.
  enum Activity {
    kEntry = 1,
    kBeforeTimers = 2,
    kBeforeSources = 4,
    kBeforeWaiting = 32,
    kAfterWaiting = 64,
    kExit = 128,
  };
  struct Timeval {
    int64_t seconds = 0;
    int32_t micros = 0;
  };

  static HzqBlockMonitorManager* sharedManager();
  static void enableMonitor(bool monitor, bool autoReporter, bool sameFrameFilter);
  static bool checkLocalDataAndReport();
  // Called by the program on its main thread for each activity of its main loop; recorded only
  // while a monitor observes.
  static void runloopActivity(int activity);
  static uint64_t diffTimeval(const Timeval& first, const Timeval& second);

  bool isEnable();
  void start();
  void stop();
  void toggleBlockMonitor(bool on);
  bool isMonitorThreadCancelled() const { return cancelled_.load(); }
  bool checkRunLoopTimeout();
  bool checkBlockEqualed();
  void dumpThreads();

  bool monitor() const { return monitor_.load(); }
  void setMonitor(bool on) { monitor_ = on; }
  bool needFilterRepeat() const { return needFilterRepeat_.load(); }
  void setNeedFilterRepeat(bool on) { needFilterRepeat_ = on; }
  double runloopTimeOut() const { return runloopTimeOut_; }
  void setRunloopTimeOut(double value) { runloopTimeOut_ = value; }
  bool isRemoteStrategyIgnored() const { return ignoreRemoteStrategy_.load(); }
  void setIgnoreRemoteStrategy(bool on) { ignoreRemoteStrategy_ = on; }
  bool running() const { return monitorRunning_.load(); }

  // Tests: a monitor over their own configuration; the check state.
  explicit HzqBlockMonitorManager(HzqBlockMonitorConfigManager* config = nullptr,
                                  HzqSandboxManager* sandbox = nullptr);
  ~HzqBlockMonitorManager();
  double monitorIntervalTime() const { return monitorIntervalTime_; }
  uint64_t blockTime() const { return blockTime_; }
  uint64_t dumpCount() const { return dumps_.load(); }

 private:
  HzqBlockMonitorConfigManager* config();
  void addNotificationObservers();
  void removeNotificationObservers();
  void addRunloopObserver();
  void removeRunloopObserver();
  void startMonitorThread();
  void stopMonitorThread(bool wait);
  void onTick();
  void onThreadMonitor();

  HzqBlockMonitorConfigManager* config_;
  HzqSandboxManager* sandbox_;
  std::atomic<bool> monitor_{false};
  std::atomic<bool> needFilterRepeat_{true};
  int lifecycleObserver_ = 0;
  std::atomic<bool> needMonitorInLifecycle_{true};
  std::atomic<bool> monitorRunning_{false};
  std::atomic<bool> cancelled_{false};
  std::shared_ptr<lumora::base::Looper> monitorThread_;
  std::shared_ptr<lumora::base::Timer> timer_;
  int sleepsLeft_ = 0;
  double monitorIntervalTime_ = 500.0;
  uint64_t blockTime_ = 0;
  double blockLastTimeInterval_ = 500.0;
  std::vector<uint64_t> blockLastMainThreadStack_;
  uint64_t blockFrameSum_ = 0;
  double runloopTimeOut_ = 0;
  std::atomic<bool> ignoreRemoteStrategy_{false};
  std::atomic<uint64_t> dumps_{0};
  std::mutex lock_;
};
