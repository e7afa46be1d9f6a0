// The cast room's messages: this device's description carried to the other members, the
// member records of the server's lists, creating, entering and leaving a room, and the
// user-change push.
#pragma once

#include <cstdint>
#include <string>

#include "dkw/message/envelopes.h"
#include "dkw/message/special_fields.h"

namespace lumora::message {

// A device's description, written as the JSON text of an object. A fresh one describes this
// device (platform, version, app type, model, dkw uid and name); the meeting fields stay
// unset until meeting mode fills them.
class ExtraData : public ComplexStrField {
 public:
  ExtraData();
  void Initlize() override;
  DKW_FIELD(std::string, platform, true)
  DKW_FIELD(std::string, version, true)
  DKW_FIELD(std::string, model, false)
  DKW_FIELD(std::string, multicast_discovery_rsp, false)
  DKW_FIELD(int32_t, account_server_id, false)
  DKW_FIELD(std::string, dkwuid, false)
  DKW_FIELD(std::string, name, false)
  DKW_FIELD(std::string, meeting_code, false)
  DKW_FIELD(std::string, meeting_password, false)
  DKW_FIELD(std::string, meeting_app_uid, false)
  DKW_FIELD(std::string, meeting_participate_id, false)
  DKW_FIELD(std::string, meeting_participate_key, false)
  DKW_FIELD(std::string, os_version, false)
};

// One member of a room as the server lists it.
class MemberItem : public ComplexField {
 public:
  MemberItem() { Initlize(); }
  DKW_FIELD(std::string, dkw_uid, true)
  DKW_FIELD(std::string, appid, true)
  DKW_FIELD(std::string, corpid, true)
  DKW_FIELD(int32_t, role, true)
  DKW_FIELD(int32_t, ins_id, true)
  DKW_FIELD(std::string, device_name, false)
  DKW_FIELD(int32_t, state, false)
  DKW_FIELD(ExtraData, extra, false)
  DKW_FIELD(std::string, lan_ip, false)
  DKW_FIELD(std::string, lan_port, false)
};

// --- create (5) ---------------------------------------------------------------------------

class ConferenceCreateMessageData : public ConferenceMessageData {
 public:
  ConferenceCreateMessageData();
  DKW_FIELD(int32_t, apply_type, true)
};

class ConferenceCreateMessage : public ConferenceMessage {
 public:
  ConferenceCreateMessage();
  DKW_FIELD(ConferenceCreateMessageData, data, true)
};

class ConferenceCreateRespData : public ComplexField {
 public:
  ConferenceCreateRespData() { Initlize(); }
  DKW_FIELD(std::string, conf_code, true)
  DKW_FIELD(std::string, confid, true)
  DKW_FIELD(uint32_t, roomnum, true)
};

class ConferenceCreateResp : public WssResp {
 public:
  DKW_FIELD(ConferenceCreateRespData, data, true)
};

// --- enter (7) ----------------------------------------------------------------------------

// Role, device name, time-out kind (0 for a receiver, else 1) and description come from the
// session at construction.
class ConferenceEnterMessageData : public ConferenceMessageData {
 public:
  ConferenceEnterMessageData();
  DKW_FIELD(int32_t, role, true)
  DKW_FIELD(std::string, device_name, true)
  DKW_FIELD(std::string, confid, true)
  DKW_FIELD(std::string, confsig, true)
  DKW_FIELD(int32_t, conf_timeout_type, true)
  DKW_FIELD(ExtraData, extra, true)
};

class ConferenceEnterMessage : public ConferenceMessage {
 public:
  ConferenceEnterMessage();
  DKW_FIELD(ConferenceEnterMessageData, data, true)
};

class ConferenceEnterRespData : public ComplexField {
 public:
  ConferenceEnterRespData() { Initlize(); }
  DKW_FIELD(ComplexArrayFiled<MemberItem>, member_list, true)
  DKW_FIELD(ArrayFiled<uint8_t>, secretkey, true)
  DKW_FIELD(std::string, creator_sdk_appid, false)
  DKW_FIELD(std::string, conf_code, true)
  DKW_FIELD(uint32_t, roomnum, true)
};

class ConferenceEnterResp : public WssResp {
 public:
  DKW_FIELD(ConferenceEnterRespData, data, true)
};

// --- exit (9) -----------------------------------------------------------------------------

// The room is the session's current one unless the caller sets another.
class ConferenceExitMessageData : public ConferenceMessageData {
 public:
  ConferenceExitMessageData();
  DKW_FIELD(std::string, confid, true)
};

class ConferenceExitMessage : public ConferenceMessage {
 public:
  ConferenceExitMessage();
  DKW_FIELD(ConferenceExitMessageData, data, true)
};

class ConferenceExitResp : public WssResp {};

// --- user change (258) --------------------------------------------------------------------

class ConferenceOnUserChangePushData : public ComplexField {
 public:
  ConferenceOnUserChangePushData() { Initlize(); }
  DKW_FIELD(MemberItem, member, true)
  DKW_FIELD(ComplexArrayFiled<MemberItem>, member_list, true)
  DKW_FIELD(int32_t, type, false)
};

class ConferenceOnUserChangePush : public WssMessage {
 public:
  DKW_FIELD(ConferenceOnUserChangePushData, data, true)
};

}  // namespace lumora::message

