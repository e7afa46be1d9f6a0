// The plain records and enumerations of the casting platform's API, shared by the casting app
// and dkw: copyable values whose only behaviour is a printed form for the log. Printed forms
// never show a password, an authorisation code or a PIN (a PIN prints as a mask).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace lumora {

using LumoraAppType = int;
using LumoraInsid = int;
using LumoraInsType = int;
using LanguageType = int;
using LumoraRole = int;
constexpr LumoraRole kRoleSender = 0;
constexpr LumoraRole kRoleReceiver = 1;  // the role that holds a PIN

enum EnvConfig : int { kEnvProduction = 0, kEnvPreRelease = 1, kEnvTest = 2 };

enum CastState : int {
  kCastStarted = 10,
  kCastEnableChanged = 11,
  kCastLeavingRoom = 13,
  kCastRoomLeft = 14,
};

// Pushed values outside these are passed on unchanged.
enum UserChangeType : int {
  kUserJoined = 1,
  kUserLeft = 2,
  kUserListRefreshed = 5,
  kUserChanged = 6,
};

// Sent to the peer as their numbers.
using FeatureGuide = int;
using QueryInfoType = int;

enum DKWStreamEvent : int {
  kStreamAdded = 1,
  kStreamStarted = 2,
  kStreamStopped = 3,
  kStreamRemoved = 4,
};

struct InitializeParam {
  LumoraAppType lumora_app_type = 0;
  LumoraInsid insid = 0;
  LumoraInsType ins_type = 0;
  std::string username;  // carried, never read or printed
  std::string ins_subtype;
  std::string corpid;
  std::string nick;
  std::string auth_code;
  std::string config_url;
  LanguageType language = 0;
  LumoraRole role = kRoleSender;
  int ui_version = 0;
  bool using_mavix = true;
  bool is_audio_enable = false;
  bool is_extend_screen_enable = false;
};

struct RegisterParam {
  std::string username;
  std::string password;
  std::string nick;
  int role = 0;
  int insid = 0;
};

struct LoginParam {
  std::string authority_code;
  std::string username;
  std::string password;
  std::string nick;
  int role = 0;
  int insid = 0;
};

struct AuthParam {
  std::string auth_code;
};

struct CastParam {
  std::string pin;
  std::string dkwuid;
  std::string appid;
  std::string corpid;
  int type = 0;  // 0 by PIN, 2 by member; other values are passed on
};

struct DkwUser {
  std::string dkwuid;
  std::string appid;
  std::string corpid;
  int role = 0;
  int insid = 0;
  int state = 0;
  std::string device_name;
  std::string platform;
  std::string version;
  std::string model;
  std::string discovery_info;
  std::string os_version;
};

// The session's member record; listeners get the DkwUser part only.
struct DkwUserInner : DkwUser {
  std::string lan_ip;
  std::string lan_port;
  std::string meeting_code;
  std::string meeting_password;
  std::string meeting_app_uid;
  std::string meeting_participate_id;
  std::string meeting_participate_key;
};

struct InviteeParam {
  std::string confid;
  DkwUser inviteer;
};

struct RecoveryInfo {
  std::string invitee_id;
  std::string invitee_device_name;
  int64_t last_exit_time = 0;
  bool reinvite = false;
};

struct MeetInfo {
  std::string meeting_code;
  std::string meeting_password;
  std::string meeting_app_uid;
  std::string meeting_participate_id;
  std::string meeting_participate_key;
};

struct LanInfo {
  std::string ip;
  uint32_t port = 0;
};

struct UpdateInfo {
  bool need_update = false;
  bool b_force_update = false;
  std::string url;
  std::string md5_string;
  std::string force_url;
  std::string msg;
  std::string extra;
};

struct CorpTokenInfo {
  std::string corp_token;
  std::string token_sign;
  int32_t token_rest = 0;
};

struct OperationInfo {
  std::string url;
  std::string text;
  std::string extra;
};

struct CastPushInfo {
  std::string data;
  int type = 0;  // 3 remote control, 4 a message from the peer
};

struct DKWStreamInfo {
  std::string dkwuid;
  std::string stream_id;
  std::string stream_extra;  // left empty by the media service
  int32_t direction = 0;
  int32_t track_type = 0;
  int32_t media_type = 0;
  bool active = false;
};

struct DKWStreamData {
  int32_t format = 0;
  uint32_t size = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t rotate = 0;
  const uint8_t* data = nullptr;  // borrowed for the delivery
};

struct DKWStreamLayerData : DKWStreamData {
  uint8_t blend_mode = 0;
  double left = 0;
  double top = 0;
  bool visible = false;
  uint32_t container_width = 0;
  uint32_t container_height = 0;
};

struct DKWCursorSetting {
  uint32_t width = 0;
  uint32_t height = 0;
  double left = 0;
  double top = 0;
  uint32_t container_width = 0;
  uint32_t container_height = 0;
};

struct LoadConfigParam {
  std::string userid;
};

// Printed forms: labels and values on one line, no line break at the end.
std::ostream& operator<<(std::ostream& out, const InitializeParam& p);
std::ostream& operator<<(std::ostream& out, const RegisterParam& p);
std::ostream& operator<<(std::ostream& out, const LoginParam& p);
// Prints nothing: the update is logged as "update AuthParam:" alone.
std::ostream& operator<<(std::ostream& out, const AuthParam& p);
std::ostream& operator<<(std::ostream& out, const CastParam& p);
std::ostream& operator<<(std::ostream& out, const DkwUser& p);
// The DkwUser form and the session's extras; the meeting password and participant key are
// never written.
std::ostream& operator<<(std::ostream& out, const DkwUserInner& p);
std::ostream& operator<<(std::ostream& out, const InviteeParam& p);
std::ostream& operator<<(std::ostream& out, const RecoveryInfo& p);
std::ostream& operator<<(std::ostream& out, const UpdateInfo& p);
// The rest only: the token and its signature stay out of the log.
std::ostream& operator<<(std::ostream& out, const CorpTokenInfo& p);
std::ostream& operator<<(std::ostream& out, const DKWStreamInfo& p);

// The mask a printed PIN shows: "***" for a non-empty PIN, nothing for an empty one.
std::string MaskedPin(const std::string& pin);

}  // namespace lumora
