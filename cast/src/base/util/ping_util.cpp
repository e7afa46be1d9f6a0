#include "base/util/ping_util_impl.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/log/log_writer.h"
#include "base/net/tcp_connection.h"
#include "base/net/uri.h"
#include "base/util/base_util.h"

namespace lumora::base {
namespace {

constexpr size_t kEchoSize = 40;
constexpr uint16_t kNoIdentifier = 0xFFFF;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

template <typename Callback, typename... Args>
void Call(const Callback& callback, Args... args) {
  if (!callback) {
    return;
  }
  try {
    callback(args...);
  } catch (...) {
    DKW_LOG_E << "ping callback threw";
  }
}

// Four decimal parts 0 to 255 without leading zeros, no trailing dot.
bool IsDottedQuad(const std::string& text) {
  size_t parts = 0;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
      ++j;
    }
    const size_t n = j - i;
    if (n == 0 || n > 3 || (n > 1 && text[i] == '0') || std::stoi(text.substr(i, n)) > 255) {
      return false;
    }
    ++parts;
    if (j == text.size()) {
      break;
    }
    if (text[j] != '.' || j + 1 == text.size()) {
      return false;
    }
    i = j + 1;
  }
  return parts == 4;
}

}  // namespace

std::vector<uint8_t> BuildIcmpEchoRequest(uint16_t identifier, uint16_t sequence) {
  std::vector<uint8_t> packet(kEchoSize, 0);
  packet[0] = 8;
  packet[1] = 0;
  std::memcpy(&packet[4], &identifier, 2);
  packet[6] = static_cast<uint8_t>(sequence >> 8);
  packet[7] = static_cast<uint8_t>(sequence);
  static const char kData[] = "lumora-ping";  // with its zero byte: 12 bytes
  std::memcpy(&packet[8], kData, sizeof kData);
  // The checksum is summed over 16-bit words; copy into aligned storage.
  uint16_t words[kEchoSize / 2];
  std::memcpy(words, packet.data(), kEchoSize);
  const uint16_t sum = GetCheckSum(words, kEchoSize);
  std::memcpy(&packet[2], &sum, 2);
  return packet;
}

uint16_t ParseIcmpEchoReply(const uint8_t* data, size_t len, bool with_ip_header) {
  size_t hlen = 0;
  if (with_ip_header) {
    if (len < 20 || (data[0] >> 4) != 4 || data[9] != 1) {
      return kNoIdentifier;
    }
    hlen = static_cast<size_t>(data[0] & 0x0F) * 4;
    if (hlen < 20) {
      return kNoIdentifier;
    }
  }
  if (len < hlen + 8 || data[hlen] != 0 || data[hlen + 1] != 0) {
    return kNoIdentifier;
  }
  uint16_t identifier;
  std::memcpy(&identifier, data + hlen + 4, 2);
  return identifier;
}

// --- IcmpUtil ------------------------------------------------------------------

IcmpUtil::~IcmpUtil() {
  Uninitialize();
}

bool IcmpUtil::Initialize() {
  if (initialized_) {
    return true;
  }
  raw_ = true;
  socket_ = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (socket_ < 0) {
    raw_ = false;
    socket_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
  }
  if (socket_ < 0) {
    DKW_LOG_E << "icmp sock create failed";
    return false;
  }
  fcntl(socket_, F_SETFL, fcntl(socket_, F_GETFL) | O_NONBLOCK);
  sequence_ = 0;
  recv_stop_ = false;
  initialized_ = true;
  if (!recv_thread_) {
    recv_thread_ = std::make_unique<std::thread>([this] { RecvThreadTask(); });
  }
  return true;
}

bool IcmpUtil::Uninitialize() {
  if (!initialized_) {
    return false;
  }
  StopThread();
  close(socket_);
  socket_ = -1;
  initialized_ = false;
  return true;
}

void IcmpUtil::SetRecvCallback(RecvCallback callback) {
  std::lock_guard<std::mutex> lock(callback_mutex_);
  recv_callback_ = std::move(callback);
}

