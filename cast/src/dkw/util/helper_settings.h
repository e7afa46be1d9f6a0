// Settings of the platform helpers and the local cache. The defaults are the shipped values;
// tests point the system trees at fixtures.
#pragma once

#include <string>

namespace lumora::platform_helper {

struct HelperSettings {
  // Appended to a cache's JSON text for its check value; caches load only with the value
  // they were written with.
  std::string cache_check_constant = "ef0c2213-ea6d-47a6-9a4e-9c8cc8fa7822";
  // Where the engine's role configuration lies: the program's own share/lumora folder when
  // that holds the file (a program run from the build tree), else the installed one.
  std::string data_dir;
  // Roots of the kernel's process and device trees.
  std::string proc_root = "/proc";
  std::string sys_root = "/sys";
};

// The name of the engine's role configuration in the data folder.
inline constexpr const char* kRoleFileName = "1400046799.conf";

// The data folder for a program at `exe_path`: "share/lumora" beside its folder when that holds
// the role file, else `installed`.
std::string DataDirFor(const std::string& exe_path, const std::string& installed);

HelperSettings GetHelperSettings();
void SetHelperSettings(const HelperSettings& settings);

}  // namespace lumora::platform_helper
