// The small stores: the own JID and cursors of IM_Cache_Data, the synchronised
// user configuration, push switches, todo states and the calendar schedule.
#include "manager/im_database_manager.h"

#include "manager/im_store_util.h"
#include "manager/user_config_service.h"
#include "models/client_config_data.h"
#include "models/client_config_result.h"
#include "models/todo_status.h"

#include <QDateTime>

#include <nlohmann/json.hpp>

#include <charconv>
#include <stdexcept>

using platform::sql::Args;
using platform::sql::Database;
using platform::sql::Value;
using namespace im_store;

QCoro::Task<void> IMDbManager::insertUserConfig(std::string jid) {
  Database db = co_await getDatabase();
  const Args args{"USER_ID", 1, jid};
  co_await db.rawInsert(
      "insert or replace into IM_Cache_Data (cache_key, type, cache_value) values (?, ?, ?);",
      args);
}

QCoro::Task<void> insertUserConfigForSession(QString jid) {
  co_await IMDbManager::instance().insertUserConfig(jid.toStdString());
}

QCoro::Task<std::vector<ClientConfigData>> IMDbManager::selectUserConfigByKey(
    std::string pkey,
    std::optional<std::string> subkey) {
  Database db = co_await getDatabase();
  Log::f("查询用户配置");
  platform::sql::Rows rows;
  if (subkey) {
    const Args args{pkey, *subkey};
    rows = co_await db.rawQuery(
        "select * from im_user_config where pkey =? and subkey= ? and isdel=0", args);
  } else {
    const Args args{pkey};
    rows = co_await db.rawQuery("select * from im_user_config where pkey =?  and isdel=0", args);
  }
  std::vector<ClientConfigData> list;
  list.reserve(rows.size());
  for (const Value& row : rows)
    list.push_back(ClientConfigData::fromJson(row));
  co_return list;
}

QCoro::Task<bool> IMDbManager::updateUserConfig(ClientConfigResult result) {
  const qint64 start = QDateTime::currentMSecsSinceEpoch();
  Database db = co_await getDatabase();
  Log::f(QStringLiteral("更新用户配置:") + qstr(result.toJson().dump()));
  platform::sql::Batch batch = db.batch();
  if (result.clientConfigInfos) {
    for (const ClientConfigInfos& family : *result.clientConfigInfos) {
      if (!family.key || family.key->empty())
        continue;
      const std::size_t count = family.infos ? family.infos->size() : 0;
      Log::f(QStringLiteral("更新用户配置update ") + qstr(*family.key) + QStringLiteral(" :") +
             QString::number(count));
      if (!family.infos)
        continue;
      for (const Infos& info : *family.infos) {
        if (!info.subkey || info.subkey->empty())
          continue;
        batch.rawInsert(
            "insert or replace into IM_USER_CONFIG(pkey,subkey,value,isdel) VALUES (?,?,?,?);",
            {*family.key, *info.subkey, info.configinfo.value_or(""),
             std::to_string(info.isdel.value_or(0))});
      }
    }
  }
  batch.rawInsert("insert or replace into IM_Cache_Data (cache_key,type,valueInt) values (?,?,?)",
                  {"userConfigVersion", 5, result.version.value_or(0)});
  batch.rawDelete("delete from IM_USER_CONFIG where isdel = 1");
  co_await batch.commit();
  Log::f(QStringLiteral("更新用户配置耗时:") +
         QString::number(QDateTime::currentMSecsSinceEpoch() - start));
  co_return true;
}

QCoro::Task<std::int64_t> IMDbManager::selectUserConfigVersion() {
  Database db = co_await getDatabase();
  const Args args{"userConfigVersion", 5};
  const platform::sql::Rows rows =
      co_await db.rawQuery("select valueInt from IM_Cache_Data where cache_key=? and type=?", args);
  if (rows.empty() || !rows.front()["valueInt"].is_number())
    co_return 0;
  co_return rows.front()["valueInt"].get<std::int64_t>();
}

QCoro::Task<void> IMDbManager::updatePushSettingState(std::int64_t flag) {
  Database db = co_await getDatabase();
  const Args args{"pushFlag", "6", std::to_string(flag)};
  co_await db.rawInsert(
      "insert or replace into IM_Cache_Data (cache_key,type,cache_value) values(?,?,?)", args);
}

QCoro::Task<void> IMDbManager::setPushFlag(std::int64_t bit, std::int64_t on) {
  Database db = co_await getDatabase();
  // A switch applied before any push settings were stored starts from 0
  // instead of being lost.
  platform::sql::Batch batch = db.batch();
  batch.rawInsert(
      "insert or ignore into IM_Cache_Data (cache_key,type,cache_value) values ('pushFlag', 6, "
      "'0')");
  batch.rawUpdate(
      "update IM_Cache_Data set cache_value = case when 1 == ? then cache_value | ? else "
      "~(~(cache_value) | ?) end where cache_key = 'pushFlag' and type = 6",
      {on, bit, bit});
  co_await batch.commit();
}

