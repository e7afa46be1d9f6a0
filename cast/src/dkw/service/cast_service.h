// The cast session with the cast server: one TLS WebSocket opened with a signed URL, over
// which requests go out by command number and answers come back by sequence number, and the
// server pushes by command number. This part holds the connection and its login, the
// heartbeat while in a room (over HTTPS too while the WebSocket is unreliable), reconnection
// with growing delays and on network recovery, the command channel's token, the local
// breakdown check and the ability exchange. Every timer runs on the platform clock.
//
// The service's own fields (login completion, timers, counters, flags) are guarded by one
// lock that is never held while the service calls out.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "dkw/lumora_records.h"

namespace lumora::base {
class Timer;
}

namespace lumora::message {
class MemberItem;
class WssMessage;
class WssResp;
}  // namespace lumora::message

namespace lumora::platform {

class LumoraContextImpl;
class NetworkUtil;
class WebsocketUtil;

// The delay of the next reconnect attempt, process-wide: grows by 2000 up to 8000 with every
// close while logged in, back to 2000 when the channel opens again.
extern std::atomic<int64_t> kReconnectInterval;

// The peer whose abilities are asked for: by PIN or by dkw uid (either may be empty).
struct GetAbilityParam {
  std::string pin;
  std::string dkw_uid;
};
std::ostream& operator<<(std::ostream& out, const GetAbilityParam& p);

// Creating a room takes nothing; entering one takes its id and signature.
struct CreateRoomParam {};
struct EnterRoomParam {
  std::string confid;
  std::string conf_sign;
};
std::ostream& operator<<(std::ostream& out, const CreateRoomParam& p);
// The signature stays out of the log.
std::ostream& operator<<(std::ostream& out, const EnterRoomParam& p);

// The member record of a server list item (reading an absent field stores its default).
DkwUserInner ParseUser(message::MemberItem& item);

// Exit reasons that end a cast normally (no recovery offered afterwards).
bool IsNormalExitCode(int reason);

// Codes of the cast service.
constexpr int kCastLoginTimeout = 71010;
constexpr int kCastEncryptionRefused = 71012;
constexpr int kCastMeetingRefused = 71015;
constexpr int kCastHeartbeatGiveUp = 80009;
constexpr int kCastAppTerminated = 80022;
constexpr int kCastLogoutWhileCasting = 72001;
constexpr int kCastRoomRefusedHeartbeat = 92003;
constexpr int kCastDefaultServer = 92025;
constexpr int kCastSignExpired = 4002;
constexpr int kTokenExpired = 94003;

// The built-in engine server settings a receiver falls back to (a setting of the deployment;
// the defaults are empty hosts of no one's).
struct CastServerFallback {
  std::string url;
  std::string cmd_multi_app;
  std::string cmd_multi_info;
};
CastServerFallback GetCastServerFallback();
void SetCastServerFallback(const CastServerFallback& fallback);

class CastService {
 public:
  using Done = std::function<void(int)>;

  CastService();
  ~CastService();
  CastService(const CastService&) = delete;
  CastService& operator=(const CastService&) = delete;

  // Builds the channel objects and registers the callbacks and pushes; does not connect.
  void Initialize();
  // Connects and logs in to the cast server; `done` gets 0 or an error code once.
  void Login(const LoginParam& param, const Done& done);
  // Ends a running cast and closes the channel; a later Login connects anew.
  void Logout();
  void Interrupt(int reason);
  // Ends a running cast and tears everything down; a second call does nothing.
  void Uninitialize();
  std::string GenerateUrl();

  void SetupReconnectTimer(int64_t delay_ms);
  void SetupSessionUpdateTimer(int64_t delay_ms);
  void SetupLoginTimeoutTimer(int64_t delay_ms);
  void SetupCheckLocalBreakdownTimer(int64_t period_ms);
  void EnableHeartBeatLoop(bool on);
  void HeartBeat();
  // Forced reconnect, from any thread; the work runs on the logic looper.
  void ReconnectWebSocket();
  static void CheckLocalBreakdown();

  void UpdateAbilityInfo(const Done& done);
  void GetAbilityInfo(const GetAbilityParam& param, const Done& done);
  void UpdateWsHttpToken();

  // Room operations: each sends its request through the channel and completes with its code.
  void CreateRoom(const CreateRoomParam& param, const Done& done);
  void EnterRoom(const EnterRoomParam& param, const Done& done);
  // Leaves the room locally at once (end report, heartbeat off, exit type stored) and tells
  // the server; `done` gets the server's answer.
  void ExitRoom(const Done& done);
  // The process ends outside its quit road (its display lost): the room is left as a quit
  // leaves it, through the channel's own thread, waiting up to `wait_ms` for the server's answer
  // on the calling thread. Nothing else is touched (the main loop no longer runs). False when
  // there was no room or no answer.
  bool LeaveRoomAtEnd(int wait_ms);
  // Invites the receiver into the current room; the server's PIN for this sender is stored.
  void Invite(const CastParam& param, const Done& done);
  // Tells the server the cast is running (true) or paused; the answer is only logged.
  void EnableCast(bool enable);
  // Tells the server the meeting mode starts (true) or ends, with the session's meeting data.
  void EnableMeet(bool enable, const Done& done);
  // Sends a client-to-client message of `type` into the current room.
  void SendC2CMessage(int32_t type, const std::string& text, Done done);
  void SetReceiverGrabbed(int32_t state);
  void CheckUserState(const std::string& dkw_uid,
                      const std::string& app_id,
                      std::function<void(int, int32_t)> done);
  // Leaves a room that was created but never entered: only the exit request, nothing of
  // a cast's end (no cast states, reports or inner events); the answer is only logged.
  void ExitUnstartedRoom(const std::string& confid);

