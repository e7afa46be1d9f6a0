#include "crash/hzq_crash_model.h"

#include <utility>

#include "bundle/hzq_bundle_util.h"
#include "device/hzq_device_util.h"
#include "model/hzq_model_base.h"
#include "util/hzq_format.h"

namespace {

// One table of the text fields and one of the numbers, so the three conversions stay in step.
using Texts = std::pair<const char*, std::string HzqCrashModelValues::*>;
using Numbers = std::pair<const char*, int64_t HzqCrashModelValues::*>;
const Texts kTexts[] = {
    {"appId", &HzqCrashModelValues::appId},
    {"appVersion", &HzqCrashModelValues::appVersion},
    {"bundleId", &HzqCrashModelValues::bundleId},
    {"sdkVersion", &HzqCrashModelValues::sdkVersion},
    {"userid", &HzqCrashModelValues::userid},
    {"openudid", &HzqCrashModelValues::openudid},
    {"sessionId", &HzqCrashModelValues::sessionId},
    {"pIdentity", &HzqCrashModelValues::pIdentity},
    {"hardwareModel", &HzqCrashModelValues::hardwareModel},
    {"osVer", &HzqCrashModelValues::osVer},
    {"processName", &HzqCrashModelValues::processName},
    {"parentProcName", &HzqCrashModelValues::parentProcName},
    {"cpuArch", &HzqCrashModelValues::cpuArch},
    {"idfv", &HzqCrashModelValues::idfv},
    {"country", &HzqCrashModelValues::country},
    {"jadex", &HzqCrashModelValues::jadex},
    {"gatewayIP", &HzqCrashModelValues::gatewayIP},
    {"executableUUID", &HzqCrashModelValues::executableUUID},
    {"executableArch", &HzqCrashModelValues::executableArch},
    {"executableBaseAddress", &HzqCrashModelValues::executableBaseAddress},
};
const Numbers kNumbers[] = {
    {"processId", &HzqCrashModelValues::processId},
    {"parentProcId", &HzqCrashModelValues::parentProcId},
    {"diskSize", &HzqCrashModelValues::diskSize},
    {"memSize", &HzqCrashModelValues::memSize},
    {"startTime", &HzqCrashModelValues::startTime},
    {"backGroundTime", &HzqCrashModelValues::backGroundTime},
    {"resumeTime", &HzqCrashModelValues::resumeTime},
    {"lastRecordTime", &HzqCrashModelValues::lastRecordTime},
    {"serverTimeDelta", &HzqCrashModelValues::serverTimeDelta},
};

}  // namespace

HzqCrashModelValues HzqCrashModelValues::fromModel(HzqModelBase& m) {
  HzqCrashModelValues v;
  v.appId = m.appId();
  v.appVersion = m.appVersion;
  v.bundleId = m.bundleId;
  v.sdkVersion = m.sdkVersion;
  v.userid = m.userid;
  v.openudid = m.openudid();
  v.sessionId = m.sessionId;
  v.pIdentity = m.pIdentity;
  v.hardwareModel = m.hardwareModel;
  v.osVer = m.osVer;
  v.processName = m.processName();
  v.parentProcName = m.parentProcName();
  v.cpuArch = m.cpuArch();
  v.idfv = m.idfv();
  v.country = m.country();
  v.jadex = m.jadex();
  v.gatewayIP = m.gatewayIP();
  v.executableUUID = m.executableUUID();
  v.executableArch = m.executableArch();
  v.executableBaseAddress = m.executableBaseAddress();
  v.processId = m.processId();
  v.parentProcId = m.parentProcId();
  v.diskSize = m.diskSize();
  v.memSize = m.memSize();
  v.startTime = m.startTime;
  v.backGroundTime = m.backGroundTime;
  v.resumeTime = m.resumeTime;
  v.lastRecordTime = m.lastRecordTime;
  v.serverTimeDelta = m.serverTimeDelta;
  v.extras = m.extras;
  return v;
}

void HzqCrashModelValues::appendTo(std::vector<hzq::raw::StateEntry>* entries) const {
  for (const auto& [key, field] : kTexts)
    entries->push_back({'M', key, this->*field});
  for (const auto& [key, field] : kNumbers)
    entries->push_back({'M', key, std::to_string(this->*field)});
  if (componentInfos)
    entries->push_back({'M', "componentInfos", *componentInfos});
  for (const auto& [k, val] : extras)
    entries->push_back({'X', k, val});
}

HzqCrashModelValues HzqCrashModelValues::fromState(
    const std::vector<hzq::raw::StateEntry>& entries) {
  HzqCrashModelValues v;
  for (const auto& e : entries) {
    if (e.kind == 'X') {
      v.extras[e.key] = e.value;
      continue;
    }
    if (e.kind != 'M')
      continue;
    if (e.key == "componentInfos")
      v.componentInfos = e.value;
    for (const auto& [key, field] : kTexts)
      if (e.key == key)
        v.*field = e.value;
    for (const auto& [key, field] : kNumbers)
      if (e.key == key)
        v.*field = std::strtoll(e.value.c_str(), nullptr, 10);
  }
  return v;
}

std::map<std::string, std::string> hzqDeviceValues(const HzqCrashModelValues& m) {
  std::map<std::string, std::string> v;
  v["A9"] = hzq::formatText("%f", HzqDeviceUtil::getFreeMemory());
  v["A11"] = hzq::formatText("%f", HzqDeviceUtil::getFreeSpace());
  v["A10"] = hzq::formatText("%f", HzqDeviceUtil::getFreeSDCard());
  v["A2"] = std::to_string(m.diskSize);
  v["A1"] = std::to_string(m.memSize);
  v["A5"] = m.cpuArch;
  v["A13"] = HzqDeviceUtil::isReet() ? "true" : "false";
  v["A24"] = m.osVer;
  v["A23"] = m.appVersion;
  v["A33"] = std::to_string(m.processId);
  v["A31"] = std::to_string(m.parentProcId);
  v["A34"] = m.processName;
  v["A32"] = m.parentProcName;
  v["F01"] = HzqBundleUtil::isTheAppStoreEnvironment() ? "1" : "0";
  bool background = m.backGroundTime != 0 && !(m.resumeTime > m.backGroundTime && m.resumeTime > 0);
  v["A36"] = background ? "true" : "false";
  if (!m.pIdentity.empty())
    v["productIdentify"] = m.pIdentity;
  if (!m.jadex.empty())
    v["jadex"] = m.jadex;
  return v;
}
