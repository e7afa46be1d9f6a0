// The ping utility behind the IPingUtil interface: ICMP echo (ping) to IPv4 hosts and connectivity
// checks made of several pings in a row. Results arrive through callbacks on the worker threads (a
// reply on the receive thread, a time-out on the time-out thread) or, for a
// call that fails at once, on the caller's thread. No callback ever runs with
// a table lock held, so a callback may call back into the PingUtil.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/util/ping_util.h"

namespace lumora::base {

// The 40-byte echo request: type 8, code 0, checksum, identifier and
// sequence big-endian, "lumora-ping" and zero bytes. `identifier` is taken as
// the two bytes stand in the packet.
std::vector<uint8_t> BuildIcmpEchoRequest(uint16_t identifier, uint16_t sequence);

// The identifier of an echo reply (as its two bytes stand), or 0xFFFF for
// anything that is not one. Raw sockets deliver the IPv4 header in front;
// the kernel's ping sockets deliver the ICMP message alone.
uint16_t ParseIcmpEchoReply(const uint8_t* data, size_t len, bool with_ip_header);

// What PingUtil needs of an ICMP transport; IcmpUtil is the real one.
class IcmpTransport {
 public:
  using RecvCallback = std::function<void(const std::string& ip, int identifier)>;
  virtual ~IcmpTransport() = default;
  virtual bool Initialize() = 0;
  virtual bool Uninitialize() = 0;
  virtual void SetRecvCallback(RecvCallback callback) = 0;
  virtual bool EnableListen(bool enable) = 0;
  // 0, -2 (send failed) or -4 (not initialised); `identifier` is the one the
  // reply will carry.
  virtual int SendIcmpPack(const std::string& ip, uint16_t& identifier) = 0;
};

// One ICMP socket and its receive thread. As root (or with CAP_NET_RAW) a raw
// socket; otherwise the kernel's ping socket, where net.ipv4.ping_group_range
// allows it (the kernel then chooses the identifier: the socket's port).
class IcmpUtil : public IcmpTransport {
 public:
  IcmpUtil() = default;
  ~IcmpUtil() override;
  bool Initialize() override;
  bool Uninitialize() override;
  void SetRecvCallback(RecvCallback callback) override;
  bool EnableListen(bool enable) override;
  int SendIcmpPack(const std::string& ip, uint16_t& identifier) override;

  bool UsesRawSocket() const { return raw_; }

 private:
  void RecvThreadTask();
  void StopThread();

  bool initialized_ = false;
  uint32_t sequence_ = 0;
  int socket_ = -1;
  bool raw_ = false;
  std::mutex callback_mutex_;
  RecvCallback recv_callback_;
  std::unique_ptr<std::thread> recv_thread_;
  std::atomic<bool> recv_stop_{false};
};

struct PingData {
  PingData(uint16_t identifier, int timeout, PingCallback callback, std::string ip);
  uint16_t identifier;
  int timeout;
  int64_t startTime;  // monotonic milliseconds
  std::string ip;
  PingCallback callback;
};

struct PingTaskGroup {
  PingTaskGroup(int timeout, int count, PingGroupCallback callback, std::string host);
  int remaining;
  int successCount = 0;
  int timeout;
  std::string host;
  std::vector<int> pingTaskIds;
  PingGroupCallback callback;
};

class PingUtil : public IPingUtil {
 public:
  // The real ICMP transport, time-outs checked every 100 ms.
  PingUtil();
  // Another transport (tests use a fake) and time-out check period.
  PingUtil(std::unique_ptr<IcmpTransport> transport, int check_period_ms);
  ~PingUtil() override;

  bool Initialize() override;
  bool Uninitialize() override;
  PingError Ping(const std::string& host,
                 int timeout,
                 PingCallback callback,
                 int& task_id) override;
  PingError CancelPing(int task_id) override;
  PingError CheckConnection(const std::string& host,
                            int timeout,
                            int count,
                            PingGroupCallback callback,
                            int& group_id) override;
  PingError CancelCheckConnection(int group_id) override;
  std::vector<std::string> GetIpListByUrl(const std::string& host) override;
  bool IsInitialized() override { return initialized_; }
  void StopListenIcmp() override;
  std::string GetHostByUrl(const std::string& url) override;

 private:
  PingError DoPing(int task_id, const std::string& host, int timeout, PingCallback callback);
  void RunPingTask(int group_id, const std::string& host, int timeout);
  void OnIcmpPackReceived(const std::string& ip, uint16_t identifier);
  void OnTaskCompleted(int task_id, int result);
  void TimeoutCheckThreadTask();
  std::vector<std::string> DoDnsResolve(const std::string& host);

  std::atomic<bool> initialized_{false};
  std::unordered_map<int, PingData> ping_tasks_;
  std::unordered_map<int, PingTaskGroup> groups_;
  std::mutex ping_mutex_;
  std::mutex group_mutex_;
  std::unique_ptr<std::thread> timeout_thread_;
  std::atomic<int> task_counter_{0};
  std::unique_ptr<IcmpTransport> icmp_;
  std::atomic<bool> listening_{false};
  bool stop_ = false;  // guarded by stop_mutex_
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  int check_period_ms_ = 100;
};

}  // namespace lumora::base
