#include "dkw/api/lumora_context_impl.h"

#include <json/json.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "base/log/log_writer.h"
#include "base/log/logger.h"
#include "base/threading/looper.h"
#include "base/threading/mutex.h"
#include "dkw/event_node.h"
#include "dkw/lumora_config.h"
#include "dkw/media_service.h"
#include "dkw/message/number_text.h"
#include "dkw/service/media_service_mavix.h"
#include "dkw/service/services.h"
#include "dkw/session.h"
#include "dkw/util/http_util.h"
#include "dkw/util/platform_util.h"

namespace lumora::platform {
namespace {

// Created under the lock; read without it, so that looper tasks reaching the services during
// FreeInstance's teardown see the instance that is going away instead of waiting for the lock
// that the teardown holds while it joins their looper.
std::mutex g_instance_mutex;
std::atomic<LumoraContextImpl*> g_instance{nullptr};

constexpr const char* kMediaKind = "mavix";

// One registration: deliveries copy the function when they start and skip an owner that
// was erased earlier in the same delivery.
template <typename Fn>
class ListenerMap {
 public:
  void Add(void* owner, const Fn& fn) {
    std::shared_ptr<Entry>& e = entries_[owner];
    if (e)
      e->fn = fn;
    else
      e = std::make_shared<Entry>(Entry{fn, true});
  }
  void Erase(void* owner) {
    auto it = entries_.find(owner);
    if (it == entries_.end())
      return;
    it->second->live = false;
    entries_.erase(it);
  }
  struct Entry {
    Fn fn;
    bool live;
  };
  using Snapshot = std::vector<std::pair<std::shared_ptr<Entry>, Fn>>;
  Snapshot Take() const {
    Snapshot out;
    out.reserve(entries_.size());
    for (const auto& [owner, e] : entries_)
      out.emplace_back(e, e->fn);
    return out;
  }
  // Ascending owner order, as the map keeps them.
  template <typename... Args>
  void Deliver(const Args&... args) const {
    for (const auto& [entry, fn] : Take()) {
      if (entry->live && fn)
        fn(args...);
    }
  }
  // Direct walk, for the stream kinds (delivered under the stream lock, no copies).
  template <typename... Args>
  void CallInPlace(const Args&... args) const {
    for (const auto& [owner, e] : entries_) {
      if (e->fn)
        e->fn(args...);
    }
  }

 private:
  std::map<void*, std::shared_ptr<Entry>> entries_;
};

// The port text of a member record as a number; anything that is not one gives 0.
uint32_t PortNumber(const std::string& text) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || (end && *end != '\0') || v > 0xFFFFFFFFul)
    return 0;
  return static_cast<uint32_t>(v);
}

std::vector<DkwUser> PublicPart(const std::vector<DkwUserInner>& members) {
  return std::vector<DkwUser>(members.begin(), members.end());
}

}  // namespace

struct LumoraContextImpl::Listeners {
  ListenerMap<UserChangeListener> user_change;
  ListenerMap<InviteeListener> invitee;
  ListenerMap<PinChangeListener> pin_change;
  ListenerMap<NetworkQualityListener> network_quality;
  ListenerMap<CastInterruptListener> cast_interrupt;
  ListenerMap<TipsListener> tips;
  ListenerMap<AuthExpireListener> auth_expire;
  ListenerMap<StreamChangedListener> stream_changed;
  ListenerMap<StreamDataListener> stream_data;
  ListenerMap<StreamLayerDataListener> stream_layer_data;
  ListenerMap<CastPushInfoListener> cast_push_info;
  ListenerMap<RecoverListener> recover;
  ListenerMap<ForceUpdateListener> force_update;
  ListenerMap<OperationInfoListener> operation_info;
  ListenerMap<MeetListener> meet;
  ListenerMap<BreakdownListener> breakdown;
  ListenerMap<MavixNetworkListener> mavix_network;
};

LumoraContext* LumoraContext::GetInstance() {
  return LumoraContextImpl::GetInstance();
}

