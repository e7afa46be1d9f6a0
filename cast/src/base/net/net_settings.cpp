#include "base/net/net_settings.h"

#include <mutex>

namespace lumora::base {
namespace {
std::mutex& SettingsMutex() {
  static std::mutex m;
  return m;
}
NetSettings& Settings() {
  static NetSettings s;
  return s;
}
}  // namespace

NetSettings GetNetSettings() {
  std::lock_guard<std::mutex> lock(SettingsMutex());
  return Settings();
}

void SetNetSettings(const NetSettings& settings) {
  std::lock_guard<std::mutex> lock(SettingsMutex());
  Settings() = settings;
}

}  // namespace lumora::base
