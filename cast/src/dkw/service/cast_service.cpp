#include "dkw/service/cast_service.h"

#include <json/json.h>

#include <algorithm>
#include <ostream>
#include <utility>
#include <vector>

#include "base/log/log_writer.h"
#include "base/threading/looper.h"
#include "base/threading/mutex.h"
#include "base/threading/timer.h"
#include "dkw/api/lumora_context_impl.h"
#include "dkw/event_node.h"
#include "dkw/lumora_config.h"
#include "dkw/message/cast_messages.h"
#include "dkw/message/json_io.h"
#include "dkw/message/room_messages.h"
#include "dkw/report.h"
#include "dkw/service/services.h"
#include "dkw/session.h"
#include "dkw/util/c2s_util.h"
#include "dkw/util/clock.h"
#include "dkw/util/network_util.h"
#include "dkw/util/websocket_util.h"

namespace lumora::platform {

std::atomic<int64_t> kReconnectInterval{2000};

namespace {

constexpr int64_t kReconnectStepMs = 2000;
constexpr int64_t kReconnectMaxMs = 8000;
constexpr int64_t kReconnectMinMs = 2000;
constexpr int64_t kSessionUpdateMinMs = 10000;
constexpr int64_t kLoginTimeoutMs = 5000;
constexpr int64_t kBreakdownPeriodMs = 60000;
constexpr int64_t kHeartbeatPeriodMs = 2000;
constexpr int64_t kLostNoticeMs = 5000;
constexpr int64_t kTokenEarlyMs = 100000;
constexpr int kHeartbeatGiveUpCount = 30;
constexpr int kHttpHeartbeatOnAt = 3;
constexpr int kHttpHeartbeatOffAfter = 3;
constexpr int32_t kStateConnecting = 2;
constexpr int kEventCastLogin = 102;
constexpr int kEventInterrupt = 109;
constexpr int kEventChannelBack = 166;
constexpr int kEventHeartbeatGiveUp = 196;
constexpr int kEventMeetingRefused = 304;
constexpr int kQualityGood = 0;
constexpr int kQualityLost = 6;
constexpr size_t kUrlBufferSize = 4096;

std::mutex g_fallback_mutex;
CastServerFallback g_fallback;

// Fills each conversion of `format` ("%s", "%d", "%llu" ...) with the next of `values`, in
// order; "%%" is a percent sign. The values are texts already, so no conversion reads memory
// it was not given, whatever the format holds.
std::string FillQuery(const std::string& format, const std::vector<std::string>& values) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < format.size() && std::string("hlqjztL").find(format[j]) != std::string::npos)
      ++j;
    if (j < format.size())
      i = j;
    if (next < values.size())
      out += values[next];
    ++next;
  }
  if (out.size() > kUrlBufferSize - 1)
    out.resize(kUrlBufferSize - 1);
  return out;
}

std::string Encode(const std::string& text) {
  return message::EncodeQueryValue(text);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const GetAbilityParam& p) {
  return out << "GetAbilityParam param:"
             << " pin:" << MaskedPin(p.pin) << " dkwuid:" << p.dkw_uid;
}

CastServerFallback GetCastServerFallback() {
  std::lock_guard<std::mutex> g(g_fallback_mutex);
  return g_fallback;
}

void SetCastServerFallback(const CastServerFallback& fallback) {
  std::lock_guard<std::mutex> g(g_fallback_mutex);
  g_fallback = fallback;
}

CastService::CastService() = default;

CastService::~CastService() {
  Uninitialize();
}

// --- lifecycle ----------------------------------------------------------------------------

