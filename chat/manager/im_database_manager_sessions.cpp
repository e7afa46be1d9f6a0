// Session list store: one IM_SessionList row per conversation, its list query
// and the unread totals.
#include "manager/im_database_manager.h"

#include "manager/im_database_manager_support.h"
#include "manager/im_store_util.h"
#include "models/client_config_data.h"
#include "models/client_config_result.h"
#include "models/dbmodel/session_list_db_entity.h"
#include "models/zorvi_base_info.h"
#include "module/recent_conversation_list.h"

#include <QElapsedTimer>

#include <nlohmann/json.hpp>

using platform::sql::Args;
using platform::sql::Database;
using platform::sql::Transaction;
using platform::sql::Value;
using namespace im_store;

namespace {

// Assembled from fixed pieces only; every value is a column of the joined rows.
constexpr const char* kSessionListSql =
    "select a.conversationid as conversationid, "
    "case a.chat_type when '0' then (select name from IM_USER where xmppid = a.conversationid) "
    "when '1' then (select name from IM_Group where groupid = a.conversationid) else '' end "
    "as convname, "
    "case a.chat_type when '1' then (select name from IM_USER where xmppid = b.m_from) else '' "
    "end as lastMsgFromName, "
    "case a.chat_type when '0' then (select headsrc from IM_USER where xmppid = "
    "a.conversationid) when '1' then (select headsrc from IM_Group where groupid = "
    "a.conversationid) else '' end as convhead, "
    "a.realjid as realjid, a.chat_type as chat_type, "
    "case when b.type = '64' then '[代码段]' else b.content end as content, "
    "b.m_from as m_from, b.type as type, b.status as status, "
    "a.unread_count as count, a.unread_count > 0 as isUnread, "
    "ifnull(b.last_update_time, a.last_update_time) as time, "
    "case when (select count(1) from IM_USER_CONFIG where subkey = a.conversationid || '<>' || "
    "a.realjid and isdel = '0' and pkey = 'kStickJidDic') = 1 then 1 else 0 end as top, "
    "case when (select count(1) from IM_USER_CONFIG where subkey = a.conversationid and isdel = "
    "'0' and pkey = 'kStarContact') = 1 then 1 else 0 end as star, "
    "case when exists (select 1 from IM_Message_Todo_V2 where conversation_id = "
    "a.conversationid and delete_status = '0' and complete_status = '0') then 1 else 0 end "
    "as isToDo, "
    "case when (select count(1) from IM_USER_CONFIG where subkey = a.conversationid and isdel = "
    "'0' and pkey = 'kNoticeStickJidDic') = 1 then 1 else 0 end as remind, "
    "b.extend_info as extend_info, b.backup_info as backup_info "
    "from IM_SessionList as a left join IM_Message as b on a.last_message_id = b.msgid "
    "order by top desc, time desc";

}  // namespace

QCoro::Task<std::optional<std::int64_t>> IMDbManager::queryMessageReadFlagById(std::string msgId) {
  Database db = co_await getDatabase();
  const Args args{msgId};
  const platform::sql::Rows rows =
      co_await db.rawQuery("select read_flag from IM_Message where msgid = ?", args);
  if (rows.empty() || !rows.front()["read_flag"].is_number_integer())
    co_return std::nullopt;
  co_return rows.front()["read_flag"].get<std::int64_t>();
}

namespace im_store {

void addSessionWrites(platform::sql::Batch& batch, const ZVMessageModel& model) {
  SessionListDbEntity row;
  row.conversationId = model.xmppid.value_or("");
  row.realJid = row.conversationId;  // the model's own realjid is not the key
  row.lastMessageId = model.msgid.value_or("");
  row.chatType = std::to_string(model.conversationType);
  row.lastUpdateTime = model.time ? std::to_string(*model.time) : std::string();

  // A new row's count; an existing row's count is the triggers' business.
  // "0" for an own message, for a message that is not stored and for one whose
  // read flag has the bit of value 2, else "1": worked out inside the insert so
  // that the whole write is one job on the connection (a burst of received
  // messages pays one round trip per row instead of four).
  const std::string own = ZorviBaseInfo::_instance().getFullJid().toStdString();
  const bool mine = model.mFrom && *model.mFrom == own;
  const Value lastMessage = model.msgid ? Value(row.lastMessageId) : Value(nullptr);
  const Value time = model.time ? Value(row.lastUpdateTime) : Value(nullptr);
  // Insert-or-ignore, then the update: the same end state as the update with
  // the insert as fallback, in one batch (one transaction).
  batch.rawInsert(
      "insert or ignore into IM_SessionList (conversationid, realjid, last_message_id, "
      "chat_type, last_update_time, unread_count) values (?, ?, ?, ?, ?, case when ? then '0' "
      "when ifnull((select read_flag & 2 from IM_Message where msgid = ?), 2) = 2 then '0' else "
      "'1' end)",
      {row.conversationId, row.realJid, lastMessage, row.chatType, time, mine ? 1 : 0,
       row.lastMessageId});
  batch.rawUpdate(
      "update IM_SessionList set last_message_id = ?, last_update_time = ?,chat_type = ? where "
      "conversationid = ? and realjid = ?;",
      {lastMessage, time, row.chatType, row.conversationId, row.realJid});
}

}  // namespace im_store

