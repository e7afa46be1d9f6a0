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

void Account::Initialize() {
  Note(std::string("Account::Initialize"));
}
void Account::Uninitialize() {
  Note(std::string("Account::Uninitialize"));
}
void Account::UpdateSession() {
  Note(std::string("Account::UpdateSession"));
}
void Account::GetOperaConf() {
  Note(std::string("Account::GetOperaConf"));
}

void Account::Logout() {
  Note(std::string("Account::Logout"));
}

void CastService::Logout() {
  Note(std::string("CastService::Logout"));
}
void CastService::Initialize() {
  Note(std::string("CastService::Initialize"));
}
void CastService::Uninitialize() {
  Note(std::string("CastService::Uninitialize"));
}
void CastService::Interrupt(int reason) {
  Note(std::string("CastService::Interrupt ") + std::to_string(reason));
}
void CastService::UpdateSelfLanInfo(const std::string& /*ip*/, uint32_t port) {
  Note(std::string("CastService::UpdateSelfLanInfo port:") + std::to_string(port));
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

void ReportService::Initlize() {
  Note(std::string("ReportService::Initlize"));
}
void ReportService::UnInitlize() {
  Note(std::string("ReportService::UnInitlize"));
}
int ReportService::AddDeviceReport() {
  Note(std::string("ReportService::AddDeviceReport refused"));
  return 1;
}
int ReportService::AddEventReport(const EventNode& node) {
  Note(std::string("ReportService::AddEventReport refused key:") + std::to_string(node.event_code) +
       std::string(" code:") + std::to_string(node.result_code));
  return 1;
}
int ReportService::AddEndReport(const EndNode& /*node*/) {
  Note(std::string("ReportService::AddEndReport refused"));
  return 1;
}
int ReportService::AddLogReport(int64_t /*begin_ms*/, int64_t /*end_ms*/) {
  Note(std::string("ReportService::AddLogReport refused"));
  return 1;
}
void ReportService::FlushReport() {
  Note(std::string("ReportService::FlushReport"));
}
void ReportService::FlushReportSync() {
  Note(std::string("ReportService::FlushReportSync"));
}
bool ReportService::IsReportQueueClear() {
  return true;
}

}  // namespace lumora::platform