void CastService::Initialize() {
  NoteServiceCall("CastService::Initialize");
  context_ = LumoraContextImpl::GetInstance();
  initialized_ = true;
  auto websocket = std::make_shared<WebsocketUtil>(context_->network_looper());
  auto network = std::make_unique<NetworkUtil>(websocket.get());
  network->MonitorCastReconnectCallback([this] { ReconnectWebSocket(); });
  network->MonitorCastAppTerminateCallback(
      [this] { context_->CancelAllCast(kCastAppTerminated, nullptr); });
  int group = context_->logic_looper()->CreateTaskGroup(0);
  websocket->OnConnect([this] { OnChannelConnect(); });
  websocket->OnClose([this](int code, const std::string& reason) { OnChannelClose(code, reason); });
  websocket->OnError([this](int code) { OnChannelError(code); });
  websocket->OnPush(message::kPushLogin, std::make_shared<message::DkwServerLoginPush>(),
                    [this](std::shared_ptr<message::WssMessage> push) { OnLoginPush(push); });
  websocket->OnPush(message::kPushUserChange,
                    std::make_shared<message::ConferenceOnUserChangePush>(),
                    [this](std::shared_ptr<message::WssMessage> push) { OnUserChangePush(push); });
  websocket->OnPush(message::kPushUpdateLanInfo,
                    std::make_shared<message::ConferenceOnUpdateLanInfoPush>(),
                    [this](std::shared_ptr<message::WssMessage> push) { OnLanInfoPush(push); });
  websocket->OnPush(message::kPushConfig, std::make_shared<message::ConferenceOnConfigPush>(),
                    [this](std::shared_ptr<message::WssMessage> push) { OnConfigPush(push); });
  websocket->OnPush(message::kPushInvitee, std::make_shared<message::ConferenceOnInviteePush>(),
                    [this](std::shared_ptr<message::WssMessage> push) { OnInviteePush(push); });
  websocket->OnPush(message::kPushCast, std::make_shared<message::CastPushMessage>(),
                    [this](std::shared_ptr<message::WssMessage> push) { OnCastPush(push); });
  std::shared_ptr<WebsocketUtil> old_websocket;
  std::unique_ptr<NetworkUtil> old_network;
  {
    std::lock_guard<std::mutex> g(lock_);
    old_websocket = std::exchange(websocket_, websocket);
    old_network = std::exchange(network_, std::move(network));
    task_group_ = group;
  }
  old_network.reset();
  old_websocket.reset();
  SetupCheckLocalBreakdownTimer(kBreakdownPeriodMs);
  CheckLocalBreakdown();
}

void CastService::Uninitialize() {
  if (!initialized_)
    return;
  initialized_ = false;
  NoteServiceCall("CastService::Uninitialize");
  bool casting;
  {
    Session& s = *context_->GetSession();
    base::MutexGuard l(*s.mutex);
    casting = s.casting;
  }
  if (casting)
    Interrupt(0);
  int group;
  {
    std::lock_guard<std::mutex> g(lock_);
    group = std::exchange(task_group_, 0);
  }
  if (group != 0)
    context_->logic_looper()->CleanTaskGroup(group);
  for (TimerSlot CastService::*slot :
       {&CastService::heartbeat_timer_, &CastService::reconnect_timer_,
        &CastService::lost_notice_timer_, &CastService::session_update_timer_,
        &CastService::pin_update_timer_, &CastService::room_info_timer_,
        &CastService::login_timeout_timer_, &CastService::breakdown_timer_})
    Disarm(slot);
  std::shared_ptr<WebsocketUtil> websocket;
  std::unique_ptr<NetworkUtil> network;
  {
    std::lock_guard<std::mutex> g(lock_);
    websocket = std::move(websocket_);
    network = std::move(network_);
  }
  if (websocket) {
    websocket->Close();
    // Released on its own looper: a callback of it may be running there right now.
    context_->network_looper()->PostRunnable([websocket]() mutable { websocket.reset(); },
                                             base::kDefaultTaskGroup);
    websocket.reset();
  }
  if (network) {
    network->MonitorCastReconnectCallback({});
    network->MonitorCastAppTerminateCallback({});
    network.reset();
  }
}

std::shared_ptr<WebsocketUtil> CastService::websocket() {
  std::lock_guard<std::mutex> g(lock_);
  return websocket_;
}

NetworkUtil* CastService::network() {
  std::lock_guard<std::mutex> g(lock_);
  return network_.get();
}

CastService::Done CastService::TakeLoginDone() {
  std::lock_guard<std::mutex> g(lock_);
  return std::exchange(login_done_, nullptr);
}

void CastService::Report(int event, int code) {
  context_->GetReport()->AddEventReport(EventNode(event, code, ""));
}

std::string CastService::GenerateUrl() {
  config::LumoraConfig& config = *context_->GetConfig();
  bool reconnect;
  {
    std::lock_guard<std::mutex> g(lock_);
    reconnect = reconnect_;
  }
  std::string app_id, user_id, sign, device, corpid, dkwuid;
  int32_t insid;
  LumoraRole role;
  {
    Session& s = *context_->GetSession();
    base::MutexGuard l(*s.mutex);
    app_id = s.login.app_id;
    user_id = s.login.user_id;
    sign = s.login.sign;
    device = s.login.device_name;
    insid = s.login.insid;
    role = s.login.role;
    corpid = s.login.corpid;
    dkwuid = s.room.dkwuid;
  }
  std::string version = std::to_string(config.version_int);
  // Every text is percent-encoded: a value holding "&" or "=" must not add keys of its own.
  std::vector<std::string> values = {Encode(app_id),
                                     Encode(user_id),
                                     Encode(sign),
                                     std::to_string(reconnect ? role : config.role.load()),
                                     Encode(config.os_name),
                                     Encode(device),
                                     Encode(config.app_version),
                                     std::to_string(insid),
                                     version,
                                     version,
                                     Encode(reconnect ? corpid : config.corpid.get())};
  if (reconnect)
    values.push_back(Encode(dkwuid));
  std::string format = reconnect ? config.wss_reconnect_query.get() : config.wss_query.get();
  std::string base =
      config.wss_scheme.get() + "://" + config.wss_host.get() + config.wss_path.get();
  std::string url = base + FillQuery(format, values);
  values[2].clear();  // the signature stays out of the log
  DKW_LOG_I << "generate ws url:" << base + FillQuery(format, values);
  return url;
}

