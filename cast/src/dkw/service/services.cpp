#include "dkw/service/services.h"

#include "base/log/log_writer.h"
#include "dkw/event_node.h"

namespace lumora::platform {

void Account::Initialize() {
  DKW_LOG_D << "Account::Initialize";
}
void Account::Uninitialize() {
  DKW_LOG_D << "Account::Uninitialize";
}
void Account::UpdateSession() {
  DKW_LOG_D << "Account::UpdateSession";
}
void Account::GetOperaConf() {
  DKW_LOG_D << "Account::GetOperaConf";
}

void Account::Logout() {
  DKW_LOG_D << "Account::Logout";
}

void CastService::Logout() {
  DKW_LOG_D << "CastService::Logout";
}
void CastService::Initialize() {
  DKW_LOG_D << "CastService::Initialize";
}
void CastService::Uninitialize() {
  DKW_LOG_D << "CastService::Uninitialize";
}
void CastService::Interrupt(int reason) {
  DKW_LOG_D << "CastService::Interrupt " << reason;
}
void CastService::UpdateSelfLanInfo(const std::string& /*ip*/, uint32_t port) {
  DKW_LOG_D << "CastService::UpdateSelfLanInfo port:" << port;
}

void PluginService::Initialize() {
  DKW_LOG_D << "PluginService::Initialize";
}
void PluginService::Uninitialize() {
  DKW_LOG_D << "PluginService::Uninitialize";
}
void PluginService::CastStateChange(CastState state) {
  DKW_LOG_D << "PluginService::CastStateChange " << static_cast<int>(state);
}
int PluginService::QueryPlugin(const std::string& name, void** /*plugin*/) {
  DKW_LOG_E << "QueryPlugin:" << name << "failed";
  return kNoSuchPlugin;
}

void MeetIPCService::Initialize() {
  DKW_LOG_D << "MeetIPCService::Initialize";
}
void MeetIPCService::Uninitialize() {
  DKW_LOG_D << "MeetIPCService::Uninitialize";
}
void MeetIPCService::OnMonitorIndexUpdate() {
  DKW_LOG_D << "MeetIPCService::OnMonitorIndexUpdate";
}

void ReportService::Initlize() {
  DKW_LOG_D << "ReportService::Initlize";
}
void ReportService::UnInitlize() {
  DKW_LOG_D << "ReportService::UnInitlize";
}
int ReportService::AddDeviceReport() {
  DKW_LOG_D << "ReportService::AddDeviceReport refused";
  return 1;
}
int ReportService::AddEventReport(const EventNode& node) {
  DKW_LOG_D << "ReportService::AddEventReport refused key:" << node.event_code
            << " code:" << node.result_code;
  return 1;
}
int ReportService::AddEndReport(const EndNode& /*node*/) {
  DKW_LOG_D << "ReportService::AddEndReport refused";
  return 1;
}
int ReportService::AddLogReport(int64_t /*begin_ms*/, int64_t /*end_ms*/) {
  DKW_LOG_D << "ReportService::AddLogReport refused";
  return 1;
}
void ReportService::FlushReport() {
  DKW_LOG_D << "ReportService::FlushReport";
}
void ReportService::FlushReportSync() {
  DKW_LOG_D << "ReportService::FlushReportSync";
}
bool ReportService::IsReportQueueClear() {
  return true;
}

}  // namespace lumora::platform
