#include "peers/harness/unprivileged.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace peers {

UnprivilegedRun runUnprivileged(const std::function<int()>& body) {
  UnprivilegedRun run;
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr || nobody->pw_uid == 0) {
    run.why = "no unprivileged user \"nobody\" on this machine";
    return run;
  }
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  std::fflush(nullptr);  // nothing buffered is printed twice
  const pid_t pid = ::fork();
  if (pid < 0) {
    run.why = std::string("fork failed: ") + std::strerror(errno);
    return run;
  }
  if (pid == 0) {
    // 125: the rights could not be dropped; the parent tells that from a failure.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 ||
        ::geteuid() == 0 || ::setuid(0) == 0) {
      std::_Exit(125);
    }
    // Root's private temporary folder is closed to this user: the shared one serves.
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && ::access(tmp, W_OK | X_OK) != 0) {
      ::setenv("TMPDIR", "/tmp", 1);
    }
    const int rc = body();
    std::fflush(nullptr);
    std::_Exit(rc);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      run.why = std::string("waitpid failed: ") + std::strerror(errno);
      return run;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 125) {
    run.why = "the child could not drop root's rights";
    return run;
  }
  run.ran = true;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace peers
