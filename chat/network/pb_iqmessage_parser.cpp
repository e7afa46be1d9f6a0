#include "network/pb_iqmessage_parser.h"

#include "models/zorvi_base_info.h"
#include "network/handshake_sink.h"
#include "network/im_payload_core.h"
#include "network/message_builder.h"
#include "network/pb_message_encoder.h"
#include "network/proto_parse_util.h"
#include "network/receive_neighbours.h"
#include "network/received_store.h"
#include "network/socket_exceptions.h"
#include "utils/event_bus.h"
#include "utils/log.h"

#include "platform/async/spawn.h"

#include <map>
#include <optional>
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

// Invitation requests waiting for their answer: message id -> group JID.
std::map<QString, QString>& pendingInvitations() {
  static std::map<QString, QString> pending;
  return pending;
}

// The group an answer or error IQ for `id` belongs to; the entry is consumed.
std::optional<QString> takeInvitation(const QString& id) {
  auto& pending = pendingInvitations();
  const auto it = pending.find(id);
  if (it == pending.end())
    return std::nullopt;
  QString group = it->second;
  pending.erase(it);
  return group;
}

}  // namespace

void PBIQMessageParser::expectInvitation(const QString& messageId, const QString& groupJid) {
  if (!messageId.isEmpty())
    pendingInvitations()[messageId] = groupJid;
}

void PBIQMessageParser::resetInvitationsForTest() {
  pendingInvitations().clear();
}

ReceivedStore& PBIQMessageParser::store() const {
  if (!store_)
    throw std::logic_error("a group's member list without its store");
  return *store_;
}

ReceiveNeighbours& PBIQMessageParser::neighbours() const {
  if (!neighbours_)
    throw std::logic_error("a session key without the client's cookies");
  return *neighbours_;
}

QString PBIQMessageParser::getKeyForDefineKey(StringHeaderType key) {
  return im_payload::keyForDefinedKey(key);
}

std::map<QString, QString> PBIQMessageParser::getHeadersDicForHeaders(const IQMessage& iq) {
  return im_payload::iqHeaders(iq);
}

int PBIQMessageParser::getPermissionLevel(const QString& a) {
  return im_payload::permissionLevel(a);
}

std::vector<GroupMember> PBIQMessageParser::parseGroupMember(const ProtoMessage& message) {
  return im_payload::iqGroupMembers(message);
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
    info.timeKey =
        time == map.end() ? std::nullopt : std::optional<QStringList>(QStringList{time->second});
    neighbours().syncSessionCookies();
    return;
  }
  const QString iqId = QString::fromStdString(iq.messageid());
  if (iq.definedkey() == IQKeyError) {
    // An error for an invitation is its refusal; other errors are not awaited.
    if (std::optional<QString> group = takeInvitation(iqId)) {
      Log::w(QStringLiteral("邀请入群被拒绝: ") + *group);
      EventBus::instance().commit(QStringLiteral("group_invite_v2_failed"), *group);
    }
    return;
  }
  if (iq.definedkey() != IQKeyResult)
    return;
  const std::string& value = iq.value();
  const QString from = QString::fromStdString(message.from());
  auto& bus = EventBus::instance();
  if (value == "bind") {
    if (!connection_)
      throw std::logic_error("a bind result without its connection");
    HandshakeSink& socket = *connection_;
    if (socket.authStage() == SocketConnectStatus::yes) {
      // A second bind result on this connection completes nothing again.
      Log::d("收到重复的bind回执，忽略");
      return;
    }
    const QString key = required(map, "key_value");
    const QString time = required(map, "time_value");
    info.remoteKey = key;
    info.timeKey = QStringList{time};
    // The native side and the web views get the new session cookies.
    neighbours().syncSessionCookies();
    Log::d("收到bind回执");
    const QByteArray presence = MessageBuilder::sendPriority(model);
    platform::async::spawn(socket.sendMsgWithoutAuth(presence));
    socket.authCompleted();
  } else if (value == "create_muc") {
    if (iq.body().value() == "success")
      bus.commit(QStringLiteral("create_group"), from);
  } else if (value == "muc_invite_user_v2") {
    const std::optional<QString> group = takeInvitation(iqId);
    const QString jid = from.isEmpty() && group ? *group : from;
    if (iq.body().value() == "failed")
      bus.commit(QStringLiteral("group_invite_v2_failed"), jid);
    else
      bus.commit(QStringLiteral("group_invite_v2"), jid);
  } else if (value == "muc_users") {
    // The replacement runs on after the event: its failure goes to the zone.
    platform::async::spawn(store().resetGroupMembers(parseGroupMember(message)));
    bus.commit(QStringLiteral("group_get_members"), from);
  } else if (value == "ping") {
    bus.commit(QStringLiteral("ping_ack"), QString());
    Log::d("收到ping回执");
  }
}