namespace lumora::message {

// --- receiver grab (37) and user state (35) -----------------------------------------------

class SetReceiverGrabbedData : public ConferenceMessageData {
 public:
  DKW_FIELD(int32_t, ability_grabbed, true)
};

class SetReceiverGrabbedMessage : public ConferenceMessage {
 public:
  SetReceiverGrabbedMessage() { cmd(kCmdSetReceiverGrabbed); }
  DKW_FIELD(SetReceiverGrabbedData, data, true)
};

class SetReceiverGrabbedResp : public WssResp {};

// --- query recovery (31) ------------------------------------------------------------------

// Asks which conference the server still holds for this device; only "dkw_uid" goes along.
class ConferenceQueryRecoveryMessageData : public ConferenceMessageData {};

class ConferenceQueryRecoveryMessage : public ConferenceMessage {
 public:
  ConferenceQueryRecoveryMessage();
  DKW_FIELD(ConferenceQueryRecoveryMessageData, data, true)
};

class ConferenceQueryRecoveryRespData : public ComplexField {
 public:
  ConferenceQueryRecoveryRespData() { Initlize(); }
  DKW_FIELD(ComplexArrayFiled<MemberItem>, member_list, true)
  DKW_FIELD(ArrayFiled<uint8_t>, secretkey, true)
  DKW_FIELD(std::string, creator_sdk_appid, false)
  DKW_FIELD(std::string, conf_code, true)
  DKW_FIELD(std::string, confid, true)
  DKW_FIELD(uint32_t, roomnum, true)
  DKW_FIELD(int64_t, intime, false)
};

class ConferenceQueryRecoveryResp : public WssResp {
 public:
  DKW_FIELD(ConferenceQueryRecoveryRespData, data, true)
};

class QueryUserStateMessageData : public ConferenceMessageData {
 public:
  DKW_FIELD(std::string, dst_dkw_uid, true)
  DKW_FIELD(std::string, dst_appid, true)
};

class QueryUserStateMessage : public ConferenceMessage {
 public:
  QueryUserStateMessage() { cmd(kCmdQueryUserState); }
  DKW_FIELD(QueryUserStateMessageData, data, true)
};

class QueryUserStateRespData : public ComplexField {
 public:
  QueryUserStateRespData() { Initlize(); }
  DKW_FIELD(std::string, dkw_uid, true)
  DKW_FIELD(std::string, dst_dkw_uid, true)
  DKW_FIELD(int32_t, conf_state, true)
};

class QueryUserStateResp : public WssResp {
 public:
  DKW_FIELD(QueryUserStateRespData, data, true)
};

}  // namespace lumora::message

namespace lumora::message {

// --- PIN (1) and room information (11) ----------------------------------------------------

// This device's current PIN (empty when it holds none) goes with the request.
class ConferenceGetPinData : public ConferenceMessageData {
 public:
  ConferenceGetPinData();
  DKW_FIELD(std::string, pin, true)
};

class ConferenceGetPinMessage : public ConferenceMessage {
 public:
  ConferenceGetPinMessage();
  DKW_FIELD(ConferenceGetPinData, data, true)
};

class ConferenceGetPinRespData : public ComplexField {
 public:
  ConferenceGetPinRespData() { Initlize(); }
  DKW_FIELD(std::string, pin, true)
  DKW_FIELD(int64_t, rest, true)  // milliseconds
};

class ConferenceGetPinResp : public WssResp {
 public:
  DKW_FIELD(ConferenceGetPinRespData, data, true)
};

class ConferenceGetConfInfoMessageData : public ConferenceMessageData {
 public:
  ConferenceGetConfInfoMessageData();
  DKW_FIELD(std::string, conf_code, false)
};

class ConferenceGetConfInfoMessage : public ConferenceMessage {
 public:
  ConferenceGetConfInfoMessage();
  DKW_FIELD(ConferenceGetConfInfoMessageData, data, true)
};

class ConferenceGetConfInfoRespData : public ComplexField {
 public:
  ConferenceGetConfInfoRespData() { Initlize(); }
  DKW_FIELD(ComplexArrayFiled<MemberItem>, member_list, true)
};

class ConferenceGetConfInfoResp : public WssResp {
 public:
  DKW_FIELD(ConferenceGetConfInfoRespData, data, true)
};

}  // namespace lumora::message

