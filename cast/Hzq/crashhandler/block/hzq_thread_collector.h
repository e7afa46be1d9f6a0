// The hang monitor's two views of the running process: a quick walk of the main thread's stack,
// taken from the monitor's thread, and once a hang is confirmed a whole record of it (crash type
// "103": every live thread's stack, the loaded images and the device figures).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "crash/hzq_collectors.h"

class HzqAppInfo;
class HzqCrashAddrInfo;
class HzqMachImageInfo;

class HzqThreadCollector {
 public:
  static constexpr uint32_t kMaxFrames = 256;

  static HzqThreadCollector* sharedInstance();

  // The archive of a new hang record. Called on the hang monitor's thread.
  static std::vector<char> dumpLiveThreads();
  // Calls `callback` with each return address of the main thread, innermost first, while that
  // thread is stopped. From another thread only: called on the main thread it ends the process.
  static void dumpMainThreadStack(const std::function<void(uint64_t)>& callback);
  static std::map<std::string, std::string> packetExtraValues();
  static std::shared_ptr<HzqAppInfo> createAppInfoFromMachImage(
      const std::shared_ptr<HzqMachImageInfo>& image);

  std::vector<std::shared_ptr<HzqCrashAddrInfo>> convertSymbolAddress(
      const std::vector<uint64_t>& addresses);
  std::shared_ptr<HzqCrashAddrInfo> searchStackForAddress(uint64_t address, int32_t index);
  std::shared_ptr<HzqMachImageInfo> searchImageByAddress(uint64_t address);

  // Set by each live-thread dump (and by tests).
  void setImages(std::vector<std::shared_ptr<HzqMachImageInfo>> images,
                 const std::string& processName);
  std::string processName();

 private:
  HzqThreadCollector() = default;
  std::mutex lock_;
  std::string processName_;
  std::vector<std::shared_ptr<HzqMachImageInfo>> binaryImageArray_;
  // Frame records for the life of the process, by the full address.
  std::map<uint64_t, std::shared_ptr<HzqCrashAddrInfo>> addressStackDict_;
  HzqElfSymbols symbols_;
};
