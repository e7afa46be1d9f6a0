#include "network/pb_message_parser.h"

#include "generated/l10n.h"
#include "models/zorvi_base_info.h"
#include "network/im_signal.h"
#include "network/proto_parse_util.h"
#include "network/receive_neighbours.h"
#include "network/received_store.h"
#include "network/revoke_rule.h"
#include "tools/uuid_v1.h"
#include "utils/event_bus.h"
#include "utils/log.h"

#include "platform/async/async_mutex.h"
#include "platform/async/clock.h"
#include "platform/async/spawn.h"

#include <QDateTime>

using platform::async::spawn;
using namespace zorvi::im;

namespace {

void commitModel(const char* name, const ZVMessageModel& model) {
  EventBus::instance().commit(QString::fromUtf8(name), model);
}

// Received messages are stored one at a time, in arrival order. The message insert's trigger
// counts an unread message only on a conversation row that already exists, and the session
// insert makes the row with a count of one: two messages of a new conversation stored side by
// side would both miss the row and count one instead of two. The stored signal goes out in the
// same order.
platform::async::AsyncMutex& receivedMessageStoreLock() {
  static platform::async::AsyncMutex lock;
  return lock;
}

// The localised hint when no text is set.
QString defaultReplyText() {
  return S::current().pc_auto_reply_hint();
}

}  // namespace

AutoReplySettings& AutoReplySettings::current() {
  static AutoReplySettings settings;
  return settings;
}

bool PBProtpMessageParser::shouldAutoReply(const ZVMessageModel& received,
                                           const AutoReplySettings& s,
                                           bool windowActive,
                                           std::int64_t nowMs,
                                           int localHour) {
  if (!s.enabled || received.isCarbon || received.isAutoReply)
    return false;
  if (s.mode == QLatin1String("1"))
    return true;
  if (windowActive || s.leaveTime < 1)
    return false;
  if (nowMs - s.leaveTime <= std::int64_t(s.minutesAway) * 60000)
    return false;
  return localHour < s.toHour && localHour >= s.fromHour;
}

QCoro::Task<void> PBProtpMessageParser::parserMessage(ProtoMessage message) {
  ReceivedStore& db = store_;
  switch (message.signaltype()) {
    case im_signal::chat: {
      ZVMessageModel model = ProtobufParseUtil::parseReceiveChatMessage(message, 1);
      commitModel("chat_message_rec", model);
      {
        auto stored = co_await receivedMessageStoreLock().scopedLock();
        co_await db.insertChatMessage(model, true);
        co_await db.insertSessionList(model);
        commitModel("chat_message_rec_after_db", model);
      }
      co_await autoReply(model);
      break;
    }
    case im_signal::groupChat: {
      ZVMessageModel model = ProtobufParseUtil::parseReceiveGroupMessage(message);
      commitModel("group_message_rec", model);
      {
        auto stored = co_await receivedMessageStoreLock().scopedLock();
        co_await db.insertChatMessage(model, true);
        co_await db.insertSessionList(model);
        commitModel("group_message_rec_after_db", model);
      }
      break;
    }
    case im_signal::readMark:
      co_await handleReadMark(message);
      break;
    case im_signal::revoke: {
      ZVMessageModel model = co_await ProtobufParseUtil::parseRevokeMessage(message);
      // Only the sender of the stored message may revoke it, and only there.
      const std::optional<ZVMessageModel> stored =
          co_await db.queryMessageById(model.msgid.value_or(std::string()));
      if (!stored || !RevokeRule::appliesTo(model, stored->mFrom.value_or(std::string()),
                                            stored->xmppid.value_or(std::string()))) {
        Log::w(QStringLiteral("revoke ignored: ") +
               QString::fromStdString(model.mFrom.value_or(std::string())) +
               QStringLiteral(" did not send ") +
               QString::fromStdString(model.msgid.value_or(std::string())) +
               QStringLiteral(" in ") +
               QString::fromStdString(model.xmppid.value_or(std::string())));
        break;
      }
      spawn(db.updateRevokeMessage(model));
      commitModel("message_revoke", model);
      break;
    }
    case im_signal::systemChat: {
      ZVMessageModel model = ProtobufParseUtil::parseReceiveChatMessage(message, 1);
      const std::int64_t type = model.type.value_or(0);
      if (type == ZVMessageModel::kOutsideNoticeA || type == ZVMessageModel::kOutsideNoticeB)
        co_await db.insertChatMessage(model, true);
      break;
    }
    case im_signal::messageAck: {
      ZVMessageModel model = ProtobufParseUtil::parseReceiveChatMessage(message, 0);
      // Delivered: a reconnection does not send it again.
      neighbours_.messageAcknowledged(QString::fromStdString(model.msgid.value_or(std::string())));
      co_await db.updateMessageStatus(model);
      commitModel("message_ack", model);
      break;
    }
    default:
      break;
  }
}

QCoro::Task<void> PBProtpMessageParser::handleReadMark(const ProtoMessage& message) {
  ReceivedStore& db = store_;
  ZVMessageModel mark = ProtobufParseUtil::parseReadMarkMessage(message);
  const std::string conversation = mark.xmppid.value_or(std::string());
  std::vector<Json> unread;
  if (mark.conversationType == 1) {
    spawn(db.updateGroupReadMarkTime(std::to_string(mark.time.value_or(0))));
    unread = co_await db.selectUnreadMessageIdsByXmppid(conversation, 1);
    spawn(db.updateGroupMessageReadFlag(mark));
  } else {
    unread = co_await db.selectUnreadMessageIdsByXmppid(conversation, 1);
    co_await db.updateChatMessageReadFlag(mark);
  }
  if (!unread.empty())
    EventBus::instance().commit(QStringLiteral("unread_count_changed"), QString());
  commitModel("read_flag_changed", mark);
}

QCoro::Task<void> PBProtpMessageParser::autoReply(const ZVMessageModel& received) {
  const AutoReplySettings& s = AutoReplySettings::current();
  const std::int64_t now = platform::async::Clock::current().wallMs();
  const int hour = QDateTime::fromMSecsSinceEpoch(now).time().hour();
  if (!shouldAutoReply(received, s, neighbours_.windowActive(), now, hour))
    co_return;
  const std::string me = ZorviBaseInfo::_instance().getFullJid().toStdString();
  ZVMessageModel reply;
  reply.msgid = uuidV1Hex().toStdString();
  reply.conversationType = 0;
  reply.xmppid = received.xmppid.value_or(std::string());
  reply.mFrom = me;
  reply.mTo = reply.xmppid;
  reply.realjid = me;
  const QString text = s.text.isEmpty() ? defaultReplyText() : s.text;
  reply.content = (QStringLiteral("[自动回复]:") + text).toStdString();
  reply.type = ZVMessageModel::kText;
  reply.platform = 1;
  reply.direction = 1;
  reply.status = 1;
  reply.readFlag = 2;
  reply.time = now;
  reply.isAutoReply = true;
  spawn(neighbours_.sendMessage(std::move(reply)));
}
