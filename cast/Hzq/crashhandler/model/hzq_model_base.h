// The identity of app, device and process that every upload and crash record carries, with the
// module's small settings file for what must survive a restart.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "util/hzq_files.h"

class HzqModelBase {
 public:
  // The shared model (module folder from the settings, bundle identity from HzqBundleUtil).
  static HzqModelBase* getDefualtAnaModel();
  // A model of its own over another module folder (the shared one uses the same code).
  explicit HzqModelBase(const std::string& moduleFolder);

  // Plain properties.
  std::string appVersion;
  std::string bundleId;
  std::string sdkVersion = "2.2.4.3";
  int32_t platformId = 4;
  std::string userid = "Unknown";
  int64_t serverTimeDelta = 0;
  std::string sessionId;
  std::string pIdentity;
  std::string hardwareModel;
  float osVerFloat = 0;
  std::string osVer;
  bool isReet = false;
  int64_t startTime = 0;
  int64_t backGroundTime = 0, resumeTime = 0, lastRecordTime = 0;
  std::optional<std::string> channel;
  std::map<std::string, std::string> extras;

  std::string gatewayIP() const;
  void setGatewayIP(const std::string& ip);

  // Setters that also store the value in the settings.
  const std::string& appId() const { return appId_; }
  void setAppId(const std::optional<std::string>& appId);
  const std::optional<std::string>& strategyStatus() const { return strategyStatus_; }
  void setStrategyStatus(const std::optional<std::string>& status);
  std::string jadex();  // first read: the bundle utility's stored value, or ""
  void setJadex(const std::optional<std::string>& jadex);

  // Read on first use, then kept.
  std::string openudid();
  void setOpenudid(const std::string& id) { openudid_ = id; }
  std::string idfv() { return ""; }
  std::string processName();
  int64_t processId();
  int64_t parentProcId();
  std::string parentProcName();
  std::string cpuArch();
  int64_t diskSize();
  int64_t memSize();
  std::string country();
  std::string language();
  std::map<std::string, std::string> executableInfo();
  std::string executableArch();
  std::string executableUUID();
  std::string executableBaseAddress();

  bool addExtraValue(const std::string& value, const std::string& key);

  void checkVer();
  static bool isVersionChanged();
  static void setVersionChangedForTesting(bool changed);

  bool resetBundlePath(const std::string& folder);
  void initBundleFile();
  void persistKey(const std::string& key, const std::string& value);
  void setKey(const std::string& key, const std::string& value);
  void unSetKey(const std::string& key);
  std::optional<std::string> getKey(const std::string& key);
  void persistAllKey();
  std::optional<std::string> getVersionHash();
  void saveVersionHash(const std::string& text);
  const std::string& settingsPath() const { return bundleFile_; }

  // "2.0(7)" from short version 2.0 and version 7; "(null)" with neither.
  static std::string makeAppVersion(const std::string& version, const std::string& shortVersion);

 private:
  void writeFile(std::map<std::string, std::string> copy);

  std::recursive_mutex lock_;
  std::string moduleFolder_;
  hzq::CheckedFolder bundleChecked_;
  std::string bundleFolder_;
  std::string bundleFile_;
  bool pathReset_ = false;
  std::optional<std::map<std::string, std::string>> bundleData_;
  std::optional<std::string> lastVersion_;

  std::string appId_;
  std::optional<std::string> strategyStatus_;
  std::optional<std::string> jadex_;
  std::optional<std::string> openudid_;
  std::optional<std::string> processName_, parentProcName_, cpuArch_, country_, language_;
  int64_t processId_ = 0, parentProcId_ = 0, diskSize_ = 0, memSize_ = 0;
  std::optional<std::map<std::string, std::string>> executableInfo_;
  mutable std::mutex gatewayLock_;
  std::string gatewayIP_ = "Unknown";
};

// The module's view of the application's life cycle.
class HzqInfo {
 public:
  static HzqInfo* sharedInfo();
  std::string networkAPN = "unknown";
  std::atomic<int64_t> lastEvent{0};
  std::function<void(int64_t)> lifecycleEventBlock;
  void subscribeForApplicationLifecycleEvents(std::function<void(int64_t)> block) {
    lifecycleEventBlock = std::move(block);
  }
  bool isWIFIAvailable() const { return true; }
  bool isNetworkReachable() const { return true; }
};