LumoraContextImpl* LumoraContextImpl::GetInstance() {
  if (LumoraContextImpl* p = g_instance.load())
    return p;
  std::lock_guard<std::mutex> g(g_instance_mutex);
  if (!g_instance.load())
    g_instance.store(new LumoraContextImpl);
  return g_instance.load();
}

void LumoraContext::FreeInstance() {
  std::lock_guard<std::mutex> g(g_instance_mutex);
  LumoraContextImpl* p = g_instance.load();
  if (!p)
    return;
  delete p;
  g_instance.store(nullptr);
  log::CloseLog();
}

LumoraContextImpl::LumoraContextImpl() : listeners_(std::make_unique<Listeners>()) {
  inner_event_lock_ = base::CreateMutexLock(false);
  stream_lock_ = base::CreateMutexLock(false);
  config_ = std::make_unique<config::LumoraConfig>();
  session_ = std::make_unique<Session>();
  report_ = std::make_unique<ReportService>(this);
  account_ = std::make_unique<Account>(this);
  cast_service_ = std::make_unique<CastService>();
  // The engine-backed service; "mavix" is the only kind. `using_mavix` false keeps it
  // inactive (Initialize clears its flag).
  if (std::string(kMediaKind) == "mavix")
    media_service_ = std::make_unique<MediaServiceMavix>(this);
  plugin_service_ = std::make_unique<PluginService>(this);
  meet_service_ = std::make_unique<MeetIPCService>(this);
}

LumoraContextImpl::~LumoraContextImpl() {
  UnInitialize();
}

void LumoraContextImpl::ReplaceMediaService(std::unique_ptr<MediaService> service) {
  if (service)
    media_service_ = std::move(service);
}

void LumoraContextImpl::Initialize(const InitializeParam& param) {
  if (initialized_)
    UnInitialize();
  logic_looper_ = base::CreateLooper();
  network_looper_ = base::CreateLooper();
  main_looper_ = base::GetMainLooper();
  config_->Initialize(param.lumora_app_type, param.insid, param.ins_type, param.ins_subtype,
                      param.config_url, param.role, param.corpid, param.auth_code, param.language,
                      param.ui_version, param.is_audio_enable, param.is_extend_screen_enable);
  DKW_LOG_I << "context Initialize " << param;
  session_->Initialize();
  account_->Initialize();
  report_->Initlize();
  cast_service_->Initialize();
  media_service_->Initialize();
  if (!param.using_mavix)
    media_service_->initialized_ = false;
  plugin_service_->Initialize();
  meet_service_->Initialize();
  GetReport()->AddEventReport(EventNode(100, 0, ""));
  initialized_ = true;
}

void LumoraContextImpl::UnInitialize() {
  if (!initialized_)
    return;
  DKW_LOG_I << "context UnInitialize ";
  plugin_service_->Uninitialize();
  media_service_->UnInitialize();
  cast_service_->Uninitialize();
  report_->UnInitlize();
  meet_service_->Uninitialize();
  account_->Uninitialize();
  session_->Uninitialize();
  config_->Uninitialize();
  HttpUtilUninitalize();
  network_looper_->Join();
  logic_looper_->Join();
  main_looper_->Join();
  DKW_LOG_I << "context UnInitialize done";
  initialized_ = false;
}

config::LumoraConfig* LumoraContextImpl::GetConfig() {
  return config_.get();
}

Session* LumoraContextImpl::GetSession() {
  return session_.get();
}

Report* LumoraContextImpl::GetReport() {
  return report_.get();
}

void LumoraContextImpl::SetUpEnv(EnvConfig env) {
  DKW_LOG_I << "setup env:" << static_cast<int>(env);
  config_->env = env;
}

EnvConfig LumoraContextImpl::GetEnv() {
  return config_->env;
}

void LumoraContextImpl::SetUpLanguage(LanguageType language) {
  DKW_LOG_I << "setup language:" << language;
  config_->language = language;
}

LanguageType LumoraContextImpl::GetLanguage() {
  return config_->language;
}

int LumoraContextImpl::QueryPlugin(const std::string& name, void** plugin) {
  return plugin_service_->QueryPlugin(name, plugin);
}

