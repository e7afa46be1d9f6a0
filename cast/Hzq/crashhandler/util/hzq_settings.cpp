#include "util/hzq_settings.h"

#include <cstdlib>

#include "util/hzq_files.h"

namespace hzq {

ModuleSettings& moduleSettings() {
  static ModuleSettings settings;
  return settings;
}

std::string defaultUploadUrl() {
  // No host named, no address: a request without one is refused ("error request url is nil").
  if (moduleSettings().uploadHost.empty())
    return "";
  return "https://" + moduleSettings().uploadHost + "/analytics/hzqsync";
}

std::string moduleFolder() {
  const std::string& chosen = moduleSettings().moduleFolder;
  if (!chosen.empty())
    return chosen.back() == '/' ? chosen : chosen + "/";
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (data && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : "") + "/.local/share";
  }
  return joinPath(base, "lumora/hzq/");
}

}  // namespace hzq
