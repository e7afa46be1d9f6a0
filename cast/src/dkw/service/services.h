// The services that the context creates and drives, and the trace of their lifecycle calls
// (each logs one debug line and hands it to the trace).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dkw/lumora_records.h"
#include "dkw/report.h"
#include "dkw/service/account_service.h"
#include "dkw/service/cast_service.h"
#include "dkw/service/meet_ipc_service.h"
#include "dkw/service/plugin_service.h"
#include "dkw/service/report_service.h"

namespace lumora::platform {

// Receives the text of every lifecycle call the services log, in call order (null: none).
using ServiceTrace = std::function<void(const std::string&)>;
void SetServiceTrace(ServiceTrace trace);
// Logs one debug line and hands it to the trace.
void NoteServiceCall(const std::string& text);

}  // namespace lumora::platform