void LumoraContextImpl::LoadConfigFromServer(const LoadConfigParam& param,
                                             const ConfigCallback& done) {
  DKW_LOG_I << "LoadConfigFromServer";
  config_->ConnnectConfigCenter(param, [this, done](int code, const Json::Value& ui) {
    if (!done)
      return;
    Json::Value copy = ui;
    PostMain([done, code, copy] { done(code, copy); });
  });
}

void LumoraContextImpl::CheckUpdateFromServer(const std::string& user_id,
                                              const UpdateCallback& done) {
  config_->CheckUpdate(user_id, [this, done](int code, const UpdateInfo& info) {
    PostMain([done, code, info] {
      if (done)
        done(code, info);
    });
  });
}

void LumoraContextImpl::GetCorpBindUrlFromServer(const std::string& user_id,
                                                 uint32_t rest,
                                                 const TextCallback& done) {
  config_->GetCorpToken(user_id, rest, [this, done](int code, const CorpTokenInfo& token) {
    PostMain([this, done, code, token] {
      if (code != 0) {
        if (done)
          done(code, std::string());
        return;
      }
      std::string url = config::BuildCorpBindUrl(config_->console_url.get(),
                                                 config_->bind_page_path.get(), token);
      if (done)
        done(0, url);
    });
  });
}

void LumoraContextImpl::Register(const RegisterParam& param, const ResultCallback& done) {
  DKW_LOG_I << "Register()" << param;
  account_->Register(param, [this, done](int code) {
    if (done)
      PostMain([done, code] { done(code); });
  });
}

void LumoraContextImpl::Login(const LoginParam& param, const ResultCallback& done) {
  DKW_LOG_I << "Login()" << param;
  {
    base::MutexGuard lock(*session_->mutex);
    session_->login.device_name = param.nick;
  }
  account_->Login(param, [this, param, done](int code) {
    GetReport()->AddEventReport(EventNode(101, code, ""));
    if (code != 0) {
      FailLogin(code, done);
      return;
    }
    cast_service_->Login(param, [this, done](int cast_code) {
      GetReport()->AddEventReport(EventNode(103, cast_code, ""));
      if (cast_code != 0) {
        FailLogin(cast_code, done);
        return;
      }
      cast_service_->UpdateAbilityInfo([this, done](int ability_code) {
        if (ability_code != 0) {
          FailLogin(ability_code, done);
          return;
        }
        MediaStartParam start = LoginMediaStartParam();
        PostMain([this, start, done] {
          int r = media_service_->Start(start);
          if (r == 0) {
            GetReport()->AddDeviceReport();
            config_->StoreLocalConfig();
          } else {
            Logout();
          }
          if (done)
            done(r);
        });
      });
    });
  });
}

// The first failing stage of the login road logs the device out and hands its code on.
void LumoraContextImpl::FailLogin(int code, const ResultCallback& done) {
  PostMain([this, done, code] {
    Logout();
    if (done)
      done(code);
  });
}

MediaStartParam LumoraContextImpl::LoginMediaStartParam() {
  MediaStartParam param;
  {
    base::MutexGuard lock(*session_->mutex);
    param.app_id = base::ToNumber<uint32_t>(session_->login.app_id);
    param.account_type = session_->room.account_type;
    param.identifier = base::ToNumber<uint64_t>(session_->room.dkwuid);
  }
  param.test_env = false;
  param.disable_ulvix = false;
  param.enable_encryption = config_->encryption_flag;
  param.brondel_config_path = platform_helper::GetMavixConfig();
  param.log_path.clear();
  param.server.url = config_->stream_media_url.get();
  param.server.cmd_multi_app = config_->cmd_multi_app.get();
  param.server.cmd_multi_info = config_->cmd_multi_info.get();
  return param;
}

void LumoraContextImpl::Logout() {
  DKW_LOG_I << "Logout()";
  account_->Logout();
  cast_service_->Logout();
  base::MutexGuard lock(*session_->mutex);
  session_->ClearLoginState();
}

int LumoraContextImpl::AutoRender(const std::string& view, uint64_t handle) {
  {
    base::MutexGuard lock(*session_->mutex);
    session_->room.render_view = view;
  }
  return media_service_->AutoRender(view, handle);
}

