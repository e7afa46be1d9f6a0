#include "plugin/linux/extend_screen/extend_screen_linux_impl.h"

#include "plugin/linux/extend_screen/extendScreenController.h"
#include "plugin/linux/extend_screen/modal/DKWWindowCaptureDriver.h"
#include "plugin/linux/extend_screen/plugin_log.h"

namespace lumora::plugin {
namespace {

PluginLogContext g_plugin_log("src/plugin/linux/extend_screen/extend_screen_linux_impl");

}  // namespace

std::unique_ptr<Plugin> GetExtendScreenMacPlugin() {
  return std::make_unique<ExtendScreenMacPluginImplInner>();
}

void ExtendScreenMacPluginImplInner::Initialize(PluginContext* context) {
  context_ = context;
  g_plugin_log.Set(context);
  extendScreenController::sharedInstance().setPluginContext(context);
}

void ExtendScreenMacPluginImplInner::Uninitialize() {
  if (!context_)
    return;
  // The capture and the display watcher end with the context they served.
  DKWWindowCaptureDriver::sharedInstance().stop();
  extendScreenController::sharedInstance().setPluginContext(nullptr);
  context_ = nullptr;
  g_plugin_log.Set(nullptr);
}

void ExtendScreenMacPluginImplInner::CastStateChange(CastState state) {
  if (state != kCastEnableChanged)
    return;
  extendScreenController::sharedInstance().updateScreenIndex(1);
  PLUGIN_LOG(g_plugin_log, kPluginLogInfo) << "Current screen topology is extend mode.";
}

void ExtendScreenMacPluginImplInner::EnableExtendScreen(bool on) {
  extendScreenController::sharedInstance().enableExtendScreen(on);
}

void ExtendScreenMacPluginImplInner::PauseExtendScreen(bool pause) {
  DKWWindowCaptureDriver::sharedInstance().pauseExtendScreenCapture(pause);
}

void ExtendScreenMacPluginImplInner::RegisterMessageHandler(void* owner,
                                                            uint32_t message_id,
                                                            const std::function<void()>& handler) {
  // Main thread, never while a dispatch runs; the lock guards against ClearUserMessageHandler.
  std::lock_guard<std::mutex> g(handler_lock_);
  handlers_[HandlerIteam{message_id, owner}] = handler;
  PLUGIN_LOG(g_plugin_log, kPluginLogInfo) << "RegisterMessageHandler:" << message_id;
}

void ExtendScreenMacPluginImplInner::ClearUserMessageHandler(void* owner) {
  std::lock_guard<std::mutex> g(handler_lock_);
  for (auto it = handlers_.begin(); it != handlers_.end();) {
    if (it->first.owner == owner)
      it = handlers_.erase(it);
    else
      ++it;
  }
}

void ExtendScreenMacPluginImplInner::DispatchMsg(uint32_t message_id) {
  std::lock_guard<std::mutex> g(handler_lock_);
  for (auto& [item, fn] : handlers_) {
    if (item.message_id != message_id || !fn)
      continue;
    PLUGIN_LOG(g_plugin_log, kPluginLogWarning) << "DispatchMsg uMsg:" << message_id;
    fn();
  }
}

}  // namespace lumora::plugin
