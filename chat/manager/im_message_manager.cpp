#include "manager/im_message_manager.h"

#include "manager/web_socket_manager.h"
#include "models/zorvi_base_info.h"
#include "network/message_builder.h"
#include "network/message_iq_builder.h"
#include "network/pb_iqmessage_parser.h"
#include "utils/event_bus.h"
#include "utils/log.h"

#include "platform/async/spawn.h"

#include <algorithm>

using platform::async::spawn;

std::deque<ImMessageManager::Queued<QByteArray>> ImMessageManager::msgQuene;
std::deque<ImMessageManager::Queued<ZVMessageModel>> ImMessageManager::msgModelQuene;
QStringList ImMessageManager::selfSendMessageList;
std::deque<ImMessageManager::Queued<ZVMessageModel>> ImMessageManager::unacknowledged;

namespace {
std::uint64_t g_nextSeq = 1;

QString idOf(const ZVMessageModel& model) {
  return QString::fromStdString(model.msgid.value_or(std::string()));
}

template <typename T>
void putBack(std::deque<ImMessageManager::Queued<T>>& queue, ImMessageManager::Queued<T> queued) {
  const std::uint64_t seq = queued.seq;
  auto at = std::find_if(queue.begin(), queue.end(),
                         [seq](const ImMessageManager::Queued<T>& q) { return q.seq > seq; });
  queue.insert(at, std::move(queued));
}
}  // namespace

void ImMessageManager::resetForTest() {
  msgQuene.clear();
  msgModelQuene.clear();
  selfSendMessageList.clear();
  unacknowledged.clear();
}

void ImMessageManager::acknowledged(const QString& msgid) {
  auto it = std::find_if(unacknowledged.begin(), unacknowledged.end(),
                         [&](const Queued<ZVMessageModel>& q) { return idOf(q.item) == msgid; });
  if (it != unacknowledged.end())
    unacknowledged.erase(it);
}

void ImMessageManager::requeueUnacknowledged() {
  if (unacknowledged.empty())
    return;
  Log::d(QStringLiteral("SocketManager 连接替换，未确认的消息重新排队 size : ") +
         QString::number(unacknowledged.size()));
  for (auto& q : unacknowledged) {
    // Sent again, and listed again, by the next connection.
    const QString id = idOf(q.item);
    selfSendMessageList.removeOne(id);
    ++q.unanswered;
    if (q.unanswered > 1) {
      Log::d(QStringLiteral("SocketManager 消息重发后仍未确认，不再发送 msgid : ") + id);
      continue;
    }
    putBack(msgModelQuene, std::move(q));
  }
  unacknowledged.clear();
}

QCoro::Task<void> ImMessageManager::sendMessageWithModel(ZVMessageModel model) {
  const std::uint64_t seq = g_nextSeq++;
  // Queued models go first: a new message waits behind them.
  if (!WebSocketManager::instance().isReady() || !msgModelQuene.empty()) {
    msgModelQuene.push_back({seq, std::move(model)});
    co_return;
  }
  // Named before the wait: the compiler destroys a braced temporary in an
  // awaited call twice.
  Queued<ZVMessageModel> queued{seq, std::move(model)};
  co_await sendModelInOrder(std::move(queued));
}

QCoro::Task<void> ImMessageManager::sendModelInOrder(Queued<ZVMessageModel> queued) {
  auto& socket = WebSocketManager::instance();
  const std::uint64_t seq = queued.seq;
  ZVMessageModel model = std::move(queued.item);
  const QByteArray frame =
      MessageBuilder::sendXmppMessage(model, ZorviBaseInfo::_instance().jidModel);
  if (model.msgid)
    selfSendMessageList.append(QString::fromStdString(*model.msgid));
  // Listed before the write: the acknowledgement may come before the flush ends.
  const bool tracked = model.msgid.has_value();
  if (tracked)
    unacknowledged.push_back({seq, model, queued.unanswered});
  const auto result = co_await socket.sendMsgReporting(frame);
  if (result == WebSocketManager::SendResult::written)
    co_return;
  // Not written (the connection went away first, or the write failed): the
  // message keeps its place for the next connection.
  if (tracked) {
    const QString id = idOf(model);
    selfSendMessageList.removeOne(id);
    auto it = std::find_if(unacknowledged.begin(), unacknowledged.end(),
                           [seq](const Queued<ZVMessageModel>& q) { return q.seq == seq; });
    if (it == unacknowledged.end())
      co_return;  // already requeued by a shutdown meanwhile
    unacknowledged.erase(it);
  }
  putBack(msgModelQuene, {seq, std::move(model), queued.unanswered});
}

