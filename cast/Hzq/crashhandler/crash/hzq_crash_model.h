// The model values that a crash record and its log carry, taken from the live model in the
// crashing process and carried to the saver with the raw collection.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capture/hzq_raw_crash.h"

class HzqModelBase;

struct HzqCrashModelValues {
  std::string appId, appVersion, bundleId, sdkVersion, userid, openudid, sessionId, pIdentity;
  std::string hardwareModel, osVer, processName, parentProcName, cpuArch, idfv, country, jadex;
  std::string gatewayIP, executableUUID, executableArch, executableBaseAddress;
  std::optional<std::string> componentInfos;
  int64_t processId = 0, parentProcId = 0, diskSize = 0, memSize = 0;
  int64_t startTime = 0, backGroundTime = 0, resumeTime = 0, lastRecordTime = 0;
  int64_t serverTimeDelta = 0;
  std::map<std::string, std::string> extras;

  static HzqCrashModelValues fromModel(HzqModelBase& model);
  void appendTo(std::vector<hzq::raw::StateEntry>* entries) const;
  static HzqCrashModelValues fromState(const std::vector<hzq::raw::StateEntry>& entries);
};

// The device and process figures every uploaded record carries ("A9" free memory to "A36"
// background, "productIdentify" and "jadex" when known).
std::map<std::string, std::string> hzqDeviceValues(const HzqCrashModelValues& m);
