// The extended-screen plug-in object: the plug-in interfaces over the process-wide controller,
// and the message handlers of the casting window.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "dkw/plugin.h"

namespace lumora::plugin {

class ExtendScreenMacUIDelegate {
 public:
  virtual void OnExtendViewAndWindowRemove() = 0;
  virtual void OnExtendScreenForceClose() = 0;
  virtual void OnToolBarHide() = 0;
  virtual void OnExtendScreenWindowHide() = 0;
  virtual void OnExtendScreenViewGuideShow() = 0;

 protected:
  ~ExtendScreenMacUIDelegate() = default;
};

struct HandlerIteam {
  uint32_t message_id = 0;
  void* owner = nullptr;
  bool operator<(const HandlerIteam& o) const {
    return message_id != o.message_id ? message_id < o.message_id : owner < o.owner;
  }
};

class ExtendScreenMacPluginImplInner : public ExtendScreenMacPluginImpl,
                                       public ExtendScreenMacUIDelegate {
 public:
  ExtendScreenMacPluginImplInner() = default;
  ~ExtendScreenMacPluginImplInner() override = default;

  void Initialize(PluginContext* context) override;
  void Uninitialize() override;
  void CastStateChange(CastState state) override;
  void EnableExtendScreen(bool on) override;
  void PauseExtendScreen(bool pause) override;
  void RegisterMessageHandler(void* owner,
                              uint32_t message_id,
                              const std::function<void()>& handler) override;
  void ClearUserMessageHandler(void* owner) override;

  void OnExtendViewAndWindowRemove() override { DispatchMsg(0); }
  void OnExtendScreenForceClose() override { DispatchMsg(1); }
  void OnToolBarHide() override {}
  void OnExtendScreenWindowHide() override {}
  void OnExtendScreenViewGuideShow() override {}

 private:
  void DispatchMsg(uint32_t message_id);

  PluginContext* context_ = nullptr;
  std::mutex handler_lock_;
  std::map<HandlerIteam, std::function<void()>> handlers_;
};

}  // namespace lumora::plugin