QCoro::Task<void> ImMessageManager::sendMessageWithData(QByteArray frame) {
  const std::uint64_t seq = g_nextSeq++;
  if (!WebSocketManager::instance().isReady() || !msgQuene.empty()) {
    msgQuene.push_back({seq, std::move(frame)});
    co_return;
  }
  co_await sendFrameInOrder(seq, std::move(frame));
}

QCoro::Task<void> ImMessageManager::sendFrameInOrder(std::uint64_t seq, QByteArray frame) {
  const auto result = co_await WebSocketManager::instance().sendMsgReporting(frame);
  if (result == WebSocketManager::SendResult::refused)
    putBack(msgQuene, {seq, std::move(frame)});
}

QCoro::Task<void> ImMessageManager::checkMsgQuene() {
  const bool ready = WebSocketManager::instance().isReady();
  Log::f(QStringLiteral("SocketManager 循环检查消息队列是否有消息 isReady:") +
         (ready ? QStringLiteral("true") : QStringLiteral("false")) +
         QStringLiteral(" ,  msgQuene size : ") + QString::number(msgQuene.size()) +
         QStringLiteral(" , msgModelQuene size : ") + QString::number(msgModelQuene.size()));
  if (!ready)
    co_return;
  if (!msgQuene.empty()) {
    Log::d(QStringLiteral("SocketManager 循环检查消息队列有消息   msgQuene size : ") +
           QString::number(msgQuene.size()));
    auto next = std::move(msgQuene.front());
    msgQuene.pop_front();
    spawn(sendFrameInOrder(next.seq, std::move(next.item)));
  }
  if (!msgModelQuene.empty()) {
    Log::d(QStringLiteral("SocketManager 循环检查消息队列有消息  msgModelQuene size : ") +
           QString::number(msgModelQuene.size()));
    auto next = std::move(msgModelQuene.front());
    msgModelQuene.pop_front();
    spawn(sendModelInOrder(std::move(next)));
  }
}

QCoro::Task<void> ImMessageManager::sendCreateGroupMessage(QString groupJid) {
  QByteArray frame = MessageIQBuilder::createGroup(groupJid);
  co_await sendMessageWithData(std::move(frame));
}

QCoro::Task<void> ImMessageManager::inviteUserV2Message(QString groupJid, QStringList userJids) {
  QString id;
  QByteArray frame = MessageIQBuilder::inviteUserV2(groupJid, userJids, &id);
  // The answer, or an error IQ for this id, tells success from refusal.
  PBIQMessageParser::expectInvitation(id, groupJid);
  co_await sendMessageWithData(std::move(frame));
}

QCoro::Task<void> ImMessageManager::sendDestroyGroupMessage(QString groupJid) {
  QByteArray frame = MessageIQBuilder::destroyGroup(groupJid);
  co_await sendMessageWithData(std::move(frame));
}

QCoro::Task<void> ImMessageManager::sendMemberToAdminMessage(QString groupJid,
                                                             QString nick,
                                                             QString memberJid) {
  QByteArray frame = MessageIQBuilder::sendMemberToAdminMessage(groupJid, nick, memberJid);
  co_await sendMessageWithData(std::move(frame));
}

QCoro::Task<void> ImMessageManager::sendAdminToMemberMessage(QString groupJid,
                                                             QString nick,
                                                             QString memberJid) {
  QByteArray frame = MessageIQBuilder::sendAdminToMemberMessage(groupJid, nick, memberJid);
  co_await sendMessageWithData(std::move(frame));
}

QCoro::Task<void> ImMessageManager::sendKickMemberMessage(QString groupJid,
                                                          QString nick,
                                                          QString memberJid) {
  QByteArray frame = MessageIQBuilder::sendKickMemberMessage(groupJid, nick, memberJid);
  co_await sendMessageWithData(std::move(frame));
}

QCoro::Task<void> ImMessageManager::sendLeaveGroupMessage(QString groupJid) {
  QByteArray frame = MessageIQBuilder::leaveGroup(groupJid);
  co_await sendMessageWithData(std::move(frame));
}
