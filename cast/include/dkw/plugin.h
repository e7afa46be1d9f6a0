// The interface of dkw's plug-ins, and of the extended-screen plug-in that the casting app
// finds under kExtendScreenPluginId through the context's QueryPlugin.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "dkw/lumora_records.h"

namespace lumora::plugin {

class PluginContext;

// The extended-screen plug-in's identifier (the casting app holds the same literal). It is
// not the notification name kExtendScreenNotification.
constexpr const char kExtendScreenPluginId[] = "af56ed78-cac5-11e8-a8d5-f280palvenor";
// Posted on the default notification centre with 0 to 4 for the casting window, or with
// kExtendScreenCannotBeMade when the extended display could not be made (nothing was started).
constexpr const char kExtendScreenNotification[] = "PLUGIN_EXTEND_SCREEN_UI";
constexpr int kExtendScreenCannotBeMade = 5;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual void Initialize(PluginContext* context) = 0;
  virtual void Uninitialize() = 0;
  virtual void CastStateChange(CastState state) = 0;
};

class ExtendScreenMacPlugin : public Plugin {
 public:
  virtual void EnableExtendScreen(bool on) = 0;
  virtual void PauseExtendScreen(bool pause) = 0;
  // One function per (owner, message id); a later one replaces it. Called on the main thread.
  virtual void RegisterMessageHandler(void* owner,
                                      uint32_t message_id,
                                      const std::function<void()>& handler) = 0;
  virtual void ClearUserMessageHandler(void* owner) = 0;
};

class ExtendScreenMacPluginImpl : public ExtendScreenMacPlugin {};

// A new extended-screen plug-in; the plug-in service owns it.
std::unique_ptr<Plugin> GetExtendScreenMacPlugin();

}  // namespace lumora::plugin
