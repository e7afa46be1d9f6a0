#include "peers/harness/unprivileged.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace peers {
namespace {

// The child's exit code when it could not give up root's rights; it then also
// writes the reason into the report pipe, so a body returning 125 is not
// taken for it.
constexpr int kNotDropped = 125;
// The user and group the current ones become inside the user namespace.
constexpr unsigned kInnerId = 1000;

// In the child: hands the parent the reason (with errno's text when set) and ends.
[[noreturn]] void refuse(int report, const char* what) {
  const int error = errno;
  std::string text = what;
  if (error != 0)
    text += std::string(": ") + std::strerror(error);
  [[maybe_unused]] const ssize_t n = ::write(report, text.data(), text.size());
  std::_Exit(kNotDropped);
}

bool writeFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = errno;
  ::close(fd);
  errno = error;
  return whole;
}

void dropToUser(int report, uid_t uid, gid_t gid) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
    refuse(report, "could not become \"nobody\"");
  if (::geteuid() == 0 || ::setuid(0) == 0) {
    errno = 0;
    refuse(report, "root's rights could be taken back");
  }
}

void dropInUserNamespace(int report, uid_t uid, gid_t gid) {
  if (::unshare(CLONE_NEWUSER) != 0)
    refuse(report, "the kernel refused a user namespace");
  // The group map may be written only once setgroups is denied.
  if (!writeFile("/proc/self/setgroups", "deny") ||
      !writeFile("/proc/self/uid_map",
                 std::to_string(kInnerId) + " " + std::to_string(uid) + " 1") ||
      !writeFile("/proc/self/gid_map", std::to_string(kInnerId) + " " + std::to_string(gid) + " 1"))
    refuse(report, "could not map the user into the namespace");
  // The namespace's creator holds every capability in it, and as the files'
  // owner is mapped, that includes passing over their permission bits: all of
  // them go, and nothing run later gains any.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capset, &header, none) != 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    refuse(report, "could not give up the namespace's capabilities");
  __user_cap_data_struct held[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, held) != 0)
    refuse(report, "could not read the capabilities back");
  errno = 0;
  for (const auto& d : held)
    if (d.effective != 0 || d.permitted != 0)
      refuse(report, "capabilities are still held");
  if (::geteuid() == 0 || ::setuid(0) == 0)
    refuse(report, "root's rights could be taken back");
}

const char* wayName(Unprivileged way) {
  return way == Unprivileged::kAsNobody ? "as \"nobody\"" : "in a user namespace";
}

}  // namespace

UnprivilegedRun runUnprivileged(const std::function<int()>& body, Unprivileged way) {
  UnprivilegedRun run;
  run.way = wayName(way);
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  if (way == Unprivileged::kAsNobody) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || nobody->pw_uid == 0) {
      run.why = "no unprivileged user \"nobody\" on this machine";
      return run;
    }
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    run.why = std::string("pipe failed: ") + std::strerror(errno);
    return run;
  }
  std::fflush(nullptr);  // nothing buffered is printed twice
  const pid_t pid = ::fork();
  if (pid < 0) {
    run.why = std::string("fork failed: ") + std::strerror(errno);
    ::close(report[0]);
    ::close(report[1]);
    return run;
  }
  if (pid == 0) {
    ::close(report[0]);
    if (way == Unprivileged::kAsNobody)
      dropToUser(report[1], uid, gid);
    else
      dropInUserNamespace(report[1], uid, gid);
    ::close(report[1]);
    // Root's private temporary folder may be closed to this user: the shared one serves.
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && ::access(tmp, W_OK | X_OK) != 0) {
      ::setenv("TMPDIR", "/tmp", 1);
    }
    const int rc = body();
    std::fflush(nullptr);
    std::_Exit(rc);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      run.why = std::string("waitpid failed: ") + std::strerror(errno);
      ::close(report[0]);
      return run;
    }
  }
  std::string reason;
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(report[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0)
      reason.append(buffer, static_cast<size_t>(n));
  ::close(report[0]);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNotDropped && !reason.empty()) {
    run.why = reason;
    return run;
  }
  run.ran = true;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

UnprivilegedRun runUnprivilegedEachWay(const std::function<int()>& body) {
  UnprivilegedRun all;
  for (const Unprivileged way : {Unprivileged::kAsNobody, Unprivileged::kInUserNamespace}) {
    const UnprivilegedRun run = runUnprivileged(body, way);
    if (!run.ran) {
      all.why += (all.why.empty() ? "" : "; ") + run.way + ": " + run.why;
      continue;
    }
    if (!all.ran || (all.exitCode == 0 && run.exitCode != 0)) {
      all.way = run.way;
      all.exitCode = run.exitCode;
    } else if (all.exitCode == 0) {
      all.way += " and " + run.way;
    }
    all.ran = true;
  }
  return all;
}

}  // namespace peers
