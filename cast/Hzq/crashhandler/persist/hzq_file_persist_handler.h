// The crash module's state on disk between launches: one file per stored crash with an index
// beside it, the start (user-information) records, and the last strategy from the server.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/hzq_files.h"

class HzqExpObj;
class HzqLocalStrategy;
class HzqSummaryInfo;

// The index entry of one stored crash.
class HzqCrashMetaData {
 public:
  std::optional<std::string> md5;
  std::optional<std::string> file;  // relative to the folder
  int64_t time = 0;
  bool hasNew = false;
  bool uplaoded = false;

  std::vector<char> encodeData() const;
  bool setEncodeData(const std::vector<char>& bytes);
};

class HzqFilePersistHandler {
 public:
  using CrashList = std::vector<std::shared_ptr<HzqExpObj>>;

  // Over <module folder>/<bundleId>/.
  static HzqFilePersistHandler* sharedInstance();
  explicit HzqFilePersistHandler(const std::string& folder);

  // Start of the current local day in milliseconds; tests drive it by hand.
  void setTodayStartSource(std::function<int64_t()> source);
  // Whether the application's version differs from the last run (the model's flag by default).
  void setVersionChangedSource(std::function<bool()> source);

  bool changeDbPath(const std::string& path);
  const std::string& folderPath() const { return folderPath_; }

  void loadAllDatas();
  bool hasCrash();
  // Both answer no when the record or its index entry could not be written.
  bool saveOneCrash(const HzqExpObj& record);
  bool updateOneCrash(const HzqExpObj& record);
  bool updateOneCrash(const HzqExpObj& record, bool uplaoded);
  std::shared_ptr<HzqExpObj> getCrashWithMd5(const std::string& hash);
  std::shared_ptr<HzqExpObj> getLatestCrash();
  CrashList getAllCrashed(int count);
  CrashList getCrashesNeedUpload(int count);
  CrashList getCrashesNeedDel();
  std::shared_ptr<HzqExpObj> getByMeta(const HzqCrashMetaData& meta);
  bool deleteCrash(const HzqExpObj* record);
  bool deleteCrashes(const CrashList& records);
  bool deleteCrashMeta(const HzqCrashMetaData* meta);
  bool deleteAllCrashes();
  bool deleteAllInvalidCrashes();
  void persistAllCrashMetaDatas();
  std::map<std::string, HzqCrashMetaData> crashMetas();

  bool saveOneData(std::shared_ptr<HzqSummaryInfo> info);
  bool deleteDatas(const std::vector<std::shared_ptr<HzqSummaryInfo>>& infos);
  void deleteAllUserDatas();
  std::vector<std::shared_ptr<HzqSummaryInfo>> getAllDatas();
  int32_t getCurrSize();
  void persistAllUserInfoDatas();

  std::shared_ptr<HzqLocalStrategy> loadCommonStrategyFile();
  void saveCommonStrategy(std::shared_ptr<HzqLocalStrategy> strategy);
  void deleteCommonStrategy();

  static std::string crashFileName(int64_t cashTimeMs);

 private:
  void computePaths();
  bool writeIndex();
  bool folderUsable() const;
  std::optional<std::vector<char>> readKept(const std::string& path) const;
  bool writeKept(const std::string& path, const std::vector<char>& bytes) const;
  bool removeKept(const std::string& path, std::string* error) const;
  std::optional<std::vector<std::string>> listKept() const;
  std::shared_ptr<HzqExpObj> readRecord(const HzqCrashMetaData& meta, bool* unreadable);
  std::shared_ptr<HzqExpObj> readOrDrop(const std::string& hash, const HzqCrashMetaData& meta);
  void removeCrashFile(const std::string& name, const char* failureLine);
  bool versionChanged();

  std::recursive_mutex lock_;
  mutable hzq::CheckedFolder folder_;
  std::string folderPath_;
  std::string crashMetaFile_;
  std::string userinfoFile_;
  std::string cmmstrategyFile_;
  std::vector<std::shared_ptr<HzqSummaryInfo>> allUserInfos_;
  std::map<std::string, HzqCrashMetaData> allCrashMetas_;
  std::shared_ptr<HzqLocalStrategy> commonStrategyData_;
  bool dataLoaded_ = false;
  bool strategyLoaded_ = false;
  bool userInfosChanged_ = false;
  std::function<int64_t()> todayStart_;
  std::function<bool()> versionChanged_;
};
