// The platform's reporting interface: events, device and end-of-cast reports and log uploads
// queued and sent by the report service.
#pragma once

#include <cstdint>

namespace lumora::platform {

struct EventNode;
struct EndNode;

class Report {
 public:
  virtual ~Report() = default;
  virtual void Initlize() = 0;
  virtual void UnInitlize() = 0;
  // 0 queued, 1 refused.
  virtual int AddDeviceReport() = 0;
  virtual int AddEventReport(const EventNode& node) = 0;
  virtual int AddEndReport(const EndNode& node) = 0;
  // 0 accepted, 71003 begin after end, 1 refused.
  virtual int AddLogReport(int64_t begin_ms, int64_t end_ms) = 0;
  virtual void FlushReport() = 0;
  virtual void FlushReportSync() = 0;
  virtual bool IsReportQueueClear() = 0;
};

// Writes every running report service's retry cache to its store, as it is written at a process
// exit: for a program that ends without the exit's teardown (its threads still running).
void WriteReportCachesAtExit();

}  // namespace lumora::platform