bool IcmpUtil::EnableListen(bool enable) {
  if (!enable) {
    StopThread();
    return true;
  }
  recv_stop_ = false;
  if (recv_thread_) {
    DKW_LOG_I << "Enable icmp listening failed - thread already exists";
    return false;
  }
  // While nobody listened the socket kept queueing the host's ICMP (a raw socket sees every
  // message, the port-unreachables of a stopped server among them): a full queue would drop
  // the next reply. Nothing waits for those, so they go before the next ping does.
  uint8_t stale[1024];
  int dropped = 0;
  while (recv(socket_, stale, sizeof stale, MSG_DONTWAIT) > 0)
    ++dropped;
  if (dropped > 0)
    DKW_LOG_I << "icmp listening: " << dropped << " stale message(s) dropped";
  recv_thread_ = std::make_unique<std::thread>([this] { RecvThreadTask(); });
  DKW_LOG_I << "Enable icmp listening success!";
  return true;
}

void IcmpUtil::StopThread() {
  recv_stop_ = true;
  if (recv_thread_) {
    if (recv_thread_->get_id() == std::this_thread::get_id()) {
      recv_thread_->detach();  // asked from its own callback: it ends by itself
    } else {
      recv_thread_->join();
    }
    recv_thread_.reset();
  }
}

int IcmpUtil::SendIcmpPack(const std::string& ip, uint16_t& identifier) {
  if (!initialized_) {
    DKW_LOG_E << "icmp util not initialized!";
    return -4;
  }
  const uint16_t wanted = htons(static_cast<uint16_t>(rand() % 65535));
  const std::vector<uint8_t> packet =
      BuildIcmpEchoRequest(wanted, static_cast<uint16_t>(sequence_++));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1 ||
      sendto(socket_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&addr),
             sizeof addr) != static_cast<ssize_t>(packet.size())) {
    DKW_LOG_E << "ping ip failed" << ip;
    return -2;
  }
  identifier = wanted;
  if (!raw_) {
    // A ping socket's echo identifier is its local port, whatever was written.
    sockaddr_in local{};
    socklen_t local_len = sizeof local;
    if (getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &local_len) == 0) {
      identifier = local.sin_port;
    }
  }
  DKW_LOG_I << "send icmp pack ok" << ip;
  return 0;
}

void IcmpUtil::RecvThreadTask() {
  uint8_t buf[1024];
  while (!recv_stop_) {
    // Wakes at least every 100 ms to see the stop flag; every datagram that
    // waits is read, so a burst of foreign ICMP cannot delay a reply.
    pollfd pfd{socket_, POLLIN, 0};
    if (poll(&pfd, 1, 100) <= 0) {
      continue;
    }
    while (!recv_stop_) {
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      const ssize_t n =
          recvfrom(socket_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n <= 0) {
        break;
      }
      const uint16_t identifier = ParseIcmpEchoReply(buf, static_cast<size_t>(n), raw_);
      if (raw_ && (n < 20 || buf[9] != 1)) {
        continue;
      }
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
      DKW_LOG_D << "Icmp pack received";
      RecvCallback callback;
      {
        std::lock_guard<std::mutex> lock(callback_mutex_);
        callback = recv_callback_;
      }
      if (callback) {
        callback(text, identifier);
      }
    }
  }
}

// --- PingUtil ------------------------------------------------------------------

PingData::PingData(uint16_t identifier, int timeout, PingCallback callback, std::string ip)
    : identifier(identifier),
      timeout(timeout),
      startTime(NowMs()),
      ip(std::move(ip)),
      callback(std::move(callback)) {}

PingTaskGroup::PingTaskGroup(int timeout, int count, PingGroupCallback callback, std::string host)
    : remaining(count), timeout(timeout), host(std::move(host)), callback(std::move(callback)) {}

PingUtil::PingUtil() : PingUtil(std::make_unique<IcmpUtil>(), 100) {}

