// The services that the context creates and drives before their own behaviour is built:
// each operation the context calls exists and logs one debug line; the report service
// refuses every report (1).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dkw/lumora_records.h"
#include "dkw/report.h"

namespace lumora::platform {

class Account {
 public:
  void Initialize();
  void Uninitialize();
  // Renews the session after an expired token.
  void UpdateSession();
  void GetOperaConf();
  void Logout();
};

class CastService {
 public:
  void Initialize();
  void Uninitialize();
  // Ends the running cast for `reason`.
  void Interrupt(int reason);
  void UpdateSelfLanInfo(const std::string& ip, uint32_t port);
  void Logout();
};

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

class ReportService : public Report {
 public:
  void Initlize() override;
  void UnInitlize() override;
  int AddDeviceReport() override;
  int AddEventReport(const EventNode& node) override;
  int AddEndReport(const EndNode& node) override;
  int AddLogReport(int64_t begin_ms, int64_t end_ms) override;
  void FlushReport() override;
  void FlushReportSync() override;
  bool IsReportQueueClear() override;
};

constexpr int kNoSuchPlugin = 75001;

// Receives the text of every call the services above log, in call order (null: none).
using ServiceTrace = std::function<void(const std::string&)>;
void SetServiceTrace(ServiceTrace trace);

}  // namespace lumora::platform
