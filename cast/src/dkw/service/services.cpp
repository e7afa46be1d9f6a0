#include "dkw/service/services.h"

#include <mutex>

#include "base/log/log_writer.h"
#include "dkw/event_node.h"

namespace lumora::platform {
namespace {

std::mutex g_trace_mutex;
ServiceTrace g_trace;

// One debug line per call, also handed to the trace when one is set.
void Note(const std::string& text) {
  DKW_LOG_D << text;
  ServiceTrace trace;
  {
    std::lock_guard<std::mutex> g(g_trace_mutex);
    trace = g_trace;
  }
  if (trace)
    trace(text);
}

}  // namespace

void SetServiceTrace(ServiceTrace trace) {
  std::lock_guard<std::mutex> g(g_trace_mutex);
  g_trace = std::move(trace);
}

void NoteServiceCall(const std::string& text) {
  Note(text);
}

void PluginService::Initialize() {
  Note(std::string("PluginService::Initialize"));
}
void PluginService::Uninitialize() {
  Note(std::string("PluginService::Uninitialize"));
}
void PluginService::CastStateChange(CastState state) {
  Note(std::string("PluginService::CastStateChange ") + std::to_string(static_cast<int>(state)));
}
int PluginService::QueryPlugin(const std::string& name, void** /*plugin*/) {
  DKW_LOG_E << "QueryPlugin:" << name << "failed";
  return kNoSuchPlugin;
}

void MeetIPCService::Initialize() {
  Note(std::string("MeetIPCService::Initialize"));
}
void MeetIPCService::Uninitialize() {
  Note(std::string("MeetIPCService::Uninitialize"));
}
void MeetIPCService::OnMonitorIndexUpdate() {
  Note(std::string("MeetIPCService::OnMonitorIndexUpdate"));
}

}  // namespace lumora::platform