void CastService::Login(const LoginParam& param, const Done& done) {
  {
    std::lock_guard<std::mutex> g(lock_);
    login_done_ = done;
  }
  DKW_LOG_I << "login with param:" << param;
  bool logged_in;
  {
    Session& s = *context_->GetSession();
    base::MutexGuard l(*s.mutex);
    logged_in = s.is_login;
  }
  if (!logged_in) {
    std::shared_ptr<WebsocketUtil> ws = websocket();
    if (ws && ws->GetState() < kStateConnecting) {
      ws->Close();
      ws->Connect(GenerateUrl(), 0);
    }
    return;
  }
  if (Done d = TakeLoginDone())
    d(0);
}

void CastService::Logout() {
  DKW_LOG_I << "CastService logout";
  bool casting;
  {
    Session& s = *context_->GetSession();
    base::MutexGuard l(*s.mutex);
    casting = s.casting;
  }
  if (casting)
    Interrupt(kCastLogoutWhileCasting);
  Disarm(&CastService::session_update_timer_);
  Disarm(&CastService::reconnect_timer_);
  Disarm(&CastService::lost_notice_timer_);
  // A fresh login after a logout is a first connection again.
  {
    std::lock_guard<std::mutex> g(lock_);
    reconnect_ = false;
  }
  if (std::shared_ptr<WebsocketUtil> ws = websocket())
    ws->Close();
}

void CastService::Interrupt(int reason) {
  DKW_LOG_E << "Interrupt:" << reason;
  Session& s = *context_->GetSession();
  {
    base::MutexGuard l(*s.mutex);
    if (!s.casting) {
      DKW_LOG_E << "Interrupt but not in casting";
      return;
    }
    s.cancel_reason = static_cast<uint32_t>(reason);
  }
  Report(kEventInterrupt, reason);
  ExitRoom(nullptr);
  context_->GetReport()->FlushReport();
  context_->RaiseCastInterrupt(reason);
}

// --- channel callbacks (network looper) ---------------------------------------------------

void CastService::OnChannelConnect() {
  DKW_LOG_I << "websocket connect success";
  Session& s = *context_->GetSession();
  bool logged_in;
  bool casting = false;
  {
    base::MutexGuard l(*s.mutex);
    logged_in = s.is_login;
    if (logged_in) {
      s.is_online = true;
      casting = s.casting;
    }
  }
  if (!logged_in) {
    SetupLoginTimeoutTimer(kLoginTimeoutMs);
    return;
  }
  Disarm(&CastService::reconnect_timer_);
  kReconnectInterval = kReconnectMinMs;
  if (casting)
    Disarm(&CastService::lost_notice_timer_);
  context_->RaiseNetworkQualityChange(kQualityGood);
  context_->RaiseInnerEvent(InnerEvent::Connected);
  if (casting)
    UpdateRoomInfo();
  if (NetworkUtil* net = network())
    net->UpdateWebSocketConnectedState(true, 0);
  Report(kEventChannelBack, 0);
}

void CastService::ArmLostNotice() {
  Arm(&CastService::lost_notice_timer_, kLostNoticeMs, false,
      [this] { context_->RaiseNetworkQualityChange(kQualityLost); });
}

void CastService::OnChannelClose(int code, const std::string&) {
  DKW_LOG_E << "websocket OnClose:" << code;
  Session& s = *context_->GetSession();
  bool logged_in, casting;
  {
    base::MutexGuard l(*s.mutex);
    logged_in = s.is_login;
    casting = s.casting;
  }
  if (logged_in) {
    if (casting)
      ArmLostNotice();
    else
      context_->RaiseNetworkQualityChange(kQualityLost);
    context_->RaiseInnerEvent(InnerEvent::ConnectionLost);
    {
      base::MutexGuard l(*s.mutex);
      s.is_online = false;
      if (s.net_disconnected_record_timestamp == -1)
        s.net_disconnected_record_timestamp = NowMs() / 1000;
    }
    int64_t delay = kReconnectInterval;
    SetupReconnectTimer(delay);
    kReconnectInterval = std::min(delay + kReconnectStepMs, kReconnectMaxMs);
    if (NetworkUtil* net = network())
      net->UpdateWebSocketConnectedState(false, code);
  } else {
    Disarm(&CastService::login_timeout_timer_);
    if (Done d = TakeLoginDone())
      d(kWsNotReady);
    Report(kEventCastLogin, code);
  }
  if (code == kCastSignExpired)
    context_->FireAppSignExpire();
}

