#include "dkw/service/report_service.h"

#include <dirent.h>
#include <sys/stat.h>

#include <json/json.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "base/fs/fs.h"
#include "base/log/log_writer.h"
#include "base/log/logger.h"
#include "base/store/store.h"
#include "base/threading/looper.h"
#include "base/threading/mutex.h"
#include "base/threading/timer.h"
#include "base/util/base_util.h"
#include "dkw/api/lumora_context_impl.h"
#include "dkw/lumora_config.h"
#include "dkw/message/json_io.h"
#include "dkw/message/report_message.h"
#include "dkw/session.h"
#include "dkw/util/clock.h"
#include "dkw/util/http_util.h"
#include "dkw/util/platform_util.h"
#include "dkw/util/zip_util.h"

namespace lumora::platform {

const char* const kReportDatabase = "db_report_cache_b6fd80506fa811e8adc0fa7ae01bbebc";
const char* const kReportTable = "table_report_cache_b6fd80506fa811e8adc0fa7ae01bbebc";
const char* const kLocalStoreEventNode = "b6fd8050-6fa8-11e8-adc0-fa7ae01bbebc/eventnode";
const char* const kLocalStoreDeviceNode = "b6fd8050-6fa8-11e8-adc0-fa7ae01bbebc/devicenode";
const char* const kLocalStoreEndNode = "b6fd8050-6fa8-11e8-adc0-fa7ae01bbebc/endnode";
const char* const kLocalStoreLogInfo = "b6fd8050-6fa8-11e8-adc0-fa7ae01bbebc/loginfo";

namespace {

constexpr size_t kQueueLimit = 201;
constexpr size_t kLogQueueLimit = 51;
constexpr int64_t kScanMs = 3000;
constexpr int64_t kClearMs = 3600000;
constexpr int64_t kCheckMs = 1000;
constexpr int64_t kSevenDaysMs = 604800000;
constexpr int kFlushFreeCount = 20;
constexpr int64_t kFlushGapMs = 20001;
constexpr int kRetGiveUpAfter = 9;
constexpr int kPaused = 71004;
constexpr int kInvalid = 71001;
constexpr int kBadParam = 71003;
constexpr int kReportTokenExpired = 94003;
constexpr uint64_t kLogTotalLimit = 104857600;
constexpr uint64_t kZipLimit = 20971520;

// What every row copies from the session, read once per batch under its lock.
struct RowSession {
  std::string dkwuid, token, appid, user_id, corpid, device_name;
  int32_t insid = 0;
  int32_t role = 0;
};

RowSession ReadRowSession() {
  Session& s = GetSession();
  base::MutexGuard lock(*s.mutex);
  RowSession r;
  r.dkwuid = s.room.dkwuid;
  r.token = s.login.token;
  r.appid = s.login.app_id;
  r.user_id = s.login.user_id;
  r.corpid = s.login.corpid;
  r.device_name = s.login.device_name;
  r.insid = s.login.insid;
  r.role = static_cast<int32_t>(s.login.role);
  return r;
}

const char* RoleText(int32_t role) {
  return role == 0 ? "PC" : "TV";
}

std::string ReportTableName() {
  config::LumoraConfig& c = config::GetConfig();
  return std::string(kReportTable) + std::to_string(static_cast<int>(c.env.load())) +
         std::to_string(static_cast<int>(c.app_type.load()));
}

// The text of a batch for the store: its serialised form without the token, which each
// retry writes afresh.
bool StoreText(const std::shared_ptr<message::DcMessage>& msg,
               std::string& out,
               std::string& error) {
  std::string text;
  if (!msg->Serialize(text, error))
    return false;
  Json::Value doc;
  std::string errors;
  if (!message::internal::ParseJson(text.data(), text.data() + text.size(), doc, errors) ||
      !doc.isObject()) {
    error = errors;
    return false;
  }
  doc.removeMember("token");
  out = message::internal::WriteCompact(doc);
  return true;
}

// Whether `path` names one of this platform's log archives in its temporary folder: the
// upload sends and then removes the path, so a store entry may name nothing else.
bool IsOwnLogArchive(const std::string& path) {
  size_t cut = path.find_last_of('/');
  if (cut == std::string::npos)
    return false;
  std::string name = path.substr(cut + 1);
  if (name.size() <= 8 || name.rfind("log_", 0) != 0 ||
      name.compare(name.size() - 4, 4, ".zip") != 0)
    return false;
  for (char ch : name.substr(4, name.size() - 8)) {
    if (!(ch >= '0' && ch <= '9') && ch != '_' && ch != '-')
      return false;
  }
  return path == base::PathCombineX(platform_helper::GetTempDir(), name);
}

// The creation stamp of a log file name: the leading digits between its last "_" and its
// last "."; -1 when the name does not qualify.
int64_t LogNameStamp(const std::string& name) {
  size_t first_us = name.find('_');
  size_t first_dot = name.find('.');
  if (first_us == std::string::npos || first_dot == std::string::npos || first_dot < first_us + 2)
    return -1;
  size_t last_us = name.rfind('_');
  size_t last_dot = name.rfind('.');
  int64_t v = 0;
  for (size_t i = last_us + 1; i < last_dot && i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9')
      break;
    v = v * 10 + (name[i] - '0');
  }
  return v;
}

std::string JoinDir(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::mutex g_live_mutex;
std::set<ReportService*>* g_live = nullptr;

}  // namespace

BaseNode::BaseNode() {
  model = platform_helper::GetDeviceModel();
  osversion = platform_helper::GetOSVersion();
  cpu = platform_helper::GetCpuInfo();
  gpu = platform_helper::GetGpuInfo();
  gpuversion = platform_helper::GetGpuDriverVersion();
  rom = "null";
  res = "null";
}

DeviceNode::DeviceNode() : create_time(NowMs()) {}

std::shared_ptr<ReportService> NewReportService() {
  return std::make_shared<ReportService>();
}

ReportService::ReportService(LumoraContextImpl* context)
    : context_(context), queue_lock_(base::CreateMutexLock(false)) {
  health_.wlan_strength = [] { return platform_helper::GetWlanSignalStrength(); };
  health_.power_state = [] { return platform_helper::GetSystemPowerState(); };
  health_.cpu_usage = [](int& t, int& p) { return platform_helper::GetCpuUsage(p, t) != 0; };
  health_.memory_usage = [](int& a, int& b, int& c, int& d) {
    return platform_helper::GetMemoryUsage(a, b, c, d) != 0;
  };
}

ReportService::~ReportService() {
  UnInitlize();
}

LumoraContextImpl* ReportService::Context() {
  return context_ ? context_ : LumoraContextImpl::GetInstance();
}

void ReportService::SetHealthSources(const HealthSources& sources) {
  health_ = sources;
}

void ReportService::StopTimer(std::shared_ptr<base::Timer>& t) {
  if (t) {
    t->Stop();
    t.reset();
  }
}

void ReportService::WriteAllAtExit() {
  std::lock_guard<std::mutex> g(g_live_mutex);
  if (!g_live)
    return;
  for (ReportService* s : *g_live) {
    s->stopping_ = true;
    s->WriteRetryCacheToLocalStroe();
  }
}

void WriteReportCachesAtExit() {
  ReportService::WriteAllAtExit();
}

void ReportService::Initlize() {
  if (initialised_.exchange(true))
    return;
  DKW_LOG_I << "ReportService::Initlize";
  stopping_ = false;
  paused_ = false;
  cache_written_ = false;
  {
    // A new run starts from the store alone, not from what the last run kept in memory.
    std::lock_guard<std::mutex> g(retry_lock_);
    event_retries_.clear();
    device_retries_.clear();
    end_retries_.clear();
    log_retries_.clear();
    retry_records_.clear();
  }
  store_ = base::NewStoreService();
  if (store_->Init(platform_helper::GetConfigDir(), kReportDatabase, ReportTableName()) != 0)
    DKW_LOG_E << "report store open failed";
  ReadRetryCacheFromLocalStore();
  report_looper_ = base::CreateLooper();
  LumoraContextImpl* ctx = Context();
  network_looper_ = ctx->network_looper();
  scan_timer_ = platform::CreateTimer(report_looper_, [this] { ScanReportQueue(); });
  clear_timer_ = platform::CreateTimer(report_looper_, [this] { DoClear(); });
  report_looper_->PostRunnable(
      [this] {
        ScanReportQueue();
        DoClear();
      },
      base::kDefaultTaskGroup);
  scan_timer_->Start(kScanMs, true);
  clear_timer_->Start(kClearMs, true);
  ctx->AddInnerEventListener(this, InnerEvent::SessionUpdated, [this] {
    paused_ = false;
    DKW_LOG_I << "bToken update continue report";
  });
  ctx->AddInnerEventListener(this, InnerEvent::RoomEntered, [this] {
    if (std::shared_ptr<base::Looper> l = report_looper_)
      l->PostRunnable([this] { CastStart(); }, base::kDefaultTaskGroup);
  });
  ctx->AddInnerEventListener(this, InnerEvent::RoomExited, [this] {
    if (std::shared_ptr<base::Looper> l = report_looper_)
      l->PostRunnable([this] { CastEnd(); }, base::kDefaultTaskGroup);
  });
  DKW_LOG_I << "device_model:" << base_.model;
  DKW_LOG_I << "os_version:" << base_.osversion;
  DKW_LOG_I << "cpu_info:" << base_.cpu;
  DKW_LOG_I << "gpu_info:" << base_.gpu;
  DKW_LOG_I << "gpu_version:" << base_.gpuversion;
  DKW_LOG_I << "resolution:" << base_.res;
  DKW_LOG_I << "ap mac:" << platform_helper::GetAPMAC();
  DKW_LOG_I << "ap ssid:" << platform_helper::GetAPSSID();
  DKW_LOG_I << "net type:" << platform_helper::GetNetWorkType();
  DKW_LOG_I << "wifi mac:" << platform_helper::GetWifiMAC();
  DKW_LOG_I << "wire mac:" << platform_helper::GetWiredMAC();
  std::lock_guard<std::mutex> g(g_live_mutex);
  if (!g_live) {
    g_live = new std::set<ReportService*>;
    std::atexit(&ReportService::WriteAllAtExit);
  }
  g_live->insert(this);
}

void ReportService::UnInitlize() {
  if (!initialised_.exchange(false))
    return;
  DKW_LOG_I << "ReportService::UnInitlize";
  {
    std::lock_guard<std::mutex> g(g_live_mutex);
    if (g_live)
      g_live->erase(this);
  }
  stopping_ = true;
  {
    // A request waiting for a silent server would hold the looper's stop.
    std::lock_guard<std::mutex> g(inflight_lock_);
    if (inflight_)
      inflight_->Cancel();
  }
  LumoraContextImpl* ctx = Context();
  ctx->ClearInnerEventListener(this, InnerEvent::SessionUpdated);
  ctx->ClearInnerEventListener(this, InnerEvent::RoomEntered);
  ctx->ClearInnerEventListener(this, InnerEvent::RoomExited);
  StopTimer(scan_timer_);
  StopTimer(check_timer_);
  StopTimer(clear_timer_);
  if (report_looper_) {
    report_looper_->ForceStop();
    report_looper_.reset();
  }
  WriteRetryCacheToLocalStroe();
  if (store_) {
    store_->Uninit();
    store_.reset();
  }
}

// --- additions ----------------------------------------------------------------------------

int ReportService::AddEventReport(const EventNode& node) {
  std::string confid;
  uint32_t relation = 0;
  {
    Session& s = GetSession();
    base::MutexGuard lock(*s.mutex);
    confid = s.room.confid;
    relation = s.room.roomnum;
  }
  // The extra text of the invitation event is the cast's PIN: the row carries it, the log
  // line does not.
  DKW_LOG_I << "add event_node key:" << node.event_code << " code:" << node.result_code
            << " conf:" << confid << ",extra_one:"
            << (node.event_code == kEventInvitation && !node.extra.empty() ? "***" : node.extra);
  size_t waiting;
  {
    std::lock_guard<std::mutex> g(retry_lock_);
    waiting = event_retries_.size();
  }
  base::MutexGuard lock(*queue_lock_);
  if (queues_.events.size() + waiting >= kQueueLimit) {
    DKW_LOG_E << "report cache is too large";
    return 1;
  }
  queues_.events.push_back({std::make_shared<EventNode>(node), NodeRoomInfo(confid, relation)});
  return 0;
}

int ReportService::AddDeviceReport() {
  DKW_LOG_I << "add device_node";
  size_t waiting;
  {
    std::lock_guard<std::mutex> g(retry_lock_);
    waiting = device_retries_.size();
  }
  {
    base::MutexGuard lock(*queue_lock_);
    if (queues_.devices.size() + waiting >= kQueueLimit) {
      DKW_LOG_E << "report cache is too large";
      return 1;
    }
  }
  auto node = std::make_shared<DeviceNode>();
  node->nettype = platform_helper::GetNetWorkType();
  node->wfmac = platform_helper::GetAPMAC();
  node->mac = platform_helper::GetWifiMAC();
  node->wfssid = platform_helper::GetAPSSID();
  node->wiredmac = platform_helper::GetWiredMAC();
  node->ram = platform_helper::GetRAMInfo();
  base::MutexGuard lock(*queue_lock_);
  queues_.devices.push_back(node);
  return 0;
}

int ReportService::AddEndReport(const EndNode& node) {
  DKW_LOG_I << "add end_node";
  std::string confid;
  uint32_t relation = 0;
  {
    Session& s = GetSession();
    base::MutexGuard lock(*s.mutex);
    confid = s.room.confid;
    relation = s.room.roomnum;
  }
  size_t waiting;
  {
    std::lock_guard<std::mutex> g(retry_lock_);
    waiting = end_retries_.size();
  }
  base::MutexGuard lock(*queue_lock_);
  if (queues_.ends.size() + waiting >= kQueueLimit) {
    DKW_LOG_E << "report cache is too large";
    return 1;
  }
  queues_.ends.push_back({std::make_shared<EndNode>(node), NodeRoomInfo(confid, relation)});
  return 0;
}

int ReportService::AddLogReport(int64_t begin_ms, int64_t end_ms) {
  DKW_LOG_I << "add log report";
  DKW_LOG_I << "report log begin:" << begin_ms << " end:" << end_ms;
  size_t waiting;
  {
    std::lock_guard<std::mutex> g(retry_lock_);
    waiting = log_retries_.size();
  }
  {
    base::MutexGuard lock(*queue_lock_);
    if (queues_.logs.size() + waiting >= kLogQueueLimit) {
      DKW_LOG_E << "report cache is too large";
      return 1;
    }
  }
  if (begin_ms > end_ms)
    return kBadParam;
  PackageAndAddToReportQueue(begin_ms, end_ms);
  return 0;
}

bool ReportService::IsReportQueueClear() {
  if (scanning_)
    return false;
  {
    base::MutexGuard lock(*queue_lock_);
    if (!queues_.events.empty() || !queues_.devices.empty() || !queues_.ends.empty() ||
        !queues_.logs.empty())
      return false;
  }
  std::lock_guard<std::mutex> g(retry_lock_);
  return device_retries_.empty() && end_retries_.empty() && log_retries_.empty();
}

// --- scan ---------------------------------------------------------------------------------

ReportService::Queues ReportService::TakeQueues() {
  base::MutexGuard lock(*queue_lock_);
  Queues out = std::move(queues_);
  queues_ = Queues();
  return out;
}

void ReportService::ScanReportQueue() {
  if (scanning_ || stopping_)
    return;
  {
    Session& s = GetSession();
    base::MutexGuard lock(*s.mutex);
    if (!s.is_login)
      return;
  }
  if (paused_) {
    bool has_record;
    {
      std::lock_guard<std::mutex> g(retry_lock_);
      has_record = retry_records_.count(this) != 0;
    }
    if (has_record && IsTimeToAction(this)) {
      DKW_LOG_I << "bTokenExpire";
      Context()->FireReportTokenExpire();
      std::lock_guard<std::mutex> g(retry_lock_);
      RetryTime& r = retry_records_[this];
      ++r.retry_count;
      r.wait_ms = static_cast<int64_t>(std::pow(2.0, r.retry_count) * 10 * 1000);
    }
    return;
  }
  if (scanning_.exchange(true))
    return;
  Queues q = TakeQueues();
  RetryMap<message::EventReportMessage> event_copy;
  RetryMap<message::DeviceReportMessage> device_copy;
  RetryMap<message::EndReportMessage> end_copy;
  std::map<const void*, std::shared_ptr<LogInfo>> log_copy;
  {
    std::lock_guard<std::mutex> g(retry_lock_);
    event_copy = event_retries_;
    device_copy = device_retries_;
    end_copy = end_retries_;
    log_copy = log_retries_;
  }

  // New batches: a failure other than an unreadable reply waits for a later scan.
  auto first_try = [this](const auto& msg, const char* word, auto& retries) {
    int r = DoDcReport(msg, word);
    if (r == 0) {
      DKW_LOG_I << word << " ret:" << 0;
      return;
    }
    DKW_LOG_E << word << "ret:" << r;
    if (r != kInvalid) {
      std::lock_guard<std::mutex> g(retry_lock_);
      retries[msg.get()] = msg;
    }
  };
  if (!q.events.empty())
    first_try(GenerateMessage(q.events), "DoEventReport", event_retries_);
  if (!q.devices.empty())
    first_try(GenerateMessage(q.devices), "DoDeviceReport", device_retries_);
  if (!q.ends.empty())
    first_try(GenerateMessage(q.ends), "DoEndReport", end_retries_);
  for (const std::shared_ptr<LogInfo>& info : q.logs) {
    int r = DoLogReport(info);
    if (r == 0) {
      DKW_LOG_I << "DoLogReport"
                << " ret:" << 0;
    } else {
      DKW_LOG_E << "DoLogReport"
                << "ret:" << r;
      if (r != kInvalid) {
        std::lock_guard<std::mutex> g(retry_lock_);
        log_retries_[info.get()] = info;
      }
    }
  }

  // Retries of what was waiting before this scan, each with the current token.
  auto settle = [this](const void* key, int r, const char* word, auto& retries) {
    if (r == 0 || r == kInvalid) {
      if (r == 0)
        DKW_LOG_I << word << " ret:" << r;
      else
        DKW_LOG_E << word << "ret:" << r;
      std::lock_guard<std::mutex> g(retry_lock_);
      retries.erase(key);
      retry_records_.erase(key);
      return;
    }
    CalculateRetryTime(key);
    DKW_LOG_E << word << "ret:" << r;
  };
  auto retry_batches = [&](auto& copy, auto& retries, const char* word) {
    for (const auto& [key, msg] : copy) {
      if (paused_ || stopping_ || !IsTimeToAction(key))
        continue;
      RowSession now = ReadRowSession();
      msg->token(now.token);
      msg->dkwuid(now.dkwuid);
      settle(key, DoDcReport(msg, word), word, retries);
    }
  };
  retry_batches(event_copy, event_retries_, "DoEventReportRetry");
  retry_batches(device_copy, device_retries_, "DoDeviceReportRetry");
  retry_batches(end_copy, end_retries_, "DoEndReportRetry");
  for (const auto& [key, info] : log_copy) {
    if (paused_ || stopping_ || !IsTimeToAction(key))
      continue;
    settle(key, DoLogReport(info), "DoLogReportRetry", log_retries_);
  }
  scanning_ = false;
}

bool ReportService::IsTimeToAction(const void* key) {
  if (flushing_)
    return true;
  std::lock_guard<std::mutex> g(retry_lock_);
  auto [it, inserted] = retry_records_.try_emplace(key);
  RetryTime& r = it->second;
  if (inserted || r.given_up)
    return false;
  r.wait_ms -= kScanMs;
  if (r.wait_ms > 0)
    return false;
  r.wait_ms = 0;
  return true;
}

bool ReportService::CalculateRetryTime(const void* key) {
  if (flushing_)
    return false;
  std::lock_guard<std::mutex> g(retry_lock_);
  bool gave_up = false;
  auto it = retry_records_.find(key);
  if (it != retry_records_.end() && it->second.retry_count > kRetGiveUpAfter) {
    it->second.given_up = true;
    it->second.retry_count = 0;
    gave_up = true;
  }
  RetryTime& r = retry_records_[key];
  ++r.retry_count;
  r.wait_ms = static_cast<int64_t>(std::pow(2.0, r.retry_count) * 10 * 1000);
  return gave_up;
}

bool ReportService::CheckResult(int ret) {
  if (ret == 0)
    return true;
  if (ret == kReportTokenExpired) {
    paused_ = true;
    {
      std::lock_guard<std::mutex> g(retry_lock_);
      retry_records_.try_emplace(this);
    }
    DKW_LOG_I << "bTokenExpire";
    Context()->FireReportTokenExpire();
  }
  return false;
}

int ReportService::SendSync(const std::shared_ptr<message::HttpMessage>& msg,
                            const std::shared_ptr<HttpUtil>& util,
                            std::string& body) {
  {
    std::lock_guard<std::mutex> g(inflight_lock_);
    if (stopping_)
      return kHttpUtilTimeout;
    inflight_ = util;
  }
  int code = 0;
  std::vector<uint8_t> bytes;
  util->SendSync(msg, code, bytes);
  {
    std::lock_guard<std::mutex> g(inflight_lock_);
    inflight_.reset();
  }
  body.assign(bytes.begin(), bytes.end());
  return code;
}

int ReportService::DoDcReport(const std::shared_ptr<message::DcMessage>& msg, const char*) {
  if (paused_)
    return kPaused;
  if (!network_looper_)
    return kInvalid;
  std::shared_ptr<HttpUtil> util = GetHttpUtil(network_looper_)->shared_from_this();
  std::string body;
  int code = SendSync(msg, util, body);
  if (code != 0)
    return code;
  message::DcReportResp resp;
  std::string error;
  if (!resp.Deserialize(body, error)) {
    DKW_LOG_E << " dc result Deserialize failed:" << error;
    return kInvalid;
  }
  if (!CheckResult(resp.ret()))
    return resp.ret();
  int result = 0;
  std::shared_ptr<message::ComplexArrayFiled<message::DcReportRespData>> results = resp.dc_result();
  for (size_t i = 0; i < results->size(); ++i) {
    message::DcReportRespData& entry = (*results)[i];
    if (entry.ret() != 0) {
      DKW_LOG_E << "report failed: " << entry.table() << " " << entry.ret();
      result = entry.ret();
    }
  }
  return result;
}

std::shared_ptr<message::EventReportMessage> ReportService::GenerateMessage(
    const std::vector<QueuedEvent>& nodes) {
  RowSession s = ReadRowSession();
  config::LumoraConfig& c = config::GetConfig();
  auto msg = std::make_shared<message::EventReportMessage>();
  msg->dkwuid(s.dkwuid);
  msg->token(s.token);
  auto rows = msg->data()->dc_info();
  std::string codes;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const EventNode& n = *nodes[i].node;
    std::shared_ptr<message::EventReportMsg> row = (*rows)[i].msg();
    row->api_key(n.event_code);
    row->error_code(n.result_code);
    row->platform(c.os_name);
    row->dkwuid(msg->dkwuid());
    row->instanceid(s.insid);
    row->confid(nodes[i].room.confid);
    row->appid(s.appid);
    row->sdkversion(c.sdk_version.get());
    row->role(RoleText(s.role));
    row->appuid(s.user_id);
    row->extra_one(n.extra);
    row->corpid(s.corpid);
    row->device_name(s.device_name);
    row->tm(n.time);
    codes += " " + std::to_string(n.event_code);
  }
  DKW_LOG_I << "Generate event Message:"
            << "combine dc info:" << codes;
  return msg;
}

std::shared_ptr<message::DeviceReportMessage> ReportService::GenerateMessage(
    const std::vector<std::shared_ptr<DeviceNode>>& nodes) {
  RowSession s = ReadRowSession();
  config::LumoraConfig& c = config::GetConfig();
  auto msg = std::make_shared<message::DeviceReportMessage>();
  msg->dkwuid(s.dkwuid);
  msg->token(s.token);
  auto rows = msg->data()->dc_info();
  for (size_t i = 0; i < nodes.size(); ++i) {
    const DeviceNode& n = *nodes[i];
    std::shared_ptr<message::DeviceReportMsg> row = (*rows)[i].msg();
    row->tm(n.create_time);
    row->dkwuid(msg->dkwuid());
    row->role(RoleText(s.role));
    row->sdkversion(c.sdk_version.get());
    row->platform(c.os_name);
    row->appuid(s.user_id);
    row->appid(s.appid);
    row->devicename(s.device_name);
    row->model(base_.model);
    row->osversion(base_.osversion);
    row->nettype(n.nettype);
    row->mac(n.mac);
    row->wiredmac(n.wiredmac);
    row->rom(base_.rom);
    row->ram(n.ram);
    row->zcpu(base_.cpu);
    row->zgpu(base_.gpu);
    row->zgpuversion(base_.gpuversion);
    row->res(base_.res);
    row->wfssid(n.wfssid);
    row->wfmac(n.wfmac);
  }
  return msg;
}

std::shared_ptr<message::EndReportMessage> ReportService::GenerateMessage(
    const std::vector<QueuedEnd>& nodes) {
  RowSession s = ReadRowSession();
  config::LumoraConfig& c = config::GetConfig();
  auto msg = std::make_shared<message::EndReportMessage>();
  msg->dkwuid(s.dkwuid);
  msg->token(s.token);
  auto rows = msg->data()->dc_info();
  std::string wired = platform_helper::GetWiredMAC();
  std::string wifi = platform_helper::GetWifiMAC();
  std::string ssid = platform_helper::GetAPSSID();
  std::string net = platform_helper::GetNetWorkType();
  for (size_t i = 0; i < nodes.size(); ++i) {
    const EndNode& n = *nodes[i].node;
    std::shared_ptr<message::EndReportMsg> row = (*rows)[i].msg();
    row->sdkversion(c.sdk_version.get());
    row->appid(s.appid);
    row->appuid(s.user_id);
    row->role(RoleText(s.role));
    row->disableULVIX(1);
    row->dkwuid(msg->dkwuid());
    row->confid(nodes[i].room.confid);
    row->max_room_member(n.max_room_member);
    row->lan(n.lan ? 1 : 0);
    row->relation_id(nodes[i].room.relation_id);
    row->platform(c.os_name);
    row->devicename(s.device_name);
    row->device_model(base_.model);
    row->osversion(base_.osversion);
    row->network(net);
    row->ssId(ssid);
    row->wireless_mac(wifi);
    row->wired_mac(wired);
    row->endcode(n.endcode);
    row->errorcode(n.errorcode);
    row->begin_time(n.begin_time);
    row->end_time(n.end_time);
    row->cpu(base_.cpu);
    row->gpu(base_.gpu);
    row->instanceid(s.insid);
  }
  return msg;
}

// --- flush --------------------------------------------------------------------------------

void ReportService::RunFlush() {
  flushing_ = true;
  ScanReportQueue();
  last_flush_time_ = NowMs();
  flushing_ = false;
}

void ReportService::FlushReport() {
  DKW_LOG_I << "do flush report";
  if (flush_count_ >= kFlushFreeCount && (flushing_ || NowMs() - last_flush_time_ < kFlushGapMs)) {
    DKW_LOG_E << "flush too frequently!";
    return;
  }
  std::shared_ptr<base::Looper> looper = report_looper_;
  if (!looper)
    return;
  ++flush_count_;
  looper->PostRunnable([this] { RunFlush(); }, base::kDefaultTaskGroup);
}

void ReportService::FlushReportSync() {
  DKW_LOG_I << "do flush report sync";
  // A scan running on the report looper holds what it took from the queues until its uploads
  // end (each bounded by the HTTP time-out, and a stop cancels them); a scan here would return at
  // once beside it, before that batch was sent.
  while (scanning_ && !stopping_)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  RunFlush();
}

// --- log upload ---------------------------------------------------------------------------

void ReportService::PackageAndAddToReportQueue(int64_t begin_ms, int64_t end_ms) {
  std::shared_ptr<base::Looper> looper = report_looper_;
  if (!looper)
    return;
  looper->PostRunnable(
      [this, begin_ms, end_ms] {
        log::FlushLog();
        std::string path = base::PathCombineX(
            platform_helper::GetTempDir(),
            "log_" + std::to_string(begin_ms) + "_" + std::to_string(end_ms) + ".zip");
        DKW_LOG_I << "genera log zip:" << path;
        std::vector<std::string> files;
        GetFileList(files, begin_ms, end_ms);
        log::FlushLog();
        ZipUtil zip;
        if (!files.empty()) {
          zip.AddFileList(files);
          if (zip.ToZip(path)) {
            uint64_t size = fs::GetFileSize(path);
            if (size >= 1 && size <= kZipLimit) {
              auto info = std::make_shared<LogInfo>();
              info->begin_time = begin_ms / 1000;
              info->end_time = end_ms / 1000;
              info->logpath = path;
              base::MutexGuard lock(*queue_lock_);
              queues_.logs.push_back(info);
            } else {
              DKW_LOG_E << "log zip size invalid:" << size;
            }
            return;
          }
        }
        DKW_LOG_I << "genera log zip failed:" << path;
      },
      base::kDefaultTaskGroup);
}

void ReportService::GetFileList(std::vector<std::string>& out, int64_t begin_ms, int64_t end_ms) {
  std::string dir = platform_helper::GetLogDir();
  DIR* d = opendir(dir.c_str());
  if (!d)
    return;
  uint64_t total = 0;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.empty() || name[0] == '.')
      continue;
    int64_t stamp = LogNameStamp(name);
    if (stamp < 0)
      continue;
    std::string path = JoinDir(dir, name);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      DKW_LOG_E << "lstat failed";
      break;
    }
    if (stamp > end_ms || static_cast<int64_t>(st.st_mtime) * 1000 < begin_ms)
      continue;
    if (total + static_cast<uint64_t>(st.st_size) >= kLogTotalLimit) {
      DKW_LOG_E << "log size too big";
      break;
    }
    total += static_cast<uint64_t>(st.st_size);
    out.push_back(path);
  }
  closedir(d);
}

