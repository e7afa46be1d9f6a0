#include "dkw/util/helper_settings.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#ifndef DKW_DATA_DIR
#define DKW_DATA_DIR "/usr/local/share/lumora"
#endif

namespace lumora::platform_helper {
namespace {

std::mutex g_mutex;

std::string RunningBinary() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

HelperSettings& Current() {
  static HelperSettings settings = [] {
    HelperSettings s;
    s.data_dir = DataDirFor(RunningBinary(), DKW_DATA_DIR);
    return s;
  }();
  return settings;
}

}  // namespace

std::string DataDirFor(const std::string& exe_path, const std::string& installed) {
  const size_t slash = exe_path.rfind('/');
  if (slash == std::string::npos)
    return installed;
  const std::string folder = exe_path.substr(0, slash);
  const size_t up = folder.rfind('/');
  if (up == std::string::npos)
    return installed;
  const std::string local = folder.substr(0, up) + "/share/lumora";
  struct stat st {};
  if (::stat((local + "/" + kRoleFileName).c_str(), &st) == 0 && S_ISREG(st.st_mode))
    return local;
  return installed;
}

HelperSettings GetHelperSettings() {
  std::lock_guard l(g_mutex);
  return Current();
}

void SetHelperSettings(const HelperSettings& settings) {
  std::lock_guard l(g_mutex);
  Current() = settings;
}

}  // namespace lumora::platform_helper
