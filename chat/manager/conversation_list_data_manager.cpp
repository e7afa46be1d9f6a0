#include "manager/conversation_list_data_manager.h"

#include "cache/cache_data.h"
#include "manager/im_database_manager.h"
#include "manager/im_message_manager.h"
#include "manager/im_usercard_manager.h"
#include "models/card_model.h"
#include "models/conversation.h"
#include "models/zv_message_model.h"
#include "module/recent_conversation_list.h"
#include "provider/convert/conversation_convert.h"
#include "utils/event_bus.h"
#include "utils/log.h"

#include <nlohmann/json.hpp>

#include "platform/async/clock.h"
#include "platform/async/spawn.h"

#include <algorithm>

namespace {

std::int64_t cldmNow() {
  return platform::async::Clock::current().nowMs();
}

void cldmLog(const char* what, std::int64_t start, const QString& extra = QString()) {
  Log::f(QStringLiteral("会话列表组件 ") + QString::fromUtf8(what) +
         QString::number(cldmNow() - start) + extra);
}

}  // namespace

const std::vector<const char*>& ConversationListDataManager::events() {
  static const std::vector<const char*> names = {"remove_session",
                                                 "chat_message_rec_after_db",
                                                 "group_message_rec_after_db",
                                                 "clear_chat_record_by_msgid",
                                                 "unread_count_changed",
                                                 "message_revoke",
                                                 "update_group_info",
                                                 "one_key_all_read",
                                                 "update_session",
                                                 "RELOAD_CONVERSATION_LIST",
                                                 "todo_message_updated",
                                                 "message_ack",
                                                 "login_sync_done"};
  return names;
}

ConversationListDataManager& ConversationListDataManager::instance() {
  static ConversationListDataManager m;
  return m;
}

ConversationListDataManager::ConversationListDataManager() {
  for (const char* name : events())
    EventBus::instance().addEvent(QString::fromLatin1(name),
                                  [this](const QString& n, const std::any& payload,
                                         const std::any&) { onEvent(n, payload); });
}

void ConversationListDataManager::resetForTest() {
  if (rebuildToken)
    rebuildToken->cancel();
  rebuildToken.reset();
  conversationList.clear();
  conversationListAt.clear();
  conversationListUnread.clear();
  conversationListUndisturb.clear();
  conversationListUnreadIncludeUndisturb.clear();
}

QCoro::Task<void> ConversationListDataManager::rebuildAndTotal() {
  platform::async::spawn(updateConversationList());
  const std::int64_t total = co_await IMDbManager::instance().searchUnreadTotal();
  EventBus::instance().commit(QStringLiteral("update_unread_total"), int(total));
}

void ConversationListDataManager::onEvent(const QString& name, const std::any& payload) {
  if (name == QLatin1String("login_sync_done"))
    return;
  if (name == QLatin1String("message_ack")) {
    const auto* model = std::any_cast<ZVMessageModel>(&payload);
    if (!model || !model->msgid)
      return;
    const QString id = QString::fromStdString(*model->msgid);
    const int at = ImMessageManager::selfSendMessageList.indexOf(id);
    if (at < 0)
      return;
    ImMessageManager::selfSendMessageList.removeAt(at);
    platform::async::spawn(updateConversationList());
    return;
  }
  if (name == QLatin1String("remove_session")) {
    const auto* id = std::any_cast<QString>(&payload);
    CacheData::tempConversationCache.erase(id ? *id : QString());
  }
  platform::async::spawn(rebuildAndTotal());
}

