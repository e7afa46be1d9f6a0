// The model-making half of the IM payload parsers: a received chat, IQ or
// presence payload becomes its model here, without the stores, the session or
// the event bus (the parsers pass in what they need of the session). Depends
// on Qt Core only, so the payload fuzz target builds it without the App library.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <QString>

#include "models/dbmodel/group_info_db_entity.h"
#include "models/result/group_member.h"
#include "models/zv_message_model.h"
#include "network/message.pb.h"

namespace im_payload {

// The header name of a defined key ("extendInfo", "read_type", ...), "" for none.
QString keyForDefinedKey(zorvi::im::StringHeaderType key);
// A chat body's headers: a defined key by its name (or the header's key when
// the name is empty), else the header's own key; the last wins.
std::map<QString, QString> chatHeaders(const zorvi::im::XmppMessage& message);
// An IQ body's headers with a defined key only; the last wins.
std::map<QString, QString> iqHeaders(const zorvi::im::IQMessage& iq);
// "owner" 0, "admin" 1, "member"/"m_user" 2, "-1invalid" -1, "-2invalid" -2, else 4.
int permissionLevel(const QString& affiliation);

// Chat payloads. `ownJid` is the session's full JID. A payload that does not
// decode throws ProtobufParseException; a read mark whose body is not JSON
// throws std::invalid_argument.
ZVMessageModel chatMessage(const zorvi::im::ProtoMessage& message,
                           std::int64_t readFlag,
                           const std::string& ownJid);
ZVMessageModel groupMessage(const zorvi::im::ProtoMessage& message, const std::string& ownJid);
ZVMessageModel readMark(const zorvi::im::ProtoMessage& message, const std::string& ownJid);

// A revoke notice. Its text names who revoked: the own user, or the record's
// own text when the record came in a header; otherwise `cardOf` holds the
// user id whose card name completes it (revokeNotice). A payload that does not
// decode throws ProtobufParseException, a record that is not a JSON object
// std::invalid_argument.
struct RevokeNotice {
  ZVMessageModel model;
  std::string cardOf;
};
RevokeNotice revoke(const zorvi::im::ProtoMessage& message, const std::string& ownJid);
// "<name> 撤回了一条消息"; without a name the user id stands in.
std::string revokeNotice(const std::string& name, const std::string& userId);

// An IQ result's group members.
std::vector<GroupMember> iqGroupMembers(const zorvi::im::ProtoMessage& message);

// Group changes of presences. `domain` completes a member id without "@".
GroupMember memberJoined(const zorvi::im::ProtoMessage& message, const std::string& domain);
GroupMember memberInvited(const zorvi::im::ProtoMessage& message);
GroupMember memberRemoved(const zorvi::im::ProtoMessage& message);
GroupInfoDbEntity groupDeleted(const zorvi::im::ProtoMessage& message);
GroupInfoDbEntity groupChanged(const zorvi::im::ProtoMessage& message);

}  // namespace im_payload
