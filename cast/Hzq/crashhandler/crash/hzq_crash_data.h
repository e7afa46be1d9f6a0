// The in-memory records of one crash: the crash record, its threads, frames, modules and the
// loaded images. The process's own record (`expData`) collects session events, user values and
// scene values while the program runs; the saver fills a record of its own from a raw collection.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class HzqCustomizedException;

class HzqCrashAddrInfo {
 public:
  int32_t index = 0;
  uint64_t addr = 0;
  std::optional<std::string> moduleName;
  std::optional<std::string> lineStr;
  uint64_t offset = 0;

  std::string getFullStackLine() const;
  std::string description() const;
};

class HzqThreadInfo {
 public:
  bool isCrashThread = false;
  int32_t threadIndex = 0;
  std::optional<std::string> threadName;
  std::vector<std::shared_ptr<HzqCrashAddrInfo>> threadStacks;
  std::vector<std::string> threadTrace;

  std::vector<std::string> getAllShortNames() const;
  std::string getCurrThreadUUID() const;
  std::string getCurrThreadStackLines() const;
  std::string description() const;
};

class CrashBinInfo {
 public:
  std::string processName, processUUID, processArch, processAddr;
};

class HzqMachImageInfo {
 public:
  std::string name, sname;
  uint64_t base = 0;
  uint64_t size = 0;
  uint64_t bias = 0;  // memory address minus the file's virtual address
  std::string uuid, cpu;
  int32_t index = 0;

  std::string description() const;
};

class HzqCrashData {
 public:
  // The process's own record.
  static HzqCrashData* expData();

  int64_t time = 0;
  std::optional<std::string> type, error, address, errorStack, thread;
  int32_t crashThread = 0;
  std::optional<std::string> processName, processUUID, processArch, processAddr;
  std::vector<std::shared_ptr<CrashBinInfo>> crashBinInfos;
  std::vector<std::string> crashStackShortNames;
  std::vector<std::string> allStackShortNames;
  // The uncaught or customised exception; a customised one is reported through this.
  std::shared_ptr<HzqCustomizedException> exp;
  bool hasExp = false;  // an uncaught exception preceded the signal
  std::optional<std::string> crashlog, handler;
  std::vector<std::string> sessionEvents;
  std::map<std::string, std::string> userMaps;
  std::vector<std::shared_ptr<HzqThreadInfo>> allThreadInfos;
  std::shared_ptr<HzqThreadInfo> crashThreadInfo;
  std::shared_ptr<HzqThreadInfo> ocThreadInfo;
  std::optional<std::string> registerDatas;
  std::optional<std::string> objcMsgData;
  bool crashOnceMore = false;
  std::string lastExceptionInfo;
  bool customizedException = false;
  std::vector<std::string> sdkCrashCallStack;

  bool isCustomizedException() const { return customizedException; }

  void appendSessionEvent(const std::string& event);
  void addUserMapData(const std::string& key, const std::string& val);
  void setScene(unsigned long scene);
  long currentScene();
  void addSceneValue(const std::string& value, const std::string& key);
  void setSdkScene(unsigned long scene);
  void addSdkSceneValue(const std::string& value, const std::string& key);
  std::optional<std::string> sceneValueForKey(const std::string& key);
  void removeSceneValueForKey(const std::string& key);
  void removeAllSceneValues();
  std::optional<std::map<std::string, std::string>> allSceneValues();
  void addLastExceptionInfo(const std::string& info);
  std::string crashStack() const;
  bool needCheckFirstLineOcMsg() const;

  // The scene values as they stand (a copy under the scene lock).
  std::map<std::string, std::string> sceneData();
  void setSceneData(std::map<std::string, std::string> data);

 private:
  void changed();
  std::mutex sceneLock_;
  std::map<std::string, std::string> sceneData_;
  std::mutex lastInfoLock_;
};
