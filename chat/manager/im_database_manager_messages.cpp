// Message store: single messages as they are received or sent, their
// acknowledgements, revokes and deletions, and the pages of server history.
#include "manager/im_database_manager.h"

#include "manager/im_database_manager_support.h"
#include "manager/im_store_util.h"
#include "manager/session_services.h"
#include "models/result/chat_message_entity.h"
#include "models/result/group_message_entity.h"

#include <QDateTime>

#include <nlohmann/json.hpp>

#include <stdexcept>

using platform::sql::Args;
using platform::sql::Database;
using platform::sql::Transaction;
using platform::sql::Value;
using namespace im_store;

namespace {

constexpr const char* kMessageColumns =
    "platform, type, status, direction,last_update_time,read_flag,messasge_raw,realjid, "
    "extend_flag,extend_info,backup_info) values";
constexpr const char* kSixteen = "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";

constexpr const char* kBatchChatInsert =
    "insert or ignore into IM_Message(msgid, xmppid, m_from, m_to, content, "
    "platform, type, status, direction,last_update_time,read_flag,messasge_raw,realjid,"
    "extend_flag,extend_info,backup_info) values"
    " (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kBatchGroupInsert =
    "insert or ignore into IM_Message(msgid, xmppid, m_from, m_to, content, "
    " platform, type, status, direction, last_update_time, read_flag, messasge_raw, realjid, "
    "extend_info, backup_info) values"
    " (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kRepair =
    "update IM_Message set content = ?, direction = ?,type = ? where msgid = ?";
constexpr const char* kSessionInsert =
    "insert or ignore into IM_SessionList (conversationid, realjid, last_message_id,"
    " chat_type,last_update_time,unread_count) values(?, ?, ?, ?, ?, ?) ";
// A page may come in any order: a row moves to an element only when that
// element is at least as new (time, then msgid as with the history pages), so
// the last message is the newest one.
#define ZV_NEWER_THAN_STORED                                                         \
  " and (last_update_time is null or last_update_time < ? or (last_update_time = ? " \
  "and ifnull(last_message_id, '') <= ?))"
constexpr const char* kChatSessionUpdate =
    "update IM_SessionList set last_message_id = ?,"
    "last_update_time = ? where conversationid = ? and realjid =?" ZV_NEWER_THAN_STORED;
constexpr const char* kGroupSessionUpdate =
    "update IM_SessionList set last_message_id = ?, last_update_time = ? where conversationid = "
    "?" ZV_NEWER_THAN_STORED;
#undef ZV_NEWER_THAN_STORED

// The conversation key of a single message row (the unread trigger matches a
// session row by it).
std::string realjidColumn(const ZVMessageModel& m) {
  const std::string xmpp = m.xmppid.value_or(std::string());
  if (m.direction.value_or(-1) == 0)
    return m.conversationType == 3 ? m.realjid.value_or(std::string()) : xmpp;
  if (m.conversationType == 4 && m.realjid && !m.realjid->empty())
    return *m.realjid;
  return xmpp;
}

std::string platformCode(const std::optional<std::string>& clientType,
                         const std::optional<std::string>& msgType) {
  if (!clientType)
    return msgType.value_or("0");
  if (*clientType == "ClientTypeMac")
    return "1";
  if (*clientType == "ClientTypeiOS")
    return "2";
  if (*clientType == "ClientTypePC")
    return "3";
  if (*clientType == "ClientTypeAndroid")
    return "4";
  return "0";
}

std::string beforeSlash(const std::string& jid) {
  const auto slash = jid.find('/');
  return slash == std::string::npos ? jid : jid.substr(0, slash);
}

// Milliseconds of an ISO 8601 date-time as decimal text.
std::string isoToMillis(const std::string& stamp) {
  const QDateTime t = QDateTime::fromString(qstr(stamp), Qt::ISODateWithMs);
  if (!t.isValid())
    throw std::invalid_argument("not a date-time: " + stamp);
  return std::to_string(t.toMSecsSinceEpoch());
}

template <typename T>
const T& required(const std::optional<T>& v, const char* what) {
  if (!v)
    throw std::invalid_argument(std::string("history message without ") + what);
  return *v;
}

Args sessionUpdateArgs(const std::string& id, const std::string& time, Args where) {
  Args a{id, time};
  for (auto& w : where)
    a.push_back(std::move(w));
  a.push_back(time);
  a.push_back(time);
  a.push_back(id);
  return a;
}

QCoro::Task<void> storeChatPage(Transaction txn,
                                const std::vector<ChatMessageData>& list,
                                const std::string& ownJid,
                                bool historyPage) {
  // The trace lines print every row in full: made only when that level is on.
  const bool trace = Log::level().value <= LogLevels::FINEST.value;
  for (const ChatMessageData& e : list) {
    const auto& message = required(e.message, "message");
    const auto& body = required(e.body, "body");
    const std::string& id = required(body.id, "id");
    std::string sender = beforeSlash(required(message.from, "from"));
    if (sender.empty())
      sender = e.from.value_or("") + "@" + e.fromHost.value_or("");
    std::string receiver = beforeSlash(required(message.to, "to"));
    if (receiver.empty())
      receiver = e.to.value_or("") + "@" + e.toHost.value_or("");
    const bool own = sender == ownJid;
    const std::string peer = own ? receiver : sender;
    const std::string platform = platformCode(message.clientType, body.msgType);
    const std::string& type = required(body.msgType, "msgType");
    const std::string direction = (type == "15" || type == "-1") ? "2" : own ? "1" : "0";
    const std::string time = message.msecTimes
                                 ? *message.msecTimes
                                 : isoToMillis(required(required(e.time, "time").stamp, "stamp"));
    const std::string readFlag = std::to_string(capReadFlag(e.readFlag.value_or(0)));

    if (!historyPage) {
      const Args where{peer, peer};
      const Args update = sessionUpdateArgs(id, time, where);
      if (trace)
        Log::f(QStringLiteral("batchInsertChatMessages query plan value 3 = ") + argsText(update));
      const std::int64_t changed = co_await txn.rawUpdate(kChatSessionUpdate, update);
      if (changed < 1) {
        const Args insert{peer, peer, id, "0", time, "0"};
        if (trace)
          Log::f(QStringLiteral("query plan value 4 = ") + argsText(insert));
        co_await txn.rawInsert(kSessionInsert, insert);
      }
    }
    const Args row{id,
                   peer,
                   sender,
                   receiver,
                   textOrEmpty(body.content),
                   platform,
                   type,
                   "2",
                   direction,
                   time,
                   readFlag,
                   e.toJson().dump(),
                   peer,
                   "",
                   textOrEmpty(body.extendInfo),
                   ""};
    if (trace)
      Log::f(QStringLiteral("batchInsertChatMessages query plan value 5 = ") + argsText(row));
    const std::int64_t rowId = co_await txn.rawInsert(kBatchChatInsert, row);
    if (rowId <= 0 || type == "-1") {
      const Args repair{textOrEmpty(body.content), direction, type, id};
      if (trace)
        Log::f(QStringLiteral("batchInsertChatMessages query plan value 6 = ") + argsText(repair));
      co_await txn.rawUpdate(kRepair, repair);
    }
  }
}

QCoro::Task<void> storeGroupPage(Transaction txn,
                                 const std::vector<GroupMessageData>& list,
                                 const std::string& ownJid,
                                 bool historyPage,
                                 bool newestPage) {
  for (const GroupMessageData& e : list) {
    const auto& message = required(e.message, "message");
    const auto& body = required(e.body, "body");
    const std::string group = message.to.value_or("");
    const std::string& sender = required(message.sendjid, "sendjid");
    const bool own = message.realfrom && *message.realfrom == ownJid;
    const std::string platform = platformCode(message.clientType, body.msgType);
    const std::string& type = required(body.msgType, "msgType");
    const std::string direction = (type == "15" || type == "-1") ? "2" : own ? "1" : "0";
    const std::string time = message.msecTimes
                                 ? *message.msecTimes
                                 : isoToMillis(required(required(e.time, "time").stime, "stime"));
    const std::string readFlag = historyPage ? "2" : "1";
    const std::string id = body.id.value_or("");

    if (!historyPage || newestPage) {
      const Args insert{group, group, id, "1", time, "0"};
      const std::int64_t stored = co_await txn.rawInsert(kSessionInsert, insert);
      if (stored <= 0) {
        const Args where{group};
        const Args update = sessionUpdateArgs(id, time, where);
        co_await txn.rawUpdate(kGroupSessionUpdate, update);
      }
    }
    const Args row{id,
                   group,
                   sender,
                   "",
                   textOrEmpty(body.content),
                   platform,
                   type,
                   "2",
                   direction,
                   time,
                   readFlag,
                   e.toJson().dump(),
                   group,
                   textOrEmpty(body.extendInfo),
                   textOrEmpty(body.backupinfo)};
    const std::int64_t rowId = co_await txn.rawInsert(kBatchGroupInsert, row);
    if (rowId <= 0 || type == "-1") {
      const Args repair{textOrEmpty(body.content), direction, type, id};
      co_await txn.rawUpdate(kRepair, repair);
    }
  }
}

}  // namespace

