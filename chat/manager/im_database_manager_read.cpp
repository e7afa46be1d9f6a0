// Read marks and unread state: IM_Message.read_flag from the socket's marks,
// the post-login synchronisation and the user's own reading.
#include "manager/im_database_manager.h"

#include "manager/im_store_util.h"
#include "models/result/chat_read_status_entity.h"
#include "models/result/group_read_mark_entity.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <stdexcept>

using platform::sql::Args;
using platform::sql::Database;
using platform::sql::Value;
using namespace im_store;

namespace {

// A decimal integer or a failure (the stored cursors are always written so).
std::int64_t parseDecimal(const std::string& text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty())
    throw std::invalid_argument("not a decimal integer: " + text);
  return value;
}

double parseReal(const std::string& text) {
  std::size_t used = 0;
  double value = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size())
    throw std::invalid_argument("Invalid double");
  return value;
}

std::string idText(const Value& v) {
  return v.is_string() ? v.get<std::string>() : v.dump();
}

}  // namespace

QCoro::Task<void> IMDbManager::updateChatMessageReadFlag(ZVMessageModel mark) {
  if (!mark.readMarkList.has())
    co_return;
  const std::int64_t flag = mark.readFlag.value_or(2);
  const std::int64_t value = capReadFlag(flag);
  Log::f(QStringLiteral("更新单人消息已读前 flag:") +
         (mark.readFlag ? QString::number(*mark.readFlag) : QStringLiteral("null")));
  Database db = co_await getDatabase();
  platform::sql::Batch batch = db.batch();
  const Value& list = mark.readMarkList.get();
  if (list.is_array()) {
    for (const Value& item : list) {
      if (!item.is_object() || !item.contains("id"))
        continue;
      Log::f(QStringLiteral("IMDbManager updateChatMessageReadFlag read_flag = ") +
             QString::number(flag) + " ");
      // Only rises: a "received" mark after a "read" one keeps the message read.
      batch.rawUpdate(
          "update IM_Message set read_flag = ? where msgid = ? and ifnull(read_flag, 0) < ?",
          {value, idText(item["id"]), value});
    }
  }
  if (batch.size() > 0)
    co_await batch.commit();
}

QCoro::Task<void> IMDbManager::updateGroupMessageReadFlag(ZVMessageModel mark) {
  Database db = co_await getDatabase();
  const Args args{mark.xmppid.value_or(""), mark.time.value_or(0)};
  co_await db.rawUpdate(
      "update IM_Message set read_flag = 2 where xmppid = ? and last_update_time <= ? and "
      "ifnull(read_flag, 0) <> 2",
      args);
}

QCoro::Task<void> IMDbManager::updateGroupReadMarkTime(std::string time) {
  Database db = co_await getDatabase();
  const Args args{"lastGroupReadMarkTime", 4, time};
  co_await db.rawInsert(
      "insert or replace into IM_Cache_Data (cache_key,type,cache_value) values (?,?,?)", args);
}

QCoro::Task<std::int64_t> IMDbManager::getGroupReadMarkTime() {
  Database db = co_await getDatabase();
  const Args args{"lastGroupReadMarkTime", 4};
  const platform::sql::Rows rows = co_await db.rawQuery(
      "select cache_value from IM_Cache_Data where cache_key=? and type=?", args);
  if (rows.empty())
    co_return 0;
  const Value& v = rows.front()["cache_value"];
  if (v.is_string())
    co_return parseDecimal(v.get<std::string>());
  if (v.is_number())
    co_return v.get<std::int64_t>();
  co_return 0;
}

QCoro::Task<std::int64_t> IMDbManager::getLastMessageTime() {
  Database db = co_await getDatabase();
  const Args args{"lastMessageTime", 3};
  const platform::sql::Rows rows =
      co_await db.rawQuery("select valueInt from IM_Cache_Data where cache_key=? and type=?", args);
  if (rows.empty() || !rows.front()["valueInt"].is_number())
    co_return 0;
  co_return rows.front()["valueInt"].get<std::int64_t>();
}