QCoro::Task<void> IMDbManager::insertSessionList(ZVMessageModel model) {
  if (model.isAutoReply)
    co_return;
  Database db = co_await getDatabase();
  platform::sql::Batch batch = db.batch();
  im_store::addSessionWrites(batch, model);
  co_await batch.commit();
}

QCoro::Task<std::vector<RecentConversation>> IMDbManager::selectSessionList(bool isOnlySingleChat) {
  Database db = co_await getDatabase();
  QElapsedTimer timer;
  timer.start();
  const platform::sql::Rows rows = co_await db.rawQuery(kSessionListSql);
  Log::f(QStringLiteral("会话列表组件 sql耗时:") + QString::number(timer.elapsed()) +
         QStringLiteral(",  size:") + QString::number(rows.size()));
  timer.restart();
  std::vector<RecentConversation> list;
  list.reserve(rows.size());
  for (const Value& row : rows) {
    RecentConversation item;
    item.fromJson(row);
    if (isOnlySingleChat && (!item.chat_type || *item.chat_type != 0))
      continue;
    list.push_back(std::move(item));
  }
  Log::f(QStringLiteral("会话列表组件 转json耗时:") + QString::number(timer.elapsed()) +
         QStringLiteral(",  size:") + QString::number(rows.size()));
  co_return list;
}

QCoro::Task<std::int64_t> IMDbManager::searchUnreadTotal() {
  Database db = co_await getDatabase();
  const platform::sql::Rows rows = co_await db.rawQuery(
      "select sum(unread_count) from IM_SessionList where conversationid  not in (SELECT subkey  "
      "FROM IM_USER_CONFIG where pkey = 'kNoticeStickJidDic' and isdel = 0);");
  if (rows.empty())
    co_return 0;
  const Value& sum = rows.front()["sum(unread_count)"];
  co_return sum.is_number_integer() ? sum.get<std::int64_t>() : 0;
}

QCoro::Task<std::int64_t> IMDbManager::updateSessionListUnreadCount(std::string conversationId) {
  Log::f(QStringLiteral("IMDbManager updateSessionListUnreadCount convid = ") +
         qstr(conversationId) + " ");
  Database db = co_await getDatabase();
  const Args args{conversationId};
  co_return co_await db.rawUpdate(
      "update IM_SessionList set unread_count = 0 where conversationid = ? and unread_count > 0",
      args);
}

QCoro::Task<std::vector<Json>> IMDbManager::deleteSessionByConversationIdAndRealjid(
    std::string conversationId,
    std::string realJid) {
  Database db = co_await getDatabase();
  platform::sql::Batch batch = db.batch();
  batch.rawDelete("delete from IM_SessionList where conversationid = ? and realjid = ?",
                  {conversationId, realJid});
  batch.rawDelete("delete from IM_Message where xmppid = ? and realjid = ?",
                  {conversationId, realJid});
  co_return co_await batch.commit();
}

QCoro::Task<void> IMDbManager::updateSessionListByTop(std::vector<Infos> records) {
  Database db = co_await getDatabase();
  std::function<QCoro::Task<void>(Transaction)> body =
      [&records](Transaction txn) -> QCoro::Task<void> {
    for (const Infos& record : records) {
      if (record.isdel.value_or(0) == 1 || !record.configinfo)
        continue;
      const TopInfo top = TopInfo::fromJson(Json::parse(*record.configinfo));
      if (!top.chatType || top.chatType->empty())
        continue;
      const std::string subkey = record.subkey.value_or("");
      const Args update{*top.chatType, subkey};
      const std::int64_t changed = co_await txn.rawUpdate(
          "update IM_SessionList set chat_type = ? where conversationid||'<>'||realjid = ?",
          update);
      if (changed >= 1)
        continue;
      const auto split = subkey.find("<>");
      if (split == std::string::npos)
        continue;
      const Args insert{subkey.substr(0, split), subkey.substr(split + 2), *top.chatType};
      co_await txn.rawInsert(
          "insert or IGNORE into IM_SessionList (conversationid,realjid,chat_type) values(?,?,?)",
          insert);
    }
  };
  co_await db.transaction(std::move(body));
}

QCoro::Task<void> IMDbManager::updateAllRead() {
  Log::f("IMDbManager updateAllRead read_flag = 2 ");
  Database db = co_await getDatabase();
  // Only others' messages: the user's own keep the peer's read state.
  startWrite(QStringLiteral("updateAllRead"),
             db.rawUpdate("update IM_Message set read_flag = 2 where ifnull(read_flag, 0) <> 2 and "
                          "ifnull(direction, 0) <> 1 and ifnull(m_from, '') <> ifnull((select "
                          "cache_value from IM_Cache_Data where cache_key = 'USER_ID' and type = "
                          "1), '');"));
  startWrite(QStringLiteral("updateAllRead"),
             db.rawUpdate("update IM_SessionList set unread_count = 0"));
}
