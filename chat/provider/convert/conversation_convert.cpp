#include "provider/convert/conversation_convert.h"

#include "cache/cache_data.h"
#include "manager/im_usercard_manager.h"
#include "models/card_model.h"
#include "models/conversation.h"
#include "module/recent_conversation_list.h"
#include "tools/time_utils.h"
#include "utils/chat_text_helper.h"
#include "utils/log.h"

#include <set>

const char* const ConversationConvert::kDefaultGroupAvatar = "assets/images/group_default.png";
const char* const ConversationConvert::kDefaultUserAvatar = "assets/images/singleHeaderDefault.png";

QString ConversationConvert::previewOf(const QString& content,
                                       const QString& extendInfo,
                                       std::int64_t type) {
  return ChatTextHelper::showContentByMsgType(content, extendInfo, type);
}

QCoro::Task<std::shared_ptr<Conversation>> ConversationConvert::convertConversation(
    RecentConversation row,
    TimeUtils::Now now) {
  const auto text = [](const std::optional<std::string>& v) {
    return QString::fromStdString(v.value_or(std::string()));
  };
  QString preview = previewOf(text(row.content), text(row.extend_info), row.type.value_or(0));
  const QString id = text(row.conversationid);
  QString title;
  QString head;
  if (!text(row.convname).isEmpty() && !text(row.convhead).isEmpty()) {
    title = text(row.convname);
    head = text(row.convhead);
  } else {
    auto cached = CacheData::nickCache.get(id);
    const CardInfo* card = cached && *cached ? cached->get() : nullptr;
    // A name from the row stays when the cache has none.
    title = card ? text(card->name) : text(row.convname);
    head = card ? text(card->headsrc) : QString();
    if (head.isEmpty())
      head = QString::fromLatin1(row.chat_type.value_or(0) == 1 ? kDefaultGroupAvatar
                                                                : kDefaultUserAvatar);
  }
  const std::int64_t count = row.count.value_or(0);
  if (count > 0)
    preview = QStringLiteral("[") + QString::number(count) + QStringLiteral("条] ") + preview;
  const std::int64_t time = row.time.value_or(0);
  const QString timeText = time < 1 ? QString() : TimeUtils::conversationFormatTimestamp(time, now);
  ConversationOptions o;
  o.lastMsgStatus = row.status.value_or(2);
  o.lastMsgTimeStr = timeText;
  o.isTop = row.top.value_or(0) == 1;
  o.isStar = row.star.value_or(0) == 1;
  o.isTodo = row.isToDo.value_or(0) == 1;
  o.isUndisturb = row.remind.value_or(0) == 1;
  o.isUnread = row.isUnread.value_or(0) == 1;
  co_return std::make_shared<Conversation>(id, preview, time, title, head, text(row.realjid), count,
                                           row.chat_type.value_or(1), o);
}

QCoro::Task<std::vector<std::shared_ptr<Conversation>>> ConversationConvert::getConversation(
    std::vector<RecentConversation> rows) {
  std::set<QString> senders;
  for (const auto& r : rows)
    if (r.chat_type.value_or(0) == 1 && !r.m_from.value_or(std::string()).empty() &&
        r.lastMsgFromName.value_or(std::string()).empty())
      senders.insert(QString::fromStdString(*r.m_from));
  QStringList ids(senders.begin(), senders.end());
  Log::d(QStringLiteral("会话列表 lastMsgFromName没有id: ") + ids.join(QLatin1Char(',')));
  const auto cards = co_await ImUsercardManager::instance().getUserInfoByUserIdsFromLocal(ids);
  std::vector<std::shared_ptr<Conversation>> out;
  out.reserve(rows.size());
  const TimeUtils::Now now = TimeUtils::Now::current();
  for (const auto& r : rows) {
    auto c = co_await convertConversation(r, now);
    if (r.chat_type.value_or(0) == 1) {
      QString sender = QString::fromStdString(r.lastMsgFromName.value_or(std::string()));
      const QString from = QString::fromStdString(r.m_from.value_or(std::string()));
      if (sender.isEmpty() && !from.isEmpty()) {
        auto it = cards.find(from);
        sender = it != cards.end() ? QString::fromStdString(it->second.name.value_or(std::string()))
                                   : from;
        if (sender.isEmpty())
          sender = from;
      }
      if (!sender.isEmpty()) {
        const QString plain = previewOf(
            QString::fromStdString(r.content.value_or(std::string())),
            QString::fromStdString(r.extend_info.value_or(std::string())), r.type.value_or(0));
        const std::int64_t count = r.count.value_or(0);
        const QString prefix =
            count > 0 ? QStringLiteral("[") + QString::number(count) + QStringLiteral("条] ")
                      : QString();
        c->lastMsg = prefix + sender + QStringLiteral(": ") + plain;
      }
    }
    out.push_back(std::move(c));
  }
  co_return out;
}