QCoro::Task<bool> IMDbManager::updateGroupReadMark(std::vector<GroupReadMarkEntity> marks) {
  Database db = co_await getDatabase();
  platform::sql::Batch batch = db.batch();
  for (const GroupReadMarkEntity& e : marks) {
    if (!e.muc_name || !e.domain || !e.date)
      continue;
    const std::string jid = *e.muc_name + "@" + *e.domain;
    const double limit = parseReal(*e.date);
    Log::f(QStringLiteral("IMDbManager updateGroupReadMark xmppid  = ") + qstr(jid) +
           QStringLiteral("  double.parse(entity.date!) = ") + QString::number(limit, 'f', 1));
    // Rows already read are left alone: rewriting them changed nothing but ran the unread
    // trigger once per row (a large group's whole history on every synchronisation).
    batch.rawUpdate(
        "update IM_Message set read_flag = 2 where xmppid = ? and last_update_time <= ? and "
        "ifnull(read_flag, 0) <> 2",
        {jid, limit});
  }
  if (batch.size() > 0)
    co_await batch.commit();
  co_return true;
}

QCoro::Task<bool> IMDbManager::updateChatReadFlag(std::vector<ChatReadFlagEntity> flags) {
  Database db = co_await getDatabase();
  platform::sql::Batch batch = db.batch();
  for (const ChatReadFlagEntity& e : flags) {
    Log::f(QStringLiteral("IMDbManager updateChatReadFlag read_flag = ") +
           (e.readflag ? QString::number(*e.readflag) : QStringLiteral("null")) + " ");
    const std::string value = std::to_string(capReadFlag(e.readflag.value_or(0)));
    batch.rawUpdate("update IM_Message set read_flag = ? where msgid = ? and read_flag < ?",
                    {value, textOrNull(e.msgid), value});
  }
  if (batch.size() > 0)
    co_await batch.commit();
  co_return true;
}

QCoro::Task<std::vector<Json>> IMDbManager::selectUnreadMessageIdsByXmppid(
    std::string conversationId,
    int limit) {
  Database db = co_await getDatabase();
  const Args args{conversationId, conversationId, limit};
  co_return co_await db.rawQuery(
      "SELECT msgid FROM IM_MESSAGE where xmppid = ? and realjid = ? and IM_MESSAGE.m_from <> "
      "(select cache_value from IM_Cache_Data where cache_key ='USER_ID' and type = '1') and "
      "read_flag<>2 limit ? ",
      args);
}

QCoro::Task<void> IMDbManager::updateSingleReadStatus(std::vector<Json> ids) {
  if (ids.empty()) {
    Log::f("更新单人已读状态 没有未读消息");
    co_return;
  }
  Log::f(QStringLiteral("IMDbManager updateSingleReadStatus read_flag = 2 id = ") +
         qstr(Value(ids).dump()));
  Database db = co_await getDatabase();
  platform::sql::Batch batch = db.batch();
  for (const Json& m : ids) {
    const Value id = m.is_object() && m.contains("id") ? m["id"] : Value(nullptr);
    batch.rawUpdate("update IM_MESSAGE set read_flag = 2 where msgid = ? and read_flag <> 2", {id});
  }
  co_await batch.commit();
}

QCoro::Task<void> IMDbManager::updateGroupReadStatus(std::string groupId, std::int64_t time) {
  Database db = co_await getDatabase();
  const Args args{groupId, time};
  co_await db.rawUpdate(
      "update IM_Message set read_flag = 2 where xmppid = ? and last_update_time <= ? and "
      "ifnull(read_flag, 0) <> 2",
      args);
}

QCoro::Task<std::int64_t> IMDbManager::getLastMessageTimeByConvId(std::string conversationId) {
  Database db = co_await getDatabase();
  const Args args{conversationId};
  const platform::sql::Rows rows = co_await db.rawQuery(
      "select last_update_time from IM_Message where xmppid = ? order by last_update_time desc "
      "limit 1",
      args);
  if (rows.empty() || !rows.front()["last_update_time"].is_number())
    co_return 0;
  co_return rows.front()["last_update_time"].get<std::int64_t>();
}
