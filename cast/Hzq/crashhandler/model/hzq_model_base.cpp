#include "model/hzq_model_base.h"

#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "codec/vorb_stream.h"
#include "device/hzq_device_util.h"
#include "util/hzq_files.h"
#include "util/hzq_log.h"
#include "util/hzq_settings.h"

namespace {

std::atomic<bool> g_verChanged{false};

constexpr char kAppIdKey[] = "ana_appid_key";
constexpr char kStrategyStatusKey[] = "ana_strategy_status_key";
constexpr char kJadexKey[] = "ana_jadex";
constexpr char kVerHashKey[] = "ana_ver_hash";
constexpr char kOpenUdidKey[] = "hzq.openuuid";
constexpr char kBundleFileName[] = ".hzqios.plist";

// Locale parts of LC_ALL / LC_MESSAGES / LANG ("de_CH.UTF-8" -> "de", "CH").
std::pair<std::string, std::string> localeParts() {
  const char* v = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    v = std::getenv(name);
    if (v && *v)
      break;
  }
  std::string s = v ? v : "";
  s = s.substr(0, s.find_first_of(".@"));
  size_t us = s.find('_');
  if (s == "C" || s == "POSIX")
    return {"", ""};
  if (us == std::string::npos)
    return {s, ""};
  return {s.substr(0, us), s.substr(us + 1)};
}

}  // namespace

HzqModelBase* HzqModelBase::getDefualtAnaModel() {
  static HzqModelBase* model = new HzqModelBase(hzq::moduleFolder());
  return model;
}

std::string HzqModelBase::makeAppVersion(const std::string& version,
                                         const std::string& shortVersion) {
  if (!shortVersion.empty() && !version.empty())
    return shortVersion + "(" + version + ")";
  if (!version.empty())
    return version;
  if (!shortVersion.empty())
    return shortVersion;
  return "(null)";
}

HzqModelBase::HzqModelBase(const std::string& moduleFolder) : moduleFolder_(moduleFolder) {
  startTime = static_cast<int64_t>(::time(nullptr)) * 1000;
  const auto& s = hzq::moduleSettings();
  bundleId = s.bundleId;
  appVersion = makeAppVersion(s.bundleVersion, s.bundleShortVersion);
  // Seconds since 1 January 2001.
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  char buf[32];
  snprintf(buf, sizeof(buf), "%.0f", tv.tv_sec + tv.tv_usec / 1e6 - 978307200.0);
  sessionId = buf;
  pIdentity = s.buildUuid;
  hardwareModel = HzqDeviceUtil::model();
  osVerFloat = HzqDeviceUtil::getOSVerFloat();
  osVer = "Linux " + HzqDeviceUtil::getOSVersion();
  initBundleFile();
  if (auto id = getKey(kAppIdKey))
    appId_ = *id;
  strategyStatus_ = getKey(kStrategyStatusKey);
  isReet = HzqDeviceUtil::isReet();
}

std::string HzqModelBase::gatewayIP() const {
  std::lock_guard<std::mutex> l(gatewayLock_);
  return gatewayIP_;
}

void HzqModelBase::setGatewayIP(const std::string& ip) {
  std::lock_guard<std::mutex> l(gatewayLock_);
  gatewayIP_ = ip;
}

void HzqModelBase::setAppId(const std::optional<std::string>& appId) {
  if (appId && *appId == appId_)
    return;
  if (!appId && appId_.empty())
    return;
  if (!appId_.empty())
    g_verChanged = true;
  if (appId)
    persistKey(kAppIdKey, *appId);
  appId_ = appId.value_or("");
}

void HzqModelBase::setStrategyStatus(const std::optional<std::string>& status) {
  if (status == strategyStatus_)
    return;
  strategyStatus_ = status;
  if (status)
    setKey(kStrategyStatusKey, *status);
  else
    unSetKey(kStrategyStatusKey);
}

std::string HzqModelBase::jadex() {
  if (!jadex_) {
    auto stored = getKey(kJadexKey);
    hzq::logInfo("got jadex by local %s", stored ? stored->c_str() : "(null)");
    jadex_ = stored.value_or("");
  }
  return *jadex_;
}

void HzqModelBase::setJadex(const std::optional<std::string>& jadex) {
  if (jadex == jadex_)
    return;
  jadex_ = jadex;
  if (jadex) {
    setKey(kJadexKey, *jadex);
    // The bundle utility keeps no copy of its own.
    hzq::logInfo(jadex->empty() ? "do not save empty jadex: %s" : "do not save jadex: %s",
                 jadex->c_str());
  }
}

std::string HzqModelBase::openudid() {
  if (!openudid_) {
    std::lock_guard<std::recursive_mutex> l(lock_);
    auto stored = getKey(kOpenUdidKey);
    hzq::logInfo("openudid from local %s", stored ? stored->c_str() : "(null)");
    if (!stored) {
      std::string made = HzqDeviceUtil::generateUUID();
      hzq::logInfo("Create openudid: %s", made.c_str());
      if (!made.empty()) {
        persistKey(kOpenUdidKey, made);
        stored = made;
      }
    }
    openudid_ = stored.value_or("");
  }
  return *openudid_;
}

std::string HzqModelBase::processName() {
  if (!processName_)
    processName_ = HzqDeviceUtil::getProcessName();
  return *processName_;
}

int64_t HzqModelBase::processId() {
  if (!processId_)
    processId_ = HzqDeviceUtil::getProcessId();
  return processId_;
}

int64_t HzqModelBase::parentProcId() {
  if (!parentProcId_) {
    int p = HzqDeviceUtil::getParentProcessId();
    parentProcId_ = p < 0 ? 0 : p;
  }
  return parentProcId_;
}

