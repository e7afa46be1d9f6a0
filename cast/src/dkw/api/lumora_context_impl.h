// The platform context: the one object behind both the casting app's interface and the
// plug-ins' interface. It owns every service, the three loopers, the listener registries and
// the inner-event registry, and hands every event to the main looper for delivery.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dkw/lumora_context.h"
#include "dkw/plugin_context.h"

namespace lumora::base {
class Looper;
class Mutex;
}  // namespace lumora::base

namespace lumora::platform {

class Account;
class CastService;
class MediaService;
struct MediaStartParam;
class MeetIPCService;
class PluginService;

enum class InnerEvent : int {
  SessionUpdated = 1,
  ConnectionLost = 2,
  Connected = 3,
  RoomEntered = 4,
  RoomExited = 5,
};

struct InnerEventHandle {
  void* owner;
  InnerEvent kind;
  bool operator<(const InnerEventHandle& o) const {
    return kind != o.kind ? kind < o.kind : owner < o.owner;
  }
};

class LumoraContextImpl : public LumoraContext, public plugin::PluginContext {
 public:
  static LumoraContextImpl* GetInstance();

  LumoraContextImpl();
  ~LumoraContextImpl() override;

  // LumoraContext, in its slot order.
  void Initialize(const InitializeParam& param) override;
  void UnInitialize() override;
  config::LumoraConfig* GetConfig() override;
  Session* GetSession() override;
  void SetUpEnv(EnvConfig env) override;
  EnvConfig GetEnv() override;
  void SetUpLanguage(LanguageType language) override;
  LanguageType GetLanguage() override;
  int QueryPlugin(const std::string& name, void** plugin) override;
  Report* GetReport() override;
  void LoadConfigFromServer(const LoadConfigParam& param, const ConfigCallback& done) override;
  void CheckUpdateFromServer(const std::string& user_id, const UpdateCallback& done) override;
  void GetCorpBindUrlFromServer(const std::string& user_id,
                                uint32_t rest,
                                const TextCallback& done) override;
  void Register(const RegisterParam& param, const ResultCallback& done) override;
  void Login(const LoginParam& param, const ResultCallback& done) override;
  void Logout() override;
  void DoCast(const CastParam& param, const ResultCallback& done) override;
  UnreachedMediaServer LastUnreachedMediaServer() override;
  MediaAccessPoint LastMediaAccessPoint() override;
  // Kept by the media service once the engine is in the room.
  void NoteMediaAccessPoint(const MediaAccessPoint& at);
  void AddCast(const CastParam& param, const ResultCallback& done) override;
  void QueryRecovery() override;
  bool LeaveRoomAtEnd(int wait_ms) override;
  void DoRecover(bool cancel, const ResultCallback& done) override;
  void CancelAllCast(int reason, const ResultCallback& done) override;
  void AcceptInvite(const InviteeParam& param, const ResultCallback& done) override;
  bool EnableCast(bool on) override;
  bool EnableAudio(bool on) override;
  int AutoRender(const std::string& view, uint64_t handle) override;
  void UpdateAuthInfo(const AuthParam& auth) override;
  void AddUserChangeListener(void* owner, const UserChangeListener& fn) override;
  void ShowFeatureGuide(FeatureGuide guide, const ResultCallback& done) override;
  void QueryInfoChange(QueryInfoType type, const ResultCallback& done) override;
  void SendC2CMessage(int type, const std::string& text, const ResultCallback& done) override;
  void AddInviteeListener(void* owner, const InviteeListener& fn) override;
  void AddPinChangeListener(void* owner, const PinChangeListener& fn) override;
  void AddNetworkQualityChangeListener(void* owner, const NetworkQualityListener& fn) override;
  void AddTipsListener(void* owner, const TipsListener& fn) override;
  void AddCastInterruptListener(void* owner, const CastInterruptListener& fn) override;
  void AddCastPushInfoListener(void* owner, const CastPushInfoListener& fn) override;
  void AddUpdateOperationInfoListener(void* owner, const OperationInfoListener& fn) override;
  void AddUpdateBreakdownInfoListener(void* owner, const BreakdownListener& fn) override;
  void AddAuthExpireListener(void* owner, const AuthExpireListener& fn) override;
  void AddStreamChangedListener(void* owner, const StreamChangedListener& fn) override;
  void AddStreamDataListener(void* owner, const StreamDataListener& fn) override;
  void AddStreamLayerDataListener(void* owner, const StreamLayerDataListener& fn) override;
  void AddForceUpdateListener(void* owner, const ForceUpdateListener& fn) override;
  void AddMavixNetworkListener(void* owner, MavixNetworkListener fn) override;
  void AddRecoverListener(void* owner, const RecoverListener& fn) override;
  void AddMeetListener(void* owner, const MeetListener& fn) override;
  void EraseListener(void* owner) override;
  void DoWhiteBoxText(const std::string& text, const ResultCallback& done) override;
  void SetLanInfo(const LanInfo& info) override;
  void SetReceiverGrabbed(int state) override;
  void UpdateDisplayId(const std::string& id) override;
  void UpdateScreenIndex(uint32_t index) override;
  void PrintLog(const char* file, int line, int level, const std::string& text) override;
  void SetMaxFps(uint32_t fps) override;
  void EnableExternalCapture(bool on) override;
  void FillMacExternalCaptureCursor(const uint8_t* data,
                                    int length,
                                    DKWCursorSetting& setting) override;
  void FillMacExternalCapture(const uint8_t* data, uint32_t size, int width, int height) override;

