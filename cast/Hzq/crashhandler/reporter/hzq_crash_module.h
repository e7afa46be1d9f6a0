// The crash module's controller behind the reporter: switches the capture on and off, holds
// the server's strategy, chooses the upload address and records changes of user.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace lumora::base {
class Timer;
}

class HzqLocalStrategy;
class HzqSummaryInfo;
class HzqFilePersistHandler;
class HzqModelBase;

class HzqCrashModule {
 public:
  static HzqCrashModule* sharedInstance();

  std::atomic<bool> userEnabled{true};
  std::atomic<bool> ATSEnabled{true};
  std::atomic<bool> appUnexpectedTerminatingDetectionEnabled{false};
  const char* (*sigkillReportCallback)() = nullptr;

  void enableModule();
  void disableModule();
  bool checkAndEnable();
  bool isEnabled() const { return enabled_; }
  // The background part of enabling has run.
  bool isStarted() const { return started_; }

  std::shared_ptr<HzqLocalStrategy> localStrategy();
  bool hasLocalDB() const { return hasLocalDB_; }
  bool hasSyncServer() const { return hasSyncServer_; }
  bool isATSEnabled() const { return ATSEnabled; }
  bool processStrategy(std::shared_ptr<HzqLocalStrategy> strategy);
  bool fetchCrashStrategyFormDB();
  void cleanLocalStrategy();

  std::shared_ptr<HzqSummaryInfo> creatSummaryInfo(int32_t startType, int64_t timeMs);
  void insertUserChangeSm();
  void didReceiveAppLifeCycleEvent(int64_t event);

  std::string localUrl() const;
  std::string strategyUrl(int kind);
  std::string targetUrl(int kind);

  // A tracer on this process (TracerPid in /proc/self/status), read once.
  static bool isDebuggerAttached();

  // Whether the previous session ended without a crash record and without leaving safely (a
  // kill); reported once per process when detection is on.
  void checkUnexpectedExit();
  bool isCausedBySystemReboot();
  int64_t systemBootTime();
  void reportUnexpectExit(bool lowMemory);
  // Tests: the model holding the session keys (the default one otherwise), the boot time.
  void setModel(HzqModelBase* model) { model_ = model; }
  std::function<int64_t()> bootTimeSource;

  // Where the strategy is stored (the shared persistence by default).
  void setPersistHandler(HzqFilePersistHandler* persist) { persist_ = persist; }
  // Back to the state of a new process (tests).
  void resetForTesting();
  // Runs the background part of enabling (once per process) on the caller's thread (tests).
  void runStartUpForTesting();

  // The hooks the lifecycle reaches; nothing is done in them.
  void appHZQStarted() {}
  void appHZQResumed() {}
  void appHZQEnterBack() {}

 private:
  HzqFilePersistHandler* persist();
  void startUp();

  std::recursive_mutex lock_;
  std::mutex strategyLock_;
  std::shared_ptr<HzqLocalStrategy> strategy_;
  std::atomic<bool> hasLocalDB_{false}, hasSyncServer_{false};
  std::atomic<bool> enabled_{false}, started_{false}, startUpRan_{false};
  HzqFilePersistHandler* persist_ = nullptr;
  int lifecycleObserver_ = 0;
  // Starts the hang monitor 5 s after the module is enabled.
  std::shared_ptr<lumora::base::Timer> blockStart_;
  HzqModelBase* model();
  void leavingAppSafely();
  HzqModelBase* model_ = nullptr;
  std::atomic<bool> didCheckUnexpectedExit_{false}, reportedUnexpectedExit_{false};
  std::shared_ptr<lumora::base::Timer> exitCheck_, exitReport_;
};