std::string HzqModelBase::parentProcName() {
  if (!parentProcName_)
    parentProcName_ = HzqDeviceUtil::getParentProcessName();
  return *parentProcName_;
}

std::string HzqModelBase::cpuArch() {
  if (!cpuArch_)
    cpuArch_ = HzqDeviceUtil::getCPUArchName();
  return *cpuArch_;
}

int64_t HzqModelBase::diskSize() {
  if (!diskSize_)
    diskSize_ = static_cast<int64_t>(HzqDeviceUtil::getTotalSpace());
  return diskSize_;
}

int64_t HzqModelBase::memSize() {
  if (!memSize_)
    memSize_ = static_cast<int64_t>(HzqDeviceUtil::getTotalMemorySize());
  return memSize_;
}

std::string HzqModelBase::country() {
  if (!country_)
    country_ = localeParts().second;
  return *country_;
}

std::string HzqModelBase::language() {
  if (!language_)
    language_ = localeParts().first;
  return *language_;
}

std::map<std::string, std::string> HzqModelBase::executableInfo() {
  if (!executableInfo_)
    executableInfo_ =
        HzqDeviceUtil::executableInfo().value_or(std::map<std::string, std::string>{});
  return *executableInfo_;
}

std::string HzqModelBase::executableArch() {
  auto info = executableInfo();
  return info.count("Arch") ? info["Arch"] : "";
}

std::string HzqModelBase::executableUUID() {
  auto info = executableInfo();
  return info.count("UUID") ? info["UUID"] : "";
}

std::string HzqModelBase::executableBaseAddress() {
  auto info = executableInfo();
  return info.count("BaseAddress") ? info["BaseAddress"] : "";
}

bool HzqModelBase::addExtraValue(const std::string& value, const std::string& key) {
  if (value.empty() || key.empty() || key.size() > 128 || value.size() > 256 || extras.size() >= 20)
    return false;
  extras["C04_SDK_" + key] = value;
  return true;
}

void HzqModelBase::checkVer() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (!lastVersion_)
    lastVersion_ = getVersionHash();
  if (lastVersion_ && *lastVersion_ == appVersion)
    return;
  g_verChanged = true;
  hzq::logWarn("local version %s change to the new version %s",
               lastVersion_ ? lastVersion_->c_str() : "(null)", appVersion.c_str());
  saveVersionHash(appVersion);
  lastVersion_ = appVersion;
}

bool HzqModelBase::isVersionChanged() {
  return g_verChanged.load();
}

void HzqModelBase::setVersionChangedForTesting(bool changed) {
  g_verChanged = changed;
}

bool HzqModelBase::resetBundlePath(const std::string& folder) {
  if (folder.empty())
    return false;
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (!hzq::pathExists(folder))
    hzq::logInfo("create dir %s", folder.c_str());
  // An existing folder is checked as a new one is made: a link there takes no settings.
  if (!hzq::makeDirs(folder)) {
    hzq::logError("error reset bundle path");
    return false;
  }
  bundleFolder_ = folder;
  bundleFile_ = hzq::joinPath(folder, kBundleFileName);
  pathReset_ = true;
  hzq::logInfo("reset sdk data path %s", bundleFile_.c_str());
  return true;
}

void HzqModelBase::initBundleFile() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (bundleData_)
    return;
  std::string root = moduleFolder_;
  while (root.size() > 1 && root.back() == '/')
    root.pop_back();
  if (!pathReset_) {
    bundleFolder_ = hzq::joinPath(root, bundleId);
    bundleFile_ = hzq::joinPath(bundleFolder_, kBundleFileName);
  }
  // A refused folder (a link, no folder, another's) holds no settings of ours: they stay in
  // memory. A file that is not a settings dictionary starts afresh.
  const bool usable = (pathReset_ || hzq::makeDirs(root)) && bundleChecked_.use(bundleFolder_);
  bundleData_ = (usable ? hzq::readTextMapFile(bundleFile_) : std::nullopt)
                    .value_or(std::map<std::string, std::string>{});
}

void HzqModelBase::writeFile(std::map<std::string, std::string> copy) {
  // Checked again at every write: the folder may have been replaced since it was read.
  if (bundleChecked_.use(bundleFolder_))
    hzq::writeTextMapFile(bundleFile_, copy);  // a failed write is not reported
}

void HzqModelBase::persistKey(const std::string& key, const std::string& value) {
  std::map<std::string, std::string> copy;
  {
    std::lock_guard<std::recursive_mutex> l(lock_);
    initBundleFile();
    (*bundleData_)[key] = value;
    copy = *bundleData_;
  }
  writeFile(std::move(copy));
}

void HzqModelBase::setKey(const std::string& key, const std::string& value) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  initBundleFile();
  (*bundleData_)[key] = value;
}

void HzqModelBase::unSetKey(const std::string& key) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  initBundleFile();
  bundleData_->erase(key);
}

std::optional<std::string> HzqModelBase::getKey(const std::string& key) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  initBundleFile();
  auto it = bundleData_->find(key);
  if (it == bundleData_->end())
    return std::nullopt;
  return it->second;
}

void HzqModelBase::persistAllKey() {
  std::map<std::string, std::string> copy;
  {
    std::lock_guard<std::recursive_mutex> l(lock_);
    initBundleFile();
    copy = *bundleData_;
  }
  writeFile(std::move(copy));
}

std::optional<std::string> HzqModelBase::getVersionHash() {
  return getKey(kVerHashKey);
}

void HzqModelBase::saveVersionHash(const std::string& text) {
  persistKey(kVerHashKey, text);
}

HzqInfo* HzqInfo::sharedInfo() {
  static HzqInfo* info = new HzqInfo();
  return info;
}