int ReportService::DoLogReport(const std::shared_ptr<LogInfo>& info) {
  if (paused_)
    return kPaused;
  if (info->logpath.empty() || !fs::IsExist(info->logpath)) {
    DKW_LOG_E << "log report failed file no longer exists.";
    return 0;
  }
  if (!network_looper_)
    return kInvalid;
  RowSession s = ReadRowSession();
  auto sign_req = std::make_shared<message::GetKestoSignMessage>();
  sign_req->dkwuid(s.dkwuid);
  sign_req->token(s.token);
  std::string body;
  int code = SendSync(sign_req, GetHttpUtil(network_looper_)->shared_from_this(), body);
  if (code != 0) {
    DKW_LOG_E << " get kesto sign http error :" << code;
    return code;
  }
  message::GetKestoSignResp sign;
  std::string error;
  if (!sign.Deserialize(body, error)) {
    DKW_LOG_E << "parse kesto sign response error:" << error;
    return kInvalid;
  }
  if (!CheckResult(sign.ret())) {
    DKW_LOG_E << " get kesto sign error :" << sign.ret();
    return sign.ret();
  }
  std::shared_ptr<HttpUtil> upload = GetHttpUtil(network_looper_)->shared_from_this();
  {
    std::lock_guard<std::mutex> g(inflight_lock_);
    if (stopping_)
      return kHttpUtilTimeout;
    inflight_ = upload;
  }
  std::string url = KestoUtil::DoKestotUpload(info->logpath, sign.data()->kestosig(), upload.get());
  {
    std::lock_guard<std::mutex> g(inflight_lock_);
    inflight_.reset();
  }
  if (url.empty()) {
    DKW_LOG_E << " do kesto upload filed error :" << sign.ret();
    return 1;
  }
  auto report = std::make_shared<message::LogReportMessage>();
  report->begin_time(info->begin_time);
  report->end_time(info->end_time);
  report->insid(s.insid);
  report->device_name(s.device_name);
  report->kesto_url(url);
  code = SendSync(report, GetHttpUtil(network_looper_)->shared_from_this(), body);
  if (code != 0) {
    DKW_LOG_E << " log url upload report http error :" << code;
    return code;
  }
  message::LogReportResp done;
  if (!done.Deserialize(body, error)) {
    DKW_LOG_E << "parse log url upload error:" << error;
    return kInvalid;
  }
  if (!CheckResult(done.ret())) {
    DKW_LOG_E << " log url upload error :" << done.ret();
    return done.ret();
  }
  if (!fs::RemovePath(info->logpath))
    DKW_LOG_E << "remove path failed:" << info->logpath;
  return 0;
}