void CastService::OnChannelError(int code) {
  DKW_LOG_E << "websocket connect failed:" << code;
  if (Done d = TakeLoginDone())
    d(kWsNotReady);
  bool logged_in;
  {
    Session& s = *context_->GetSession();
    base::MutexGuard l(*s.mutex);
    logged_in = s.is_login;
  }
  if (!logged_in) {
    Report(kEventCastLogin, code);
    return;
  }
  SetupReconnectTimer(kReconnectInterval);
}

void CastService::OnLoginTimeout() {
  bool logged_in;
  {
    Session& s = *context_->GetSession();
    base::MutexGuard l(*s.mutex);
    logged_in = s.is_login;
  }
  if (logged_in)
    return;
  DKW_LOG_E << "websocket login timeout";
  if (std::shared_ptr<WebsocketUtil> ws = websocket())
    ws->Close();
  Report(kEventCastLogin, kCastLoginTimeout);
  if (Done d = TakeLoginDone())
    d(kCastLoginTimeout);
}

void CastService::OnLoginPush(const std::shared_ptr<message::WssMessage>& message) {
  Disarm(&CastService::login_timeout_timer_);
  auto push = std::dynamic_pointer_cast<message::DkwServerLoginPush>(message);
  if (!push)
    return;
  Session& s = *context_->GetSession();
  const int32_t ret = push->ret();
  if (ret != 0)
    DKW_LOG_E << "kInitConnect"
              << "ret:" << ret;
  else
    DKW_LOG_I << "kInitConnect"
              << " ret:" << ret;

  if (ret == 0) {
    std::shared_ptr<message::DkwServerLoginPushData> data = push->data();
    std::string dkwuid = data->dkw_uid();
    uint32_t account_type = data->accounttype();
    std::shared_ptr<message::DkwServerLoginPushUserConfData> userconf = data->userconf();
    int32_t userconf_ret = userconf->ret();
    std::string userconf_text = userconf->userconf();
    {
      base::MutexGuard l(*s.mutex);
      s.room.dkwuid = dkwuid;
      s.room.account_type = account_type;
      s.is_online = true;
      s.is_login = true;
      s.net_disconnected_record_timestamp = -1;
    }
    CheckLocalBreakdown();
    DKW_LOG_I << "kInitConnect success dkwuid:" << dkwuid << " account_type:" << account_type
              << " user_conf.ret:" << userconf_ret << " user_conf.user_conf:" << userconf_text;
    if (userconf_ret == 0) {
      Json::Value conf;
      std::string errors;
      const char* begin = userconf_text.data();
      if (message::internal::ParseJson(begin, begin + userconf_text.size(), conf, errors) &&
          conf.isObject() && conf.isMember("breakdown") && conf["breakdown"].isNumeric() &&
          conf["breakdown"].isInt()) {
        bool server = conf["breakdown"].asInt() == 1;
        bool raise = false;
        bool overall = false;
        {
          base::MutexGuard l(*s.mutex);
          s.server_breakdown = server;
          overall = s.local_breakdown || server;
          if (overall != s.overall_breakdown) {
            s.overall_breakdown = overall;
            raise = true;
            DKW_LOG_I << "breakdown info"
                      << "\nnet_disconnected_duration:" << s.net_disconnected_duration
                      << "\nnet_disconnected_record_timestamp:"
                      << s.net_disconnected_record_timestamp
                      << "\nlocal_breakdown:" << s.local_breakdown
                      << "\nserver_breakdown:" << s.server_breakdown
                      << "\noverall_breakdown:" << s.overall_breakdown;
          }
        }
        if (raise)
          context_->RaiseUpdateBreakdownInfo(overall);
      }
    }
    bool casting;
    LumoraRole role;
    {
      base::MutexGuard l(*s.mutex);
      casting = s.casting;
      role = s.login.role;
    }
    if (!casting)
      QueryRecovery(role == kRoleSender);
    if (Done d = TakeLoginDone())
      d(0);
    Report(kEventCastLogin, 0);
    UpdateWsHttpToken();
    if (role == kRoleReceiver)
      UpdatePin();
  }
  if (ret == kCastSignExpired)
    context_->FireAppSignExpire();
  if (ret != 0) {
    bool logged_in;
    {
      base::MutexGuard l(*s.mutex);
      logged_in = s.is_login;
    }
    if (logged_in) {
      SetupReconnectTimer(kReconnectInterval);
    } else {
      Report(kEventCastLogin, ret);
      // A refused first login leaves no channel open behind it: the next Login connects anew.
      if (std::shared_ptr<WebsocketUtil> ws = websocket())
        ws->Close();
    }
    if (Done d = TakeLoginDone())
      d(ret);
  }
}

