#include "persist/hzq_file_persist_handler.h"

#include "device/hzq_device_util.h"
#include "model/hzq_archive.h"
#include "model/hzq_local_strategy.h"
#include "model/hzq_model_base.h"
#include "records/hzq_exp_obj.h"
#include "records/hzq_summary_info.h"
#include "util/hzq_files.h"
#include "util/hzq_log.h"
#include "util/hzq_settings.h"

namespace {

constexpr char kCrashPrefix[] = ".crash_";
constexpr char kMetaFile[] = ".crash_meta.data";
constexpr char kUserInfoFile[] = ".user_info.data";
constexpr char kStrategyFile[] = ".new_strategy.data";

bool startsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

}  // namespace

// ---- HzqCrashMetaData ----

std::vector<char> HzqCrashMetaData::encodeData() const {
  HzqArchiver c;
  c.encode("md5", md5);
  c.encode("file", file);
  c.encode("time", time);
  c.encode("hasNew", hasNew);
  c.encode("uplaoded", uplaoded);
  return c.finish();
}

bool HzqCrashMetaData::setEncodeData(const std::vector<char>& bytes) {
  if (bytes.empty()) {
    hzq::logWarn("data is nil, can not instance %s", "HzqCrashMetaData");
    return false;
  }
  try {
    HzqUnarchiver c(bytes);
    HzqCrashMetaData probe = *this;  // a malformed archive changes nothing
    c.decode("md5", probe.md5);
    c.decode("file", probe.file);
    c.decode("time", probe.time);
    c.decode("hasNew", probe.hasNew);
    c.decode("uplaoded", probe.uplaoded);
    *this = std::move(probe);
    return true;
  } catch (const analyticsquil::VorbDecodeException& e) {
    hzq::logError("got VorbDecodeException %s in HzqCrashMetaData setEncodeData for %s", e.what(),
                  "HzqCrashMetaData");
    return false;
  }
}

// ---- HzqFilePersistHandler ----

HzqFilePersistHandler* HzqFilePersistHandler::sharedInstance() {
  static HzqFilePersistHandler* h = [] {
    std::string root = hzq::moduleFolder();
    hzq::makeDirs(root);
    std::string folder = hzq::joinPath(root, HzqModelBase::getDefualtAnaModel()->bundleId);
    return new HzqFilePersistHandler(folder);
  }();
  return h;
}

HzqFilePersistHandler::HzqFilePersistHandler(const std::string& folder) : folderPath_(folder) {
  folderUsable();  // made when missing
  computePaths();
}

void HzqFilePersistHandler::setTodayStartSource(std::function<int64_t()> source) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  todayStart_ = std::move(source);
}

void HzqFilePersistHandler::setVersionChangedSource(std::function<bool()> source) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  versionChanged_ = std::move(source);
}

bool HzqFilePersistHandler::versionChanged() {
  return versionChanged_ ? versionChanged_() : HzqModelBase::isVersionChanged();
}

// The folder is checked again at every use, since it may have been replaced since the last one;
// a refused folder (a link, no folder, another's) is neither read nor written.
bool HzqFilePersistHandler::folderUsable() const {
  return folder_.use(folderPath_);
}

std::optional<std::vector<char>> HzqFilePersistHandler::readKept(const std::string& path) const {
  if (!folderUsable())
    return std::nullopt;
  return hzq::readFile(path);
}

bool HzqFilePersistHandler::writeKept(const std::string& path,
                                      const std::vector<char>& bytes) const {
  return folderUsable() && hzq::writeFileAtomic(path, bytes);
}

bool HzqFilePersistHandler::removeKept(const std::string& path, std::string* error) const {
  if (!folderUsable()) {
    *error = "folder refused";
    return false;
  }
  return !hzq::pathExists(path) || hzq::removePath(path, error);
}

std::optional<std::vector<std::string>> HzqFilePersistHandler::listKept() const {
  if (!folderUsable())
    return std::nullopt;
  return hzq::listDir(folderPath_);
}

