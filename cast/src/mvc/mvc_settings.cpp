#include "mvc/mvc_settings.h"

#include <mutex>

namespace lumora::controller {
namespace {

std::mutex& SettingsLock() {
  static std::mutex lock;
  return lock;
}

ControllerSettings& Stored() {
  static ControllerSettings settings;
  return settings;
}

}  // namespace

ControllerSettings GetControllerSettings() {
  std::lock_guard<std::mutex> g(SettingsLock());
  return Stored();
}

void SetControllerSettings(const ControllerSettings& settings) {
  std::lock_guard<std::mutex> g(SettingsLock());
  Stored() = settings;
}

}  // namespace lumora::controller