// --- timers -------------------------------------------------------------------------------

void CastService::Arm(TimerSlot CastService::*slot,
                      int64_t delay_ms,
                      bool repeat,
                      const std::function<void()>& expiry) {
  std::shared_ptr<base::Timer> timer = platform::CreateTimer(context_->logic_looper(), expiry);
  std::shared_ptr<base::Timer> old;
  {
    std::lock_guard<std::mutex> g(lock_);
    TimerSlot& s = this->*slot;
    old = std::exchange(s.timer, timer);
    s.delay = delay_ms;
    if (timer)
      timer->Start(static_cast<uint64_t>(delay_ms), repeat);
  }
  if (old)
    old->Stop();
}

void CastService::Disarm(TimerSlot CastService::*slot) {
  std::shared_ptr<base::Timer> old;
  {
    std::lock_guard<std::mutex> g(lock_);
    old = std::exchange((this->*slot).timer, nullptr);
  }
  // Outside the lock: Stop waits for a running expiry, which may take it.
  if (old)
    old->Stop();
}

void CastService::SetupReconnectTimer(int64_t delay_ms) {
  int64_t d = std::max(delay_ms, kReconnectMinMs);
  DKW_LOG_I << "SetupReconnectTimer rest:" << d;
  Arm(&CastService::reconnect_timer_, d, false, [this] { OnReconnectTimer(); });
}

void CastService::SetupSessionUpdateTimer(int64_t delay_ms) {
  int64_t d = std::max(delay_ms, kSessionUpdateMinMs);
  DKW_LOG_I << "SetupSessionUpdateTimer rest:" << d;
  Arm(&CastService::session_update_timer_, d, false, [this] {
    bool logged_in;
    {
      Session& s = *context_->GetSession();
      base::MutexGuard l(*s.mutex);
      logged_in = s.is_login;
    }
    if (logged_in)
      UpdateWsHttpToken();
  });
}

void CastService::SetupLoginTimeoutTimer(int64_t delay_ms) {
  int64_t d = std::max(delay_ms, kLoginTimeoutMs);
  DKW_LOG_I << "SetupLoginTimeoutTimer rest:" << d;
  Arm(&CastService::login_timeout_timer_, d, false, [this] { OnLoginTimeout(); });
}

void CastService::SetupCheckLocalBreakdownTimer(int64_t period_ms) {
  int64_t d = std::max(period_ms, kBreakdownPeriodMs);
  DKW_LOG_I << "SetupCheckLocalBreakdownTimer rest:" << d;
  Arm(&CastService::breakdown_timer_, d, true, [] { CheckLocalBreakdown(); });
}

void CastService::EnableHeartBeatLoop(bool on) {
  DKW_LOG_I << "EnableHeartBeatLoop:" << on;
  Disarm(&CastService::heartbeat_timer_);
  if (on)
    Arm(&CastService::heartbeat_timer_, kHeartbeatPeriodMs, true, [this] { HeartBeat(); });
}

void CastService::OnReconnectTimer() {
  bool logged_in;
  {
    Session& s = *context_->GetSession();
    base::MutexGuard l(*s.mutex);
    logged_in = s.is_login;
  }
  std::shared_ptr<WebsocketUtil> ws = websocket();
  if (!logged_in || !ws || ws->GetState() >= kStateConnecting)
    return;
  DKW_LOG_I << "do reconnect";
  {
    std::lock_guard<std::mutex> g(lock_);
    reconnect_ = true;
  }
  ws->Close();
  ws->Connect(GenerateUrl(), 0);
}

void CastService::ReconnectWebSocket() {
  DKW_LOG_I << "ReconnectWebSocket";
  int group;
  {
    std::lock_guard<std::mutex> g(lock_);
    group = task_group_;
  }
  if (group == 0 || !context_)
    return;
  context_->logic_looper()->PostRunnable([this] { ForceReconnectWork(); }, group);
}

void CastService::ForceReconnectWork() {
  DKW_LOG_I << "ReconnectWebSocket in work loop";
  Disarm(&CastService::reconnect_timer_);
  Session& s = *context_->GetSession();
  bool logged_in, casting;
  {
    base::MutexGuard l(*s.mutex);
    logged_in = s.is_login;
    casting = s.casting;
  }
  std::shared_ptr<WebsocketUtil> ws = websocket();
  if (!logged_in) {
    Disarm(&CastService::login_timeout_timer_);
    if (Done d = TakeLoginDone())
      d(kWsNotReady);
    Report(kEventCastLogin, 1012);
    return;
  }
  DKW_LOG_I << "do force reconnecting:" << (ws ? ws->GetState() : 0);
  if (casting)
    ArmLostNotice();
  else
    context_->RaiseNetworkQualityChange(kQualityLost);
  context_->RaiseInnerEvent(InnerEvent::ConnectionLost);
  {
    base::MutexGuard l(*s.mutex);
    s.is_online = false;
    if (s.net_disconnected_record_timestamp == -1)
      s.net_disconnected_record_timestamp = NowMs() / 1000;
  }
  if (NetworkUtil* net = network())
    net->UpdateWebSocketConnectedState(false, 1012);
  {
    std::lock_guard<std::mutex> g(lock_);
    reconnect_ = true;
  }
  if (ws) {
    ws->Close();
    ws->Connect(GenerateUrl(), 0);
  }
}

