// The narrower face of the platform context that dkw hands to its plug-ins. Each operation
// is the context's operation of the same name.
#pragma once

#include <cstdint>
#include <string>

#include "dkw/lumora_records.h"

namespace lumora::config {
class LumoraConfig;
}

namespace lumora::platform {
class Report;
class Session;
}  // namespace lumora::platform

namespace lumora::plugin {

class PluginContext {
 public:
  virtual ~PluginContext() = default;
  virtual void UpdateDisplayId(const std::string& id) = 0;
  virtual void UpdateScreenIndex(uint32_t index) = 0;
  virtual void PrintLog(const char* file, int line, int level, const std::string& text) = 0;
  virtual void SetMaxFps(uint32_t fps) = 0;
  virtual bool EnableCast(bool on) = 0;
  virtual void EnableExternalCapture(bool on) = 0;
  virtual void FillMacExternalCaptureCursor(const uint8_t* data,
                                            int length,
                                            DKWCursorSetting& setting) = 0;
  virtual void FillMacExternalCapture(const uint8_t* data,
                                      uint32_t size,
                                      int width,
                                      int height) = 0;
  virtual platform::Report* GetReport() = 0;
  virtual config::LumoraConfig* GetConfig() = 0;
  virtual platform::Session* GetSession() = 0;
  virtual int QueryPlugin(const std::string& name, void** plugin) = 0;
};

}  // namespace lumora::plugin
