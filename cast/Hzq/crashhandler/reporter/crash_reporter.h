// The one class of the crash module that the casting program calls: installs crash capture
// once per process with the identity that every report carries, and switches the module's
// parts.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
  // Kept for the callers' sake; the console lines are not reported.
  void enableConsoleLogReport(bool) {}
  void enableLog(bool on);
  void setExpMergeUpload(bool merge);
  bool checkAndUpload();
  void enableAppTransportSecurity(bool on);
  void enableUnexpectedTerminatingDetection(bool on);
  void setSigkillReportCallback(const char* (*callback)());
  static bool isDebuggerAttached();

  std::optional<std::string> applicationGroupIdentifier;

  // Back to a process that never installed (tests).
  void resetForTesting();

 private:
  mutable std::mutex lock_;
  bool installed_ = false;
};
