// The hang monitor's configuration from the server strategy (switches, time-out, daily upload
// budgets with today's counters) and the upload of stored hang dumps.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "upload/hzq_net_request.h"

class HzqModelBase;
class HzqSandboxManager;

class HzqBlockMonitorConfigManager {
 public:
  static HzqBlockMonitorConfigManager* sharedManager();

  // A strategy's value map ("B1" to "B10"); `now` starts or stops the monitor and the reports.
  void updateStrategy(const std::map<std::string, std::string>& valueMap, bool effectiveNow);
  // The hang time-out in microseconds.
  double runloopTimeout() const;
  bool isMonitorEnable() const { return monitorEnable_; }
  bool isReporterEnable() const { return reporterEnable_; }
  // The byte budget of the next hang upload; 0 or below: no upload.
  int64_t isLimitToReport();
  void loadTodayConfig();
  std::string keyOfToday() const;
  int64_t configValueForKey(const std::string& key);
  void updateTodayConfig(uint64_t bytes, int64_t networkType);
  void testNetworkType(uint64_t type) { testNetworkType_ = type; }
  void testConfig(std::map<std::string, std::string> config) { testTrafficConfig_ = config; }
  double userRunloopTimeout() const { return userRunloopTimeout_; }
  void setUserRunloopTimeout(double ms) { userRunloopTimeout_ = ms; }
  std::string description() const;

  // Tests: a manager of their own, the wall clock (ms since 1970) and a way to forget the
  // counters so the file is read again.
  HzqBlockMonitorConfigManager() = default;
  std::function<int64_t()> wallClockMs;
  HzqSandboxManager* sandbox = nullptr;
  void resetTodayConfigForTesting();
  std::optional<std::map<std::string, std::string>> todayConfigForTesting();

  uint64_t blockTimeout() const { return blockTimeout_; }
  uint64_t reportCountLimitFor3G() const { return reportCountLimitFor3G_; }
  uint64_t reportTrafficLimitForWiFi() const { return reportTrafficLimitForWiFi_; }

 private:
  int64_t nowMs() const;
  void writeTodayConfig();

  std::atomic<bool> monitorEnable_{true};
  std::atomic<bool> reporterEnable_{true};
  std::atomic<uint64_t> blockTimeout_{2500};
  uint64_t blockCpuRatio_ = 80;
  uint64_t reportCountLimitFor2G_ = 8;
  uint64_t reportTrafficLimitFor2G_ = 256;
  uint64_t reportCountLimitFor3G_ = 10;
  uint64_t reportTrafficLimitFor3G_ = 512;
  uint64_t reportCountLimitForWiFi_ = 15;
  uint64_t reportTrafficLimitForWiFi_ = 1024;
  std::mutex todayLock_;
  std::optional<std::map<std::string, std::string>> todayConfig_;
  uint64_t invalidDay_ = 7;
  uint64_t testNetworkType_ = 0;
  std::map<std::string, std::string> testTrafficConfig_;
  std::atomic<double> userRunloopTimeout_{0};
};

// One upload of stored hang dumps within a byte limit; uploaded files are removed.
class HzqReportTask : public HzqNetRequestDelegate,
                      public std::enable_shared_from_this<HzqReportTask> {
 public:
  std::vector<std::string> files;
  int64_t sizeLimit = 0;

  void start();
  bool isRunning() const { return running_.load(); }
  void cancel() {}
  void sendRequest(const std::vector<std::shared_ptr<class HzqExpObj>>& records);
  void finishWithResponse(std::shared_ptr<HzqResponsePackage> response,
                          std::shared_ptr<HzqRequestPackage> request) override;
  void failWithResponse(const HzqError& error, std::shared_ptr<HzqRequestPackage> request) override;
  // Where counted uploads go and where the dumps lie (the shared ones unless a test gives its
  // own), and the model of the request (the default one).
  HzqBlockMonitorConfigManager* config = nullptr;
  HzqSandboxManager* sandbox = nullptr;
  HzqModelBase* model = nullptr;

 private:
  std::atomic<bool> running_{false};
  std::mutex lock_;
  std::vector<std::string> uploading_;
  uint64_t uploadingSize_ = 0;
  std::shared_ptr<HzqNetRequest> request_;
};

class HzqBlockReportManager {
 public:
  static HzqBlockReportManager* sharedManager();

  void enableReporter(bool enable) { reporterEnable_ = enable; }
  void start();
  void stop();
  bool shouldUpload();
  bool doUpload();
  bool checkLocalDataAndReport();
  void onEnterBackground();
  void onEnterForeground();
  void onWillTerminate();

  // Tests: a manager over their own configuration, dump folder and model.
  explicit HzqBlockReportManager(HzqBlockMonitorConfigManager* config = nullptr,
                                 HzqSandboxManager* sandbox = nullptr,
                                 HzqModelBase* model = nullptr);
  ~HzqBlockReportManager();
  std::shared_ptr<HzqReportTask> taskForTesting();

 private:
  HzqBlockMonitorConfigManager* config();
  HzqSandboxManager* sandbox();
  HzqBlockMonitorConfigManager* config_;
  HzqSandboxManager* sandbox_;
  std::atomic<bool> reporterEnable_{false};
  std::mutex lock_;
  std::shared_ptr<HzqReportTask> reportTask_ = std::make_shared<HzqReportTask>();
  int observer_ = 0;
  std::atomic<bool> appResumed_{false};
};
