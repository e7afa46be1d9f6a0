// The whole interface between the casting app and dkw (besides the utility facade): one
// process-wide context object, reached with GetInstance, used only through these virtual
// operations in this order. Completions and listener deliveries run on the main looper,
// except stream data and stream layer data (at once, on the engine's thread) and the
// refusals of DoCast (at once, on the caller's thread).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dkw/lumora_records.h"

namespace Json {
class Value;
}

namespace lumora::config {
class LumoraConfig;
}

namespace lumora::platform {

class Report;
class Session;

using ResultCallback = std::function<void(int)>;
using ConfigCallback = std::function<void(int, const Json::Value&)>;
using UpdateCallback = std::function<void(int, const UpdateInfo&)>;
using TextCallback = std::function<void(int, const std::string&)>;

using UserChangeListener =
    std::function<void(UserChangeType, const std::vector<DkwUser>&, const std::vector<DkwUser>&)>;
using InviteeListener = std::function<void(const InviteeParam&)>;
using PinChangeListener = std::function<void(const std::string&, int64_t)>;
using NetworkQualityListener = std::function<void(int)>;
using TipsListener = std::function<void(const std::string&)>;
using CastInterruptListener = std::function<void(int)>;
using CastPushInfoListener = std::function<void(const CastPushInfo&)>;
using OperationInfoListener = std::function<void(const OperationInfo&)>;
using BreakdownListener = std::function<void(bool)>;
using AuthExpireListener = std::function<void()>;
using StreamChangedListener = std::function<void(DKWStreamEvent, const DKWStreamInfo&)>;
using StreamDataListener = std::function<void(const DKWStreamInfo&, const DKWStreamData&)>;
using StreamLayerDataListener =
    std::function<void(const DKWStreamInfo&, const std::vector<DKWStreamLayerData>&)>;
using ForceUpdateListener = std::function<void(const UpdateInfo&)>;
using MavixNetworkListener = std::function<void(bool)>;
using RecoverListener = std::function<void(const RecoveryInfo&)>;
using MeetListener = std::function<void(bool, const MeetInfo&)>;

// The media server a cast's start could not reach when its engine failure became 71006
// (channel not connected): the stream-media server, which answers the room query, or the room's
// access server the engine then connects to.
enum class UnreachedMediaServer { kNone, kStreamMedia, kAccess };

// The room's access point the engine connected to in the last cast (port 0 before any).
struct MediaAccessPoint {
  std::string host;
  uint16_t port = 0;
  bool tcp = false;
};

class LumoraContext {
 public:
  // The instance, created on the first call.
  static LumoraContext* GetInstance();
  // Destroys the instance (uninitialising it first) and closes the log.
  static void FreeInstance();