namespace lumora::message {

// --- invitation (13) ----------------------------------------------------------------------

class ConferenceInviteMessageData : public ConferenceMessageData {
 public:
  DKW_FIELD(std::string, invitee_dkw_uid, true)
  DKW_FIELD(std::string, confid, true)
  DKW_FIELD(std::string, invitee_corpid, true)
  DKW_FIELD(std::string, invitee_appid, true)
  DKW_FIELD(int32_t, type, true)
  DKW_FIELD(std::string, invitee_pin, true)
};

class ConferenceInviteMessage : public ConferenceMessage {
 public:
  ConferenceInviteMessage() { cmd(kCmdInvite); }
  DKW_FIELD(ConferenceInviteMessageData, data, true)
};

class ConferencerInviteRespData : public ComplexField {
 public:
  ConferencerInviteRespData() { Initlize(); }
  DKW_FIELD(std::string, pin, false)
  DKW_FIELD(std::string, invitee_dkw_uid, false)
};

class ConferenceInviteResp : public WssResp {
 public:
  DKW_FIELD(ConferencerInviteRespData, data, true)
};

// --- cast state (516) ---------------------------------------------------------------------

// "flag" 2 casting, 1 paused; "use_talvex_flag" 1 when the meeting mode sends it.
class ConferenceCastStateChangeData : public ConferenceMessageData {
 public:
  ConferenceCastStateChangeData();
  DKW_FIELD(std::string, confid, true)
  DKW_FIELD(int32_t, flag, true)
  DKW_FIELD(ExtraData, extra, true)
  DKW_FIELD(int32_t, use_talvex_flag, true)
};

class ConferenceCastStateChangeMessage : public ConferenceMessage {
 public:
  ConferenceCastStateChangeMessage();
  DKW_FIELD(ConferenceCastStateChangeData, data, true)
};

class ConferenceCastStateChangeResp : public WssResp {};

// --- LAN information (19, push 259) -------------------------------------------------------

class ConferenceUpdateLanInfoMessageData : public ConferenceMessageData {
 public:
  DKW_FIELD(std::string, lan_ip, true)
  DKW_FIELD(std::string, lan_port, true)
  DKW_FIELD(std::string, confid, true)
};

class ConferenceUpdateLanInfoMessage : public ConferenceMessage {
 public:
  ConferenceUpdateLanInfoMessage() { cmd(kCmdUpdateLanInfo); }
  DKW_FIELD(ConferenceUpdateLanInfoMessageData, data, true)
};

class ConferenceUpdateLanInfoResp : public WssResp {};

class ConferenceOnUpdateLanInfoPushData : public ComplexField {
 public:
  ConferenceOnUpdateLanInfoPushData() { Initlize(); }
  DKW_FIELD(std::string, lan_ip, true)
  DKW_FIELD(std::string, lan_port, true)
};

class ConferenceOnUpdateLanInfoPush : public WssMessage {
 public:
  DKW_FIELD(ConferenceOnUpdateLanInfoPushData, data, true)
};

// --- client to client (33) ----------------------------------------------------------------

class ConferenceCToCMessageData : public ConferenceMessageData {
 public:
  ConferenceCToCMessageData();
  DKW_FIELD(std::string, confid, true)
  DKW_FIELD(std::string, data, true)
};

class ConferenceCToCMessage : public ConferenceMessage {
 public:
  ConferenceCToCMessage();
  DKW_FIELD(ConferenceCToCMessageData, data, true)
};

class ConferenceCToCRespData : public ConferenceMessageData {
 public:
  DKW_FIELD(ArrayFiled<std::string>, suc_member_list, true)
  DKW_FIELD(std::string, confid, true)
};

class ConferenceCToCResp : public WssResp {
 public:
  DKW_FIELD(ConferenceCToCRespData, data, true)
};

// --- configuration (768), invitee (257) and cast (1536) pushes ----------------------------

class ConferenceOnConfigPushData : public ComplexField {
 public:
  ConferenceOnConfigPushData() { Initlize(); }
  DKW_FIELD(int32_t, type, true)
  DKW_FIELD(Json::Value, data, true)
};

class ConferenceOnConfigPush : public WssMessage {
 public:
  DKW_FIELD(ConferenceOnConfigPushData, data, true)
};

class ConferenceOnInviteePushData : public ComplexField {
 public:
  ConferenceOnInviteePushData() { Initlize(); }
  DKW_FIELD(ComplexArrayFiled<MemberItem>, member_list, true)
  DKW_FIELD(std::string, confid, true)
};

class ConferenceOnInviteePush : public WssMessage {
 public:
  DKW_FIELD(ConferenceOnInviteePushData, data, true)
};

class CastPushData : public ComplexField {
 public:
  CastPushData() { Initlize(); }
  DKW_FIELD(int32_t, type, true)
  DKW_FIELD(std::string, src_dkw_uid, false)
  DKW_FIELD(std::string, confid, false)
  DKW_FIELD(std::string, data, false)
};

class CastPushMessage : public WssMessage {
 public:
  DKW_FIELD(CastPushData, data, true)
};

}  // namespace lumora::message