void HzqFilePersistHandler::computePaths() {
  crashMetaFile_ = hzq::joinPath(folderPath_, kMetaFile);
  userinfoFile_ = hzq::joinPath(folderPath_, kUserInfoFile);
  cmmstrategyFile_ = hzq::joinPath(folderPath_, kStrategyFile);
}

std::string HzqFilePersistHandler::crashFileName(int64_t cashTimeMs) {
  return std::string(kCrashPrefix) + HzqDeviceUtil::getFullTimeFileStrBy(cashTimeMs / 1000) +
         ".data";
}

bool HzqFilePersistHandler::changeDbPath(const std::string& path) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (path.empty())
    return false;
  if (!hzq::pathExists(path))
    hzq::logInfo("create dir %s", path.c_str());
  // An existing folder is checked as a new one is made: a link there takes no record.
  if (!folder_.use(path)) {
    hzq::logError("error reset db path");
    return false;
  }
  folderPath_ = path;
  hzq::logInfo("**reset default crash data path %s ", path.c_str());
  computePaths();
  return true;
}

void HzqFilePersistHandler::loadAllDatas() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (dataLoaded_)
    return;
  bool changed = versionChanged();
  if (changed) {
    hzq::logInfo("clean old version userinfo and crashes");
    std::string err;
    if (!removeKept(userinfoFile_, &err))
      hzq::logError("clean old version userinfo file failed %s", err.c_str());
  } else if (auto bytes = readKept(userinfoFile_)) {
    try {
      analyticsquil::VorbReader r;
      r.setBuffer(*bytes);
      std::vector<std::vector<char>> archives;
      r.read(archives, 0, true);
      for (const auto& a : archives) {
        auto info = std::make_shared<HzqSummaryInfo>();
        info->setEncodeData(a);
        allUserInfos_.push_back(std::move(info));
      }
    } catch (const analyticsquil::VorbDecodeException&) {
      // not a list of records: nothing to load
    }
  }
  if (auto bytes = readKept(crashMetaFile_)) {
    try {
      analyticsquil::VorbReader r;
      r.setBuffer(*bytes);
      std::map<std::string, std::vector<char>> index;
      r.read(index, 0, true);
      for (const auto& [hash, archive] : index) {
        HzqCrashMetaData meta;
        meta.setEncodeData(archive);
        allCrashMetas_[hash] = std::move(meta);
      }
    } catch (const analyticsquil::VorbDecodeException&) {
    }
  }
  // A new version keeps the stored crashes, which carry their own version and go up later;
  // only entries whose file has gone are dropped.
  if (changed) {
    bool dropped = false;
    for (auto it = allCrashMetas_.begin(); it != allCrashMetas_.end();) {
      if (!it->second.file || !hzq::pathExists(hzq::joinPath(folderPath_, *it->second.file))) {
        it = allCrashMetas_.erase(it);
        dropped = true;
      } else {
        ++it;
      }
    }
    if (dropped)
      persistAllCrashMetaDatas();
  }
  dataLoaded_ = true;
}

bool HzqFilePersistHandler::hasCrash() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return !allCrashMetas_.empty();
}

std::map<std::string, HzqCrashMetaData> HzqFilePersistHandler::crashMetas() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return allCrashMetas_;
}

bool HzqFilePersistHandler::saveOneCrash(const HzqExpObj& record) {
  HzqCrashMetaData meta;
  meta.md5 = record.hash;
  meta.time = record.time;
  meta.hasNew = true;
  meta.file = crashFileName(record.cashTime);
  HzqExpObj copy = record;
  std::vector<char> bytes = copy.encodeData();
  if (bytes.empty()) {
    hzq::logError("Fail to save crash in encoding");
    return false;
  }
  std::string path = hzq::joinPath(folderPath_, *meta.file);
  // No lock of its own: its callers (the crash saver, the start-up) are single-threaded then,
  // and a crash may come while another thread holds it.
  // A record that is not on disk with its index entry answers no, so that the crash's raw copy
  // is kept for the next start instead of being dropped as saved.
  if (!writeKept(path, bytes)) {
    hzq::logError("Fail to save crash to path %s", path.c_str());
    return false;
  }
  auto index = allCrashMetas_;
  index[record.hash.value_or("")] = meta;
  allCrashMetas_ = std::move(index);
  return writeIndex();
}

