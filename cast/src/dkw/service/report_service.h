// The platform's telemetry sender: events, device reports, end-of-cast records and log
// uploads are queued and, every 3 s on the service's own looper, sent as one batch per kind,
// with doubling retries, a pause while the session token is expired, and a store that keeps
// what is unsent across restarts. It also clears old log files hourly and samples the cast's
// health every second while a room is open.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dkw/event_node.h"
#include "dkw/report.h"
#include "dkw/report_records.h"

namespace lumora::base {
class Looper;
class Mutex;
class Store;
class Timer;
}  // namespace lumora::base

namespace lumora::message {
class EventReportMessage;
class DeviceReportMessage;
class EndReportMessage;
class DcMessage;
class HttpMessage;
}  // namespace lumora::message

namespace lumora::platform {

class HttpUtil;
class LumoraContextImpl;

// Names of the retry cache.
extern const char* const kReportDatabase;
extern const char* const kReportTable;
extern const char* const kLocalStoreEventNode;
extern const char* const kLocalStoreDeviceNode;
extern const char* const kLocalStoreEndNode;
extern const char* const kLocalStoreLogInfo;

// Where the health checks read the machine; the platform helpers unless a test sets others.
struct HealthSources {
  std::function<int()> wlan_strength;
  std::function<int()> power_state;
  std::function<bool(int& total, int& process)> cpu_usage;
  std::function<bool(int& a, int& b, int& c, int& d)> memory_usage;
};

class ReportService : public Report {
 public:
  struct RetryTime {
    int32_t retry_count = 0;
    int64_t wait_ms = 0;
    bool given_up = false;
  };

  // Null: the context singleton, looked up when the service starts.
  explicit ReportService(LumoraContextImpl* context = nullptr);
  ~ReportService() override;

  void Initlize() override;
  void UnInitlize() override;
  int AddDeviceReport() override;
  int AddEventReport(const EventNode& node) override;
  int AddEndReport(const EndNode& node) override;
  int AddLogReport(int64_t begin_ms, int64_t end_ms) override;
  void FlushReport() override;
  void FlushReportSync() override;
  bool IsReportQueueClear() override;

  // The level of a health value of `kind` (0 to 7), or -1.
  static int CalculateParaStatus(int kind, int value);
  void SetHealthSources(const HealthSources& sources);
  // Log files of the log directory that cover [begin, end] (milliseconds).
  void GetFileList(std::vector<std::string>& out, int64_t begin_ms, int64_t end_ms);
  // Removes the entries of `dir` last modified at least `age_ms` ago.
  static void ClearDir(const std::string& dir, int64_t age_ms);
  const std::shared_ptr<base::Looper>& report_looper() const { return report_looper_; }

 private:
  struct QueuedEvent {
    std::shared_ptr<EventNode> node;
    NodeRoomInfo room;
  };
  struct QueuedEnd {
    std::shared_ptr<EndNode> node;
    NodeRoomInfo room;
  };
  struct Queues {
    std::vector<QueuedEvent> events;
    std::vector<std::shared_ptr<DeviceNode>> devices;
    std::vector<QueuedEnd> ends;
    std::vector<std::shared_ptr<LogInfo>> logs;
  };
  template <typename M>
  using RetryMap = std::map<const void*, std::shared_ptr<M>>;

  LumoraContextImpl* Context();
  Queues TakeQueues();
  void ScanReportQueue();
  std::shared_ptr<message::EventReportMessage> GenerateMessage(
      const std::vector<QueuedEvent>& nodes);
  std::shared_ptr<message::DeviceReportMessage> GenerateMessage(
      const std::vector<std::shared_ptr<DeviceNode>>& nodes);
  std::shared_ptr<message::EndReportMessage> GenerateMessage(const std::vector<QueuedEnd>& nodes);
  int DoDcReport(const std::shared_ptr<message::DcMessage>& msg, const char* what);
  // One synchronous request on the network looper; the service's stop cancels it.
  int SendSync(const std::shared_ptr<message::HttpMessage>& msg,
               const std::shared_ptr<HttpUtil>& util,
               std::string& body);
  bool CheckResult(int ret);
  bool IsTimeToAction(const void* key);
  bool CalculateRetryTime(const void* key);
  void PackageAndAddToReportQueue(int64_t begin_ms, int64_t end_ms);
  int DoLogReport(const std::shared_ptr<LogInfo>& info);
  void DoClear();
  void ReadRetryCacheFromLocalStore();
  void WriteRetryCacheToLocalStroe();
  void RunFlush();
  void CastStart();
  void CastEnd();
  void TwoSecondCheck();
  bool CheckPing();
  bool CheckZeroFpsStatus();
  bool CheckHeartBeatStatus();
  bool CheckWlanStrength();
  bool CheckPowerStatus();
  bool CheckCpuTime();
  bool CheckRamUsage();
  bool CheckLossRate();
  bool LevelCheck(int kind, int value, int min_change, uint32_t& last);
  void StopTimer(std::shared_ptr<base::Timer>& t);
  static void WriteAllAtExit();
  friend void WriteReportCachesAtExit();

  LumoraContextImpl* context_;
  BaseNode base_;
  std::shared_ptr<base::Store> store_;
  std::unique_ptr<base::Mutex> queue_lock_;
  Queues queues_;
  // The retry maps and records belong to the scanning thread; the lock covers their sizes
  // for the Add operations and the write at stop.
  std::mutex retry_lock_;
  RetryMap<message::EventReportMessage> event_retries_;
  RetryMap<message::DeviceReportMessage> device_retries_;
  RetryMap<message::EndReportMessage> end_retries_;
  std::map<const void*, std::shared_ptr<LogInfo>> log_retries_;
  std::map<const void*, RetryTime> retry_records_;
  std::shared_ptr<base::Looper> network_looper_;
  std::shared_ptr<base::Looper> report_looper_;
  std::shared_ptr<base::Timer> scan_timer_;
  std::shared_ptr<base::Timer> clear_timer_;
  std::shared_ptr<base::Timer> check_timer_;
  std::atomic<bool> scanning_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> flushing_{false};
  std::atomic<int64_t> last_flush_time_{0};
  std::atomic<int32_t> flush_count_{0};
  std::atomic<bool> initialised_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> cache_written_{true};
  std::mutex inflight_lock_;
  std::shared_ptr<HttpUtil> inflight_;
  HealthSources health_;
  // Health-check state: touched on the report looper only.
  uint32_t last_ping_ = 0;
  uint32_t last_loss_ = 0;
  uint32_t last_redo_loss_ = 0;
  uint32_t last_wlan_ = 0;
  uint32_t last_power_ = 0;
  uint32_t last_cpu_ = 0;
  uint32_t last_process_cpu_ = 0;
  uint32_t last_memory_ = 0;
  uint32_t last_process_memory_ = 0;
  uint8_t last_heartbeat_ = 0;
  uint8_t last_zero_fps_ = 0;
  int32_t cpu_check_counter_ = 0;
};

std::shared_ptr<ReportService> NewReportService();

}  // namespace lumora::platform
