// Builds the IQ request frames: bind, heartbeat ping and group management.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct QXmppJidModel;

class MessageIQBuilder {
 public:
  static QByteArray sendBindMessage(const QXmppJidModel& jid);
  static QByteArray sendHeartBeat(const QXmppJidModel& jid);
  static QByteArray createGroup(const QString& groupJid);
  // `messageId`, when given, receives the request's id: an error IQ for it is
  // the invitation's refusal.
  static QByteArray inviteUserV2(const QString& groupJid,
                                 const QStringList& userJids,
                                 QString* messageId = nullptr);
  static QByteArray destroyGroup(const QString& groupJid);
  static QByteArray leaveGroup(const QString& groupJid);
  static QByteArray sendMemberToAdminMessage(const QString& groupJid,
                                             const QString& nick,
                                             const QString& memberJid);
  static QByteArray sendAdminToMemberMessage(const QString& groupJid,
                                             const QString& nick,
                                             const QString& memberJid);
  static QByteArray sendKickMemberMessage(const QString& groupJid,
                                          const QString& nick,
                                          const QString& memberJid);
};