bool HzqFilePersistHandler::updateOneCrash(const HzqExpObj& record) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  auto it = allCrashMetas_.find(record.hash.value_or(""));
  if (it == allCrashMetas_.end()) {
    hzq::logError("error update crash for meta is nil");
    return false;
  }
  return updateOneCrash(record, it->second.uplaoded);
}

bool HzqFilePersistHandler::updateOneCrash(const HzqExpObj& record, bool uplaoded) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  auto it = allCrashMetas_.find(record.hash.value_or(""));
  if (it == allCrashMetas_.end()) {
    hzq::logError("error update crash for meta is nil");
    return false;
  }
  HzqCrashMetaData meta = it->second;
  meta.hasNew = record.dcount != 0;
  meta.uplaoded = uplaoded;
  meta.time = record.time;
  meta.md5 = record.hash;
  if (!meta.file)
    meta.file = crashFileName(record.cashTime);
  HzqExpObj copy = record;
  std::vector<char> bytes = copy.encodeData();
  if (bytes.empty()) {
    hzq::logError("Failed to update crash in encoding");
    return false;
  }
  std::string path = hzq::joinPath(folderPath_, *meta.file);
  if (!writeKept(path, bytes)) {
    hzq::logError("Failed update crash to path %s", path.c_str());
    return false;
  }
  auto index = allCrashMetas_;
  index[*meta.md5] = meta;
  allCrashMetas_ = std::move(index);
  return writeIndex();
}

void HzqFilePersistHandler::persistAllCrashMetaDatas() {
  writeIndex();
}

bool HzqFilePersistHandler::writeIndex() {
  std::map<std::string, HzqCrashMetaData> copy;
  {
    std::lock_guard<std::recursive_mutex> l(lock_);
    copy = allCrashMetas_;
  }
  std::map<std::string, std::vector<char>> index;
  for (const auto& [hash, meta] : copy)
    index[hash] = meta.encodeData();
  analyticsquil::VorbWriter w;
  w.write(index, 0);
  if (writeKept(crashMetaFile_, w.getByteBuffer()))
    return true;
  hzq::logError("Fail to save crash index to path %s", crashMetaFile_.c_str());
  return false;
}

std::shared_ptr<HzqExpObj> HzqFilePersistHandler::readRecord(const HzqCrashMetaData& meta,
                                                             bool* unreadable) {
  *unreadable = false;
  if (!meta.file)
    return nullptr;
  auto bytes = readKept(hzq::joinPath(folderPath_, *meta.file));
  if (!bytes)
    return nullptr;  // a missing file gives nothing and deletes nothing
  auto record = std::make_shared<HzqExpObj>(HzqExpObj::Empty{});
  if (!record->setEncodeData(*bytes)) {
    *unreadable = true;
    return nullptr;
  }
  return record;
}

std::shared_ptr<HzqExpObj> HzqFilePersistHandler::readOrDrop(const std::string&,
                                                             const HzqCrashMetaData& meta) {
  bool unreadable = false;
  auto record = readRecord(meta, &unreadable);
  if (unreadable)
    deleteCrashMeta(&meta);
  return record;
}

std::shared_ptr<HzqExpObj> HzqFilePersistHandler::getCrashWithMd5(const std::string& hash) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  auto it = allCrashMetas_.find(hash);
  if (it == allCrashMetas_.end())
    return nullptr;
  HzqCrashMetaData meta = it->second;
  return readOrDrop(hash, meta);
}

std::shared_ptr<HzqExpObj> HzqFilePersistHandler::getLatestCrash() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  const HzqCrashMetaData* latest = nullptr;
  std::string hash;
  for (const auto& [h, meta] : allCrashMetas_) {
    if (meta.time > 0 && (!latest || meta.time > latest->time)) {
      latest = &meta;
      hash = h;
    }
  }
  if (!latest)
    return nullptr;
  HzqCrashMetaData meta = *latest;
  return readOrDrop(hash, meta);
}

