#include "util/hzq_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "codec/vorb_stream.h"
#include "util/hzq_log.h"
#include "util/hzq_settings.h"

namespace hzq {

static_assert(kMaxKeptFileSize == analyticsquil::kVorbMaxStringSize,
              "the kept files' bound is the largest value the codec writes");

namespace {

// Whether `path` lies below the module's data folder, where every folder is checked.
bool belowDataFolder(const std::string& path) {
  const std::string data = dataFolder();
  return !data.empty() && path.size() > data.size() && path.compare(0, data.size(), data) == 0 &&
         (path[data.size()] == '/' || data.back() == '/');
}

// A file's folder and its plain name; false for a name that leads elsewhere ("", ".", "..").
bool splitPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  return !name->empty() && *name != "." && *name != "..";
}

// A temporary name beside `name` that nobody can guess ahead.
std::string temporaryName(const std::string& name) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[8] = {};
  if (::getrandom(random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random))) {
    const uint64_t now = static_cast<uint64_t>(::time(nullptr)) ^ (uint64_t(::getpid()) << 32);
    std::memcpy(random, &now, sizeof(random));
  }
  std::string out = name + ".tmp";
  for (unsigned char c : random)
    out += kChars[c % (sizeof(kChars) - 1)];
  return out;
}

}  // namespace

// Every file is reached through a descriptor of its folder, taken as openFolder checks it: a
// folder swapped for a link after a check can then take nothing, neither the file, nor its
// temporary, nor its removal.
bool writeFileAtomic(const std::string& path, const std::vector<char>& bytes) {
  if (bytes.size() > kMaxKeptFileSize) {
    logError("crash file %s of %zu bytes is larger than the crash module keeps, not written",
             path.c_str(), bytes.size());
    return false;
  }
  std::string folder, name;
  if (!splitPath(path, &folder, &name))
    return false;
  const int dir = openFolder(folder);
  if (dir < 0)
    return false;
  std::string tmp;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 16; ++tries) {
    tmp = temporaryName(name);
    fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST)
      break;
  }
  if (fd < 0) {
    ::close(dir);
    return false;
  }
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    ok = n > 0;
    if (ok)
      done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::renameat(dir, tmp.c_str(), dir, name.c_str()) == 0;
  if (!ok)
    ::unlinkat(dir, tmp.c_str(), 0);
  ::close(dir);
  return ok;
}

std::optional<std::vector<char>> readFile(const std::string& path, size_t maxSize) {
  std::string folder, name;
  if (!splitPath(path, &folder, &name))
    return std::nullopt;
  // A missing folder, or one refused (its refusal has its own line), gives nothing.
  const int dir = openFolder(folder);
  if (dir < 0)
    return std::nullopt;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer that never comes.
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  const int saved = errno;
  ::close(dir);
  if (fd < 0) {
    if (saved == ELOOP)
      logError("crash file %s is a link, left unread", path.c_str());
    return std::nullopt;  // a missing file says nothing
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    logError("crash file %s is no regular file, left unread", path.c_str());
    return std::nullopt;
  }
  if (static_cast<uint64_t>(st.st_size) > maxSize) {
    logError("crash file %s of %lld bytes is larger than any the crash module writes, left unread",
             path.c_str(), static_cast<long long>(st.st_size));
    return std::nullopt;
  }
  // Read up to one byte past the bound, so that a file growing meanwhile is refused too.
  std::vector<char> out(static_cast<size_t>(st.st_size) + 1);
  size_t done = 0;
  for (;;) {
    if (done == out.size()) {
      if (out.size() > maxSize) {
        logError("crash file %s grew past %zu bytes while read, left unread", path.c_str(),
                 maxSize);
        return std::nullopt;
      }
      out.resize(std::min(out.size() * 2, maxSize + 1));
    }
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::nullopt;
    if (n == 0)
      break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}

int openInFolder(const std::string& path, int flags, mode_t mode) {
  std::string folder, name;
  if (!splitPath(path, &folder, &name)) {
    errno = EINVAL;
    return -1;
  }
  const int dir = openFolder(folder);
  if (dir < 0)
    return -1;
  const int fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  const int saved = errno;
  ::close(dir);
  errno = saved;
  return fd;
}

bool pathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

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

namespace {

// The walk of makeOwnFoldersBelow, answering the last folder's descriptor (-1 when refused).
// `make`: none of the folders, only the last one, or all of them.
enum class Make { kNone, kLast, kAll };

int walkOwnFoldersBelow(const std::string& base,
                        const std::string& path,
                        std::string* refused,
                        Make make) {
  std::string root = base;
  while (root.size() > 1 && root.back() == '/')
    root.pop_back();
  if (path.compare(0, root.size(), root) != 0 ||
      (path.size() > root.size() && path[root.size()] != '/' && root != "/")) {
    if (refused)
      *refused = path;
    return -1;
  }
  if (make != Make::kNone && !makeDirsFollowingLinks(root)) {
    if (refused)
      *refused = root;
    return -1;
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
    // A step up would leave the folders this walk checks.
    const bool leads = name != "." && name != "..";
    const bool makeThis = make == Make::kAll || (last && make == Make::kLast);
    if (!leads || (makeThis && ::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST)) {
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
  if (dir < 0 && refused)
    *refused = walked;
  return dir;
}

}  // namespace

bool makeOwnFoldersBelow(const std::string& base,
                         const std::string& path,
                         std::string* refused,
                         bool makeParents) {
  const int dir = walkOwnFoldersBelow(base, path, refused, makeParents ? Make::kAll : Make::kLast);
  if (dir < 0)
    return false;
  ::close(dir);
  return true;
}

int openFolder(const std::string& path) {
  if (belowDataFolder(path))
    return walkOwnFoldersBelow(dataFolder(), path, nullptr, Make::kNone);
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
  std::string folder, name;
  int dir = -1;
  if (!splitPath(path, &folder, &name))
    errno = EINVAL;
  else
    dir = openFolder(folder);
  const bool removed =
      dir >= 0 && (::unlinkat(dir, name.c_str(), 0) == 0 ||
                   (errno == EISDIR && ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0));
  const int saved = errno;
  if (dir >= 0)
    ::close(dir);
  if (!removed && error)
    *error = std::strerror(saved);
  return removed;
}

std::optional<std::vector<std::string>> listDir(const std::string& path) {
  const int dir = openFolder(path);
  DIR* d = dir >= 0 ? ::fdopendir(dir) : nullptr;
  if (!d) {
    if (dir >= 0)
      ::close(dir);
    return std::nullopt;
  }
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