  virtual ~LumoraContext() = default;
  virtual void Initialize(const InitializeParam& param) = 0;
  virtual void UnInitialize() = 0;
  virtual config::LumoraConfig* GetConfig() = 0;
  virtual Session* GetSession() = 0;
  virtual void SetUpEnv(EnvConfig env) = 0;
  virtual EnvConfig GetEnv() = 0;
  virtual void SetUpLanguage(LanguageType language) = 0;
  virtual LanguageType GetLanguage() = 0;
  // 0 and the plug-in's interface in `plugin`, or 75001 with `plugin` untouched.
  virtual int QueryPlugin(const std::string& name, void** plugin) = 0;
  virtual Report* GetReport() = 0;
  virtual void LoadConfigFromServer(const LoadConfigParam& param, const ConfigCallback& done) = 0;
  virtual void CheckUpdateFromServer(const std::string& user_id, const UpdateCallback& done) = 0;
  virtual void GetCorpBindUrlFromServer(const std::string& user_id,
                                        uint32_t rest,
                                        const TextCallback& done) = 0;
  virtual void Register(const RegisterParam& param, const ResultCallback& done) = 0;
  virtual void Login(const LoginParam& param, const ResultCallback& done) = 0;
  virtual void Logout() = 0;
  virtual void DoCast(const CastParam& param, const ResultCallback& done) = 0;
  // Which media server the last cast start or recovery could not reach; kNone when it reached
  // them, failed otherwise (its cast server's channel not connected too), or before any.
  virtual UnreachedMediaServer LastUnreachedMediaServer() = 0;
  virtual MediaAccessPoint LastMediaAccessPoint() { return {}; }
  virtual void AddCast(const CastParam& param, const ResultCallback& done) = 0;
  virtual void QueryRecovery() = 0;
  // Leaves the room at once at an end outside the quit road (see CastService); false when there
  // was none or no answer within `wait_ms`.
  virtual bool LeaveRoomAtEnd(int /*wait_ms*/) { return false; }
  virtual void DoRecover(bool cancel, const ResultCallback& done) = 0;
  virtual void CancelAllCast(int reason, const ResultCallback& done) = 0;
  virtual void AcceptInvite(const InviteeParam& param, const ResultCallback& done) = 0;
  virtual bool EnableCast(bool on) = 0;
  virtual bool EnableAudio(bool on) = 0;
  virtual int AutoRender(const std::string& view, uint64_t handle) = 0;
  virtual void UpdateAuthInfo(const AuthParam& auth) = 0;
  virtual void AddUserChangeListener(void* owner, const UserChangeListener& fn) = 0;
  virtual void ShowFeatureGuide(FeatureGuide guide, const ResultCallback& done) = 0;
  virtual void QueryInfoChange(QueryInfoType type, const ResultCallback& done) = 0;
  virtual void SendC2CMessage(int type, const std::string& text, const ResultCallback& done) = 0;
  virtual void AddInviteeListener(void* owner, const InviteeListener& fn) = 0;
  virtual void AddPinChangeListener(void* owner, const PinChangeListener& fn) = 0;
  virtual void AddNetworkQualityChangeListener(void* owner, const NetworkQualityListener& fn) = 0;
  virtual void AddTipsListener(void* owner, const TipsListener& fn) = 0;
  virtual void AddCastInterruptListener(void* owner, const CastInterruptListener& fn) = 0;
  virtual void AddCastPushInfoListener(void* owner, const CastPushInfoListener& fn) = 0;
  virtual void AddUpdateOperationInfoListener(void* owner, const OperationInfoListener& fn) = 0;
  virtual void AddUpdateBreakdownInfoListener(void* owner, const BreakdownListener& fn) = 0;
  virtual void AddAuthExpireListener(void* owner, const AuthExpireListener& fn) = 0;
  virtual void AddStreamChangedListener(void* owner, const StreamChangedListener& fn) = 0;
  virtual void AddStreamDataListener(void* owner, const StreamDataListener& fn) = 0;
  virtual void AddStreamLayerDataListener(void* owner, const StreamLayerDataListener& fn) = 0;
  virtual void AddForceUpdateListener(void* owner, const ForceUpdateListener& fn) = 0;
  virtual void AddMavixNetworkListener(void* owner, MavixNetworkListener fn) = 0;
  virtual void AddRecoverListener(void* owner, const RecoverListener& fn) = 0;
  virtual void AddMeetListener(void* owner, const MeetListener& fn) = 0;
  // Removes the owner's listener of every kind.
  virtual void EraseListener(void* owner) = 0;
  virtual void DoWhiteBoxText(const std::string& text, const ResultCallback& done) = 0;
  virtual void SetLanInfo(const LanInfo& info) = 0;
  virtual void SetReceiverGrabbed(int state) = 0;
  virtual void UpdateDisplayId(const std::string& id) = 0;
  virtual void UpdateScreenIndex(uint32_t index) = 0;
  virtual void PrintLog(const char* file, int line, int level, const std::string& text) = 0;
  virtual void SetMaxFps(uint32_t fps) = 0;
  virtual void EnableExternalCapture(bool on) = 0;
  virtual void FillMacExternalCaptureCursor(const uint8_t* data,
                                            int length,
                                            DKWCursorSetting& setting) = 0;
  virtual void FillMacExternalCapture(const uint8_t* data,
                                      uint32_t size,
                                      int width,
                                      int height) = 0;
};

}  // namespace lumora::platform