HzqFilePersistHandler::CrashList HzqFilePersistHandler::getAllCrashed(int count) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  CrashList out;
  if (count < 1)
    return out;
  auto copy = allCrashMetas_;
  for (const auto& [hash, meta] : copy) {
    if (static_cast<int>(out.size()) >= count)
      break;
    if (auto r = readOrDrop(hash, meta))
      out.push_back(std::move(r));
  }
  return out;
}

HzqFilePersistHandler::CrashList HzqFilePersistHandler::getCrashesNeedUpload(int count) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  CrashList out;
  if (count < 1)
    return out;
  int64_t today = todayStart_ ? todayStart_() : HzqDeviceUtil::getTimeOfTodayStart();
  for (const auto& [hash, meta] : allCrashMetas_) {
    if (meta.uplaoded && !(meta.time < today && meta.hasNew))
      continue;
    if (auto r = getByMeta(meta))
      out.push_back(std::move(r));
  }
  return out;
}

HzqFilePersistHandler::CrashList HzqFilePersistHandler::getCrashesNeedDel() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  CrashList out;
  int64_t today = todayStart_ ? todayStart_() : HzqDeviceUtil::getTimeOfTodayStart();
  for (const auto& [hash, meta] : allCrashMetas_) {
    if (meta.hasNew || meta.time >= today)
      continue;
    if (auto r = getByMeta(meta))
      out.push_back(std::move(r));
  }
  return out;
}

std::shared_ptr<HzqExpObj> HzqFilePersistHandler::getByMeta(const HzqCrashMetaData& meta) {
  bool unreadable = false;
  return readRecord(meta, &unreadable);
}

void HzqFilePersistHandler::removeCrashFile(const std::string& name, const char* failureLine) {
  std::string path = hzq::joinPath(folderPath_, name);
  std::string err;
  if (!removeKept(path, &err))
    hzq::logError(failureLine, err.c_str());
}

bool HzqFilePersistHandler::deleteCrash(const HzqExpObj* record) {
  if (!record) {
    hzq::logError("faield delete crash with nil exp");
    return false;
  }
  std::lock_guard<std::recursive_mutex> l(lock_);
  std::string hash = record->hash.value_or("");
  auto it = allCrashMetas_.find(hash);
  if (it == allCrashMetas_.end()) {
    hzq::logError("faield delete crash with hash %s", hash.c_str());
    return false;
  }
  if (it->second.file)
    removeCrashFile(*it->second.file, "remove crash file failed %s");
  auto index = allCrashMetas_;
  index.erase(hash);
  allCrashMetas_ = std::move(index);
  persistAllCrashMetaDatas();
  return true;
}

bool HzqFilePersistHandler::deleteCrashes(const CrashList& records) {
  if (records.empty()) {
    hzq::logError("faield delete crashes with nil exps");
    return false;
  }
  std::lock_guard<std::recursive_mutex> l(lock_);
  auto index = allCrashMetas_;
  for (const auto& r : records) {
    std::string hash = r && r->hash ? *r->hash : "";
    auto it = index.find(hash);
    if (!r || it == index.end()) {
      hzq::logError("faield delete crash with hash %s", hash.c_str());
      continue;
    }
    if (it->second.file)
      removeCrashFile(*it->second.file, "remove crash file failed %s");
    index.erase(it);
  }
  allCrashMetas_ = std::move(index);
  persistAllCrashMetaDatas();
  return true;
}

bool HzqFilePersistHandler::deleteCrashMeta(const HzqCrashMetaData* meta) {
  if (!meta)
    return false;
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (meta->md5 && allCrashMetas_.count(*meta->md5)) {
    auto index = allCrashMetas_;
    index.erase(*meta->md5);
    allCrashMetas_ = std::move(index);
    persistAllCrashMetaDatas();
  }
  if (meta->file)
    removeCrashFile(*meta->file, "remove crash file when delete meta failed %s");
  return meta->file.has_value();
}