void LumoraContextImpl::UpdateAuthInfo(const AuthParam& auth) {
  {
    base::MutexGuard lock(*session_->mutex);
    session_->login.auth_code = auth.auth_code;
  }
  config_->auth_code = auth.auth_code.empty() ? std::string("null") : auth.auth_code;
  DKW_LOG_I << "update AuthParam:" << auth;
}

void LumoraContextImpl::SetLanInfo(const LanInfo& info) {
  media_service_->SetLanInfo(info);
}

void LumoraContextImpl::SetReceiverGrabbed(int state) {
  cast_service_->SetReceiverGrabbed(state);
}

void LumoraContextImpl::UpdateDisplayId(const std::string& id) {
  DKW_LOG_I << "UpdateDisplayId:" << id;
  {
    base::MutexGuard lock(*session_->mutex);
    session_->cast_monitor_id = id;
  }
  meet_service_->OnMonitorIndexUpdate();
}

void LumoraContextImpl::UpdateScreenIndex(uint32_t index) {
  PostMain([this, index] {
    media_service_->UpdateScreenIndex(index);
    meet_service_->OnMonitorIndexUpdate();
  });
}

void LumoraContextImpl::PrintLog(const char* file, int line, int level, const std::string& text) {
  log::PrintLog(file, line, level, text);
}

void LumoraContextImpl::SetMaxFps(uint32_t fps) {
  PostMain([this, fps] { media_service_->SetMaxFps(fps); });
}

void LumoraContextImpl::EnableExternalCapture(bool on) {
  DKW_LOG_I << "EnableExternalCapture"
            << " enable:" << (on ? 1 : 0);
  PostMain([this, on] { media_service_->EnableExternalCapture(on); });
}

void LumoraContextImpl::FillMacExternalCaptureCursor(const uint8_t* data,
                                                     int length,
                                                     DKWCursorSetting& setting) {
  media_service_->FillMacExternalCaptureCursor(data, length, setting);
}

void LumoraContextImpl::FillMacExternalCapture(const uint8_t* data,
                                               uint32_t size,
                                               int width,
                                               int height) {
  media_service_->FillMacExternalCapture(data, size, width, height);
}

void LumoraContextImpl::PostMain(std::function<void()> task) {
  if (!main_looper_) {
    DKW_LOG_E << "main looper not ready: task dropped";
    return;
  }
  main_looper_->PostRunnable(std::make_unique<base::Runnable>(std::move(task)),
                             base::kDefaultTaskGroup);
}

// --- listeners ----------------------------------------------------------------------------

void LumoraContextImpl::AddUserChangeListener(void* owner, const UserChangeListener& fn) {
  listeners_->user_change.Add(owner, fn);
}
void LumoraContextImpl::AddInviteeListener(void* owner, const InviteeListener& fn) {
  listeners_->invitee.Add(owner, fn);
}
void LumoraContextImpl::AddPinChangeListener(void* owner, const PinChangeListener& fn) {
  listeners_->pin_change.Add(owner, fn);
}
void LumoraContextImpl::AddNetworkQualityChangeListener(void* owner,
                                                        const NetworkQualityListener& fn) {
  listeners_->network_quality.Add(owner, fn);
}
void LumoraContextImpl::AddTipsListener(void* owner, const TipsListener& fn) {
  listeners_->tips.Add(owner, fn);
}
void LumoraContextImpl::AddCastInterruptListener(void* owner, const CastInterruptListener& fn) {
  listeners_->cast_interrupt.Add(owner, fn);
}
void LumoraContextImpl::AddCastPushInfoListener(void* owner, const CastPushInfoListener& fn) {
  listeners_->cast_push_info.Add(owner, fn);
}
void LumoraContextImpl::AddUpdateOperationInfoListener(void* owner,
                                                       const OperationInfoListener& fn) {
  listeners_->operation_info.Add(owner, fn);
}
void LumoraContextImpl::AddUpdateBreakdownInfoListener(void* owner, const BreakdownListener& fn) {
  listeners_->breakdown.Add(owner, fn);
}
void LumoraContextImpl::AddAuthExpireListener(void* owner, const AuthExpireListener& fn) {
  listeners_->auth_expire.Add(owner, fn);
}
void LumoraContextImpl::AddStreamChangedListener(void* owner, const StreamChangedListener& fn) {
  listeners_->stream_changed.Add(owner, fn);
}
void LumoraContextImpl::AddStreamDataListener(void* owner, const StreamDataListener& fn) {
  base::MutexGuard lock(*stream_lock_);
  listeners_->stream_data.Add(owner, fn);
}
void LumoraContextImpl::AddStreamLayerDataListener(void* owner, const StreamLayerDataListener& fn) {
  base::MutexGuard lock(*stream_lock_);
  listeners_->stream_layer_data.Add(owner, fn);
}
void LumoraContextImpl::AddForceUpdateListener(void* owner, const ForceUpdateListener& fn) {
  listeners_->force_update.Add(owner, fn);
}
void LumoraContextImpl::AddMavixNetworkListener(void* owner, MavixNetworkListener fn) {
  listeners_->mavix_network.Add(owner, fn);
}
void LumoraContextImpl::AddRecoverListener(void* owner, const RecoverListener& fn) {
  listeners_->recover.Add(owner, fn);
}
void LumoraContextImpl::AddMeetListener(void* owner, const MeetListener& fn) {
  listeners_->meet.Add(owner, fn);
}

