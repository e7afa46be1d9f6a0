// The crash module's folder tree (under the program's data folder) and the hang dumps kept in
// its "BlockDumpData" folder for three days. Folders are made 0700 and files 0600: dumps hold
// stack text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/hzq_files.h"

class HzqSandboxManager {
 public:
  // The process-wide manager over the module folder of the settings, made once.
  static HzqSandboxManager* sharedManager();
  // A manager of its own over another module folder (the shared one uses the same code).
  explicit HzqSandboxManager(const std::string& moduleFolder);

  static constexpr int64_t kDumpRetentionSeconds = 259200;

  // The folder that holds the module folder (the program's data folder).
  std::string applicationSupportDirectory() const;
  void createApplicationSupportDirectoryIfNeeded();
  const std::string& rootDirectory();
  std::string directoryForPathComponent(const std::string& name);
  // Makes a missing folder and checks an existing one (hzq::makeDirs): false when refused.
  bool createDirectoryAtPathIfNeeded(const std::string& path);
  // The file's path, made empty when missing; "" when its folder is refused.
  std::string createFile(const std::string& name, const std::string& directory);
  // Removed in the background, one log line per path.
  void removeFiles(const std::vector<std::string>& paths);
  // Written in the background to "BlockDump_<local time>".
  void saveBlockDumpData(const std::vector<char>& bytes);
  std::string directoryBlockData();
  // Dumps younger than three days, newest first; older ones are removed in the background.
  std::vector<std::string> searchBlockDumpDataFile();
  // Removes the entries older than three days and returns their paths; nothing when the
  // folder cannot be listed.
  std::optional<std::vector<std::string>> deleteBlockData();
  std::string filePathOfTodayConfig();

  // "yyyy-MM-dd HH:mm:ss.SSS" of a local time with blanks and colons made "-".
  static std::string dumpTimeText(int64_t unixMillis);

 private:
  std::string root_;
  hzq::CheckedFolder folder_;
};
