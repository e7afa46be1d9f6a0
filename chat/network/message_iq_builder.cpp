#include "network/message_iq_builder.h"

#include "common/QXmppJidModel.h"
#include "models/zorvi_base_info.h"
#include "network/im_signal.h"
#include "network/message.pb.h"
#include "network/message_identifier.h"
#include "network/pb_message_encoder.h"

using namespace zorvi::im;

namespace {

std::string iqU8(const QString& s) {
  return s.toStdString();
}

IQMessage newIq(IQMessageKeyType kind) {
  IQMessage iq;
  iq.set_messageid(iqU8(im_ids::newIdentifier()));
  iq.set_definedkey(kind);
  return iq;
}

QByteArray frameOf(const IQMessage& iq, const std::string* from, const std::string* to) {
  ProtoMessage m;
  m.set_signaltype(im_signal::iqRequest);
  if (from)
    m.set_from(*from);
  if (to)
    m.set_to(*to);
  m.set_message(iq.SerializeAsString());
  return PBMessageEnCoder().buildPackageForProtoMessage(m);
}

QByteArray groupRequest(IQMessageKeyType kind, const QString& groupJid) {
  IQMessage iq = newIq(kind);
  iq.set_value(iqU8(groupJid));
  const std::string to = iqU8(groupJid);
  return frameOf(iq, nullptr, &to);
}

QByteArray memberRequest(IQMessageKeyType kind,
                         const QString& groupJid,
                         const QString& nick,
                         const QString& memberJid,
                         StringHeaderType lastKey,
                         const char* lastValue) {
  IQMessage iq = newIq(kind);
  auto* body = iq.mutable_body();
  body->set_value("item");
  auto* h = body->add_headers();
  h->set_key("read_jid");
  h->set_value(iqU8(memberJid));
  h = body->add_headers();
  h->set_definedkey(StringHeaderTypeNick);
  h->set_value(iqU8(nick));
  h = body->add_headers();
  h->set_definedkey(lastKey);
  h->set_value(lastValue);
  const std::string from = iqU8(ZorviBaseInfo::_instance().getFullJid());
  const std::string to = iqU8(groupJid);
  return frameOf(iq, &from, &to);
}

}  // namespace

QByteArray MessageIQBuilder::sendBindMessage(const QXmppJidModel& jid) {
  IQMessage iq;
  iq.set_key("BIND");
  iq.set_messageid(iqU8(im_ids::newIdentifier()));
  iq.set_value(iqU8(jid.resource.value_or(QString())));
  const std::string from = iqU8(jid.full());
  return frameOf(iq, &from, nullptr);
}

QByteArray MessageIQBuilder::sendHeartBeat(const QXmppJidModel& jid) {
  IQMessage iq = newIq(IQKeyPing);
  iq.set_key("PING");
  iq.set_value(iqU8(jid.resource.value_or(QString())));
  const std::string from = iqU8(jid.full());
  return frameOf(iq, &from, nullptr);
}

QByteArray MessageIQBuilder::createGroup(const QString& groupJid) {
  return groupRequest(IQKeyMucCreate, groupJid);
}

QByteArray MessageIQBuilder::inviteUserV2(const QString& groupJid,
                                          const QStringList& userJids,
                                          QString* messageId) {
  IQMessage iq = newIq(IQKeyMucInviteV2);
  if (messageId)
    *messageId = QString::fromStdString(iq.messageid());
  for (const QString& user : userJids) {
    auto* b = iq.add_bodys();
    b->set_value("invite");
    auto* h = b->add_headers();
    h->set_key("jid");
    h->set_value(iqU8(user));
  }
  const std::string to = iqU8(groupJid);
  return frameOf(iq, nullptr, &to);
}

QByteArray MessageIQBuilder::destroyGroup(const QString& groupJid) {
  return groupRequest(IQKeyDestroyMuc, groupJid);
}

QByteArray MessageIQBuilder::leaveGroup(const QString& groupJid) {
  return groupRequest(IQKeyDelMucUser, groupJid);
}

QByteArray MessageIQBuilder::sendMemberToAdminMessage(const QString& groupJid,
                                                      const QString& nick,
                                                      const QString& memberJid) {
  return memberRequest(IQKeySetAdmin, groupJid, nick, memberJid, StringHeaderTypeAffiliation,
                       "admin");
}

QByteArray MessageIQBuilder::sendAdminToMemberMessage(const QString& groupJid,
                                                      const QString& nick,
                                                      const QString& memberJid) {
  return memberRequest(IQKeySetMember, groupJid, nick, memberJid, StringHeaderTypeAffiliation,
                       "member");
}

QByteArray MessageIQBuilder::sendKickMemberMessage(const QString& groupJid,
                                                   const QString& nick,
                                                   const QString& memberJid) {
  return memberRequest(IQKeyCancelMember, groupJid, nick, memberJid, StringHeaderTypeRole, "none");
}
