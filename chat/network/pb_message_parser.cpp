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

#include <deque>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

using platform::async::spawn;
using namespace zorvi::im;

namespace {

void commitModel(const char* name, const ZVMessageModel& model) {
  EventBus::instance().commit(QString::fromUtf8(name), model);
}

// Received messages are stored in arrival order, each message and its session row before the
// next. The message insert's trigger counts an unread message only on a conversation row that
// already exists, and the session insert makes the row with a count of one: two messages of a
// new conversation stored side by side would both miss the row and count one instead of two.
// The stored signal goes out in the same order.
platform::async::AsyncMutex& receivedMessageStoreLock() {
  static platform::async::AsyncMutex lock;
  return lock;
}

// A received message waiting to be stored. Whoever takes the lock first stores every message
// waiting then (its own and those that came while the store was busy) in one call, so that a
// burst costs one transaction rather than two per message; the others find theirs stored.
struct WaitingMessage {
  ZVMessageModel model;
  bool stored = false;
  std::exception_ptr error;
};

std::deque<std::shared_ptr<WaitingMessage>>& waitingMessages() {
  static std::deque<std::shared_ptr<WaitingMessage>> waiting;
  return waiting;
}

// Stores `model` with the messages that wait beside it, then commits `afterDb` for it, in the
// order the messages came.
QCoro::Task<void> storeReceived(ReceivedStore& db, ZVMessageModel model, const char* afterDb) {
  auto mine = std::make_shared<WaitingMessage>();
  mine->model = model;
  waitingMessages().push_back(mine);
  auto stored = co_await receivedMessageStoreLock().scopedLock();
  if (!mine->stored) {
    std::vector<std::shared_ptr<WaitingMessage>> taken;
    std::vector<ZVMessageModel> models;
    for (auto& w : waitingMessages()) {
      // One without sender, receiver or time fails alone, as a single insert would.
      if (!w->model.isAutoReply && (!w->model.mFrom || !w->model.mTo || !w->model.time)) {
        w->error = std::make_exception_ptr(
            std::invalid_argument("insertChatMessage: a message needs mFrom, mTo and time"));
        w->stored = true;
        continue;
      }
      models.push_back(w->model);
      taken.push_back(w);
    }
    waitingMessages().clear();
    std::exception_ptr error;
    try {
      if (!models.empty())
        co_await db.insertReceivedMessages(std::move(models));
    } catch (...) {
      error = std::current_exception();
    }
    for (auto& w : taken) {
      w->stored = true;
      w->error = error;
    }
  }
  if (mine->error)
    std::rethrow_exception(mine->error);
  commitModel(afterDb, model);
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
      co_await storeReceived(db, model, "chat_message_rec_after_db");
      co_await autoReply(model);
      break;
    }
    case im_signal::groupChat: {
      ZVMessageModel model = ProtobufParseUtil::parseReceiveGroupMessage(message);
      commitModel("group_message_rec", model);
      co_await storeReceived(db, model, "group_message_rec_after_db");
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
