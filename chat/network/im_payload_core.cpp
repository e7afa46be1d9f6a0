#include "network/im_payload_core.h"

#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "network/im_signal.h"
#include "network/socket_exceptions.h"

using namespace zorvi::im;

namespace im_payload {
namespace {

XmppMessage decodeXmpp(const ProtoMessage& message) {
  XmppMessage x;
  if (!x.ParseFromString(message.message()))
    throw ProtobufParseException("payload is not an XmppMessage (signal " +
                                 std::to_string(message.signaltype()) + ")");
  return x;
}

IQMessage decodeIq(const ProtoMessage& message) {
  IQMessage iq;
  if (!iq.ParseFromString(message.message()))
    throw ProtobufParseException("IQ payload is not an IQMessage");
  return iq;
}

PresenceMessage decodePresence(const ProtoMessage& message) {
  PresenceMessage p;
  if (!p.ParseFromString(message.message()))
    throw ProtobufParseException("presence payload is not a PresenceMessage");
  return p;
}

// The bare JID: the text before the first "/" (as JidParseUtil reads it).
std::string bareOf(const std::string& jid) {
  const QString text = QString::fromStdString(jid);
  const qsizetype slash = text.indexOf(QLatin1Char('/'));
  return (slash < 0 ? text : text.left(slash)).toStdString();
}

bool isTrue(const std::map<QString, QString>& map, const char* name) {
  auto it = map.find(QString::fromUtf8(name));
  return it != map.end() && it->second.toLower() == QLatin1String("true");
}

std::string valueOr(const std::map<QString, QString>& map, const char* name) {
  auto it = map.find(QString::fromUtf8(name));
  return it == map.end() ? std::string() : it->second.toStdString();
}

std::int64_t conversationTypeOf(int signal) {
  switch (signal) {
    case im_signal::groupChat:
      return 1;
    case im_signal::ignoredConversation2:
      return 2;
    case im_signal::ignoredConversation3:
      return 3;
    default:
      return 0;
  }
}

// The value of the last body header of `type`, if any.
std::optional<std::string> lastHeader(const PresenceMessage& p, StringHeaderType type) {
  std::optional<std::string> v;
  for (const StringHeader& h : p.body().headers())
    if (h.has_definedkey() && h.definedkey() == type)
      v = h.value();
  return v;
}

}  // namespace

QString keyForDefinedKey(StringHeaderType key) {
  switch (key) {
    case StringHeaderTypeChatId:
      return QStringLiteral("chatid");
    case StringHeaderTypeChannelId:
      return QStringLiteral("channelid");
    case StringHeaderTypeExtendInfo:
      return QStringLiteral("extendInfo");
    case StringHeaderTypeBackupInfo:
      return QStringLiteral("backupInfo");
    case StringHeaderTypeReadType:
      return QStringLiteral("read_type");
    case StringHeaderTypeJid:
      return QStringLiteral("jid");
    case StringHeaderTypeRealJid:
      return QStringLiteral("real_jid");
    case StringHeaderTypeInviteJid:
      return QStringLiteral("invite_jid");
    case StringHeaderTypeDeleleJid:
      return QStringLiteral("del_jid");
    case StringHeaderTypeNick:
      return QStringLiteral("nick");
    case StringHeaderTypeTitle:
      return QStringLiteral("title");
    case StringHeaderTypePic:
      return QStringLiteral("pic");
    case StringHeaderTypeVersion:
      return QStringLiteral("version");
    case StringHeaderTypeMethod:
      return QStringLiteral("method");
    case StringHeaderTypeBody:
      return QStringLiteral("body");
    case StringHeaderTypeAffiliation:
      return QStringLiteral("affiliation");
    case StringHeaderTypeType:
      return QStringLiteral("type");
    case StringHeaderTypeResult:
      return QStringLiteral("result");
    case StringHeaderTypeReason:
      return QStringLiteral("reason");
    case StringHeaderTypeRole:
      return QStringLiteral("role");
    case StringHeaderTypeDomain:
      return QStringLiteral("domain");
    case StringHeaderTypeStatus:
      return QStringLiteral("status");
    case StringHeaderTypeCode:
      return QStringLiteral("code");
    case StringHeaderTypeCdata:
      return QStringLiteral("cdata");
    case StringHeaderTypeTimeValue:
      return QStringLiteral("time_value");
    case StringHeaderTypeKeyValue:
      return QStringLiteral("key_value");
    case StringHeaderTypeName:
      return QStringLiteral("name");
    case StringHeaderTypeHost:
      return QStringLiteral("host");
    case StringHeaderTypeQuestion:
      return QStringLiteral("question");
    case StringHeaderTypeAnswer:
      return QStringLiteral("answer");
    case StringHeaderTypeFriends:
      return QStringLiteral("friends");
    case StringHeaderTypeValue:
      return QStringLiteral("value");
    case StringHeaderTypeMaskedUuser:
      return QStringLiteral("masked_user");
    case StringHeaderTypeKey:
      return QStringLiteral("key");
    case StringHeaderTypeCarbon:
      return QStringLiteral("carbon_message");
    case StringHeaderTypeMode:
      return QStringLiteral("mode");
  }
  return QString();
}

std::map<QString, QString> chatHeaders(const XmppMessage& message) {
  std::map<QString, QString> map;
  for (const StringHeader& h : message.body().headers()) {
    QString name;
    if (h.has_definedkey()) {
      name = keyForDefinedKey(h.definedkey());
      if (name.isEmpty())
        name = QString::fromStdString(h.key());
    } else {
      name = QString::fromStdString(h.key());
    }
    if (name.isEmpty())
      continue;
    map[name] = QString::fromStdString(h.value());
  }
  return map;
}

std::map<QString, QString> iqHeaders(const IQMessage& iq) {
  std::map<QString, QString> map;
  for (const StringHeader& h : iq.body().headers()) {
    if (!h.has_definedkey())
      continue;
    QString name = keyForDefinedKey(h.definedkey());
    if (name.isEmpty())
      name = QString::fromStdString(h.key());
    if (!name.isEmpty())
      map[name] = QString::fromStdString(h.value());
  }
  return map;
}

int permissionLevel(const QString& a) {
  if (a == QLatin1String("owner"))
    return 0;
  if (a == QLatin1String("admin"))
    return 1;
  if (a == QLatin1String("member") || a == QLatin1String("m_user"))
    return 2;
  if (a == QLatin1String("-1invalid"))
    return -1;
  if (a == QLatin1String("-2invalid"))
    return -2;
  return 4;
}

ZVMessageModel chatMessage(const ProtoMessage& message,
                           std::int64_t readFlag,
                           const std::string& ownJid) {
  const XmppMessage x = decodeXmpp(message);
  const auto map = chatHeaders(x);
  ZVMessageModel m;
  m.isCarbon = isTrue(map, "carbon_message");
  m.isAutoReply = isTrue(map, "auto_reply");
  const std::string from = bareOf(message.from());
  const std::string to = bareOf(message.to());
  const bool mine = from == ownJid;
  const std::string conversation = m.isCarbon ? from : (mine ? to : from);
  m.xmppid = conversation;
  m.realjid = conversation;
  m.mFrom = m.isCarbon ? to : from;
  m.mTo = m.isCarbon ? from : to;
  m.direction = (m.isCarbon || mine) ? 1 : 0;
  m.conversationType = conversationTypeOf(message.signaltype());
  m.msgid = x.messageid();
  m.content = x.body().value();
  m.platform = x.clienttype();
  m.type = x.messagetype();
  m.readFlag = readFlag;
  m.time = x.receivedtime();
  m.status = 2;
  m.backupInfo = valueOr(map, "backupInfo");
  m.extendInfo = valueOr(map, "extendInfo");
  return m;
}

ZVMessageModel groupMessage(const ProtoMessage& message, const std::string& ownJid) {
  const XmppMessage x = decodeXmpp(message);
  const auto map = chatHeaders(x);
  ZVMessageModel m;
  m.xmppid = bareOf(message.from());
  const std::string sender =
      !message.sendjid().empty() ? message.sendjid() : bareOf(message.realfrom());
  m.realjid = sender;
  m.mFrom = sender;
  m.mTo = bareOf(message.to());
  const int type = x.messagetype();
  m.direction = (type == -1 || type == 15) ? 2 : (sender == ownJid ? 1 : 0);
  m.conversationType = conversationTypeOf(message.signaltype());
  m.msgid = x.messageid();
  m.content = x.body().value();
  m.platform = x.clienttype();
  m.type = type;
  m.readFlag = 1;
  m.time = x.receivedtime();
  m.status = 2;
  m.backupInfo = valueOr(map, "backupInfo");
  m.extendInfo = valueOr(map, "extendInfo");
  return m;
}

RevokeNotice revoke(const ProtoMessage& message, const std::string& ownJid) {
  const XmppMessage x = decodeXmpp(message);
  RevokeNotice out;
  ZVMessageModel& m = out.model;
  std::string extend;
  for (const StringHeader& h : x.body().headers())
    if (h.has_definedkey() && h.definedkey() == StringHeaderTypeExtendInfo)
      extend = h.value();
  m.extendInfo = extend;
  const bool fromHeader = !extend.empty();
  const Json record = Json::parse(fromHeader ? extend : x.body().value(), nullptr, false);
  if (!record.is_object())
    throw std::invalid_argument("revoke record is not a JSON object");
  auto text = [&record](const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  m.type = x.messagetype();
  m.mFrom = bareOf(message.from());
  m.mTo = bareOf(message.to());
  // Who revoked, and where: a group relays its member's revoke from the group
  // with the member beside it; a one-to-one revoke comes from its sender (or
  // from the user's own other device, naming the peer as its receiver).
  const std::string relayed =
      !message.sendjid().empty() ? message.sendjid() : bareOf(message.realfrom());
  if (!relayed.empty()) {
    m.xmppid = *m.mFrom;
    m.mFrom = bareOf(relayed);
    m.conversationType = 1;
  } else {
    m.xmppid = *m.mFrom == ownJid ? *m.mTo : *m.mFrom;
    m.conversationType = 0;
  }
  m.realjid = m.xmppid;
  m.msgid = text("messageId");
  m.time = x.receivedtime();
  m.direction = 2;
  m.platform = x.clienttype();
  const std::string fromId = text("fromId");
  if (fromId == ownJid) {
    m.content = "你撤回了一条消息";
  } else if (fromHeader) {
    m.content = text("message");
  } else {
    m.content = revokeNotice(std::string(), fromId);
    out.cardOf = fromId;
  }
  return out;
}

std::string revokeNotice(const std::string& name, const std::string& userId) {
  return (name.empty() ? userId : name) + " 撤回了一条消息";
}

ZVMessageModel readMark(const ProtoMessage& message, const std::string& ownJid) {
  const XmppMessage x = decodeXmpp(message);
  ZVMessageModel m;
  bool group = false;
  for (const StringHeader& h : x.body().headers()) {
    if (!h.has_definedkey())
      continue;
    if (h.definedkey() == StringHeaderTypeReadType) {
      const std::string& v = h.value();
      if (v == "3") {
        m.readFlag = 1;
        m.conversationType = 0;
      } else if (v == "4") {
        m.readFlag = 2;
        m.conversationType = 0;
      } else if (v == "7") {
        m.readFlag = 6;
        m.conversationType = 0;
      } else if (v == "2") {
        m.readFlag = 2;
        m.conversationType = 1;
        group = true;
      }
    } else if (h.definedkey() == StringHeaderTypeExtendInfo) {
      m.extendInfo = h.value();
    } else if (h.definedkey() == StringHeaderTypeCarbon) {
      m.isCarbon = h.value() == "true";
    }
  }
  const std::string& body = x.body().value();
  const Json ids = Json::parse(body, nullptr, false);
  if (ids.is_discarded())
    throw std::invalid_argument("read mark body is not JSON");
  m.readMarkList = ids;
  m.mFrom = bareOf(message.from());
  m.mTo = bareOf(message.to());
  m.msgid = bareOf(x.messageid());
  m.time = x.receivedtime();
  m.platform = x.clienttype();
  if (*m.mFrom == ownJid)
    m.xmppid = group ? m.extendInfo.value_or(std::string()) : *m.mTo;
  else
    m.xmppid = *m.mFrom;
  return m;
}

std::vector<GroupMember> iqGroupMembers(const ProtoMessage& message) {
  const IQMessage iq = decodeIq(message);
  const std::string& group = message.from();
  const std::string time = std::to_string(iq.receivedtime());
  std::vector<GroupMember> out;
  for (const MessageBody& body : iq.bodys()) {
    GroupMember m;
    std::string member;
    std::optional<std::string> affiliation;
    for (const StringHeader& h : body.headers()) {
      if (!h.has_definedkey())
        continue;
      if (h.definedkey() == StringHeaderTypeJid)
        member = h.value();
      else if (h.definedkey() == StringHeaderTypeAffiliation)
        affiliation = h.value();
    }
    m.memberId = member;
    m.affiliation = affiliation
                        ? std::to_string(permissionLevel(QString::fromStdString(*affiliation)))
                        : std::string("2");
    m.groupId = group;
    m.lastUpdateTime = time;
    out.push_back(std::move(m));
  }
  return out;
}

GroupMember memberJoined(const ProtoMessage& message, const std::string& domain) {
  const PresenceMessage p = decodePresence(message);
  GroupMember m;
  m.groupId = bareOf(message.from());
  std::string member = lastHeader(p, StringHeaderTypeJid).value_or(std::string());
  if (!member.empty() && member.find('@') == std::string::npos)
    member += "@" + domain;
  m.memberId = member;
  if (auto a = lastHeader(p, StringHeaderTypeAffiliation))
    m.affiliation = *a == "admin" ? "1" : "2";
  m.lastUpdateTime = std::to_string(p.receivedtime());
  m.isInGroup = 0;
  return m;
}

GroupMember memberInvited(const ProtoMessage& message) {
  const PresenceMessage p = decodePresence(message);
  GroupMember m;
  m.groupId = message.from();
  m.memberId = lastHeader(p, StringHeaderTypeInviteJid).value_or(std::string());
  m.affiliation = "2";
  m.lastUpdateTime = std::to_string(p.receivedtime());
  m.isInGroup = 0;
  return m;
}

GroupMember memberRemoved(const ProtoMessage& message) {
  const PresenceMessage p = decodePresence(message);
  GroupMember m;
  m.groupId = message.from();
  m.memberId = lastHeader(p, StringHeaderTypeDeleleJid).value_or(std::string());
  m.affiliation = "2";
  m.lastUpdateTime = std::to_string(p.receivedtime());
  m.isInGroup = 0;
  return m;
}

GroupInfoDbEntity groupDeleted(const ProtoMessage& message) {
  const PresenceMessage p = decodePresence(message);
  GroupInfoDbEntity g;
  g.groupid = bareOf(message.from());
  for (const StringHeader& h : p.headers())
    if (h.key() == "mucname" && !h.value().empty())
      g.name = h.value();
  return g;
}

GroupInfoDbEntity groupChanged(const ProtoMessage& message) {
  const PresenceMessage p = decodePresence(message);
  GroupInfoDbEntity g;
  g.groupid = message.from();
  for (const StringHeader& h : p.body().headers()) {
    if (h.has_definedkey()) {
      switch (h.definedkey()) {
        case StringHeaderTypeNick:
          g.name = h.value();
          continue;
        case StringHeaderTypeTitle:
          g.topic = h.value();
          continue;
        case StringHeaderTypePic:
          g.headsrc = h.value();
          continue;
        case StringHeaderTypeVersion:
          g.incrementVersion = h.value();
          continue;
        default:
          break;
      }
    }
    if (h.key() == "desc")
      g.introduce = h.value();
  }
  return g;
}

}  // namespace im_payload
