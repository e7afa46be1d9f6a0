// The services that the context creates and drives before their own behaviour is built:
// each operation the context calls exists and logs one debug line. The account, cast and
// report services have their own headers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dkw/lumora_records.h"
#include "dkw/report.h"
#include "dkw/service/account_service.h"
#include "dkw/service/cast_service.h"
#include "dkw/service/report_service.h"

namespace lumora::platform {

class PluginService {
 public:
  void Initialize();
  void Uninitialize();
  void CastStateChange(CastState state);
  // 0 and the plug-in, or 75001 (and an error line) when no plug-in has that name.
  int QueryPlugin(const std::string& name, void** plugin);
};

class MeetIPCService {
 public:
  void Initialize();
  void Uninitialize();
  void OnMonitorIndexUpdate();
};

constexpr int kNoSuchPlugin = 75001;

// Receives the text of every call the services above log, in call order (null: none).
using ServiceTrace = std::function<void(const std::string&)>;
void SetServiceTrace(ServiceTrace trace);
// Logs one debug line and hands it to the trace.
void NoteServiceCall(const std::string& text);

}  // namespace lumora::platform