bool HzqFilePersistHandler::deleteAllCrashes() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  auto names = listKept();
  for (const auto& name : names.value_or(std::vector<std::string>{})) {
    if (!startsWith(name, kCrashPrefix))
      continue;
    hzq::logInfo("delete crash file %s", name.c_str());
    std::string err;
    if (!removeKept(hzq::joinPath(folderPath_, name), &err))
      hzq::logError("clean crash file %s failed %s", name.c_str(), err.c_str());
  }
  return true;
}

bool HzqFilePersistHandler::deleteAllInvalidCrashes() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  auto index = allCrashMetas_;
  auto names = listKept();
  for (const auto& name : names.value_or(std::vector<std::string>{})) {
    if (!startsWith(name, kCrashPrefix) || name == kMetaFile)
      continue;
    bool named = false;
    for (const auto& [hash, meta] : index)
      named = named || meta.file == name;
    if (named)
      continue;
    hzq::logInfo("delete invalid crash file %s", name.c_str());
    std::string err;
    if (!removeKept(hzq::joinPath(folderPath_, name), &err))
      hzq::logError("clean crash file %s failed %s", name.c_str(), err.c_str());
  }
  return true;
}

bool HzqFilePersistHandler::saveOneData(std::shared_ptr<HzqSummaryInfo> info) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (info)
    allUserInfos_.push_back(std::move(info));
  userInfosChanged_ = true;
  return true;
}

bool HzqFilePersistHandler::deleteDatas(const std::vector<std::shared_ptr<HzqSummaryInfo>>& infos) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  for (const auto& i : infos)
    std::erase(allUserInfos_, i);
  userInfosChanged_ = true;
  persistAllUserInfoDatas();
  return true;
}

void HzqFilePersistHandler::deleteAllUserDatas() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  allUserInfos_.clear();
  userInfosChanged_ = true;
  persistAllUserInfoDatas();
}

std::vector<std::shared_ptr<HzqSummaryInfo>> HzqFilePersistHandler::getAllDatas() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return allUserInfos_;
}

int32_t HzqFilePersistHandler::getCurrSize() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return static_cast<int32_t>(allUserInfos_.size());
}

void HzqFilePersistHandler::persistAllUserInfoDatas() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (!userInfosChanged_)
    return;
  std::vector<std::vector<char>> archives;
  for (const auto& i : allUserInfos_) {
    auto bytes = i->encodeData();
    if (!bytes.empty())
      archives.push_back(std::move(bytes));
  }
  analyticsquil::VorbWriter w;
  w.write(archives, 0);
  if (writeKept(userinfoFile_, w.getByteBuffer()))
    userInfosChanged_ = false;
}

std::shared_ptr<HzqLocalStrategy> HzqFilePersistHandler::loadCommonStrategyFile() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (strategyLoaded_ && commonStrategyData_)
    return commonStrategyData_;
  strategyLoaded_ = true;
  auto strategy = std::make_shared<HzqLocalStrategy>();
  auto bytes = readKept(cmmstrategyFile_);
  if (bytes && !bytes->empty() && !versionChanged()) {
    if (strategy->setEncodeData(*bytes))
      hzq::logInfo("Load local strategy: %s", strategy->description(std::nullopt).c_str());
    else
      hzq::logError("Failed to load local strategy.");
  }
  commonStrategyData_ = strategy;
  return strategy;
}

void HzqFilePersistHandler::saveCommonStrategy(std::shared_ptr<HzqLocalStrategy> strategy) {
  if (!strategy)
    return;
  std::lock_guard<std::recursive_mutex> l(lock_);
  commonStrategyData_ = strategy;
  strategyLoaded_ = true;
  auto bytes = strategy->encodeData();
  if (bytes.empty()) {
    hzq::logWarn("fail to encode common strategy");
    return;
  }
  if (writeKept(cmmstrategyFile_, bytes))
    hzq::logInfo("saved common strategy ");
  else
    hzq::logWarn("fail to save common strategy");
}

void HzqFilePersistHandler::deleteCommonStrategy() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  strategyLoaded_ = false;
  commonStrategyData_.reset();
  std::string err;
  removeKept(cmmstrategyFile_, &err);
  loadCommonStrategyFile();
}
