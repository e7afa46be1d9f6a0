// File helpers of the crash module. Its records hold stack text and logs, so folders are made
// 0700 and files 0600; files are written to a temporary name and renamed into place. Files are
// read, written, renamed and removed through a descriptor of their folder as openFolder opens
// it, never by a path that a swap between a check and a use could lead elsewhere.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hzq {

// The largest file the module keeps through writeFileAtomic (its records, crash index, summary
// records, strategy, settings, hang dumps and counters): the largest value its codec writes
// (analyticsquil::kVorbMaxStringSize). writeFileAtomic writes no larger file, and readFile takes
// no larger one.
inline constexpr size_t kMaxKeptFileSize = 104857600;

// A larger `bytes` is refused with an error line, and nothing is written.
bool writeFileAtomic(const std::string& path, const std::vector<char>& bytes);
// A file's bytes, nothing when it is missing. It is opened without waiting (a FIFO there would
// hold the caller for good) and without following a link, and taken only when the descriptor
// opened is a regular file of at most `maxSize` bytes: anything else is refused with an error
// line and left as it is.
std::optional<std::vector<char>> readFile(const std::string& path,
                                          size_t maxSize = kMaxKeptFileSize);
bool pathExists(const std::string& path);
// A folder opened to work in it: below the module's data folder walked from it, each folder
// opened without following a link and this user's own (nothing is made); elsewhere opened as it
// is. -1 when refused or missing.
int openFolder(const std::string& path);
// A file opened relative to its folder (openFolder), never through a link at its own name.
int openInFolder(const std::string& path, int flags, mode_t mode = 0600);
// One level; true when the folder exists afterwards (a link in its place is no folder). Below
// the module's data folder, checked as makeDirs checks.
bool makeDir(const std::string& path, bool tell = true);
// With intermediate folders. Below the module's data folder (hzq::dataFolder()) every folder is
// opened without following a link and must be this user's own (see makeCheckedFolder). Every
// folder the module keeps files in is taken through here or makeDir, also when it exists, and
// nothing is read or written there on a false answer.
bool makeDirs(const std::string& path, bool tell = true);
// The check of every folder below the data folder: makeOwnFoldersBelow from the data folder,
// and a refused folder named in an error line unless `tell` is false (a caller that checks at
// every use tells a refusal once, until its folder passes again).
bool makeCheckedFolder(const std::string& path, bool makeParents, bool tell = true);
// A folder checked at every use, since it may be replaced between two: makeDir (makeDirs with
// `makeParents`), its refusal told once until the folder passes again.
class CheckedFolder {
 public:
  bool use(const std::string& path, bool makeParents = false);

 private:
  std::atomic<bool> told_{false};
};
// Makes the folders of `path` below `base` (mode 0700; only the last one unless
// `makeParents`), each one opened without following a link from `base` down; `base` itself is
// taken as it is. False when one is missing, a link, no folder or not this user's own, with
// its path in `refused` (when given).
bool makeOwnFoldersBelow(const std::string& base,
                         const std::string& path,
                         std::string* refused = nullptr,
                         bool makeParents = true);
bool removePath(const std::string& path, std::string* error = nullptr);
// Plain names of a folder's entries; nothing when it cannot be listed.
std::optional<std::vector<std::string>> listDir(const std::string& path);
// A file holding one text dictionary in the module's own encoding (its settings, the hang
// counters): nothing when it is missing or not such a dictionary.
std::optional<std::map<std::string, std::string>> readTextMapFile(const std::string& path);
bool writeTextMapFile(const std::string& path, const std::map<std::string, std::string>& map);
// Whether a folder (its status as read without following a link) is one of this user's that
// nobody else may enter: the crash files are kept only in such a folder.
bool isPrivateFolder(const struct stat& st);
bool isPrivateFolder(const std::string& path);
std::string joinPath(const std::string& folder, const std::string& name);

}  // namespace hzq
