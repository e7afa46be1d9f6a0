// Settings of the platform helpers and the local cache. The defaults are the shipped values;
// tests point the system trees at fixtures.
#pragma once

#include <string>

namespace lumora::platform_helper {

struct HelperSettings {
  // Appended to a cache's JSON text for its check value; caches load only with the value
  // they were written with.
  std::string cache_check_constant = "ef0c2213-ea6d-47a6-9a4e-9c8cc8fa7822";
  // Where the engine's role configuration is installed.
  std::string data_dir;
  // Roots of the kernel's process and device trees.
  std::string proc_root = "/proc";
  std::string sys_root = "/sys";
};

HelperSettings GetHelperSettings();
void SetHelperSettings(const HelperSettings& settings);

}  // namespace lumora::platform_helper
