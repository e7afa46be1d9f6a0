#include "network/pb_iqmessage_parser.h"

#include "manager/common_bridge_manager.h"
#include "manager/im_database_manager.h"
#include "manager/web_socket_manager.h"
#include "models/zorvi_base_info.h"
#include "network/message_builder.h"
#include "network/pb_message_encoder.h"
#include "network/proto_parse_util.h"
#include "network/socket_exceptions.h"
#include "utils/event_bus.h"
#include "utils/log.h"

#include "platform/async/spawn.h"

#include <stdexcept>

using namespace zorvi::im;

namespace {

IQMessage decodeIq(const ProtoMessage& message) {
  IQMessage iq;
  if (!iq.ParseFromString(message.message()))
    throw ProtobufParseException("IQ payload is not an IQMessage");
  return iq;
}

QString required(const std::map<QString, QString>& map, const char* name) {
  auto it = map.find(QString::fromUtf8(name));
  if (it == map.end())
    throw std::invalid_argument(std::string("IQ result lacks ") + name);
  return it->second;
}

}  // namespace

QString PBIQMessageParser::getKeyForDefineKey(StringHeaderType key) {
  return ProtobufParseUtil::getKeyForDefineKey(key);
}

std::map<QString, QString> PBIQMessageParser::getHeadersDicForHeaders(const IQMessage& iq) {
  std::map<QString, QString> map;
  for (const StringHeader& h : iq.body().headers()) {
    if (!h.has_definedkey())
      continue;
    QString name = getKeyForDefineKey(h.definedkey());
    if (name.isEmpty())
      name = QString::fromStdString(h.key());
    if (!name.isEmpty())
      map[name] = QString::fromStdString(h.value());
  }
  return map;
}

int PBIQMessageParser::getPermissionLevel(const QString& a) {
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

std::vector<GroupMember> PBIQMessageParser::parseGroupMember(const ProtoMessage& message) {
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
                        ? std::to_string(getPermissionLevel(QString::fromStdString(*affiliation)))
                        : std::string("2");
    m.groupId = group;
    m.lastUpdateTime = time;
    out.push_back(std::move(m));
  }
  return out;
}

void PBIQMessageParser::parserIQMessage(const ProtoMessage& message) {
  const IQMessage iq = decodeIq(message);
  const auto map = getHeadersDicForHeaders(iq);
  Log::f(QString::fromStdString(iq.value()));
  auto& info = ZorviBaseInfo::_instance();
  if (!iq.has_definedkey())
    return;
  if (iq.definedkey() == IQKeyGetUserKey) {
    const QString key = required(map, "key");
    info.remoteKey = key;
    auto time = map.find(QStringLiteral("time_key"));
    info.timeKey = time == map.end() ? std::nullopt : std::optional<QStringList>(QStringList{time->second});
    CommonBridgeManager::syncQCKeyCookie();
    return;
  }
  if (iq.definedkey() != IQKeyResult)
    return;
  const std::string& value = iq.value();
  const QString from = QString::fromStdString(message.from());
  auto& bus = EventBus::instance();
  if (value == "bind") {
    auto& socket = WebSocketManager::instance();
    if (socket.isAuth == SocketConnectStatus::yes) {
      // A second bind result on this connection completes nothing again.
      Log::d("收到重复的bind回执，忽略");
      return;
    }
    const QString key = required(map, "key_value");
    const QString time = required(map, "time_value");
    info.remoteKey = key;
    info.timeKey = QStringList{time};
    // The native side and the web views get the new session cookies.
    CommonBridgeManager::syncQCKeyCookie();
    Log::d("收到bind回执");
    const QByteArray presence = MessageBuilder::sendPriority(model);
    platform::async::spawn(socket.sendMsgWithoutAuth(presence));
    socket.authCompleted();
  } else if (value == "create_muc") {
    if (iq.body().value() == "success")
      bus.commit(QStringLiteral("create_group"), from);
  } else if (value == "muc_invite_user_v2") {
    bus.commit(QStringLiteral("group_invite_v2"), from);
  } else if (value == "muc_users") {
    // The replacement runs on after the event: its failure goes to the zone.
    platform::async::spawn(IMDbManager::instance().resetGroupMembers(parseGroupMember(message)));
    bus.commit(QStringLiteral("group_get_members"), from);
  } else if (value == "ping") {
    bus.commit(QStringLiteral("ping_ack"), QString());
    Log::d("收到ping回执");
  }
}