void ReportService::DoClear() {
  DKW_LOG_I << "do cache dir clear";
  ClearDir(platform_helper::GetLogDir(), kSevenDaysMs);
  ClearDir(platform_helper::GetTempDir(), kSevenDaysMs);
}

void ReportService::ClearDir(const std::string& dir, int64_t age_ms) {
  int64_t now = NowMs();
  DIR* d = opendir(dir.c_str());
  if (!d)
    return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.empty() || name[0] == '.')
      continue;
    std::string path = JoinDir(dir, name);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
      break;
    if (static_cast<int64_t>(st.st_mtime) * 1000 <= now - age_ms)
      fs::RemovePath(path);
  }
  closedir(d);
}

// --- retry cache --------------------------------------------------------------------------

void ReportService::ReadRetryCacheFromLocalStore() {
  if (!store_)
    return;
  int64_t now = NowMs();
  auto read_array = [this](const char* key) {
    Json::Value arr(Json::arrayValue);
    store_->Get(key, arr);
    return arr;
  };
  std::lock_guard<std::mutex> g(retry_lock_);
  for (const Json::Value& e : read_array(kLocalStoreLogInfo)) {
    if (!e.isString())
      continue;
    std::string text = e.asString();
    Json::Value doc;
    std::string errors;
    if (!message::internal::ParseJson(text.data(), text.data() + text.size(), doc, errors) ||
        !doc.isObject() || !doc["begintime"].isIntegral() || !doc["endtime"].isIntegral() ||
        !doc["logpath"].isString())
      continue;
    if (now - doc["begintime"].asInt64() * 1000 > kSevenDaysMs)
      continue;
    if (!IsOwnLogArchive(doc["logpath"].asString())) {
      DKW_LOG_E << "cached log upload outside the temporary folder dropped";
      continue;
    }
    auto info = std::make_shared<LogInfo>();
    info->begin_time = doc["begintime"].asInt64();
    info->end_time = doc["endtime"].asInt64();
    info->logpath = doc["logpath"].asString();
    log_retries_[info.get()] = info;
  }
  DKW_LOG_I << "read " << log_retries_.size() << " loginfo cache";

  // Stored batches carry no token: an empty one stands in until the retry writes the
  // session's current token.
  auto read_batches = [&](const char* key, auto& retries, const char* fail, const char* what,
                          auto first_time) {
    using M = typename std::remove_reference_t<decltype(retries)>::mapped_type::element_type;
    for (const Json::Value& e : read_array(key)) {
      if (!e.isString())
        continue;
      std::string text = e.asString();
      Json::Value doc;
      std::string error;
      if (!message::internal::ParseJson(text.data(), text.data() + text.size(), doc, error) ||
          !doc.isObject()) {
        DKW_LOG_E << fail << error;
        continue;
      }
      if (!doc.isMember("token"))
        doc["token"] = "";
      auto msg = std::make_shared<M>();
      if (!msg->Deserialize(doc, error)) {
        DKW_LOG_E << fail << error;
        continue;
      }
      auto rows = msg->data()->dc_info();
      if (rows->size() == 0 || now - first_time((*rows)[0]) > kSevenDaysMs)
        continue;
      retries[msg.get()] = msg;
    }
    DKW_LOG_I << "read " << retries.size() << what;
  };
  read_batches(kLocalStoreEventNode, event_retries_,
               "serialize event node from local db error:", " event node cache",
               [](message::EventReportIteam& item) { return item.msg()->tm(); });
  read_batches(kLocalStoreDeviceNode, device_retries_,
               "serialize device node from local db error:", " device node cache",
               [](message::DeviceReportIteam& item) { return item.msg()->tm(); });
  read_batches(kLocalStoreEndNode, end_retries_,
               "serialize end note from local db error:", " end node cache",
               [](message::EndReportIteam& item) { return item.msg()->end_time(); });
}