PingUtil::PingUtil(std::unique_ptr<IcmpTransport> transport, int check_period_ms)
    : icmp_(std::move(transport)), check_period_ms_(std::max(1, check_period_ms)) {}

PingUtil::~PingUtil() {
  if (initialized_) {
    Uninitialize();
  }
}

bool PingUtil::Initialize() {
  if (initialized_) {
    return true;
  }
  if (!icmp_->Initialize()) {
    return false;
  }
  icmp_->SetRecvCallback([this](const std::string& ip, int identifier) {
    OnIcmpPackReceived(ip, static_cast<uint16_t>(identifier));
  });
  task_counter_ = rand() % 255;
  {
    std::lock_guard<std::mutex> lock(ping_mutex_);
    ping_tasks_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(group_mutex_);
    groups_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stop_ = false;
  }
  initialized_ = true;
  listening_ = false;
  timeout_thread_ = std::make_unique<std::thread>([this] { TimeoutCheckThreadTask(); });
  return true;
}

bool PingUtil::Uninitialize() {
  if (!initialized_) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stop_ = true;
  }
  stop_cv_.notify_all();
  if (timeout_thread_) {
    if (timeout_thread_->get_id() == std::this_thread::get_id()) {
      timeout_thread_->detach();
    } else {
      timeout_thread_->join();
    }
    timeout_thread_.reset();
  }
  if (listening_) {
    icmp_->EnableListen(false);
    listening_ = false;
  }
  icmp_->Uninitialize();
  {
    std::lock_guard<std::mutex> lock(ping_mutex_);
    ping_tasks_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(group_mutex_);
    groups_.clear();
  }
  initialized_ = false;
  return true;
}

PingError PingUtil::Ping(const std::string& host,
                         int timeout,
                         PingCallback callback,
                         int& task_id) {
  task_id = task_counter_.fetch_add(1);
  return DoPing(task_id, host, timeout, std::move(callback));
}

PingError PingUtil::DoPing(int task_id,
                           const std::string& host,
                           int timeout,
                           PingCallback callback) {
  if (!initialized_) {
    DKW_LOG_E << "ping util not initialized!";
    Call(callback, task_id, PING_NOT_INITIALIZED);
    return PING_NOT_INITIALIZED;
  }
  const std::vector<std::string> addresses = GetIpListByUrl(host);
  if (addresses.empty()) {
    DKW_LOG_E << "invalid ip address!";
    Call(callback, task_id, PING_INVALID_ADDRESS);
    return PING_INVALID_ADDRESS;
  }
  const std::string& ip = addresses.front();
  uint16_t identifier = 0;
  int sent;
  // Listening starts before the ping leaves, so its reply finds the queue read.
  if (!listening_) {
    icmp_->EnableListen(true);
    listening_ = true;
  }
  {
    // The lock spans the send, so a reply that comes at once waits for the
    // entry it has to find.
    std::lock_guard<std::mutex> lock(ping_mutex_);
    sent = icmp_->SendIcmpPack(ip, identifier);
    if (sent == 0) {
      ping_tasks_.insert_or_assign(task_id, PingData(identifier, timeout, callback, ip));
    }
  }
  if (sent != 0) {
    DKW_LOG_E << "ping ip failed" << ip;
    Call(callback, task_id, PING_SEND_FAILED);
    return PING_SEND_FAILED;
  }
  DKW_LOG_I << "ping ip ok" << ip << "task id : " << task_id;
  return PING_SUCCESS;
}

PingError PingUtil::CancelPing(int task_id) {
  if (!initialized_) {
    DKW_LOG_E << "ping util not initialized!";
    return PING_NOT_INITIALIZED;
  }
  PingCallback callback;
  {
    std::lock_guard<std::mutex> lock(ping_mutex_);
    auto it = ping_tasks_.find(task_id);
    if (it == ping_tasks_.end()) {
      DKW_LOG_E << "cancel task " << task_id << "failed - not exist";
      return PING_TASK_NOT_EXIST;
    }
    callback = std::move(it->second.callback);
    ping_tasks_.erase(it);
  }
  DKW_LOG_I << "cancel task " << task_id << "success";
  Call(callback, task_id, PING_CANCELLED);
  return PING_SUCCESS;
}

