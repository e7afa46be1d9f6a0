// Builds the frames of the handshake, chat messages, revokes, read marks and
// the priority presence. Each builder returns the bytes of one frame and writes
// nothing itself.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <cstdint>

#include "network/message.pb.h"

struct QXmppJidModel;
class ZVMessageModel;

class MessageBuilder {
 public:
  static QByteArray sendWelcome(const QXmppJidModel& jid);
  static QByteArray sendStartTlS();
  // Fails (throws) when the password login's public-key file is missing or unreadable.
  static QCoro::Task<QByteArray> sendAuthWithKey(QXmppJidModel jid);
  // URL-safe Base64 of 0x00 user 0x00 secret; empty without a user.
  static QCoro::Task<QString> pwd_key_plain(bool smsLogin, QXmppJidModel jid);
  // Standard Base64 of the RSA (PKCS #1 v1.5) of the text under the downloaded
  // public key; empty when the text does not fit one block.
  static QCoro::Task<QString> encodeString(QString text);
  // Throws std::invalid_argument when msgid, type, platform, content or the receiver is missing.
  static QByteArray sendXmppMessage(const ZVMessageModel& model, const QXmppJidModel& jid);
  static QByteArray sendRevokeMessage(const ZVMessageModel& model);
  static QCoro::Task<QByteArray> sendSingleChatReadMessage(QString jid,
                                                           QString readType,
                                                           QStringList messageIds);
  static QByteArray sendGroupReadMessage(const QString& groupJid, std::int64_t time);
  static QByteArray sendPriority(const QXmppJidModel& jid);
  static zorvi::im::XmppMessage getCommonXmppMessage();

  // The auth key from a secret already made (shared by both login types).
  static QString authKeyFor(const QString& user, const QString& secret);
  // The JSON text the password login enciphers, keys in the order a, d, p, u.
  static QString passwordLoginJson(const QString& user, const QString& password);
};
