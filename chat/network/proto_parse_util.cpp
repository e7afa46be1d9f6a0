#include "network/proto_parse_util.h"

#include "manager/im_push_services.h"
#include "models/zorvi_base_info.h"
#include "network/socket_exceptions.h"
#include "utils/jid_parse_util.h"

#include <nlohmann/json.hpp>

using namespace zorvi::im;

namespace {

XmppMessage decodeXmpp(const ProtoMessage& message) {
  XmppMessage x;
  if (!x.ParseFromString(message.message()))
    throw ProtobufParseException("payload is not an XmppMessage (signal " +
                                 std::to_string(message.signaltype()) + ")");
  return x;
}

std::string bareOf(const std::string& jid) {
  return JidParseUtil::parseUserAndDomain(QString::fromStdString(jid)).toStdString();
}

std::string myJid() {
  return ZorviBaseInfo::_instance().getFullJid().toStdString();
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
    case 7:
      return 1;
    case 17:
      return 2;
    case 132:
      return 3;
    default:
      return 0;
  }
}

}  // namespace

ZVMessageModel ProtobufParseUtil::parseReceiveChatMessage(const ProtoMessage& message,
                                                          std::int64_t readFlag) {
  const XmppMessage x = decodeXmpp(message);
  const auto map = getHeadersDicForHeaders(x);
  ZVMessageModel m;
  m.isCarbon = isTrue(map, "carbon_message");
  m.isAutoReply = isTrue(map, "auto_reply");
  const std::string from = bareOf(message.from());
  const std::string to = bareOf(message.to());
  const bool mine = from == myJid();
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

ZVMessageModel ProtobufParseUtil::parseReceiveGroupMessage(const ProtoMessage& message) {
  const XmppMessage x = decodeXmpp(message);
  const auto map = getHeadersDicForHeaders(x);
  ZVMessageModel m;
  m.xmppid = bareOf(message.from());
  const std::string sender = !message.sendjid().empty() ? message.sendjid() : bareOf(message.realfrom());
  m.realjid = sender;
  m.mFrom = sender;
  m.mTo = bareOf(message.to());
  const int type = x.messagetype();
  m.direction = (type == -1 || type == 15) ? 2 : (sender == myJid() ? 1 : 0);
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

ZVMessageModel ProtobufParseUtil::parseReadMarkMessage(const ProtoMessage& message) {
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
  if (*m.mFrom == myJid())
    m.xmppid = group ? m.extendInfo.value_or(std::string()) : *m.mTo;
  else
    m.xmppid = *m.mFrom;
  return m;
}

QCoro::Task<ZVMessageModel> ProtobufParseUtil::parseRevokeMessage(ProtoMessage message) {
  const XmppMessage x = decodeXmpp(message);
  ZVMessageModel m;
  std::string extend;
  for (const StringHeader& h : x.body().headers())
    if (h.has_definedkey() && h.definedkey() == StringHeaderTypeExtendInfo)
      extend = h.value();
  m.extendInfo = extend;
  const bool fromHeader = !extend.empty();
  const std::string recordText = fromHeader ? extend : x.body().value();
  const Json record = Json::parse(recordText, nullptr, false);
  if (!record.is_object())
    throw std::invalid_argument("revoke record is not a JSON object");
  auto text = [&record](const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  m.type = x.messagetype();
  m.mFrom = bareOf(message.from());
  m.mTo = bareOf(message.to());
  m.msgid = text("messageId");
  m.time = x.receivedtime();
  m.direction = 2;
  m.platform = x.clienttype();
  const std::string fromId = text("fromId");
  if (fromId == myJid()) {
    m.content = "你撤回了一条消息";
  } else if (fromHeader) {
    m.content = text("message");
  } else {
    // The card's name; without a card the notice names the user id.
    const QString id = QString::fromStdString(fromId);
    QString name = co_await ImPushServices::current().userCardName(id);
    if (name.isEmpty())
      name = QString::fromStdString(fromId);
    m.content = name.toStdString() + " 撤回了一条消息";
  }
  co_return m;
}

QString ProtobufParseUtil::getKeyForDefineKey(StringHeaderType key) {
  switch (key) {
    case StringHeaderTypeChatId: return QStringLiteral("chatid");
    case StringHeaderTypeChannelId: return QStringLiteral("channelid");
    case StringHeaderTypeExtendInfo: return QStringLiteral("extendInfo");
    case StringHeaderTypeBackupInfo: return QStringLiteral("backupInfo");
    case StringHeaderTypeReadType: return QStringLiteral("read_type");
    case StringHeaderTypeJid: return QStringLiteral("jid");
    case StringHeaderTypeRealJid: return QStringLiteral("real_jid");
    case StringHeaderTypeInviteJid: return QStringLiteral("invite_jid");
    case StringHeaderTypeDeleleJid: return QStringLiteral("del_jid");
    case StringHeaderTypeNick: return QStringLiteral("nick");
    case StringHeaderTypeTitle: return QStringLiteral("title");
    case StringHeaderTypePic: return QStringLiteral("pic");
    case StringHeaderTypeVersion: return QStringLiteral("version");
    case StringHeaderTypeMethod: return QStringLiteral("method");
    case StringHeaderTypeBody: return QStringLiteral("body");
    case StringHeaderTypeAffiliation: return QStringLiteral("affiliation");
    case StringHeaderTypeType: return QStringLiteral("type");
    case StringHeaderTypeResult: return QStringLiteral("result");
    case StringHeaderTypeReason: return QStringLiteral("reason");
    case StringHeaderTypeRole: return QStringLiteral("role");
    case StringHeaderTypeDomain: return QStringLiteral("domain");
    case StringHeaderTypeStatus: return QStringLiteral("status");
    case StringHeaderTypeCode: return QStringLiteral("code");
    case StringHeaderTypeCdata: return QStringLiteral("cdata");
    case StringHeaderTypeTimeValue: return QStringLiteral("time_value");
    case StringHeaderTypeKeyValue: return QStringLiteral("key_value");
    case StringHeaderTypeName: return QStringLiteral("name");
    case StringHeaderTypeHost: return QStringLiteral("host");
    case StringHeaderTypeQuestion: return QStringLiteral("question");
    case StringHeaderTypeAnswer: return QStringLiteral("answer");
    case StringHeaderTypeFriends: return QStringLiteral("friends");
    case StringHeaderTypeValue: return QStringLiteral("value");
    case StringHeaderTypeMaskedUuser: return QStringLiteral("masked_user");
    case StringHeaderTypeKey: return QStringLiteral("key");
    case StringHeaderTypeCarbon: return QStringLiteral("carbon_message");
    case StringHeaderTypeMode: return QStringLiteral("mode");
  }
  return QString();
}

std::map<QString, QString> ProtobufParseUtil::getHeadersDicForHeaders(const XmppMessage& message) {
  std::map<QString, QString> map;
  for (const StringHeader& h : message.body().headers()) {
    QString name;
    if (h.has_definedkey()) {
      name = getKeyForDefineKey(h.definedkey());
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