void LumoraContextImpl::EraseListener(void* owner) {
  Listeners& l = *listeners_;
  l.user_change.Erase(owner);
  l.invitee.Erase(owner);
  l.pin_change.Erase(owner);
  l.network_quality.Erase(owner);
  l.cast_interrupt.Erase(owner);
  l.tips.Erase(owner);
  l.auth_expire.Erase(owner);
  l.stream_changed.Erase(owner);
  {
    base::MutexGuard lock(*stream_lock_);
    l.stream_data.Erase(owner);
    l.stream_layer_data.Erase(owner);
  }
  l.cast_push_info.Erase(owner);
  l.recover.Erase(owner);
  l.force_update.Erase(owner);
  l.operation_info.Erase(owner);
  l.meet.Erase(owner);
  l.breakdown.Erase(owner);
  l.mavix_network.Erase(owner);
}

// --- raising ------------------------------------------------------------------------------

void LumoraContextImpl::RaiseUserChange(UserChangeType type,
                                        const std::vector<DkwUserInner>& changed,
                                        const std::vector<DkwUserInner>& all) {
  DKW_LOG_I << "raise user change type:" << static_cast<int>(type);
  PostMain([this, type, changed, all] {
    for (const DkwUserInner& m : changed) {
      if (m.role == kRoleSender && m.state == 6) {
        // The meeting password and participant key are never written to the log.
        DKW_LOG_I << "sender: meeting_app_uid:" << m.meeting_app_uid
                  << "meeting_participate_id:" << m.meeting_participate_id
                  << " meeting_code:" << m.meeting_code;
        base::MutexGuard lock(*session_->mutex);
        session_->meeting_code = m.meeting_code;
        session_->meeting_password = m.meeting_password;
        session_->meeting_app_uid = m.meeting_app_uid;
        session_->meeting_participate_id = m.meeting_participate_id;
        session_->meeting_participate_key = m.meeting_participate_key;
      }
      DKW_LOG_I << "raise user change type:" << static_cast<int>(type) << " role:" << m.role
                << " nick:" << m.device_name << " dkwuid:" << m.dkwuid << " state:" << m.state;
    }
    if (all.size() == 2) {
      std::string own;
      {
        base::MutexGuard lock(*session_->mutex);
        own = session_->room.dkwuid;
      }
      for (const DkwUserInner& m : all) {
        if (m.dkwuid == own)
          continue;
        DKW_LOG_I << "total_list.size() == 2 enable lanchannel peerip:" << m.lan_ip
                  << " peer port:" << m.lan_port;
        LanInfo info;
        info.ip = m.lan_ip;
        info.port = PortNumber(m.lan_port);
        media_service_->SetPeerLanInfo(info);
      }
    } else if (all.size() > 2) {
      DKW_LOG_I << "total_list.size() >= 3 StopLanConnect";
      media_service_->StopLanConnect();
    }
    listeners_->user_change.Deliver(type, PublicPart(changed), PublicPart(all));
  });
}

