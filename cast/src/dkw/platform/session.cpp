#include "dkw/session.h"

#include <json/json.h>

#include "base/log/log_writer.h"
#include "dkw/lumora_config.h"
#include "dkw/util/clock.h"
#include "dkw/util/local_cache_util.h"
#include "dkw/util/platform_util.h"

namespace lumora::platform {

const char* const kSessionCacheDb = "kg_sjqnercjp_onzr319p298h03v4g0w889727fbu88to";
const char* const kSessionCacheTablePrefix = "jdvmv_cflfxonogp_ithx699b404n11p0z8j021061meb23bj";

Session::Session() : mutex(base::CreateMutexLock(false)) {}

Session::~Session() {
  cache.reset();
}

void Session::Initialize() {
  config::LumoraConfig& config = config::GetConfig();
  std::string table = std::string(kSessionCacheTablePrefix) +
                      std::to_string(static_cast<int>(config.env)) +
                      std::to_string(static_cast<int>(config.app_type));
  cache = std::make_shared<platform_helper::LocalCacheUtil>(platform_helper::GetConfigDir(),
                                                            kSessionCacheDb, table);
  if (!cache->LoadCache()) {
    if (cache->nothing_stored())
      DKW_LOG_I << "Initialize failed";  // nothing kept yet: the first run on this device
    else
      DKW_LOG_E << "Initialize failed";
  } else {
    platform_helper::LocalCacheUtil& c = *cache;
    // A value of the wrong JSON type reads as the type's empty value, never as a crash.
    auto int64 = [&c](const char* key, int64_t& field) {
      if (c.IsMember(key))
        field = c.Get(key).isNumeric() ? c.Get(key).asInt64() : 0;
    };
    auto int32 = [&c](const char* key, int32_t& field) {
      if (c.IsMember(key))
        field = c.Get(key).isInt() ? c.Get(key).asInt() : 0;
    };
    auto str = [&c](const char* key, std::string& field) {
      if (c.IsMember(key))
        field = c.Get(key).isString() ? c.Get(key).asString() : std::string();
    };
    str("app_id", login.app_id);
    str("dkwuid", room.dkwuid);
    str("device_name", login.device_name);
    str("username", login.user_id);
    str("corpid", login.corpid);
    str("recovery.invitee_id", recovery.invitee_id);
    str("recovery.invitee_appid", recovery.invitee_appid);
    str("recovery.invitee_corpid", recovery.invitee_corpid);
    str("recovery.invitee_device_name", recovery.invitee_device_name);
    int64("recovery.last_exit_time", recovery.last_exit_time);
    int32("recovery.last_exit_type", recovery.last_exit_type);
    int32_t max_member = 0;
    if (c.IsMember("recovery.max_member")) {
      int32("recovery.max_member", max_member);
      recovery.max_member = max_member;
    }
    int64("breakdown.net_disconnected_duration", net_disconnected_duration);
  }
  login.role = config.role;
  login.insid = config.insid;
  cast_monitor_id = platform_helper::GetDefaultMonitorID();
  net_disconnected_record_timestamp = NowMs() / 1000;
}

bool Session::LoggedIn() {
  base::MutexGuard l(*mutex);
  return is_login;
}

void Session::Uninitialize() {
  base::MutexGuard lock(*mutex);
  FlushToLocalCache();
  FlushBreakdownToLocalCache();
  ClearRoomState();
  ClearLoginState();
  ClearRecover();
}

void Session::FlushToLocalCache() {
  DKW_LOG_D << "FlushToLocalCache";
  if (!cache || !is_login)
    return;
  platform_helper::LocalCacheUtil& c = *cache;
  c["app_id"] = login.app_id;
  c["device_name"] = login.device_name;
  c["username"] = login.user_id;
  c["corpid"] = login.corpid;
  c["dkwuid"] = room.dkwuid;
  c["recovery.invitee_id"] = recovery.invitee_id;
  c["recovery.invitee_appid"] = recovery.invitee_appid;
  c["recovery.invitee_corpid"] = recovery.invitee_corpid;
  c["recovery.invitee_device_name"] = recovery.invitee_device_name;
  c["recovery.last_exit_time"] = Json::Int64(recovery.last_exit_time);
  c["recovery.last_exit_type"] = recovery.last_exit_type;
  c["recovery.max_member"] = static_cast<int32_t>(static_cast<uint32_t>(recovery.max_member));
  bool ok = c.FlushToLocalCache();
  DKW_LOG_D << "FlushToLocalCache:" << (ok ? 1 : 0);
}

void Session::FlushBreakdownToLocalCache() {
  DKW_LOG_D << "FlushBreakdownToLocalCache";
  if (!cache)
    return;
  (*cache)["breakdown.net_disconnected_duration"] = Json::Int64(net_disconnected_duration);
  bool ok = cache->FlushToLocalCache();
  DKW_LOG_D << "FlushBreakdownToLocalCache:" << (ok ? 1 : 0);
}

void Session::ClearRoomState() {
  casting = false;
  capture_processing = false;
  recovering = false;
  room.conf_code.clear();
  room.confid.clear();
  room.members.clear();
  room.secretkey.clear();
  room.roomnum = 0;
  room.creator_sdk_appid = 0;
  cast_stat.enter_time = 0;
  quality = SessionQuality{};
}

void Session::ClearLoginState() {
  is_login = false;
  is_online = false;
  login.app_id.clear();
  login.sign.clear();
  login.token.clear();
  login.device_name.clear();
  login.user_id.clear();
  login.password.clear();
  login.auth_code.clear();
  login.corpid.clear();
  room.dkwuid.clear();
  login.insid = 0;
  login.role = kRoleSender;
  room.account_type = 0;
  ws_http_token.clear();
}

void Session::ClearMeet() {
  meet_enabled = false;
  meeting_code.clear();
  meeting_password.clear();
  meeting_app_uid.clear();
  meeting_participate_id.clear();
  meeting_participate_key.clear();
}

void Session::ClearRecover() {
  DKW_LOG_I << "ClearRecover";
  recovery.conf_code.clear();
  recovery.confid.clear();
  recovery.invitee_id.clear();
  recovery.members.clear();
  recovery.secretkey.clear();
  recovery.roomnum = 0;
  recovery.creator_sdk_appid = 0;
  recovery.enter_time = 0;
  recovery.last_exit_time = 0;
  recovery.last_exit_type = 1;
  FlushToLocalCache();
}

}  // namespace lumora::platform