// --- heartbeat ----------------------------------------------------------------------------

void CastService::HeartBeat() {
  auto request = std::make_shared<message::ConferenceHeartBeatMessage>();
  LumoraRole role;
  {
    Session& s = *context_->GetSession();
    base::MutexGuard l(*s.mutex);
    role = s.login.role;
  }
  if (role == kRoleReceiver)
    request->data()->conf_timeout_type(0);
  std::shared_ptr<WebsocketUtil> ws = websocket();
  if (!ws) {
    OnHeartBeatResult(kWsNotReady);
    return;
  }
  ws->Send(request, std::make_shared<message::ConferenceHeartBeatResp>(),
           [this](int code, std::shared_ptr<message::WssResp>) { OnHeartBeatResult(code); });
  bool http;
  {
    std::lock_guard<std::mutex> g(lock_);
    http = http_heartbeat_;
  }
  if (!http)
    return;
  auto http_request = std::make_shared<message::ConferenceHttpHeartBeatMessage>();
  http_request->data()->seq(static_cast<uint32_t>(ws->TakeSeq()));
  C2SUtil::SendToWsHttpServer(context_->network_looper(), http_request,
                              std::make_shared<message::ConferenceHeartBeatResp>(),
                              [this](int code, std::shared_ptr<message::WssResp>) {
                                if (code != 0) {
                                  DKW_LOG_E << "HttpHeartBeat"
                                            << "ret:" << code;
                                  return;
                                }
                                DKW_LOG_I << "HttpHeartBeat"
                                          << " ret:" << 0;
                                OnHeartBeatResult(0);
                              });
}

void CastService::OnHeartBeatResult(int code) {
  HandleHeartBeatResult(code);
  std::lock_guard<std::mutex> g(lock_);
  ++heartbeat_results_;
}

void CastService::HandleHeartBeatResult(int code) {
  Session& s = *context_->GetSession();
  if (code != 0) {
    int continuous, since;
    {
      std::lock_guard<std::mutex> g(lock_);
      continuous = ++continuous_failures_;
      http_successes_ = 0;
      since = ++failures_since_success_;
    }
    {
      base::MutexGuard l(*s.mutex);
      s.quality.heartbeat_failed = true;
      s.recovery.last_exit_time = NowMs();
      s.FlushToLocalCache();
    }
    DKW_LOG_E << "HeartBeat failed. times: " << since << " continuous_failed_times:" << continuous
              << " ret:" << code;
    if (code == kCastRoomRefusedHeartbeat || continuous >= kHeartbeatGiveUpCount) {
      context_->FireDkwRoomDisconnect(kCastHeartbeatGiveUp);
      Report(kEventHeartbeatGiveUp, 0);
      EnableHeartBeatLoop(false);
      return;
    }
    bool switched_on = false;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (continuous >= kHttpHeartbeatOnAt && !http_heartbeat_) {
        http_heartbeat_ = true;
        switched_on = true;
      }
    }
    if (switched_on)
      DKW_LOG_I << "network unstable enable http channel heartbeat";
    return;
  }
  {
    base::MutexGuard l(*s.mutex);
    s.quality.heartbeat_failed = false;
    s.recovery.last_exit_time = NowMs();
    s.FlushToLocalCache();
  }
  bool switched_off = false;
  bool had_failures = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    continuous_failures_ = 0;
    if (http_heartbeat_ && ++http_successes_ >= kHttpHeartbeatOffAfter) {
      http_heartbeat_ = false;
      http_successes_ = 0;
      switched_off = true;
    }
    had_failures = failures_since_success_ != 0;
    failures_since_success_ = 0;
  }
  if (switched_off)
    DKW_LOG_I << "network stable disable http channel heartbeat";
  if (had_failures)
    DKW_LOG_I << "HeartBeat success reset timeout countdown";
}