void LumoraContextImpl::RaiseInvitee(const InviteeParam& param) {
  DKW_LOG_I << "RaiseInvitee param:" << param;
  PostMain([this, param] { listeners_->invitee.Deliver(param); });
}

void LumoraContextImpl::RaisePinChange(const std::string& pin, int64_t expiry) {
  DKW_LOG_I << "RaisePinChange";  // the PIN lets anyone cast here: never logged
  PostMain([this, pin, expiry] { listeners_->pin_change.Deliver(pin, expiry); });
}

void LumoraContextImpl::RaiseNetworkQualityChange(int quality) {
  PostMain([this, quality] { listeners_->network_quality.Deliver(quality); });
}

void LumoraContextImpl::RaiseTips(const std::string& tip) {
  PostMain([this, tip] { listeners_->tips.Deliver(tip); });
}

void LumoraContextImpl::RaiseCastInterrupt(int reason) {
  DKW_LOG_I << "RaiseCastInterrupt " << reason;
  PostMain([this, reason] {
    LumoraRole role;
    std::string view;
    {
      base::MutexGuard lock(*session_->mutex);
      role = session_->login.role;
      view = session_->room.render_view;
    }
    if (role != kRoleSender)
      media_service_->CancelRender(view);
    media_service_->ExitMediaRoom(nullptr);
    listeners_->cast_interrupt.Deliver(reason);
  });
}

void LumoraContextImpl::RaiseCastPushInfo(const CastPushInfo& info) {
  DKW_LOG_I << "RaiseCastPushInfo";
  PostMain([this, info] { listeners_->cast_push_info.Deliver(info); });
}

void LumoraContextImpl::RaiseUpdateOperationInfo(const OperationInfo& info) {
  PostMain([this, info] { listeners_->operation_info.Deliver(info); });
}

void LumoraContextImpl::RaiseUpdateBreakdownInfo(bool broken) {
  PostMain([this, broken] { listeners_->breakdown.Deliver(broken); });
}

void LumoraContextImpl::RaiseAuthExpire() {
  DKW_LOG_I << "RaiseAuthExpire";
  PostMain([this] {
    for (const auto& [entry, fn] : listeners_->auth_expire.Take()) {
      if (entry->live && fn)
        PostMain(fn);  // each listener in a task of its own
    }
  });
}

void LumoraContextImpl::RaiseMavixNetworkChange(bool stable) {
  DKW_LOG_I << "RaiseMavixNetworkChange:" << (stable ? 1 : 0);
  PostMain([this, stable] { listeners_->mavix_network.Deliver(stable); });
}

void LumoraContextImpl::RaiseForceUpdate(const UpdateInfo& info) {
  DKW_LOG_I << "RaiseForceUpdate:" << info;
  PostMain([this, info] { listeners_->force_update.Deliver(info); });
}

void LumoraContextImpl::RaiseRecover(const RecoveryInfo& info) {
  DKW_LOG_I << "RaiseRecover:" << info;
  PostMain([this, info] { listeners_->recover.Deliver(info); });
}

void LumoraContextImpl::RaiseMeet(bool on, const MeetInfo& info) {
  DKW_LOG_I << "RaiseMeet";
  PostMain([this, on, info] { listeners_->meet.Deliver(on, info); });
}

void LumoraContextImpl::FireStreamChanged(DKWStreamEvent event, const DKWStreamInfo& info) {
  PostMain([this, event, info] { listeners_->stream_changed.Deliver(event, info); });
}

void LumoraContextImpl::FireStreamData(const DKWStreamInfo& info, const DKWStreamData& data) {
  base::MutexGuard lock(*stream_lock_);
  listeners_->stream_data.CallInPlace(info, data);
}

void LumoraContextImpl::FireStreamLayerData(const DKWStreamInfo& info,
                                            const std::vector<DKWStreamLayerData>& layers) {
  base::MutexGuard lock(*stream_lock_);
  listeners_->stream_layer_data.CallInPlace(info, layers);
}