  // Raising operations of the services: each posts its delivery to the main looper, except
  // the two stream kinds, delivered at once under the stream lock.
  void RaiseUserChange(UserChangeType type,
                       const std::vector<DkwUserInner>& changed,
                       const std::vector<DkwUserInner>& all);
  void RaiseInvitee(const InviteeParam& param);
  void RaisePinChange(const std::string& pin, int64_t expiry);
  void RaiseNetworkQualityChange(int quality);
  void RaiseTips(const std::string& tip);
  void RaiseCastInterrupt(int reason);
  void RaiseCastPushInfo(const CastPushInfo& info);
  void RaiseUpdateOperationInfo(const OperationInfo& info);
  void RaiseUpdateBreakdownInfo(bool broken);
  void RaiseAuthExpire();
  void RaiseMavixNetworkChange(bool stable);
  void RaiseForceUpdate(const UpdateInfo& info);
  void RaiseRecover(const RecoveryInfo& info);
  void RaiseMeet(bool on, const MeetInfo& info);
  void FireStreamChanged(DKWStreamEvent event, const DKWStreamInfo& info);
  void FireStreamData(const DKWStreamInfo& info, const DKWStreamData& data);
  void FireStreamLayerData(const DKWStreamInfo& info,
                           const std::vector<DKWStreamLayerData>& layers);
  // Switches meeting mode: the cast-state command in meeting form, then the media service's
  // sending (paused while the meeting runs). Used by the meeting-client link.
  void EnableMeet(bool on, const ResultCallback& done);
  // Empties this device's PIN and asks the cast server for a new one.
  void UpdatePinOnInvited();
  // The members of the other role, each as "uid|device|platform|version;" with ";" and "|"
  // inside a field written as "%3B" and "%7C".
  std::string GenerateExtraInfo();
  // Uploads the logs of a failed cast attempt's time span (not for 92011, nor with the
  // upload switch off).
  void EnterFailedReport(int code, int64_t start_ms, int64_t end_ms);

  // Relays between services.
  void FireCastStateChange(CastState state);
  void FirePeerLanInfoUpdate(const std::string& ip, uint32_t port);
  void FireSelfLanInfoUpdate(const std::string& ip, uint32_t port);
  void FireMediaRoomDisconnect(int reason);
  void FireDkwRoomDisconnect(int reason);
  void FireAppSignExpire();
  void FireReportTokenExpire();
  void FireOperaConfUpdate();
  // Restarts the media service with fresh server settings, on the main looper.
  void FireRestartMediaService();

  // The inner-event registry: one function per (owner, kind); listeners run on the logic
  // looper.
  void AddInnerEventListener(void* owner, InnerEvent kind, const std::function<void()>& fn);
  void ClearInnerEventListener(void* owner, InnerEvent kind);
  void RaiseInnerEvent(InnerEvent kind);

  const std::shared_ptr<base::Looper>& network_looper() const { return network_looper_; }
  const std::shared_ptr<base::Looper>& logic_looper() const { return logic_looper_; }
  const std::shared_ptr<base::Looper>& main_looper() const { return main_looper_; }
  Account& account() { return *account_; }
  CastService& cast_service() { return *cast_service_; }
  MediaService& media_service() { return *media_service_; }
  PluginService& plugin_service() { return *plugin_service_; }
  MeetIPCService& meet_service() { return *meet_service_; }
  bool initialized() const { return initialized_; }
  // Installs the engine-backed media service in place of the do-nothing base (tests install a
  // recording one). Called while the context is not initialised.
  void ReplaceMediaService(std::unique_ptr<MediaService> service);

 private:
  struct Listeners;

  // Posts to the main looper with task group 0; dropped (and logged) before Initialize.
  void PostMain(std::function<void()> task);
  void FailLogin(int code, const ResultCallback& done);
  MediaStartParam LoginMediaStartParam();
  // Every outcome of a cast road reaches the caller through this.
  void FinishCast(int code, int64_t start_ms, const ResultCallback& done);
  // The media join of the roads, on the main looper, with the session's room.
  void JoinMediaRoom(const std::function<void(int)>& done);
  // A created room that was never entered is left on the server, then forgotten here.
  void AbandonRoom(const std::string& confid, int code, const ResultCallback& finish);
  void ClearRoomLocked();
  void OnRecoveryChecked(int code, const ResultCallback& done);
  // An invitation that could not be accepted before its room was entered.
  void RefuseInvite(int code, const ResultCallback& done);

  std::unique_ptr<config::LumoraConfig> config_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<Account> account_;
  std::unique_ptr<CastService> cast_service_;
  std::unique_ptr<MediaService> media_service_;
  std::unique_ptr<PluginService> plugin_service_;
  std::unique_ptr<Report> report_;
  std::unique_ptr<MeetIPCService> meet_service_;
  std::shared_ptr<base::Looper> network_looper_;
  std::shared_ptr<base::Looper> logic_looper_;
  std::shared_ptr<base::Looper> main_looper_;
  std::unique_ptr<Listeners> listeners_;
  std::map<InnerEventHandle, std::function<void()>> inner_events_;
  std::unique_ptr<base::Mutex> inner_event_lock_;
  std::unique_ptr<base::Mutex> stream_lock_;
  bool initialized_ = false;
  // Set while a cast road runs: a second DoCast is refused until it ends.
  std::atomic<bool> cast_road_running_{false};
  std::atomic<UnreachedMediaServer> unreached_media_server_{UnreachedMediaServer::kNone};
  std::mutex access_point_mutex_;
  MediaAccessPoint access_point_;
};

}  // namespace lumora::platform
