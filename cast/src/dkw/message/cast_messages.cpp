#include "dkw/message/cast_messages.h"

#include "base/threading/mutex.h"
#include "dkw/lumora_config.h"
#include "dkw/session.h"

namespace lumora::message {

ConferenceHeartBeatMessageData::ConferenceHeartBeatMessageData() {
  platform::Session& session = platform::GetSession();
  std::string room;
  {
    base::MutexGuard lock(*session.mutex);
    room = session.room.confid;
  }
  confid(room);
  conf_timeout_type(1);
}

ConferenceHeartBeatMessage::ConferenceHeartBeatMessage() {
  cmd(kCmdHeartBeat);
  data();
}

ConferenceHttpHeartBeatData::ConferenceHttpHeartBeatData() {
  cmd(kCmdHeartBeat);
  data();
}

ConferenceHttpHeartBeatMessage::ConferenceHttpHeartBeatMessage() {
  config::LumoraConfig& config = config::GetConfig();
  scheme = config.ws_http_scheme.get();
  host = config.ws_http_host.get();
  path = config.ws_http_path.get();
  method = "POST";
  platform::Session& session = platform::GetSession();
  {
    base::MutexGuard lock(*session.mutex);
    dkw_uid(session.room.dkwuid);
    token(session.ws_http_token);
    app_uid(session.login.user_id);
    app_id(session.login.app_id);
    ins_id(session.login.insid);
    role(session.login.role);
    corpid(session.login.corpid);
  }
  dkw_version(config.version_int);
  version(config.app_version);
  data();
}

ConferenceUpdateAbilityInfoMessageData::ConferenceUpdateAbilityInfoMessageData() {
  config::LumoraConfig& config = config::GetConfig();
  platform::Session& session = platform::GetSession();
  std::string own_pin;
  {
    base::MutexGuard lock(*session.mutex);
    own_pin = session.room.pin;
  }
  std::shared_ptr<AbilityInfo> record = info();
  record->url(config.stream_media_url.get());
  record->pin(own_pin);
  record->cmd_multi_app(config.cmd_multi_app.get());
  record->cmd_multi_info(config.cmd_multi_info.get());
  record->client_encryption_support(config.client_encryption_support ? 1 : 0);
  record->encryption_flag(config.encryption_flag ? 1 : 0);
  record->talvex_flag(config.talvex_flag ? 1 : 0);
  record->client_full_range_support(config.client_full_range_support ? 1 : 0);
}

ConferenceUpdateAbilityInfoMessage::ConferenceUpdateAbilityInfoMessage() {
  cmd(kCmdUpdateAbilityInfo);
  data();
}

WsHttpTokenUpdateMessage::WsHttpTokenUpdateMessage() {
  config::LumoraConfig& config = config::GetConfig();
  scheme = config.ws_http_scheme.get();
  host = config.ws_http_host.get();
  path = config.ws_token_path.get();
  method = "POST";
  platform::Session& session = platform::GetSession();
  base::MutexGuard lock(*session.mutex);
  dkw_uid(session.room.dkwuid);
  app_uid(session.login.user_id);
  app_id(session.login.app_id);
  sign(session.login.sign);
}

}  // namespace lumora::message