void ReportService::WriteRetryCacheToLocalStroe() {
  // Once per start, whichever way the service stops first.
  if (cache_written_.exchange(true) || !store_)
    return;
  Queues q = TakeQueues();
  std::lock_guard<std::mutex> g(retry_lock_);
  if (!q.events.empty()) {
    auto m = GenerateMessage(q.events);
    event_retries_[m.get()] = m;
  }
  if (!q.devices.empty()) {
    auto m = GenerateMessage(q.devices);
    device_retries_[m.get()] = m;
  }
  if (!q.ends.empty()) {
    auto m = GenerateMessage(q.ends);
    end_retries_[m.get()] = m;
  }
  for (const std::shared_ptr<LogInfo>& info : q.logs)
    log_retries_[info.get()] = info;
  DKW_LOG_I << "store " << event_retries_.size() << "event node cache";
  DKW_LOG_I << "store " << device_retries_.size() << "device node cache";
  DKW_LOG_I << "store " << end_retries_.size() << "end node cache";
  DKW_LOG_I << "store " << log_retries_.size() << "log_node cache";

  auto put = [this](const char* key, const Json::Value& arr, const char* put_name,
                    const char* clear_name) {
    if (arr.empty()) {
      store_->Delete(key);
      DKW_LOG_I << "all " << clear_name << " cache report success clear db";
      return;
    }
    int r = store_->Put(key, arr);
    if (r != 0)
      DKW_LOG_E << "Put(" << put_name << ", json_array) error" << r;
  };
  Json::Value logs(Json::arrayValue);
  for (const auto& [key, info] : log_retries_) {
    Json::Value o(Json::objectValue);
    o["logpath"] = info->logpath;
    o["begintime"] = Json::Int64(info->begin_time);
    o["endtime"] = Json::Int64(info->end_time);
    logs.append(message::internal::WriteCompact(o));
  }
  put(kLocalStoreLogInfo, logs, "kLocalStoreLogInfo", "log_node");
  auto batches = [](const auto& retries, const char* fail) {
    Json::Value arr(Json::arrayValue);
    for (const auto& [key, msg] : retries) {
      std::string text, error;
      if (StoreText(msg, text, error))
        arr.append(text);
      else if (fail)
        DKW_LOG_E << fail << error;
    }
    return arr;
  };
  put(kLocalStoreEventNode, batches(event_retries_, nullptr), "kLocalStoreEventNode",
      "kLocalStoreEventNode");
  put(kLocalStoreDeviceNode, batches(device_retries_, nullptr), "kLocalStoreDeviceNode",
      "kLocalStoreDeviceNode");
  put(kLocalStoreEndNode, batches(end_retries_, "serialize end node error:"), "kLocalStoreEndNode",
      "kLocalStoreEndNode");
}

