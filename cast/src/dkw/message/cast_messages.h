// The cast channel's own messages: the login push, the heartbeat over the WebSocket and its
// HTTPS form on the command channel, the ability records of commands 23 and 25, and the
// WebSocket HTTP token that authorises the command channel.
#pragma once

#include <cstdint>
#include <string>

#include "dkw/message/envelopes.h"
#include "dkw/message/special_fields.h"

// A field whose JSON key is not a C++ name ("cmd-multi-app"): `ident` is the accessor's name.
#define DKW_FIELD_KEY(Type, ident, key, required)                                           \
 public:                                                                                    \
  struct Property_##ident {                                                                 \
    explicit Property_##ident(::lumora::message::MessageDef* owner) {                       \
      owner->RegisterField(key, ::lumora::message::detail::FieldTypeName<Type>(), required, \
                           ::lumora::message::detail::MakePrototype<Type>());               \
    }                                                                                       \
    Property_##ident(const Property_##ident&) {}                                            \
    Property_##ident& operator=(const Property_##ident&) { return *this; }                  \
  };                                                                                        \
  Property_##ident property_##ident##_{this};                                               \
  decltype(auto) ident() {                                                                  \
    return FieldGet<Type>(key);                                                             \
  }                                                                                         \
  void ident(const ::lumora::message::detail::SetArg<Type>& value) {                        \
    FieldSet<Type>(key, value);                                                             \
  }

namespace lumora::message {

// --- login push (256) ---------------------------------------------------------------------

class DkwServerLoginPushUserConfData : public ComplexField {
 public:
  DKW_FIELD(int32_t, ret, false)
  DKW_FIELD(std::string, userconf, false)
};

class DkwServerLoginPushData : public ComplexField {
 public:
  DKW_FIELD(std::string, dkw_uid, true)
  DKW_FIELD(uint32_t, accounttype, true)
  DKW_FIELD(DkwServerLoginPushUserConfData, userconf, false)
};

class DkwServerLoginPush : public WssMessage {
 public:
  DKW_FIELD(DkwServerLoginPushData, data, false)
  DKW_FIELD(int32_t, ret, true)
};

// --- heartbeat (3) ------------------------------------------------------------------------

// The room and the time-out kind: 1, or 0 in a receiver's WebSocket heartbeat.
class ConferenceHeartBeatMessageData : public ConferenceMessageData {
 public:
  ConferenceHeartBeatMessageData();
  DKW_FIELD(std::string, confid, true)
  DKW_FIELD(int32_t, conf_timeout_type, true)
};

class ConferenceHeartBeatMessage : public ConferenceMessage {
 public:
  ConferenceHeartBeatMessage();
  DKW_FIELD(ConferenceHeartBeatMessageData, data, true)
};

class ConferenceHeartBeatResp : public WssResp {};

// The heartbeat command wrapped for the command channel, with a number of the channel's
// sequence.
class ConferenceHttpHeartBeatData : public ConferenceMessageData {
 public:
  ConferenceHttpHeartBeatData();
  DKW_FIELD(int32_t, cmd, true)
  DKW_FIELD(uint32_t, seq, true)
  DKW_FIELD(ConferenceHeartBeatMessageData, data, true)
};

// POSTed to the command channel's "/websocket/wscmd" with the session's identity and token.
class ConferenceHttpHeartBeatMessage : public HttpMessage {
 public:
  ConferenceHttpHeartBeatMessage();
  DKW_FIELD(std::string, dkw_uid, true)
  DKW_FIELD(std::string, token, true)
  DKW_FIELD(std::string, app_uid, true)
  DKW_FIELD(std::string, app_id, true)
  DKW_FIELD(int32_t, ins_id, true)
  DKW_FIELD(int32_t, role, true)
  DKW_FIELD(uint64_t, dkw_version, true)
  DKW_FIELD(std::string, version, true)
  DKW_FIELD(std::string, corpid, true)
  DKW_FIELD(ConferenceHttpHeartBeatData, data, true)
};

// --- ability records (23, 25) -------------------------------------------------------------

// A device's abilities, carried as JSON text inside a JSON string.
class AbilityInfo : public ComplexStrField {
 public:
  DKW_FIELD(std::string, url, true)
  DKW_FIELD(std::string, pin, false)
  DKW_FIELD_KEY(std::string, cmd_multi_app, "cmd-multi-app", true)
  DKW_FIELD_KEY(std::string, cmd_multi_info, "cmd-multi-info", true)
  DKW_FIELD(int32_t, client_encryption_support, false)
  DKW_FIELD(int32_t, encryption_flag, false)
  DKW_FIELD(int32_t, talvex_flag, false)
  DKW_FIELD(int32_t, client_full_range_support, false)
};

// This device's record, taken from the configuration and the session when it is made.
class ConferenceUpdateAbilityInfoMessageData : public ConferenceMessageData {
 public:
  ConferenceUpdateAbilityInfoMessageData();
  DKW_FIELD(AbilityInfo, info, true)
};

class ConferenceUpdateAbilityInfoMessage : public ConferenceMessage {
 public:
  ConferenceUpdateAbilityInfoMessage();
  DKW_FIELD(ConferenceUpdateAbilityInfoMessageData, data, true)
};

class ConferenceUpdateAbilityInfoResp : public WssResp {};

class ConferenceGetAbilityInfoMessageData : public ConferenceMessageData {
 public:
  DKW_FIELD(std::string, dst_pin, false)
  DKW_FIELD(std::string, dst_dkw_uid, false)
};

class ConferenceGetAbilityInfoMessage : public ConferenceMessage {
 public:
  ConferenceGetAbilityInfoMessage() { cmd(kCmdGetAbilityInfo); }
  DKW_FIELD(ConferenceGetAbilityInfoMessageData, data, true)
};

class ConferenceGetAbilityInfoRespData : public ComplexField {
 public:
  DKW_FIELD(AbilityInfo, info, false)
};

class ConferenceGetAbilityInfoResp : public WssResp {
 public:
  DKW_FIELD(ConferenceGetAbilityInfoRespData, data, false)
};

// --- WebSocket HTTP token -----------------------------------------------------------------

// POSTed to the command channel's "/websocket/gettoken" with the app identity and signature.
class WsHttpTokenUpdateMessage : public HttpMessage {
 public:
  WsHttpTokenUpdateMessage();
  DKW_FIELD(std::string, dkw_uid, true)
  DKW_FIELD(std::string, app_uid, true)
  DKW_FIELD(std::string, app_id, true)
  DKW_FIELD(std::string, sign, true)
};

class WsHttpTokenUpdateRespData : public ComplexField {
 public:
  DKW_FIELD(std::string, token, true)
  DKW_FIELD(int64_t, rest, true)  // seconds
};

class WsHttpTokenUpdateResp : public HttpResp {
 public:
  DKW_FIELD(WsHttpTokenUpdateRespData, data, true)
};

}  // namespace lumora::message
