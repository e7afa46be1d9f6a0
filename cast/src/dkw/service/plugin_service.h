// dkw's plug-ins by identifier: the extended-screen plug-in, registered at Initialize and
// handed the context's plug-in face. Called on the main thread only, so it takes no lock.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "dkw/lumora_records.h"
#include "dkw/plugin.h"

namespace lumora::plugin {
class PluginContext;
}

namespace lumora::platform {

constexpr int kNoSuchPlugin = 75001;

class PluginService {
 public:
  // `context` is the platform context as its plug-in face; not owned.
  explicit PluginService(plugin::PluginContext* context);
  ~PluginService();
  PluginService(const PluginService&) = delete;
  PluginService& operator=(const PluginService&) = delete;

  // Registers a new extended-screen plug-in (a former one is destroyed) and initialises
  // every plug-in in identifier order.
  void Initialize();
  // Uninitialises every plug-in, last identifier first; they stay registered.
  void Uninitialize();
  // 0 and the plug-in's address (the service keeps it), or 75001 and an error line with
  // the output untouched. The name must match exactly.
  int QueryPlugin(const std::string& name, void** plugin);
  void CastStateChange(CastState state);

 private:
  plugin::PluginContext* context_;
  std::map<std::string, std::unique_ptr<plugin::Plugin>> plugins_;
};

}  // namespace lumora::platform