// --- health checks ------------------------------------------------------------------------

void ReportService::CastStart() {
  DKW_LOG_I << "cast start, create 2s check timer!";
  flush_count_ = 0;
  StopTimer(check_timer_);
  check_timer_ = platform::CreateTimer(report_looper_, [this] { TwoSecondCheck(); });
  check_timer_->Start(kCheckMs, true);
}

void ReportService::CastEnd() {
  DKW_LOG_I << "cast end, stop 2s check timer!";
  flush_count_ = 0;
  last_ping_ = last_loss_ = last_redo_loss_ = last_wlan_ = last_power_ = 0;
  last_cpu_ = last_process_cpu_ = last_memory_ = last_process_memory_ = 0;
  last_heartbeat_ = last_zero_fps_ = 0;
  StopTimer(check_timer_);
}

int ReportService::CalculateParaStatus(int kind, int v) {
  switch (kind) {
    case 0:
      if (v == 0)
        return 0;
      if (v == -1)
        return 1;
      if (v >= 1 && v <= 500)
        return 2;
      if (v >= 501 && v <= 1000)
        return 3;
      return v > 1000 ? 4 : -1;
    case 1:
      if (v == 0)
        return 0;
      if (v >= 1 && v <= 50)
        return 1;
      return v >= 51 && v <= 100 ? 2 : -1;
    case 2:
      if (v == 0)
        return 0;
      if (v >= 30)
        return 1;
      if (v >= 10)
        return 2;
      return v >= 1 ? 3 : -1;
    case 3:
    case 5:
      if (v >= 0 && v <= 90)
        return 1;
      return v >= 91 && v <= 100 ? 2 : -1;
    case 4:
      if (v >= 0 && v <= 25)
        return 1;
      if (v >= 26 && v <= 50)
        return 2;
      return v >= 51 && v <= 100 ? 3 : -1;
    case 6:
      if (v < 0)
        return -1;
      if (v <= 256)
        return 1;
      if (v <= 500)
        return 2;
      return v <= 1000 ? 3 : 4;
    case 7:
      if (v >= 0 && v <= 70)
        return 1;
      if (v >= 71 && v <= 90)
        return 2;
      return v >= 91 && v <= 100 ? 3 : -1;
    default:
      return -1;
  }
}