PingError PingUtil::CheckConnection(const std::string& host,
                                    int timeout,
                                    int count,
                                    PingGroupCallback callback,
                                    int& group_id) {
  group_id = task_counter_.fetch_add(1) + 1;
  if (count < 1 || !initialized_) {
    DKW_LOG_E << "ping util not initialized!";
    Call(callback, group_id, -1);
    return PING_NOT_INITIALIZED;
  }
  const std::vector<std::string> addresses = GetIpListByUrl(host);
  if (addresses.empty()) {
    DKW_LOG_E << "invalid ip address!";
    Call(callback, group_id, -1);
    return PING_INVALID_ADDRESS;
  }
  {
    std::lock_guard<std::mutex> lock(group_mutex_);
    groups_.insert_or_assign(group_id, PingTaskGroup(timeout, count, std::move(callback), host));
  }
  RunPingTask(group_id, addresses.front(), timeout);
  return PING_SUCCESS;
}

void PingUtil::RunPingTask(int group_id, const std::string& host, int timeout) {
  int task_id;
  {
    std::lock_guard<std::mutex> lock(group_mutex_);
    auto it = groups_.find(group_id);
    if (it == groups_.end()) {
      DKW_LOG_I << "task id " << group_id << " not exists, task end!";
      return;
    }
    task_id = task_counter_.fetch_add(1);
    it->second.pingTaskIds.push_back(task_id);
  }
  DoPing(task_id, host, timeout, [this](int id, PingError result) { OnTaskCompleted(id, result); });
}

PingError PingUtil::CancelCheckConnection(int group_id) {
  if (!initialized_) {
    DKW_LOG_E << "ping util not initialized!";
    return PING_NOT_INITIALIZED;
  }
  std::vector<int> ids;
  PingGroupCallback callback;
  {
    std::lock_guard<std::mutex> lock(group_mutex_);
    auto it = groups_.find(group_id);
    if (it == groups_.end()) {
      DKW_LOG_E << "cancel task group " << group_id << " task failed - not exist";
      return PING_TASK_NOT_EXIST;
    }
    ids = std::move(it->second.pingTaskIds);
    callback = std::move(it->second.callback);
    groups_.erase(it);
  }
  DKW_LOG_I << "cancel task group " << group_id << " task success";
  for (int id : ids) {
    CancelPing(id);  // their completions find no group and start nothing
  }
  Call(callback, group_id, static_cast<int>(PING_CANCELLED));
  return PING_SUCCESS;
}