namespace im_store {

Statement messageInsert(const ZVMessageModel& model, bool receiver) {
  Log::f(QStringLiteral("IMDbManager insertChatMessage 插入单人消息 model.readFlag = ") +
         (model.readFlag ? QString::number(*model.readFlag) : QStringLiteral("null")));
  if (!model.mFrom || !model.mTo || !model.time)
    throw std::invalid_argument("insertChatMessage: a message needs mFrom, mTo and time");
  std::string sql =
      receiver ? "insert or IGNORE into IM_Message(msgid, xmppid, m_from, m_to, content, "
               : "insert or REPLACE into IM_Message(msgid, xmppid, m_from, m_to, content, ";
  sql += kMessageColumns;
  sql += kSixteen;
  Args args{textOrNull(model.msgid),
            textOrNull(model.xmppid),
            *model.mFrom,
            *model.mTo,
            textOrNull(model.content),
            textOrNull(model.platform),
            textOrNull(model.type),
            textOrNull(model.status),
            textOrNull(model.direction),
            std::to_string(*model.time),
            std::to_string(capReadFlag(model.readFlag.value_or(1))),
            "",
            realjidColumn(model),
            "",
            textOrEmpty(model.extendInfo),
            textOrEmpty(model.backupInfo)};
  return {std::move(sql), std::move(args)};
}

}  // namespace im_store