QCoro::Task<std::int64_t> IMDbManager::getPushState() {
  Database db = co_await getDatabase();
  const platform::sql::Rows rows = co_await db.rawQuery(
      "select cache_value from IM_Cache_Data where cache_key='pushFlag' and type=6");
  if (rows.empty())
    co_return 0;
  const Value& v = rows.front()["cache_value"];
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    std::int64_t n = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size())
      throw std::invalid_argument("push flag is not a decimal integer: " + s);
    co_return n;
  }
  if (v.is_number())
    co_return v.get<std::int64_t>();
  co_return 0;
}

QCoro::Task<std::vector<TodoStatus>> IMDbManager::batchGetTodoStatus(
    std::vector<std::string> msgIds) {
  Database db = co_await getDatabase();
  std::vector<TodoStatus> list;
  for (const auto& part : chunks(msgIds)) {
    const std::string sql = "select * from IM_Message_Todo_V2 where msgid in (" +
                            platform::sql::placeholders(static_cast<int>(part.size())) + ")";
    const Args args(part.begin(), part.end());
    const platform::sql::Rows rows = co_await db.rawQuery(sql, args);
    Log::f(QStringLiteral("batchGetTodoStatus sql =") + qstr(sql) + QStringLiteral(" result = ") +
           qstr(Value(rows).dump()) + " ");
    for (const Value& row : rows)
      list.push_back(TodoStatus::fromDatabaseMap(row));
  }
  co_return list;
}

QCoro::Task<void> IMDbManager::insertTodoStatus(std::vector<TodoStatus> statuses) {
  Database db = co_await getDatabase();
  platform::sql::Batch batch = db.batch();
  std::vector<std::string> deleted;
  constexpr const char* kInsert =
      "insert or REPLACE into IM_Message_Todo_V2 (msgid, conversation_id, delete_status, "
      "complete_status, source) values (?, ?, ?, ?, ?)";
  for (const TodoStatus& s : statuses) {
    if (s.deleteStatus.value_or(1) != 0) {
      if (s.msgid)
        deleted.push_back(*s.msgid);
      continue;
    }
    Args args{textOrNull(s.msgid), textOrNull(s.conversationId), 0,
              s.completeStatus ? Value(*s.completeStatus) : Value(nullptr),
              s.source ? Value(*s.source) : Value(nullptr)};
    Log::f(QStringLiteral("insertTodoStatus insertReplace = ") + kInsert +
           QStringLiteral(" args = ") + argsText(args));
    batch.rawInsert(kInsert, std::move(args));
  }
  for (const auto& part : chunks(deleted)) {
    const std::string sql = "delete from IM_Message_Todo_V2 where msgid in (" +
                            platform::sql::placeholders(static_cast<int>(part.size())) + ")";
    Log::f(QStringLiteral("insertTodoStatus deleteSql = ") + qstr(sql) + " ");
    batch.rawDelete(sql, Args(part.begin(), part.end()));
  }
  if (batch.size() == 0)
    co_return;
  const std::vector<Value> results = co_await batch.commit();
  Log::f(QStringLiteral("insertTodoStatus result = ") + qstr(Value(results).dump()) + " ");
}

QCoro::Task<std::vector<std::string>> IMDbManager::selectCalendarScheduleTimes() {
  Database db = co_await getDatabase();
  const Args args{"calendarSchedule", 9};
  const platform::sql::Rows rows = co_await db.rawQuery(
      "select cache_value from IM_Cache_Data  where cache_key = ? and type = ?", args);
  std::vector<std::string> list;
  if (rows.empty())
    co_return list;
  const Value& v = rows.front()["cache_value"];
  const std::string text = v.is_string() ? v.get<std::string>() : v.dump();
  const Value decoded = Value::parse(text);
  if (!decoded.is_array())
    throw std::invalid_argument("calendar schedule is not a list");
  for (const Value& e : decoded)
    list.push_back(e.is_string() ? e.get<std::string>() : e.dump());
  co_return list;
}

QCoro::Task<void> IMDbManager::inserCalendarScheduleTimes(std::string jsonList) {
  Database db = co_await getDatabase();
  const Args args{"calendarSchedule", 9, jsonList};
  startWrite(QStringLiteral("inserCalendarScheduleTimes"),
             db.rawInsert(
                 "insert or replace into IM_Cache_Data (cache_key,type,cache_value) values (?,?,?)",
                 args));
}