void PingUtil::OnIcmpPackReceived(const std::string& ip, uint16_t identifier) {
  std::vector<std::pair<int, PingCallback>> done;
  {
    std::lock_guard<std::mutex> lock(ping_mutex_);
    for (auto it = ping_tasks_.begin(); it != ping_tasks_.end();) {
      if (it->second.ip == ip && it->second.identifier == identifier &&
          identifier != kNoIdentifier) {
        DKW_LOG_I << "ping " << ip << "success";
        done.emplace_back(it->first, std::move(it->second.callback));
        it = ping_tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [id, callback] : done) {
    Call(callback, id, PING_SUCCESS);
  }
}

void PingUtil::OnTaskCompleted(int task_id, int result) {
  int group_id = 0;
  bool last = false;
  PingGroupCallback callback;
  int success = 0;
  std::string host;
  int timeout = 0;
  {
    std::lock_guard<std::mutex> lock(group_mutex_);
    auto group = groups_.end();
    for (auto it = groups_.begin(); it != groups_.end(); ++it) {
      auto& ids = it->second.pingTaskIds;
      auto found = std::find(ids.begin(), ids.end(), task_id);
      if (found != ids.end()) {
        ids.erase(found);
        group = it;
        break;
      }
    }
    if (group == groups_.end()) {
      return;  // a plain ping, or its check is gone
    }
    DKW_LOG_I << "task " << task_id << "completed and found in task group!";
    group_id = group->first;
    if (result == PING_SUCCESS) {
      ++group->second.successCount;
    }
    if (group->second.remaining < 2) {
      last = true;
      callback = std::move(group->second.callback);
      success = group->second.successCount;
      groups_.erase(group);
    } else {
      --group->second.remaining;
      host = group->second.host;
      timeout = group->second.timeout;
    }
  }
  if (last) {
    Call(callback, group_id, success);
    return;
  }
  // The next ping resolves the host again.
  const std::vector<std::string> addresses = GetIpListByUrl(host);
  RunPingTask(group_id, addresses.empty() ? host : addresses.front(), timeout);
}

void PingUtil::TimeoutCheckThreadTask() {
  std::unique_lock<std::mutex> stop_lock(stop_mutex_);
  while (!stop_) {
    stop_lock.unlock();
    std::vector<std::pair<int, PingCallback>> expired;
    {
      const int64_t now = NowMs();
      std::lock_guard<std::mutex> lock(ping_mutex_);
      for (auto it = ping_tasks_.begin(); it != ping_tasks_.end();) {
        if (now - it->second.startTime >= it->second.timeout) {
          DKW_LOG_I << "task_uuid " << it->first << "failed - time out";
          expired.emplace_back(it->first, std::move(it->second.callback));
          it = ping_tasks_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& [id, callback] : expired) {
      Call(callback, id, PING_TIMEOUT);
    }
    stop_lock.lock();
    stop_cv_.wait_for(stop_lock, std::chrono::milliseconds(check_period_ms_),
                      [this] { return stop_; });
  }
}

void PingUtil::StopListenIcmp() {
  {
    // One check's end must not deafen another's ping in flight (the automatic check ending
    // while the user's first ping waits): its reply would wait unread until it timed out.
    std::lock_guard<std::mutex> lock(ping_mutex_);
    if (!ping_tasks_.empty()) {
      DKW_LOG_I << "icmp listening kept: " << ping_tasks_.size() << " ping(s) wait for replies";
      return;
    }
  }
  if (listening_) {
    icmp_->EnableListen(false);
    listening_ = false;
  }
}

std::vector<std::string> PingUtil::GetIpListByUrl(const std::string& host) {
  if (IsDottedQuad(host)) {
    DKW_LOG_D << "url is ip: " << host;
    return {host};
  }
  // A numeric text that is no proper dotted quad ("01.2.3.4", "1.2.3") is no
  // name either: the resolver would read it as a short or octal address.
  const bool numeric = host.find_first_not_of("0123456789.") == std::string::npos;
  if (!numeric && IsAcceptedHostName(host.c_str())) {
    return DoDnsResolve(host);
  }
  return {};
}

std::vector<std::string> PingUtil::DoDnsResolve(const std::string& host) {
  // getaddrinfo is safe with many threads (gethostbyname is not) and gives
  // up on its own well inside the bound the callers allow.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  std::vector<std::string> out;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) {
    DKW_LOG_E << "Dns Solve Failed!";
    return out;
  }
  for (addrinfo* it = res; it != nullptr; it = it->ai_next) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ai_addr)->sin_addr, text, sizeof text);
    if (std::find(out.begin(), out.end(), text) == out.end()) {
      out.emplace_back(text);
    }
  }
  freeaddrinfo(res);
  return out;
}

std::string PingUtil::GetHostByUrl(const std::string& url) {
  Uri uri;
  if (uri.ParseUri(url) && !uri.GetComponents().host.empty()) {
    DKW_LOG_D << "url is domain: " << url;
    return uri.GetComponents().host;
  }
  return url;
}

}  // namespace lumora::base
