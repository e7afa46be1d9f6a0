// Linked into every test executable: each test process gets a runtime folder of its own.
// The casting app's local channels, the chat client's window hub and others put their sockets
// under $XDG_RUNTIME_DIR (or one fixed folder per user without it), so test processes that run
// side by side would otherwise bind, remove and connect to each other's sockets. Processes that
// a test starts inherit the folder, so a test and its peers still meet there.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

class PrivateRuntimeDir {
 public:
  PrivateRuntimeDir() {
    if (getenv("SUITE_RUNTIME_OWNER"))  // started by a test process: share its folder
      return;
    std::string tmpl =
        std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/suite-run-XXXXXX";
    if (!mkdtemp(tmpl.data()))  // 0700
      return;
    dir_ = tmpl;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("SUITE_RUNTIME_OWNER", std::to_string(getpid()).c_str(), 1);
    owner_ = getpid();
  }
  ~PrivateRuntimeDir() {
    if (dir_.empty() || getpid() != owner_)  // a forked child leaves the folder to its parent
      return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::string dir_;
  pid_t owner_ = 0;
};

PrivateRuntimeDir g_private_runtime_dir;

}  // namespace