bool ReportService::LevelCheck(int kind, int value, int min_change, uint32_t& last) {
  int old = static_cast<int>(last);
  if (CalculateParaStatus(kind, value) == CalculateParaStatus(kind, old))
    return false;
  int64_t diff = static_cast<int64_t>(value) - old;
  if ((diff < 0 ? -diff : diff) < min_change)
    return false;
  return true;
}

void ReportService::TwoSecondCheck() {
  {
    Session& s = GetSession();
    base::MutexGuard lock(*s.mutex);
    if (!s.casting)
      return;
  }
  bool ping = CheckPing();
  CheckZeroFpsStatus();
  bool heartbeat = CheckHeartBeatStatus();
  CheckWlanStrength();
  bool power = CheckPowerStatus();
  if (cpu_check_counter_ * 1000 >= 5001) {
    CheckCpuTime();
    cpu_check_counter_ = 0;
  } else {
    ++cpu_check_counter_;
  }
  CheckRamUsage();
  bool loss = CheckLossRate();
  if (ping || heartbeat || power || loss)
    FlushReport();
}

bool ReportService::CheckPing() {
  uint32_t ping;
  {
    Session& s = GetSession();
    base::MutexGuard lock(*s.mutex);
    ping = s.quality.ping;
  }
  int v = static_cast<int>(ping);
  if (!LevelCheck(0, v, 11, last_ping_))
    return false;
  DKW_LOG_I << "2s report log - now ping = " << v << " , last ping = " << last_ping_;
  AddEventReport(EventNode(1200, v, ""));
  last_ping_ = ping;
  return true;
}

