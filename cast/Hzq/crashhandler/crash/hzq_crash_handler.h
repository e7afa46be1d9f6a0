// Turns one captured crash into a stored exception record: the application's filters and
// callback, the record built from the crash data and the model values, the attached text, the
// merge into an earlier record of the same crash, and the file persistence. It also installs
// and re-checks the capture handlers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crash/hzq_crash_model.h"

class HzqCrashData;
class HzqExpObj;
class HzqFilePersistHandler;

class HzqCrashListener {
 public:
  virtual ~HzqCrashListener() = default;
  virtual void onCrashHappened(const std::shared_ptr<HzqExpObj>& record) = 0;
};

class HzqCrashHandler {
 public:
  static HzqCrashHandler* sharedInstance();
  HzqCrashHandler();
  ~HzqCrashHandler();

  std::optional<std::string> attachLog;
  std::vector<std::string> excludeShortNames;
  bool enableLastCloseRecord = true;
  std::vector<std::string> includeShortNames;
  std::atomic<uint64_t> checkerCount{0};
  std::atomic<bool> enabled{false};
  int (*userCrashHandlerCallback)() = nullptr;

  void installHandler();
  void uninstallHandler();
  // The periodic check (fromTimer) or the life-cycle one.
  void protectHandler(bool fromTimer);
  void didReceiveAppLifeCycleEvent(int64_t lastEvent);

  // The capture's entry for a customised exception; the signal path's records are made by the
  // saver through saveCrashData with the collection's values.
  bool crashHapped(std::shared_ptr<HzqCrashData> data);
  // The customised record that crashHapped is handling on the calling thread (its listeners
  // run there), or nullptr.
  static std::shared_ptr<HzqCrashData> customizedRecordBeingBuilt();
  // Nullptr when a filter dropped the crash or its record could not be written (then
  // lastSaveNotWritten() is true, and the caller keeps what it saved from).
  std::shared_ptr<HzqExpObj> saveCrashData(std::shared_ptr<HzqCrashData> data,
                                           const HzqCrashModelValues& model);
  bool lastSaveNotWritten() const { return lastSaveNotWritten_; }
  std::shared_ptr<HzqExpObj> generateExpUploadObj(const HzqCrashData& data,
                                                  const HzqCrashModelValues& model);
  bool persistCrashToFile(std::shared_ptr<HzqExpObj>* record);
  void registCrashListerner(std::shared_ptr<HzqCrashListener> listener);

  void setCrashAccidentHappen(bool value);
  bool isCrashAccidentHappen() const;
  void setExpMergeUpload(bool merge);
  void setExpMergeStrategy(bool merge);
  bool isExpMergeUpload() const;
  bool isLastCloseByCrash();
  void persistLastCrashNeedReport(bool value);
  bool hasLastCrashNeedReport();
  void persistLastCrashTime(int64_t ms);
  int64_t getLastCrashTime();
  std::shared_ptr<HzqExpObj> getCurrExpObj() const { return current_; }
  static std::vector<std::string> backtrace(int skip);

  // The application's choices, carried to the saver with the collection.
  void appendSettingsTo(std::vector<hzq::raw::StateEntry>* entries);
  void applySettings(const std::vector<hzq::raw::StateEntry>& entries);

  // Where records go (the shared persistence by default; tests give their own).
  void setPersistHandler(HzqFilePersistHandler* persist) { persist_ = persist; }
  // Forgets the process's last-close answer and merge choices (tests model a new process).
  void resetForTesting();

 private:
  HzqFilePersistHandler* persist();
  void stopTimer();

  std::recursive_mutex lock_;
  std::vector<std::shared_ptr<HzqCrashListener>> listeners_;
  bool userMergeSet_ = false, userMerge_ = false, serverMerge_ = false;
  std::shared_ptr<HzqExpObj> current_;
  bool lastCloseKnown_ = false, lastCloseValue_ = false;
  HzqFilePersistHandler* persist_ = nullptr;
  bool lastSaveNotWritten_ = false;
  std::mutex timerLock_;
  std::condition_variable timerWake_;
  bool timerStop_ = false;
  std::thread timer_;
};
