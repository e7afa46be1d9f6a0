// The platform's one record of the user's standing: login identity and tokens, the room and
// its members, what a recovery needs, the meeting client's announcements, link quality and
// the network-breakdown bookkeeping. Services read and write the fields directly, holding
// `mutex` around every change and every read from another thread; a part survives restarts
// in a local JSON cache. Passwords, tokens, keys and PINs here are never logged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/threading/mutex.h"
#include "dkw/lumora_records.h"

namespace lumora::platform_helper {
class LocalCacheUtil;
}

namespace lumora::platform {

struct SessionLogin {
  std::string app_id;  // persisted
  std::string sign;
  std::string token;
  std::string device_name;  // persisted
  int32_t insid = 0;
  LumoraRole role = kRoleSender;
  std::string user_id;   // persisted as "username"
  std::string password;  // kept for session refreshes only
  std::string auth_code;
  std::string corpid;  // persisted
  OperationInfo operation_info;
};

struct SessionQuality {
  uint32_t ping = 0;
  uint32_t loss_rate = 0;
  uint32_t resend_loss_rate = 0;
  // When the engine's last report came, and the first of the unbroken run of reports in which
  // the receivers got nothing (a resend loss of 100 or more; -1 while the last report says
  // they got something): monotonic milliseconds (platform::MonotonicMs).
  int64_t reported_ms = -1;
  int64_t nothing_since_ms = -1;

  // One report of the engine (0xFFFFFFFF: the loss was not given) that came at `at_ms`.
  void NoteReport(uint32_t resend_loss, int64_t at_ms) {
    resend_loss_rate = resend_loss;
    reported_ms = at_ms;
    const bool nothing = resend_loss != 0xFFFFFFFFu && resend_loss >= 100;
    if (!nothing)
      nothing_since_ms = -1;
    else if (nothing_since_ms < 0)
      nothing_since_ms = at_ms;
  }
  bool heartbeat_failed = false;
  bool zero_fps = false;
};

struct SessionRoom {
  std::string dkwuid;  // persisted
  std::string render_view;
  uint32_t account_type = 0;
  std::string pin;
  int64_t pin_rest = 0;
  int64_t pin_time = 0;
  std::string conf_code;
  std::string confid;
  uint32_t roomnum = 0;
  uint32_t creator_sdk_appid = 0;
  std::vector<uint8_t> secretkey;
  std::vector<DkwUserInner> members;
  DkwUserInner inviter;
  DkwUserInner first_receiver;  // the receiver that joined while the sender was alone
};

struct SessionCastStat {
  int64_t enter_time = 0;
  int32_t max_room_member = 0;
  bool lan = false;
};

struct SessionRecovery {
  std::string confid;
  std::string conf_code;
  std::string invitee_id;           // persisted
  std::string invitee_appid;        // persisted
  std::string invitee_corpid;       // persisted
  std::string invitee_device_name;  // persisted
  uint32_t roomnum = 0;
  uint32_t creator_sdk_appid = 0;
  int64_t enter_time = 0;
  int64_t last_exit_time = 0;  // persisted
  int64_t max_member = 0;      // persisted (low 32 bits)
  int32_t last_exit_type = 0;  // 0 in a conference, 1 normal or cleared, 2 needs recovery
  std::vector<uint8_t> secretkey;
  std::vector<DkwUserInner> members;
};

class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens this environment's and app type's cache, restores the persisted fields, takes role
  // and instance id from the configuration, the default display, and counts the platform
  // disconnected from now on.
  void Initialize();
  // Persists, then clears room, login and recovery state; takes the mutex itself.
  void Uninitialize();
  // Whether the account is logged in; takes the mutex itself.
  bool LoggedIn();
  // The operations below expect the caller to hold the mutex.
  // Writes the persisted login and recovery fields; nothing while logged out.
  void FlushToLocalCache();
  // Writes the accumulated outage (and with it the whole cached document).
  void FlushBreakdownToLocalCache();
  void ClearRoomState();
  void ClearLoginState();
  void ClearMeet();
  // Clears the recovery part, keeping the invitee's app id, corp id, device name and the
  // member count, and persists.
  void ClearRecover();

  std::unique_ptr<base::Mutex> mutex;
  bool dkw_authed = false;
  bool is_login = false;
  bool casting = false;
  bool is_online = false;
  bool recovering = false;
  bool capture_processing = false;
  std::string cast_monitor_id = "0";
  uint32_t cancel_reason = 0;
  uint32_t zero_fps_times = 0;
  SessionLogin login;
  SessionQuality quality;
  SessionRoom room;
  SessionCastStat cast_stat;
  std::string ws_http_token;
  SessionRecovery recovery;
  bool meet_enabled = false;
  std::string meeting_code;
  std::string meeting_password;
  std::string meeting_app_uid;
  std::string meeting_participate_id;
  std::string meeting_participate_key;
  int64_t net_disconnected_record_timestamp = -1;  // seconds; -1 while connected
  int64_t net_disconnected_duration = 0;           // seconds
  bool local_breakdown = false;
  bool server_breakdown = false;
  bool overall_breakdown = false;
  std::shared_ptr<platform_helper::LocalCacheUtil> cache;
};

// The session of the context singleton.
Session& GetSession();

// Names of the session's cache: the database it shares with the configuration cache, and
// the table name before the environment and app type digits.
extern const char* const kSessionCacheDb;
extern const char* const kSessionCacheTablePrefix;

}  // namespace lumora::platform
