// The send side of the chat: every chat message, read mark and group request
// goes to the IM connection through here. A chat message is stored first and
// then sent, or queued while the connection cannot take it; the queues drain
// after each successful write of the connection, in the order things were
// handed over (a new message never overtakes queued ones).
#pragma once

#include "models/zv_message_model.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <deque>

class ImMessageManager {
 public:
  // Sends now when the connection is ready and nothing older waits, else queues.
  static QCoro::Task<void> sendMessageWithModel(ZVMessageModel model);
  static QCoro::Task<void> sendMessageWithData(QByteArray frame);
  // One drain step: at most one queued frame and one queued model.
  static QCoro::Task<void> checkMsgQuene();

  // A chat message is stored (with its session row) first, then sent.
  static QCoro::Task<void> sendMessage(ZVMessageModel model);
  // Marks a conversation read, in batches of 500 message ids.
  static QCoro::Task<void> sendSingleChatAllRead(QString jid, QString readType);
  static QCoro::Task<void> sendGroupAllRead(QString groupJid);

  static QCoro::Task<void> sendCreateGroupMessage(QString groupJid);
  static QCoro::Task<void> inviteUserV2Message(QString groupJid, QStringList userJids);
  static QCoro::Task<void> sendDestroyGroupMessage(QString groupJid);
  static QCoro::Task<void> sendLeaveGroupMessage(QString groupJid);
  // A member's role in a group: to administrator, back to member, removed.
  static QCoro::Task<void> sendMemberToAdminMessage(QString groupJid,
                                                    QString nick,
                                                    QString memberJid);
  static QCoro::Task<void> sendAdminToMemberMessage(QString groupJid,
                                                    QString nick,
                                                    QString memberJid);
  static QCoro::Task<void> sendKickMemberMessage(QString groupJid, QString nick, QString memberJid);

  // Queued items carry the order in which they were handed over, so an item
  // the connection gave back returns to its place.
  template <typename T>
  struct Queued {
    std::uint64_t seq;
    T item;
    // Connections that took the item without acknowledging it.
    int unanswered = 0;
  };
  static std::deque<Queued<QByteArray>> msgQuene;
  static std::deque<Queued<ZVMessageModel>> msgModelQuene;
  // msgids handed to the connection, waiting for their acknowledgement (the
  // conversation list removes them).
  static QStringList selfSendMessageList;

  // Chat messages handed to the current connection and not yet acknowledged.
  static std::deque<Queued<ZVMessageModel>> unacknowledged;
  // The server acknowledged the message: it will not be sent again.
  static void acknowledged(const QString& msgid);
  // The connection is being replaced: what it took without an acknowledgement
  // goes back to the model queue at its place, to leave again after the next
  // authentication with its own message id. A chat goes out again once: one
  // that its second connection did not acknowledge either is dropped, so the
  // next login's sweep shows it failed and the user can resend it.
  static void requeueUnacknowledged();

  // Empties the queues (tests; a new process starts this way).
  static void resetForTest();

 private:
  static QCoro::Task<void> sendModelInOrder(Queued<ZVMessageModel> queued);
  static QCoro::Task<void> sendFrameInOrder(std::uint64_t seq, QByteArray frame);
};