void CastService::CheckLocalBreakdown() {
  LumoraContextImpl* context = LumoraContextImpl::GetInstance();
  const int64_t diff = context->GetConfig()->local_breakdown_time_diff;
  Session& s = *context->GetSession();
  const int64_t now = NowMs() / 1000;
  bool raise = false;
  bool overall = false;
  {
    base::MutexGuard l(*s.mutex);
    if (s.net_disconnected_record_timestamp == -1) {
      if (s.net_disconnected_duration != 0) {
        s.net_disconnected_duration = 0;
        s.FlushBreakdownToLocalCache();
      }
    } else {
      int64_t elapsed = std::max<int64_t>(now - s.net_disconnected_record_timestamp, 0);
      s.net_disconnected_duration += elapsed;
      s.net_disconnected_record_timestamp = now;
      DKW_LOG_I << "breakdown info"
                << "\nnet_disconnected_duration:" << s.net_disconnected_duration
                << "\nnet_disconnected_record_timestamp:" << now
                << "\nlocal_breakdown_time_diff:" << diff;
      s.FlushBreakdownToLocalCache();
    }
    if (diff < 0) {
      s.local_breakdown = false;
      overall = s.server_breakdown;
    } else {
      s.local_breakdown = s.net_disconnected_duration >= diff * 60;
      overall = s.local_breakdown || s.server_breakdown;
    }
    if (overall != s.overall_breakdown) {
      s.overall_breakdown = overall;
      raise = true;
      DKW_LOG_I << "breakdown info"
                << "\nnet_disconnected_duration:" << s.net_disconnected_duration
                << "\nnet_disconnected_record_timestamp:" << s.net_disconnected_record_timestamp
                << "\nlocal_breakdown:" << s.local_breakdown
                << "\nserver_breakdown:" << s.server_breakdown
                << "\noverall_breakdown:" << s.overall_breakdown;
    }
  }
  // Raised after the session's lock is released; the value is the one stored.
  if (raise)
    context->RaiseUpdateBreakdownInfo(overall);
}

// --- abilities ----------------------------------------------------------------------------

void CastService::UpdateAbilityInfo(const Done& done) {
  DKW_LOG_I << "UpdateAbilityInfo ";
  auto request = std::make_shared<message::ConferenceUpdateAbilityInfoMessage>();
  auto reply = std::make_shared<message::ConferenceUpdateAbilityInfoResp>();
  auto finish = [done](int code, std::shared_ptr<message::WssResp>) {
    if (code != 0)
      DKW_LOG_E << "UpdateAbilityInfo"
                << "ret:" << code;
    else
      DKW_LOG_I << "UpdateAbilityInfo"
                << " ret:" << 0;
    if (done)
      done(code);
  };
  std::shared_ptr<WebsocketUtil> ws = websocket();
  if (!ws) {
    finish(kWsNotReady, nullptr);
    return;
  }
  ws->Send(request, reply, finish);
}

void CastService::GetAbilityInfo(const GetAbilityParam& param, const Done& done) {
  DKW_LOG_I << "KeyPoint [conf]Get abilityInfo param:" << param;
  auto request = std::make_shared<message::ConferenceGetAbilityInfoMessage>();
  request->data()->dst_pin(param.pin);
  request->data()->dst_dkw_uid(param.dkw_uid);
  auto reply = std::make_shared<message::ConferenceGetAbilityInfoResp>();
  auto handle = [this, done](int r, std::shared_ptr<message::WssResp> resp) {
    config::LumoraConfig& config = *context_->GetConfig();
    auto typed = std::dynamic_pointer_cast<message::ConferenceGetAbilityInfoResp>(resp);
    // An absent record reads as zeros and empty texts.
    auto peer = typed ? typed->data()->info() : std::make_shared<message::AbilityInfo>();
    LumoraRole role;
    bool casting, meet;
    {
      Session& s = *context_->GetSession();
      base::MutexGuard l(*s.mutex);
      role = s.login.role;
      casting = s.casting;
      meet = s.meet_enabled;
    }
    auto use_fallback = [&] {
      CastServerFallback f = GetCastServerFallback();
      config.cmd_multi_app = f.cmd_multi_app;
      config.cmd_multi_info = f.cmd_multi_info;
      config.stream_media_url = f.url;
      context_->FireRestartMediaService();
    };
    bool failure_path = false;
    if (role == kRoleReceiver) {
      if (r == kCastDefaultServer) {
        use_fallback();
        failure_path = true;
      } else if (r != 0) {
        failure_path = true;
      } else {
        config.encryption_flag =
            peer->client_encryption_support() == 1 && peer->encryption_flag() == 1;
        std::string url = peer->url();
        std::string app = peer->cmd_multi_app();
        std::string info = peer->cmd_multi_info();
        if (!url.empty() && !app.empty() && !info.empty()) {
          if (app != config.cmd_multi_app.get() || info != config.cmd_multi_info.get() ||
              url != config.stream_media_url.get()) {
            config.cmd_multi_app = app;
            config.cmd_multi_info = info;
            config.stream_media_url = url;
            context_->FireRestartMediaService();
          }
        } else {
          use_fallback();
        }
      }
    } else if (role == kRoleSender && r == 0) {
      if (casting) {
        if (config.encryption_flag && peer->client_encryption_support() == 0) {
          DKW_LOG_E << "a disable-encryption-receiver can`t be invited by a "
                       "enable-encryption-sender!";
          r = kCastEncryptionRefused;
        }
        if (peer->talvex_flag() == 1) {
          // supported: nothing to change
        } else if (!meet) {
          config.talvex_flag = false;
        } else {
          Report(kEventMeetingRefused, 1);
          DKW_LOG_E << "a not-support-talvex-receiver can`t be invited to talvex!";
          r = kCastMeetingRefused;
          failure_path = true;
        }
      } else {
        config.peer_encryption_support = peer->client_encryption_support() == 1;
        config.encryption_flag =
            config.peer_encryption_support ? config.encryption_support.load() : false;
        UpdateAbilityInfo(nullptr);
        config.talvex_flag = peer->talvex_flag() == 1;
      }
    }
    if (!failure_path && r != 0)
      failure_path = true;
    if (!failure_path) {
      DKW_LOG_I << "GetAbilityInfo"
                << " ret:" << 0;
    } else {
      DKW_LOG_E << "GetAbilityInfo"
                << "ret:" << r;
      if (r == kCastDefaultServer && role == kRoleReceiver)
        r = 0;
    }
    if (done)
      done(r);
    DKW_LOG_I << "KeyPoint [conf]Get abilityInfo ret:" << r;
  };
  std::shared_ptr<WebsocketUtil> ws = websocket();
  if (!ws) {
    handle(kWsNotReady, nullptr);
    return;
  }
  ws->Send(request, reply, handle);
}

