// Start records from the application's life cycle: one at each cold start and one at each
// return to the foreground, with the times of the previous period of use, reported through
// the summary-info handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class HzqModelBase;
class HzqSummaryInfo;

struct HzqUseInfo {
  int64_t start = 0, end = 0, length = 0, reserved = 0;
};

class HzqAppLifecycleManager {
 public:
  static HzqAppLifecycleManager* sharedManager();

  void start();
  void receivedEventNotification(int64_t event);
  void receivedAppDidCrashedNotification();
  int64_t currentTimeInterval();
  std::shared_ptr<HzqSummaryInfo> createSummaryInfo();
  void reportEvents();
  void recordEvent();
  void hotStart();
  void recordPrevUseTime();
  void reportColdStart();
  void didEnterBackgroundHandler();
  void didBecomeActiveHandler();
  void willEnterForegroundHandler() {}
  void didFinishLaunchingHandler() {}

  int64_t launchTimestamp();
  int64_t activeTimestamp();
  int64_t inActiveTimestamp();
  void setLaunchTimestamp(int64_t ms);
  void setActiveTimestamp(int64_t ms);
  void setInActiveTimestamp(int64_t ms);

  bool coldStart = true;
  bool started = false;
  HzqUseInfo pUseInfo;

  // Tests: the model whose settings hold the timestamps, and the wall clock in milliseconds.
  void setModel(HzqModelBase* model) { model_ = model; }
  void setNowSource(std::function<int64_t()> now) { now_ = std::move(now); }
  void resetForTesting();

 private:
  HzqModelBase* model();
  int64_t load(const char* key, int64_t* held);
  void store(const char* key, int64_t* held, int64_t value);

  std::recursive_mutex lock_;
  int64_t launch_ = 0, active_ = 0, inActive_ = 0;
  int observer_ = 0;
  HzqModelBase* model_ = nullptr;
  std::function<int64_t()> now_;
};
