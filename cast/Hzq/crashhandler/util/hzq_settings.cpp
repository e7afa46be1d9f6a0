#include "util/hzq_settings.h"

namespace hzq {

ModuleSettings& moduleSettings() {
  static ModuleSettings settings;
  return settings;
}

std::string defaultUploadUrl() {
  return "https://" + moduleSettings().uploadHost + "/analytics/hzqsync";
}

}  // namespace hzq