// --- command channel token ----------------------------------------------------------------

void CastService::UpdateWsHttpToken() {
  {
    Session& s = *context_->GetSession();
    base::MutexGuard l(*s.mutex);
    if (!s.is_login)
      return;
  }
  auto request = std::make_shared<message::WsHttpTokenUpdateMessage>();
  auto reply = std::make_shared<message::WsHttpTokenUpdateResp>();
  C2SUtil::SendToHttpServer(
      context_->network_looper(), request, reply,
      [this](int code, std::shared_ptr<message::HttpResp> resp) {
        auto typed = std::dynamic_pointer_cast<message::WsHttpTokenUpdateResp>(resp);
        if (code == 0 && typed) {
          DKW_LOG_I << "UpdateWsHttpToken"
                    << " ret:" << 0;
          std::shared_ptr<message::WsHttpTokenUpdateRespData> data = typed->data();
          {
            Session& s = *context_->GetSession();
            base::MutexGuard l(*s.mutex);
            s.ws_http_token = data->token();
          }
          int64_t ms = data->rest() * 1000;
          SetupSessionUpdateTimer(ms - kTokenEarlyMs);
          DKW_LOG_I << "UpdateWsHttpToken session_rest:" << ms;
          return;
        }
        DKW_LOG_E << "UpdateWsHttpToken"
                  << "ret:" << code;
        SetupSessionUpdateTimer(kSessionUpdateMinMs);
        if (code == kTokenExpired)
          context_->FireAppSignExpire();
      });
}

CastService::Snapshot CastService::snapshot() {
  std::lock_guard<std::mutex> g(lock_);
  Snapshot out;
  out.reconnect_flag = reconnect_;
  out.login_pending = static_cast<bool>(login_done_);
  out.http_heartbeat = http_heartbeat_;
  out.continuous_failures = continuous_failures_;
  out.http_successes = http_successes_;
  out.failures_since_success = failures_since_success_;
  out.heartbeat_results = heartbeat_results_;
  out.heartbeat_armed = static_cast<bool>(heartbeat_timer_.timer);
  out.reconnect_armed = static_cast<bool>(reconnect_timer_.timer);
  out.login_timeout_armed = static_cast<bool>(login_timeout_timer_.timer);
  out.session_update_armed = static_cast<bool>(session_update_timer_.timer);
  out.breakdown_armed = static_cast<bool>(breakdown_timer_.timer);
  out.lost_notice_armed = static_cast<bool>(lost_notice_timer_.timer);
  out.reconnect_delay = reconnect_timer_.delay;
  out.session_update_delay = session_update_timer_.delay;
  out.login_timeout_delay = login_timeout_timer_.delay;
  out.breakdown_delay = breakdown_timer_.delay;
  out.pin_update_armed = static_cast<bool>(pin_update_timer_.timer);
  out.pin_update_delay = pin_update_timer_.delay;
  out.room_info_armed = static_cast<bool>(room_info_timer_.timer);
  out.room_info_tries = room_info_tries_;
  return out;
}

}  // namespace lumora::platform