bool ReportService::CheckWlanStrength() {
  int v = health_.wlan_strength ? health_.wlan_strength() : -1;
  if (!LevelCheck(1, v, 6, last_wlan_))
    return false;
  DKW_LOG_I << "2s report log - now wlan strength = " << v
            << " , last wlan strength = " << last_wlan_;
  AddEventReport(EventNode(1203, v, ""));
  last_wlan_ = static_cast<uint32_t>(v);
  return true;
}

bool ReportService::CheckPowerStatus() {
  int v = health_.power_state ? health_.power_state() : -1;
  if (!LevelCheck(2, v, 6, last_power_))
    return false;
  DKW_LOG_I << "2s report log - now power strength = " << v
            << " , last power strength = " << last_power_;
  AddEventReport(EventNode(1204, v, ""));
  last_power_ = static_cast<uint32_t>(v);
  return true;
}

bool ReportService::CheckLossRate() {
  uint32_t loss, redo;
  {
    Session& s = GetSession();
    base::MutexGuard lock(*s.mutex);
    loss = s.quality.loss_rate;
    redo = s.quality.resend_loss_rate;
  }
  bool changed = false;
  if (LevelCheck(7, static_cast<int>(loss), 6, last_loss_)) {
    DKW_LOG_I << "2s report log - now lossrate = " << loss << " , last loss rate = " << last_loss_;
    AddEventReport(EventNode(1207, static_cast<int>(loss), ""));
    last_loss_ = loss;
    changed = true;
  }
  if (LevelCheck(7, static_cast<int>(redo), 6, last_redo_loss_)) {
    DKW_LOG_I << "2s report log - now redo lossrate = " << redo
              << " , last redo loss rate = " << last_redo_loss_;
    AddEventReport(EventNode(1208, static_cast<int>(redo), ""));
    last_redo_loss_ = redo;
    changed = true;
  }
  return changed;
}

