#include "dkw/util/helper_settings.h"

#include <mutex>

#ifndef DKW_DATA_DIR
#define DKW_DATA_DIR "/usr/local/share/lumora"
#endif

namespace lumora::platform_helper {
namespace {

std::mutex g_mutex;

HelperSettings& Current() {
  static HelperSettings settings = [] {
    HelperSettings s;
    s.data_dir = DKW_DATA_DIR;
    return s;
  }();
  return settings;
}

}  // namespace

HelperSettings GetHelperSettings() {
  std::lock_guard l(g_mutex);
  return Current();
}

void SetHelperSettings(const HelperSettings& settings) {
  std::lock_guard l(g_mutex);
  Current() = settings;
}

}  // namespace lumora::platform_helper
