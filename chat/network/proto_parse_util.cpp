#include "network/proto_parse_util.h"

#include "manager/im_push_services.h"
#include "models/zorvi_base_info.h"
#include "network/im_payload_core.h"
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

}  // namespace

ZVMessageModel ProtobufParseUtil::parseReceiveChatMessage(const ProtoMessage& message,
                                                          std::int64_t readFlag) {
  return im_payload::chatMessage(message, readFlag, myJid());
}

ZVMessageModel ProtobufParseUtil::parseReceiveGroupMessage(const ProtoMessage& message) {
  return im_payload::groupMessage(message, myJid());
}

ZVMessageModel ProtobufParseUtil::parseReadMarkMessage(const ProtoMessage& message) {
  return im_payload::readMark(message, myJid());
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
    m.xmppid = *m.mFrom == myJid() ? *m.mTo : *m.mFrom;
    m.conversationType = 0;
  }
  m.realjid = m.xmppid;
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
  return im_payload::keyForDefinedKey(key);
}

std::map<QString, QString> ProtobufParseUtil::getHeadersDicForHeaders(const XmppMessage& message) {
  return im_payload::chatHeaders(message);
}