  // Recovery of an interrupted cast. QueryRecovery decides after a login whether to offer a
  // recovery (through the recover listeners) or to forget it; a non-sender only leaves a
  // conference that the server still holds for it.
  void QueryRecovery(bool sender);
  // Repeats the decision against the server: 0 (go on), 71011 (receiver busy), 71014
  // (nothing to recover) or the code of a request that got no answer from the server.
  void DoubleCheckRecovery(const Done& done);
  // Turns the recovery record into the live room: 0, or 1 when it holds no conference.
  int DoRecover();
  // Leaves the remembered conference; with none, sends nothing and never calls `done`.
  void CancelRecover(const Done& done);
  // Asks for this receiver's PIN; the answer is refreshed 10 s before it runs out.
  void UpdatePin();
  void SetupPinUpdateTimer(int64_t delay_ms);
  // Asks for the room's member list; a failure is retried up to three times, counted afresh
  // for every call.
  void UpdateRoomInfo();
  void SetupUpdateRoomInfoTimer(int64_t delay_ms);
  void UpdateSelfLanInfo(const std::string& ip, uint32_t port);

  // What tests read of the service's state.
  struct Snapshot {
    bool reconnect_flag = false;
    bool login_pending = false;
    bool http_heartbeat = false;
    int continuous_failures = 0;
    int http_successes = 0;
    int failures_since_success = 0;
    int heartbeat_results = 0;  // results handled so far, both paths
    bool heartbeat_armed = false;
    bool reconnect_armed = false;
    bool login_timeout_armed = false;
    bool session_update_armed = false;
    bool breakdown_armed = false;
    bool lost_notice_armed = false;
    int64_t reconnect_delay = 0;
    int64_t session_update_delay = 0;
    int64_t login_timeout_delay = 0;
    int64_t breakdown_delay = 0;
    bool pin_update_armed = false;
    int64_t pin_update_delay = 0;
    bool room_info_armed = false;
    int room_info_tries = 0;
  };
  Snapshot snapshot();
  std::shared_ptr<WebsocketUtil> websocket();
  NetworkUtil* network();

 private:
  struct TimerSlot {
    std::shared_ptr<base::Timer> timer;
    int64_t delay = 0;
  };

  // Replaces the slot's timer by a new one on the logic looper, started with `delay_ms`.
  void Arm(TimerSlot CastService::*slot,
           int64_t delay_ms,
           bool repeat,
           const std::function<void()>& expiry);
  void Disarm(TimerSlot CastService::*slot);
  Done TakeLoginDone();
  void Report(int event, int code);

  void OnChannelConnect();
  void OnChannelClose(int code, const std::string& reason);
  void OnChannelError(int code);
  void OnLoginPush(const std::shared_ptr<message::WssMessage>& push);
  void OnLoginTimeout();
  void OnReconnectTimer();
  void ForceReconnectWork();
  void OnHeartBeatResult(int code);
  void HandleHeartBeatResult(int code);
  void ArmLostNotice();
  void OnUserChangePush(const std::shared_ptr<message::WssMessage>& push);
  void SendRoomInfoRequest();
  void OnLanInfoPush(const std::shared_ptr<message::WssMessage>& push);
  void OnConfigPush(const std::shared_ptr<message::WssMessage>& push);
  void OnInviteePush(const std::shared_ptr<message::WssMessage>& push);
  void OnCastPush(const std::shared_ptr<message::WssMessage>& push);
  void SendCastState(int32_t flag, bool meeting, const Done& done);
  bool RecoveryGuardPasses();
  bool RecoveryLocalStorePasses();
  void OnRecoveryReply(int code,
                       const std::shared_ptr<message::WssResp>& resp,
                       bool check,
                       const Done& done);
  void CheckRecoveryReceiver(bool check, bool with_report, const Done& done);
  void OnReceiverRecoveryReply(int code, const std::shared_ptr<message::WssResp>& resp);

  LumoraContextImpl* context_ = nullptr;
  bool initialized_ = false;  // between Initialize and Uninitialize, on the callers' thread
  std::mutex lock_;
  std::shared_ptr<WebsocketUtil> websocket_;
  std::unique_ptr<NetworkUtil> network_;
  bool reconnect_ = false;
  Done login_done_;
  int task_group_ = 0;
  TimerSlot heartbeat_timer_;
  TimerSlot reconnect_timer_;
  TimerSlot session_update_timer_;
  TimerSlot pin_update_timer_;
  TimerSlot login_timeout_timer_;
  TimerSlot room_info_timer_;
  TimerSlot breakdown_timer_;
  TimerSlot lost_notice_timer_;
  int continuous_failures_ = 0;
  int http_successes_ = 0;
  int failures_since_success_ = 0;
  int heartbeat_results_ = 0;
  int room_info_tries_ = 0;
  bool http_heartbeat_ = false;
};

}  // namespace lumora::platform