QCoro::Task<void> IMDbManager::insertChatMessage(ZVMessageModel model, bool receiver) {
  if (model.isAutoReply)
    co_return;
  Database db = co_await getDatabase();
  im_store::Statement insert = im_store::messageInsert(model, receiver);
  const std::int64_t rowId = co_await db.rawInsert(std::move(insert.sql), std::move(insert.args));
  Log::f(QStringLiteral("插入单人消息: ") + QString::number(rowId));
}

QCoro::Task<void> IMDbManager::insertReceivedMessages(std::vector<ZVMessageModel> models) {
  std::vector<const ZVMessageModel*> stored;
  for (const ZVMessageModel& model : models)
    if (!model.isAutoReply)
      stored.push_back(&model);
  if (stored.empty())
    co_return;
  Database db = co_await getDatabase();
  platform::sql::Batch batch = db.batch();
  for (const ZVMessageModel* model : stored) {
    im_store::Statement insert = im_store::messageInsert(*model, true);
    batch.rawInsert(std::move(insert.sql), std::move(insert.args));
    im_store::addSessionWrites(batch, *model);
  }
  const std::vector<platform::sql::Value> results = co_await batch.commit();
  // Each message's insert is the first of its three operations.
  for (std::size_t i = 0; i < results.size(); i += 3)
    Log::f(QStringLiteral("插入单人消息: ") +
           QString::number(results[i].is_number_integer() ? results[i].get<std::int64_t>() : 0));
}

QCoro::Task<void> IMDbManager::updateMessageStatus(ZVMessageModel model) {
  Log::f(QStringLiteral("IMDbManager updateMessageStatus read_flag = ") +
         (model.readFlag ? QString::number(*model.readFlag) : QStringLiteral("null")) + " ");
  Database db = co_await getDatabase();
  const std::int64_t flag = capReadFlag(model.readFlag.value_or(0));
  // Both only rise: an acknowledgement after a read mark keeps the message read.
  const Args args{flag,
                  flag,
                  textOrNull(model.status),
                  textOrNull(model.status),
                  textOrNull(model.time),
                  textOrNull(model.msgid)};
  startWrite(QStringLiteral("updateMessageStatus"),
             db.rawUpdate("update IM_Message set read_flag = CASE WHEN ifnull(read_flag, 0) < ? "
                          "THEN ? ELSE read_flag END,status = CASE WHEN status < ? THEN ? ELSE "
                          "status END,last_update_time=ifnull(?, last_update_time) where msgid = ?",
                          args));
}

QCoro::Task<void> IMDbManager::updateMessageStateFailed() {
  Database db = co_await getDatabase();
  co_await db.rawUpdate("update IM_Message  set status = 0 where status = 1");
}

QCoro::Task<void> IMDbManager::updateRevokeMessage(ZVMessageModel model) {
  Database db = co_await getDatabase();
  const Args args{textOrNull(model.content), textOrNull(model.type), textOrNull(model.extendInfo),
                  textOrNull(model.msgid)};
  startWrite(QStringLiteral("updateRevokeMessage"),
             db.rawUpdate("update IM_Message set content = ?, direction = 2, type = ?, "
                          "extend_info = ? where msgid = ?",
                          args));
}

QCoro::Task<std::int64_t> IMDbManager::updateExtendInfoInMessages(
    std::optional<std::string> msgId,
    std::optional<std::string> extendInfo) {
  if (!msgId || msgId->empty() || !extendInfo || extendInfo->empty())
    co_return 0;
  Database db = co_await getDatabase();
  const Args args{*extendInfo, *msgId};
  co_return co_await db.rawUpdate("update IM_Message set extend_info = ? where msgid = ?", args);
}

