#include "bundle/hzq_bundle_util.h"

#include <mutex>

#include "device/hzq_device_util.h"
#include "model/hzq_model_base.h"
#include "util/hzq_files.h"
#include "util/hzq_log.h"
#include "util/hzq_settings.h"

namespace {

constexpr char kBundleJadexKey[] = "ana_jadex";
constexpr char kBundleOpenUdidKey[] = "hzq.openuuid";

std::mutex& bundleLock() {
  static std::mutex m;
  return m;
}

HzqModelBase* modelOr(HzqModelBase* model) {
  return model ? model : HzqModelBase::getDefualtAnaModel();
}

}  // namespace

std::string HzqBundleUtil::getBundleId() {
  return hzq::moduleSettings().bundleId;
}
std::string HzqBundleUtil::getBundleName() {
  return hzq::moduleSettings().bundleName;
}
std::string HzqBundleUtil::getBundleVersion() {
  return hzq::moduleSettings().bundleVersion;
}
std::string HzqBundleUtil::getBundleExe() {
  return hzq::moduleSettings().bundleExecutable;
}
std::string HzqBundleUtil::getBundleShortVer() {
  return hzq::moduleSettings().bundleShortVersion;
}
std::string HzqBundleUtil::getKVBCIBuildUUID() {
  return hzq::moduleSettings().buildUuid;
}

std::string HzqBundleUtil::getJadex(HzqModelBase* model) {
  std::optional<std::string> v = modelOr(model)->getKey(kBundleJadexKey);
  hzq::logInfo("got jadex by local %s", v ? v->c_str() : "(null)");
  return v.value_or("");
}

void HzqBundleUtil::saveJadex(const std::string& jadex) {
  hzq::logInfo(jadex.empty() ? "do not save empty jadex: %s" : "do not save jadex: %s",
               jadex.c_str());
}

std::string HzqBundleUtil::getAnaOpenUdid(HzqModelBase* model) {
  HzqModelBase* m = modelOr(model);
  std::lock_guard<std::mutex> lock(bundleLock());
  std::optional<std::string> id = m->getKey(kBundleOpenUdidKey);
  hzq::logInfo("openudid from local %s", id ? id->c_str() : "(null)");
  if (!id) {
    id = HzqDeviceUtil::generateUUID();
    hzq::logInfo("Create openudid: %s", id->c_str());
    if (!id->empty())
      m->persistKey(kBundleOpenUdidKey, *id);  // install-wide: it must survive a restart
  }
  return *id;
}

std::string HzqBundleUtil::createOpenUdid() {
  std::lock_guard<std::mutex> lock(bundleLock());
  return HzqDeviceUtil::generateUUID();
}

bool HzqBundleUtil::isATSAllowsArbitraryLoads() {
  const hzq::ModuleSettings& s = hzq::moduleSettings();
  if (!s.transportSecurity)
    return false;
  const auto& ats = *s.transportSecurity;
  auto host = ats.exceptionDomains.find(s.monitorHost);
  if (host != ats.exceptionDomains.end())
    return host->second.allowsInsecureHttpLoads || host->second.thirdPartyAllowsInsecureHttpLoads;
  return ats.allowsArbitraryLoads;
}

bool HzqBundleUtil::isTheAppStoreEnvironment() {
  const std::string& folder = hzq::moduleSettings().resourceFolder;
  return folder.empty() || !hzq::pathExists(hzq::joinPath(folder, "embedded.mobileprovision"));
}