void LumoraContextImpl::FireCastStateChange(CastState state) {
  DKW_LOG_I << "FireCastStateChange " << static_cast<int>(state);
  PostMain([this, state] { plugin_service_->CastStateChange(state); });
}

void LumoraContextImpl::FirePeerLanInfoUpdate(const std::string& ip, uint32_t port) {
  PostMain([this, ip, port] {
    LanInfo info;
    info.ip = ip;
    info.port = port;
    media_service_->SetPeerLanInfo(info);
  });
}

void LumoraContextImpl::FireSelfLanInfoUpdate(const std::string& ip, uint32_t port) {
  bool casting;
  {
    base::MutexGuard lock(*session_->mutex);
    casting = session_->casting;
  }
  if (!casting)
    return;
  DKW_LOG_D << "Self LanInfoUpdate " << ip << " " << port;
  cast_service_->UpdateSelfLanInfo(ip, port);
}

void LumoraContextImpl::FireMediaRoomDisconnect(int reason) {
  DKW_LOG_E << "InterruptByStreamBroken :" << reason;
  cast_service_->Interrupt(reason);
}

void LumoraContextImpl::FireDkwRoomDisconnect(int reason) {
  DKW_LOG_E << "FireDkwRoomDisconnect :" << reason;
  PostMain([this, reason] { cast_service_->Interrupt(reason); });
}

void LumoraContextImpl::FireAppSignExpire() {
  DKW_LOG_I << "FireAppSignExpire";
  account_->UpdateSession();
}

void LumoraContextImpl::FireReportTokenExpire() {
  account_->UpdateSession();
}

void LumoraContextImpl::FireOperaConfUpdate() {
  account_->GetOperaConf();
}

void LumoraContextImpl::FireRestartMediaService() {
  DKW_LOG_I << "FireRestartMediaService";
  MediaStartParam param;
  {
    base::MutexGuard lock(*session_->mutex);
    param.app_id = static_cast<uint32_t>(std::strtoul(session_->login.app_id.c_str(), nullptr, 10));
    param.account_type = session_->room.account_type;
    param.identifier = std::strtoull(session_->room.dkwuid.c_str(), nullptr, 10);
  }
  param.enable_encryption = config_->encryption_flag;
  param.brondel_config_path = platform_helper::GetMavixConfig();
  param.server.url = config_->stream_media_url.get();
  param.server.cmd_multi_app = config_->cmd_multi_app.get();
  param.server.cmd_multi_info = config_->cmd_multi_info.get();
  DKW_LOG_I << "RestartMediaService url:" << param.server.url << "cmd_multi_app"
            << param.server.cmd_multi_app << "cmd_multi_info" << param.server.cmd_multi_info;
  PostMain([this, param] {
    media_service_->ShutDown();
    media_service_->Start(param);
  });
}

// --- inner events -------------------------------------------------------------------------

void LumoraContextImpl::AddInnerEventListener(void* owner,
                                              InnerEvent kind,
                                              const std::function<void()>& fn) {
  base::MutexGuard lock(*inner_event_lock_);
  inner_events_[InnerEventHandle{owner, kind}] = fn;
}

void LumoraContextImpl::ClearInnerEventListener(void* owner, InnerEvent kind) {
  base::MutexGuard lock(*inner_event_lock_);
  inner_events_.erase(InnerEventHandle{owner, kind});
}

void LumoraContextImpl::RaiseInnerEvent(InnerEvent kind) {
  base::MutexGuard lock(*inner_event_lock_);
  for (const auto& [handle, fn] : inner_events_) {
    if (handle.kind != kind || !logic_looper_)
      continue;
    std::function<void()> copy = fn;
    logic_looper_->PostRunnable(
        [copy] {
          if (copy)
            copy();
        },
        base::kDefaultTaskGroup);
  }
}

// --- free accessors -----------------------------------------------------------------------

Session& GetSession() {
  return *LumoraContextImpl::GetInstance()->GetSession();
}

}  // namespace lumora::platform

namespace lumora::config {

LumoraConfig& GetConfig() {
  return *platform::LumoraContextImpl::GetInstance()->GetConfig();
}

}  // namespace lumora::config