QCoro::Task<void> IMDbManager::deleteChatRecordByXmppid(std::string conversationId) {
  Database db = co_await getDatabase();
  const Args args{conversationId};
  startWrite(QStringLiteral("deleteChatRecordByXmppid"),
             db.rawDelete("delete from IM_Message where xmppid = ?", args));
}

QCoro::Task<bool> IMDbManager::deleteChatRecordByMsgIds(std::vector<std::string> msgIds) {
  Database db = co_await getDatabase();
  if (msgIds.empty())
    co_return false;
  platform::sql::Batch batch = db.batch();
  std::size_t deletes = 0;
  for (const auto& part : chunks(msgIds)) {
    Args args(part.begin(), part.end());
    batch.rawDelete("delete from IM_Message where msgid in (" +
                        platform::sql::placeholders(static_cast<int>(part.size())) + ")",
                    std::move(args));
    ++deletes;
  }
  // A conversation whose last message went previews the newest one left.
  for (const auto& part : chunks(msgIds)) {
    Args args(part.begin(), part.end());
    batch.rawUpdate(
        "update IM_SessionList set last_message_id = (select m.msgid from IM_Message as m where "
        "m.xmppid = IM_SessionList.conversationid order by m.last_update_time desc limit 1) "
        "where last_message_id in (" +
            platform::sql::placeholders(static_cast<int>(part.size())) + ")",
        std::move(args));
  }
  const std::vector<Value> results = co_await batch.commit();
  std::int64_t deleted = 0;
  for (std::size_t i = 0; i < deletes && i < results.size(); ++i)
    deleted += results[i].get<std::int64_t>();
  co_return deleted > 0;
}

QCoro::Task<std::optional<ZVMessageModel>> IMDbManager::queryMessageById(std::string msgId) {
  Database db = co_await getDatabase();
  const Args args{msgId};
  const platform::sql::Rows rows =
      co_await db.rawQuery("select * from IM_Message where msgid = ?", args);
  if (rows.empty())
    co_return std::nullopt;
  auto list = fromJsonAsT<std::vector<ZVMessageModel>>(Value(rows));
  ZVMessageModel first = std::move(list.front());
  first.conversationType = 0;
  co_return first;
}

QCoro::Task<Json> IMDbManager::messageExist(std::string msgId) {
  if (msgId.empty())
    co_return Json::object();
  Database db = co_await getDatabase();
  const std::string sql =
      "select IM_Message.xmppid, IM_SessionList.chat_type from IM_Message inner join "
      "IM_SessionList on IM_SessionList.conversationid = IM_Message.xmppid where "
      "IM_Message.msgid = ?";
  const Args args{msgId};
  const platform::sql::Rows rows = co_await db.rawQuery(sql, args);
  Log::f(QStringLiteral("messageExist sql =") + qstr(sql) + QStringLiteral(" result = ") +
         qstr(Value(rows).dump()) + " ");
  if (rows.empty())
    co_return Json::object();
  co_return rows.front();
}

QCoro::Task<bool> IMDbManager::batchInsertChatMessages(std::vector<ChatMessageData> list,
                                                       std::string ownJid,
                                                       bool historyPage) {
  Log::f("IMDbManager batchInsertChatMessages query plan value enter");
  std::exception_ptr failure;
  try {
    Database db = co_await getDatabase();
    Log::f("batchInsertChatMessages query plan value !isHighSqlite()");
    std::function<QCoro::Task<void>(Transaction)> body =
        [&list, &ownJid, historyPage](Transaction txn) -> QCoro::Task<void> {
      co_await storeChatPage(txn, list, ownJid, historyPage);
    };
    co_await db.transaction(std::move(body));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure)
    co_return true;
  const QString text = qstr(storeErrorText(failure));
  SessionServices::current().captureError(QStringLiteral("单人消息入库失败") + text);
  Log::w(QStringLiteral("单人消息入库失败") + text);
  co_return false;
}

QCoro::Task<bool> IMDbManager::batchInsertGroupMessages(std::vector<GroupMessageData> list,
                                                        std::string ownJid,
                                                        bool historyPage,
                                                        bool newestPage) {
  Database db = co_await getDatabase();
  std::function<QCoro::Task<void>(Transaction)> body =
      [&list, &ownJid, historyPage, newestPage](Transaction txn) -> QCoro::Task<void> {
    co_await storeGroupPage(txn, list, ownJid, historyPage, newestPage);
  };
  co_await db.transaction(std::move(body));
  co_return true;
}