bool ReportService::CheckZeroFpsStatus() {
  uint8_t now;
  {
    Session& s = GetSession();
    base::MutexGuard lock(*s.mutex);
    now = s.quality.zero_fps ? 1 : 0;
  }
  if (now == last_zero_fps_)
    return false;
  DKW_LOG_I << "2s report log - now zero fps state = " << int(now)
            << " , last zero fps state = = " << int(last_zero_fps_);
  AddEventReport(EventNode(1201, now, ""));
  last_zero_fps_ = now;
  return true;
}

bool ReportService::CheckHeartBeatStatus() {
  uint8_t now;
  {
    Session& s = GetSession();
    base::MutexGuard lock(*s.mutex);
    now = s.quality.heartbeat_failed ? 1 : 0;
  }
  if (now == last_heartbeat_)
    return false;
  DKW_LOG_I << "2s report log - now heartbeat state = " << int(now)
            << " , last heartbeat state = " << int(last_heartbeat_);
  AddEventReport(EventNode(1202, now, ""));
  last_heartbeat_ = now;
  return true;
}

bool ReportService::CheckCpuTime() {
  int total = 0, process = 0;
  if (!health_.cpu_usage || !health_.cpu_usage(total, process))
    return false;
  int lt = static_cast<int>(last_cpu_), lp = static_cast<int>(last_process_cpu_);
  bool total_moved =
      CalculateParaStatus(3, total) != CalculateParaStatus(3, lt) && std::abs(total - lt) > 5;
  bool process_moved =
      CalculateParaStatus(4, process) != CalculateParaStatus(4, lp) && std::abs(process - lp) >= 6;
  if (!total_moved && !process_moved)
    return false;
  DKW_LOG_I << "2s report log - now cpu usage = " << total << " , last cpu usage = " << lt
            << ", now process cpu usage = " << process;
  AddEventReport(EventNode(1205, total, std::to_string(process)));
  last_cpu_ = static_cast<uint32_t>(total);
  last_process_cpu_ = static_cast<uint32_t>(process);
  return true;
}

bool ReportService::CheckRamUsage() {
  int a = 0, b = 0, c = 0, d = 0;
  if (!health_.memory_usage || !health_.memory_usage(a, b, c, d))
    return false;
  if (!LevelCheck(6, c, 11, last_process_memory_))
    return false;
  DKW_LOG_I << "2s report log - now ram usage = " << b << " , last ram usage = " << last_memory_
            << ", now process ram usage value = " << c
            << ", last process ram usage value = " << last_process_memory_;
  AddEventReport(EventNode(1206, b, std::to_string(c) + "/" + std::to_string(a)));
  last_memory_ = static_cast<uint32_t>(b);
  last_process_memory_ = static_cast<uint32_t>(c);
  return true;
}

}  // namespace lumora::platform
