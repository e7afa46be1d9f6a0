// The one class of the crash module that the casting program calls: installs crash capture
// once per process with the identity that every report carries, and switches the module's
// parts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct HzqReportedError;
struct HzqReportedException;
class HzqCustomizedException;

namespace lumora::base {
class Timer;
}

class CrashReporter {
 public:
  static CrashReporter* sharedInstance();

  bool installWithAppkey(const std::string& appKey);
  bool installWithAppId(const std::string& appId) { return installWithAppkey(appId); }
  bool installWithAppkey(const std::string& appKey, const std::string& groupIdentifier);
  void uninstall();
  bool isInstalled() const;

  void setUserId(const std::optional<std::string>& userId);
  void setDeviceId(const std::optional<std::string>& deviceId);
  void setChannel(const std::optional<std::string>& channel);
  void setBundleId(const std::optional<std::string>& bundleId);
  void setBundleVer(const std::optional<std::string>& version);
  std::string deviceIdentifier();
  std::string sdkVersion();

  void setUserCrashHandlerCallback(int (*callback)());
  void setAttachLog(const std::optional<std::string>& text);
  // Kept for the callers' sake; the console lines are not reported, and there are no view
  // controllers or extensions to watch here.
  void enableConsoleLogReport(bool) {}
  void enableViewControllerTracking(bool) {}
  void checkExtensionExceptions() {}
  void enableLog(bool on);
  void setExpMergeUpload(bool merge);
  bool checkAndUpload();
  void enableAppTransportSecurity(bool on);
  void enableUnexpectedTerminatingDetection(bool on);
  void setSigkillReportCallback(const char* (*callback)());
  static bool isDebuggerAttached();

  // The install from the program's information values ("FenzoAppIDString" and its companions).
  bool install();

  // The scene and session values of the process's record.
  void setSceneTag(unsigned long tag);
  long currentSceneTag();
  void setSceneValue(const std::string& value, const std::string& key);
  void sessionEvent(const std::string& event);
  void removeSceneValueForKey(const std::string& key);
  void removeAllSceneValues();
  std::optional<std::string> sceneValueForKey(const std::string& key);
  std::optional<std::map<std::string, std::string>> allSceneValues();
  void setUserData(const std::string& key, const std::string& value);
  std::optional<std::string> getCrashLog();
  std::optional<std::string> getCrashStack();
  std::optional<std::string> getCrashType();
  std::shared_ptr<HzqCustomizedException> getCurrentException();

  // Before the install only: puts the runtime's own uncaught-exception handling back (the
  // first flag) and the default action of the fatal signals 6, 4, 11, 8, 10 and 5 (the
  // second), so that handlers set earlier by someone else do not see the crashes.
  void cleanUncaughtExceptionHandler(bool exceptionHandler, bool signalHandler);
  void cleanUncaughtExceptionAndSignalHandler() { cleanUncaughtExceptionHandler(true, true); }
  // Crash on purpose, to try the capture: an uncaught exception (an out-of-range read) or a
  // segmentation fault.
  void testThrowNSException();
  void testSignalError();

  // Handled errors and exceptions reported as records of their own.
  void reportError(const HzqReportedError* error,
                   const std::string& reason,
                   const std::map<std::string, std::string>& extraInfo);
  void reportException(const HzqReportedException* exception,
                       const std::string& reason,
                       const std::map<std::string, std::string>& extraInfo);
  void reportException(const HzqReportedException* exception, const std::string& message);
  void reportException(uint64_t type,
                       const std::optional<std::string>& name,
                       const std::string& reason,
                       const std::optional<std::string>& callStack,
                       const std::map<std::string, std::string>& extraInfo,
                       bool terminateApp);
  void reportUnityExceptionWithName(const std::string&, const std::string&, const std::string&);

  // Switches of the capture and the crash handler.
  void setEnableSymbolicateInProcess(bool on);
  bool setExcludeShortName(const std::vector<std::string>& names);
  bool setIncludeShortName(const std::vector<std::string>& names);
  bool setLastCloseByIncludExclued(bool on);
  bool isLastCloseByCrash();
  bool resetDBPath(const std::string& path);
  bool checkSignalHandler();
  bool checkNSExceptionHandler();
  bool enableSignalHandlerCheckable(bool on);
  void enableNSExceptionReporter(bool on);
  void enableSignalErrorReporter(bool on);

  // The hang monitor (off unless the program switches it on).
  void enableBlockMonitor(bool on);
  void enableBlockMonitor(bool on, bool autoReport);
  void setBlockMonitorJudgementLoopTimeout(double ms);
  void setBlockMonitorRemoteStrategyIgnored(bool ignored);
  void checkBlockDataExistAndReport();
  void startBlockMonitor();
  void stopBlockMonitor();

  std::optional<std::string> applicationGroupIdentifier;

  // Back to a process that never installed (tests).
  void resetForTesting();

 private:
  mutable std::mutex lock_;
  bool installed_ = false;
  // Sends stored hang dumps 5 s after the install.
  std::shared_ptr<lumora::base::Timer> blockReport_;
};
