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

std::string dataFolder() {
  std::string chosen = moduleSettings().moduleFolder;
  if (!chosen.empty()) {
    while (chosen.size() > 1 && chosen.back() == '/')
      chosen.pop_back();
    const size_t slash = chosen.rfind('/');
    if (slash == std::string::npos)
      return ".";
    return slash == 0 ? "/" : chosen.substr(0, slash);
  }
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/')
    return data;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/share";
}

std::string moduleFolder() {
  const std::string& chosen = moduleSettings().moduleFolder;
  if (!chosen.empty())
    return chosen.back() == '/' ? chosen : chosen + "/";
  return joinPath(dataFolder(), "lumora/hzq/");
}

bool checkModuleFolder() {
  std::string folder = moduleFolder();
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return makeCheckedFolder(folder, true);
}

}  // namespace hzq
