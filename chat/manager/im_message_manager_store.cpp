// The parts of the send side that go through the message store: a chat
// message stored before it is sent, and the all-read marks.
#include "manager/im_message_manager.h"

#include "manager/im_database_manager.h"
#include "network/message_builder.h"
#include "utils/event_bus.h"
#include "utils/log.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"

#include <nlohmann/json.hpp>

using platform::async::spawn;

QCoro::Task<void> ImMessageManager::sendMessage(ZVMessageModel model) {
  auto& db = IMDbManager::instance();
  co_await db.insertChatMessage(model, false);
  co_await db.insertSessionList(model);
  spawn(sendMessageWithModel(std::move(model)));
}

QCoro::Task<void> ImMessageManager::sendSingleChatAllRead(QString jid, QString readType) {
  auto& db = IMDbManager::instance();
  const std::string conversation = jid.toStdString();
  bool sent = false;
  for (;;) {
    const std::vector<Json> rows = co_await db.selectUnreadMessageIdsByXmppid(conversation, 500);
    if (!rows.empty()) {
      std::vector<Json> ids;
      QStringList messageIds;
      for (const Json& row : rows) {
        const std::string id = row.value("msgid", std::string());
        ids.push_back(Json{{"id", id}});
        messageIds << QString::fromStdString(id);
      }
      // Awaited: the next batch must not select these ids again.
      co_await db.updateSingleReadStatus(std::move(ids));
      const QByteArray frame =
          co_await MessageBuilder::sendSingleChatReadMessage(jid, readType, messageIds);
      spawn(sendMessageWithData(frame));
      sent = true;
    } else {
      const std::int64_t changed = co_await db.updateSessionListUnreadCount(conversation);
      if (changed > 0)
        EventBus::instance().commit(QStringLiteral("unread_count_changed"), QString());
    }
    if (rows.size() < 500)
      break;
  }
  if (sent)
    EventBus::instance().commit(QStringLiteral("unread_count_changed"), QString());
}

QCoro::Task<void> ImMessageManager::sendGroupAllRead(QString groupJid) {
  auto& db = IMDbManager::instance();
  const std::string group = groupJid.toStdString();
  const std::vector<Json> unread = co_await db.selectUnreadMessageIdsByXmppid(group, 1);
  Log::d(QStringLiteral("设置群消息已读111 groupId:") + groupJid);
  if (!unread.empty()) {
    std::int64_t time = co_await db.getLastMessageTimeByConvId(group);
    if (time < 1)
      time = platform::async::Clock::current().wallMs();
    Log::d(QStringLiteral("设置群消息已读 groupId:") + groupJid + QStringLiteral(" , time:") +
           QString::number(time));
    spawn(db.updateGroupReadStatus(group, time));
    Log::d(QStringLiteral("设置群消息已读 222 groupId:") + groupJid + QStringLiteral(" , time:") +
           QString::number(time));
    const QByteArray frame = MessageBuilder::sendGroupReadMessage(groupJid, time);
    spawn(sendMessageWithData(frame));
    EventBus::instance().commit(QStringLiteral("unread_count_changed"), QString());
    co_return;
  }
  const std::int64_t changed = co_await db.updateSessionListUnreadCount(group);
  if (changed > 0)
    EventBus::instance().commit(QStringLiteral("unread_count_changed"), QString());
}
