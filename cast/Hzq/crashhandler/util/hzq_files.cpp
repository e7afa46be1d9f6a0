#include "util/hzq_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "codec/vorb_stream.h"
#include "util/hzq_log.h"
#include "util/hzq_settings.h"

namespace hzq {

bool writeFileAtomic(const std::string& path, const std::vector<char>& bytes) {
  std::string tmp = path + ".tmpXXXXXX";
  int fd = mkstemp(tmp.data());  // created 0600
  if (fd < 0)
    return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::optional<std::vector<char>> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  std::vector<char> out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0)
      break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

bool pathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

namespace {

// Whether `path` lies below the module's data folder, where every folder is checked.
bool belowDataFolder(const std::string& path) {
  const std::string data = dataFolder();
  return !data.empty() && path.size() > data.size() && path.compare(0, data.size(), data) == 0 &&
         (path[data.size()] == '/' || data.back() == '/');
}

}  // namespace

bool makeDir(const std::string& path, bool tell) {
  if (belowDataFolder(path))
    return makeCheckedFolder(path, false, tell);
  if (::mkdir(path.c_str(), 0700) == 0)
    return true;
  struct stat st;
  return errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeCheckedFolder(const std::string& path, bool makeParents, bool tell) {
  std::string refused;
  if (makeOwnFoldersBelow(dataFolder(), path, &refused, makeParents))
    return true;
  if (tell)
    logError(
        "crash folder %s is a link, no folder or not this user's own: nothing of the crash "
        "module is kept there",
        refused.c_str());
  return false;
}

bool CheckedFolder::use(const std::string& path, bool makeParents) {
  const bool tell = !told_.load();
  const bool usable = makeParents ? makeDirs(path, tell) : makeDir(path, tell);
  told_ = !usable;
  return usable;
}

namespace {

// Every missing folder of `path`, links followed (above the data folder, where the user's own
// layout may hold them).
bool makeDirsFollowingLinks(const std::string& path) {
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    std::string part = path.substr(0, pos);
    if (!pathExists(part) && !makeDir(part))
      return false;
  }
  struct stat st;
  return ::mkdir(path.c_str(), 0700) == 0 ||
         (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

}  // namespace

bool makeOwnFoldersBelow(const std::string& base,
                         const std::string& path,
                         std::string* refused,
                         bool makeParents) {
  std::string root = base;
  while (root.size() > 1 && root.back() == '/')
    root.pop_back();
  if (path.compare(0, root.size(), root) != 0 ||
      (path.size() > root.size() && path[root.size()] != '/' && root != "/")) {
    if (refused)
      *refused = path;
    return false;
  }
  if (!makeDirsFollowingLinks(root)) {
    if (refused)
      *refused = root;
    return false;
  }
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string walked = root;
  size_t at = root.size();
  while (dir >= 0 && at < path.size()) {
    const size_t from = path.find_first_not_of('/', at);
    if (from == std::string::npos)
      break;
    size_t to = path.find('/', from);
    if (to == std::string::npos)
      to = path.size();
    const std::string name = path.substr(from, to - from);
    at = to;
    walked = joinPath(walked, name);
    const bool last = path.find_first_not_of('/', to) == std::string::npos;
    if ((last || makeParents) && ::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) {
      ::close(dir);
      dir = -1;
      break;
    }
    const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    dir = next;
    struct stat st;
    if (dir >= 0 && (::fstat(dir, &st) != 0 || st.st_uid != ::geteuid())) {
      ::close(dir);
      dir = -1;
    }
  }
  if (dir < 0) {
    if (refused)
      *refused = walked;
    return false;
  }
  ::close(dir);
  return true;
}

bool makeDirs(const std::string& path, bool tell) {
  if (path.empty())
    return false;
  if (belowDataFolder(path))
    return makeCheckedFolder(path, true, tell);
  return makeDirsFollowingLinks(path);
}

bool isPrivateFolder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool isPrivateFolder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && isPrivateFolder(st);
}

bool removePath(const std::string& path, std::string* error) {
  if (::unlink(path.c_str()) == 0 || (errno == EISDIR && ::rmdir(path.c_str()) == 0))
    return true;
  if (error)
    *error = std::strerror(errno);
  return false;
}

std::optional<std::vector<std::string>> listDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d)
    return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..")
      names.push_back(n);
  }
  ::closedir(d);
  return names;
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/')
    return folder + name;
  return folder + "/" + name;
}

std::optional<std::map<std::string, std::string>> readTextMapFile(const std::string& path) {
  auto bytes = readFile(path);
  if (!bytes)
    return std::nullopt;
  std::map<std::string, std::string> data;
  try {
    analyticsquil::VorbReader r;
    r.setBuffer(*bytes);
    r.read(data, 0, true);
  } catch (const analyticsquil::VorbDecodeException&) {
    return std::nullopt;
  }
  return data;
}

bool writeTextMapFile(const std::string& path, const std::map<std::string, std::string>& map) {
  analyticsquil::VorbWriter w;
  w.write(map, 0);
  return writeFileAtomic(path, w.getByteBuffer());
}

}  // namespace hzq
