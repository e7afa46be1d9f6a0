#include "dkw/service/plugin_service.h"

#include "base/log/log_writer.h"
#include "dkw/plugin_context.h"
#include "dkw/service/services.h"

namespace lumora::platform {

PluginService::PluginService(plugin::PluginContext* context) : context_(context) {}

PluginService::~PluginService() = default;

void PluginService::Initialize() {
  NoteServiceCall("PluginService::Initialize");
  plugins_[plugin::kExtendScreenPluginId] = plugin::GetExtendScreenMacPlugin();
  for (auto& [id, p] : plugins_)
    p->Initialize(context_);
}

void PluginService::Uninitialize() {
  NoteServiceCall("PluginService::Uninitialize");
  for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it)
    it->second->Uninitialize();
}

int PluginService::QueryPlugin(const std::string& name, void** plugin) {
  auto it = plugins_.find(name);
  if (it == plugins_.end()) {
    DKW_LOG_E << "QueryPlugin:" << name << "failed";
    return kNoSuchPlugin;
  }
  *plugin = it->second.get();
  return 0;
}

void PluginService::CastStateChange(CastState state) {
  NoteServiceCall("PluginService::CastStateChange " + std::to_string(static_cast<int>(state)));
  for (auto& [id, p] : plugins_)
    p->CastStateChange(state);
}

}  // namespace lumora::platform