QCoro::Task<void> ConversationListDataManager::updateConversationList() {
  if (rebuildToken)
    rebuildToken->cancel();
  auto token = std::make_shared<CancellationToken>();
  rebuildToken = token;
  Log::d("会话列表组件 会话列表初始化");
  const std::int64_t start = cldmNow();
  std::vector<RecentConversation> rows = co_await IMDbManager::instance().selectSessionList();
  if (token->cancelled)
    co_return;
  cldmLog("会话列表查库耗时:", start, QStringLiteral("  size: ") + QString::number(rows.size()));
  auto& temp = CacheData::tempConversationCache;
  if (!temp.empty()) {
    const std::int64_t t = cldmNow();
    const std::vector<CardInfo> stars = co_await IMDbManager::instance().selectStarContractAsCard();
    if (token->cancelled)
      co_return;
    const std::size_t stored = rows.size();
    for (const auto& [id, entry] : temp) {
      const bool present = std::any_of(rows.begin(), rows.end(), [&](const RecentConversation& r) {
        return QString::fromStdString(r.conversationid.value_or(std::string())) == id;
      });
      if (present || !entry)
        continue;
      RecentConversation copy = *entry;
      const bool starred = std::any_of(stars.begin(), stars.end(), [&](const CardInfo& c) {
        return QString::fromStdString(c.xmppId.value_or(std::string())) == id;
      });
      copy.star = starred ? 1 : 0;
      rows.push_back(std::move(copy));
    }
    // The sort time of every row once. An entry stands in only while its
    // conversation has no session: once there is one, the session's own time
    // orders the row (an entry made when an older conversation was opened
    // would lift it above newer ones, showing its old time there), and the
    // entry goes.
    std::vector<std::pair<std::int64_t, std::size_t>> keys;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::int64_t time = rows[i].time.value_or(0);
      const QString id = QString::fromStdString(rows[i].conversationid.value_or(std::string()));
      auto it = temp.find(id);
      if (it != temp.end() && it->second) {
        if (i < stored)
          temp.erase(it);
        else
          time = it->second->time.value_or(0);
      }
      keys.emplace_back(time, i);
    }
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
      const bool ta = rows[a.second].top.value_or(0) == 1;
      const bool tb = rows[b.second].top.value_or(0) == 1;
      if (ta != tb)
        return ta;
      return a.first > b.first;
    });
    std::vector<RecentConversation> sorted;
    sorted.reserve(rows.size());
    for (const auto& k : keys)
      sorted.push_back(std::move(rows[k.second]));
    rows = std::move(sorted);
    cldmLog("临时会话重新排序耗时 :", t);
  }
  const std::int64_t convertStart = cldmNow();
  List list = co_await ConversationConvert::getConversation(std::move(rows));
  if (token->cancelled)
    co_return;
  cldmLog("会话列表遍历耗时:", convertStart);
  conversationList = list;
  EventBus::instance().commit(QStringLiteral("CONVERSATION_UPDATED"), 0);
  cldmLog("会话列表遍历总耗时:", start);
  // The head of the list, for reading a session's log: id and unread count.
  QStringList head;
  for (std::size_t i = 0; i < list.size() && i < 10; ++i)
    head << list[i]->id + QLatin1Char('(') + QString::number(list[i]->unreadCount.value_or(0)) +
                QLatin1Char(')');
  Log::d(QStringLiteral("会话列表组件 列表顺序: ") + head.join(QLatin1Char(',')));
  platform::async::spawn(updateAllCard(list));
  _pickShowData();
  platform::async::spawn(_checkIsAtMeAndTodo(token));
}

QCoro::Task<void> ConversationListDataManager::updateAllCard(List list) {
  const std::int64_t start = cldmNow();
  QStringList groups;
  QStringList users;
  for (const auto& c : list)
    (c->chatType.value_or(1) == 1 ? groups : users) << c->id;
  auto& cards = ImUsercardManager::instance();
  const auto groupCards = co_await cards.getGroupInfoByGroupIdsFromLocal(groups);
  const auto userCards = co_await cards.getUserInfoByUserIdsFromLocal(users);
  for (const auto& c : list) {
    const CardInfo* card = nullptr;
    if (auto g = groupCards.find(c->id); g != groupCards.end())
      card = &g->second;
    else if (auto u = userCards.find(c->id); u != userCards.end())
      card = &u->second;
    if (!card || card->name.value_or(std::string()).empty())
      continue;
    const QString own = QString::fromStdString(
        card->groupId ? *card->groupId : card->xmppId.value_or(std::string()));
    if (own != c->id)
      continue;
    c->headsrc = QString::fromStdString(card->headsrc.value_or(std::string()));
    c->title = QString::fromStdString(card->name.value_or(std::string()));
  }
  conversationList = list;
  cldmLog("补更新名片耗时:", start);
  EventBus::instance().commit(QStringLiteral("CONVERSATION_UPDATED"), 0);
}

void ConversationListDataManager::_pickShowData() {
  const std::int64_t start = cldmNow();
  conversationListAt.clear();
  conversationListUnread.clear();
  conversationListUndisturb.clear();
  conversationListUnreadIncludeUndisturb.clear();
  for (const auto& c : conversationList) {
    if (c->isAtMe)
      conversationListAt.push_back(c);
    if (c->isUnread && !c->isUndisturb)
      conversationListUnread.push_back(c);
    if (c->isUndisturb)
      conversationListUndisturb.push_back(c);
    if (c->isUnread)
      conversationListUnreadIncludeUndisturb.push_back(c);
  }
  cldmLog("分拣列表耗时:", start);
  EventBus::instance().commit(QStringLiteral("CONVERSATION_UPDATED"), 1);
}

QCoro::Task<void> ConversationListDataManager::_checkIsAtMeAndTodo(
    std::shared_ptr<CancellationToken> token) {
  bool any = false;
  const List list = conversationList;
  for (const auto& c : list) {
    if (c->chatType.value_or(1) != 1 || !c->isUnread)
      continue;
    const Json marks = co_await IMDbManager::instance().queryHavingAtMeMessage(c->id.toStdString());
    if (token && token->cancelled)
      co_return;
    c->atMeMsgIds = IMDbManager::mentionIds(marks, "@me");
    c->atAllMsgIds = IMDbManager::mentionIds(marks, "@all");
    c->isAtMe = !c->atMeMsgIds.empty() || !c->atAllMsgIds.empty();
    any = any || c->isAtMe;
  }
  if (any)
    _pickShowData();
}
