#include "sandbox/hzq_sandbox_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "util/hzq_background_queue.h"
#include "util/hzq_files.h"
#include "util/hzq_log.h"
#include "util/hzq_settings.h"

namespace {

constexpr char kBlockDumpFolder[] = "BlockDumpData";
constexpr char kBlockDumpPrefix[] = "BlockDump";
constexpr char kTodayConfig[] = "BlockTodayConfig.plist";

std::string withSlash(std::string path) {
  if (!path.empty() && path.back() != '/')
    path += '/';
  return path;
}

// Files here are written once (to a temporary name, then renamed), so the time of the last
// change is the time the file was made; not every file system records a birth time.
std::optional<int64_t> madeAt(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return std::nullopt;
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

int64_t nowSeconds() {
  return static_cast<int64_t>(::time(nullptr));
}

std::string utcText(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buf;
}

}  // namespace

HzqSandboxManager* HzqSandboxManager::sharedManager() {
  static HzqSandboxManager* manager = new HzqSandboxManager(hzq::moduleFolder());
  return manager;
}

HzqSandboxManager::HzqSandboxManager(const std::string& moduleFolder)
    : root_(withSlash(moduleFolder)) {
  createApplicationSupportDirectoryIfNeeded();
  createDirectoryAtPathIfNeeded(root_);
  directoryForPathComponent(kBlockDumpFolder);
}

std::string HzqSandboxManager::applicationSupportDirectory() const {
  std::filesystem::path p(root_.substr(0, root_.size() - 1));
  return p.parent_path().string();
}

void HzqSandboxManager::createApplicationSupportDirectoryIfNeeded() {
  std::string folder = applicationSupportDirectory();
  if (folder.empty() || hzq::pathExists(folder))
    return;
  if (!hzq::makeDirs(folder))
    hzq::logError("Fail to create the Application Support Directory %s", std::strerror(errno));
}

const std::string& HzqSandboxManager::rootDirectory() {
  return root_;
}

std::string HzqSandboxManager::directoryForPathComponent(const std::string& name) {
  std::string path = hzq::joinPath(root_, name);
  createDirectoryAtPathIfNeeded(path);
  return path;
}

bool HzqSandboxManager::createDirectoryAtPathIfNeeded(const std::string& path) {
  if (path.empty())
    return true;
  // An existing folder is checked as a new one is made (a refusal logs its own line).
  const bool missing = !hzq::pathExists(path);
  if (!folder_.use(path, true)) {
    if (missing)
      hzq::logError("Error while creating folder at: %s, with error: %s", path.c_str(),
                    std::strerror(errno));
    return false;
  }
  return true;
}

std::string HzqSandboxManager::createFile(const std::string& name, const std::string& directory) {
  if (!createDirectoryAtPathIfNeeded(directory))
    return "";  // a refused folder gives no path to read or write
  std::string path = hzq::joinPath(directory, name);
  if (!hzq::pathExists(path))
    hzq::writeFileAtomic(path, {});
  return path;
}

void HzqSandboxManager::removeFiles(const std::vector<std::string>& paths) {
  if (paths.empty())
    return;
  hzq::runInBackground([paths] {
    for (const std::string& p : paths) {
      std::string error;
      if (hzq::removePath(p, &error))
        hzq::logInfo("SandboxManager: success remove the file: %s", p.c_str());
      else
        hzq::logWarn("SandboxManager: fail to remove the file: %s, %s", p.c_str(), error.c_str());
    }
  });
}

std::string HzqSandboxManager::dumpTimeText(int64_t unixMillis) {
  time_t t = static_cast<time_t>(unixMillis / 1000);
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[64];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d-%02d-%02d-%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(unixMillis % 1000));
  return buf;
}

void HzqSandboxManager::saveBlockDumpData(const std::vector<char>& bytes) {
  if (bytes.empty())
    return;
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  const std::string folder = hzq::joinPath(root_, kBlockDumpFolder);
  if (!createDirectoryAtPathIfNeeded(folder))
    return;
  std::string path = folder + "/" + kBlockDumpPrefix + "_" + dumpTimeText(ms);
  hzq::logInfo("SandboxManager: save the dump data to the file: %s", path.c_str());
  hzq::runInBackground([path, bytes] { hzq::writeFileAtomic(path, bytes); });
}

std::string HzqSandboxManager::directoryBlockData() {
  return directoryForPathComponent(kBlockDumpFolder);
}

std::vector<std::string> HzqSandboxManager::searchBlockDumpDataFile() {
  std::string folder = hzq::joinPath(root_, kBlockDumpFolder);
  std::vector<std::string> kept, expired;
  if (!createDirectoryAtPathIfNeeded(folder))
    return kept;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(folder, ec), end;
  int64_t now = nowSeconds();
  for (; !ec && it != end; it.increment(ec)) {
    std::string full = it->path().string();
    std::string relative = full.substr(folder.size() + 1);
    if (relative.rfind(std::string(kBlockDumpPrefix) + "_", 0) != 0)
      continue;
    std::optional<int64_t> made = madeAt(full);
    if (made && now - *made > kDumpRetentionSeconds)
      expired.push_back(full);
    else
      kept.push_back(full);
  }
  if (!expired.empty()) {
    hzq::runInBackground([expired] {
      for (const std::string& p : expired)
        hzq::removePath(p);
    });
  }
  std::sort(kept.begin(), kept.end(), std::greater<std::string>());
  return kept;
}

std::optional<std::vector<std::string>> HzqSandboxManager::deleteBlockData() {
  std::string folder = hzq::joinPath(root_, kBlockDumpFolder);
  if (!createDirectoryAtPathIfNeeded(folder))
    return std::nullopt;
  std::optional<std::vector<std::string>> names = hzq::listDir(folder);
  if (!names)
    return std::nullopt;
  std::vector<std::string> removed;
  int64_t now = nowSeconds();
  for (const std::string& n : *names) {
    std::string path = hzq::joinPath(folder, n);
    std::optional<int64_t> made = madeAt(path);
    if (!made || now - *made <= kDumpRetentionSeconds)
      continue;
    if (hzq::removePath(path)) {
      removed.push_back(path);
      hzq::logInfo("SandboxManager: remove the file: %s , create date: %s", path.c_str(),
                   utcText(*made).c_str());
    }
  }
  return removed;
}

std::string HzqSandboxManager::filePathOfTodayConfig() {
  return createFile(kTodayConfig, hzq::joinPath(root_, kBlockDumpFolder));
}
