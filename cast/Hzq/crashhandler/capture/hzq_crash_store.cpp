// The crash's way to disk: the raw file written first, then the saver process that makes the
// record and empties the raw file before it acknowledges.
#include "capture/hzq_capture_internal.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "capture/hzq_sig_handler.h"
#include "capture/hzq_state_snapshot.h"
#include "util/hzq_files.h"
#include "util/hzq_log.h"
#include "util/hzq_settings.h"

extern char** environ;

namespace hzq::capture::detail {

namespace {

int g_rawFd = -1;
std::string g_rawPath;
int g_saverFd = -1;
pid_t g_saverPid = -1;

// `bounded` is the saver's socket: waits end at the deadline, and a saver that is gone is an
// error, not a SIGPIPE.
bool writeAll(int fd, const struct iovec* parts, int count, bool bounded, int64_t deadline) {
  for (int i = 0; i < count; ++i) {
    const char* p = static_cast<const char*>(parts[i].iov_base);
    size_t left = parts[i].iov_len;
    while (left > 0) {
      if (bounded) {
        struct pollfd pfd = {fd, POLLOUT, 0};
        int wait = static_cast<int>(deadline - monotonicMs());
        if (wait <= 0 || poll(&pfd, 1, wait) <= 0)
          return false;
      }
      ssize_t n = bounded ? send(fd, p, left, MSG_NOSIGNAL) : write(fd, p, left);
      if (n < 0 && (errno == EINTR || errno == EAGAIN))
        continue;
      if (n <= 0)
        return false;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  return true;
}

int collectionParts(struct iovec* parts, uint64_t* sizeWord) {
  raw::Header& h = g_buf->header;
  const raw::Module* modules = publishedModules(&h.moduleCount);
  const char* state = nullptr;
  size_t stateSize = 0;
  hzq::capture::snapshot(&state, &stateSize);
  h.stateSize = static_cast<uint32_t>(stateSize);
  *sizeWord = raw::collectionSize(h);
  parts[0] = {sizeWord, sizeof(*sizeWord)};
  parts[1] = {&h, sizeof(h)};
  parts[2] = {g_buf->threads, h.threadCount * sizeof(raw::Thread)};
  parts[3] = {const_cast<raw::Module*>(modules), h.moduleCount * sizeof(raw::Module)};
  parts[4] = {const_cast<char*>(state), stateSize};
  return 5;
}

std::string saverPath() {
  const std::string& chosen = hzq::moduleSettings().crashSaverPath;
  if (!chosen.empty())
    return chosen;
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0)
    return "";
  exe[n] = 0;
  std::string dir(exe);
  dir = dir.substr(0, dir.rfind('/'));
  return dir + "/lumora_crash_saver";
}

}  // namespace

// The crash goes to disk first (the raw file), then to the saver, which makes the record and
// empties the raw file before it acknowledges.
bool storeCollection() {
  struct iovec parts[5];
  uint64_t sizeWord = 0;
  collectionParts(parts, &sizeWord);
  bool onDisk = false;
  if (g_rawFd >= 0) {
    if (ftruncate(g_rawFd, 0) == 0 && lseek(g_rawFd, 0, SEEK_SET) == 0 &&
        writeAll(g_rawFd, parts + 1, 4, false, 0))
      onDisk = fsync(g_rawFd) == 0;
  }
  if (g_saverFd < 0)
    return onDisk;
  int64_t deadline = monotonicMs() + g_waitMs;
  if (!writeAll(g_saverFd, parts, 5, true, deadline))
    return onDisk;
  for (;;) {
    struct pollfd pfd = {g_saverFd, POLLIN, 0};
    int wait = static_cast<int>(deadline - monotonicMs());
    if (wait <= 0)
      break;
    int r = poll(&pfd, 1, wait);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      break;
    char ack = 0;
    ssize_t n = read(g_saverFd, &ack, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    return onDisk || (n == 1 && ack == 'K');
  }
  return onDisk;
}

void startSaver() {
  std::string path = saverPath();
  if (path.empty() || access(path.c_str(), X_OK) != 0) {
    hzq::logWarn("crash saver not found at %s, crashes wait for the next start", path.c_str());
    return;
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
  std::string folder = hzq::moduleFolder();
  const std::string& bundle = hzq::moduleSettings().bundleId;
  std::string fdArg = "3";
  char* argv[] = {const_cast<char*>(path.c_str()),      fdArg.data(),
                  const_cast<char*>(folder.c_str()),    const_cast<char*>(bundle.c_str()),
                  const_cast<char*>(g_rawPath.c_str()), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pair[1]);
  if (rc != 0) {
    close(pair[0]);
    hzq::logError("crash saver failed to start: %s", strerror(rc));
    return;
  }
  fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
  g_saverFd = pair[0];
  g_saverPid = pid;
}

// The raw file lies in the module's "pending" folder, which must be the user's own, private and
// no link; the file itself is opened without following a link, so one planted at its name can
// neither be truncated nor written through.
bool openRawFile() {
  std::string folder = hzq::joinPath(hzq::moduleFolder(), "pending");
  // Made, and the folders above it checked, from the data folder down without following a link.
  const bool made = hzq::makeDirs(folder);
  std::string name = hzq::moduleSettings().bundleId + "." + std::to_string(getpid()) + ".raw";
  g_rawPath = hzq::joinPath(folder, name);
  // Opened as checked, from the data folder down: a swap after the check takes nothing.
  int dir = made ? hzq::openFolder(folder) : -1;
  struct stat st;
  if (dir < 0 || fstat(dir, &st) != 0 || !hzq::isPrivateFolder(st)) {
    hzq::logError("crash folder %s is not a private folder of this user, no raw crash file",
                  folder.c_str());
    if (dir >= 0)
      close(dir);
    return false;
  }
  int fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  close(dir);
  if (fd < 0) {
    hzq::logError("raw crash file %s not opened: %s", g_rawPath.c_str(), strerror(errno));
    return false;
  }
  // Held while the process lives: the next start leaves a file alone while its owner runs.
  // Emptied only once it is known to be a plain file of this user's.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) {
    close(fd);
    return false;
  }
  g_rawFd = fd;
  return true;
}

}  // namespace hzq::capture::detail

namespace hzq::capture {

using namespace detail;

void stopSaverForTesting() {
  if (g_saverFd >= 0) {
    close(g_saverFd);
    g_saverFd = -1;
  }
}

int saverPidForTesting() {
  return g_saverPid;
}

std::string rawFilePath() {
  return g_rawPath;
}

}  // namespace hzq::capture
