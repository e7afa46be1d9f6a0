// Message history queries: a conversation's stored messages, page by page,
// around a time or a message, and by id. Messages of equal time are ordered by
// msgid everywhere, so consecutive pages and windows meet without a message
// shown twice or left out.
#include "manager/im_database_manager.h"

#include "manager/im_store_util.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

using platform::sql::Args;
using platform::sql::Database;
using platform::sql::Value;
using namespace im_store;

namespace {

constexpr const char* kColumns =
    "SELECT msgid, xmppid, platform, a.m_from, a.m_to,"
    " a.content, "
    " type, status, direction, read_flag,last_update_time, realJid,"
    " a.extend_info, a.backup_info ";

constexpr const char* kSingleWhere = " FROM IM_MESSAGE as a where xmppid = ? and realJid = ?";
constexpr const char* kGroupWhere = " FROM IM_MESSAGE as a where realJid = ? and xmppid = ?";
constexpr const char* kNewestFirst = " ORDER BY last_update_time DESC, msgid DESC";
constexpr const char* kOldestFirst = " ORDER BY last_update_time ASC, msgid ASC";

std::vector<ZVMessageModel> toModels(const platform::sql::Rows& rows,
                                     std::optional<std::int64_t> conversationType,
                                     std::size_t max = SIZE_MAX) {
  std::vector<ZVMessageModel> list;
  list.reserve(std::min(rows.size(), max));
  for (const Value& row : rows) {
    if (list.size() >= max)
      break;
    ZVMessageModel m;
    m.fromJson(row);
    if (conversationType)
      m.conversationType = *conversationType;
    list.push_back(std::move(m));
  }
  return list;
}

// A time given as decimal text; a text that is no number fails the query.
double timeValue(const std::string& text) {
  std::size_t used = 0;
  double value = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size())
    throw std::invalid_argument("not a decimal time: " + text);
  return value;
}

QCoro::Task<std::vector<ZVMessageModel>> firstScreen(Database db,
                                                     const char* where,
                                                     std::string first,
                                                     std::string second,
                                                     int count,
                                                     std::vector<bool>& moreFlags,
                                                     std::int64_t conversationType) {
  const std::string sql = std::string(kColumns) + where + kNewestFirst + " Limit ?,?";
  const Args args{first, second, 0, count + 1};
  const platform::sql::Rows rows = co_await db.rawQuery(sql, args);
  const bool more = rows.size() > static_cast<std::size_t>(std::max(count, 0));
  moreFlags.insert(moreFlags.begin(), more);
  co_return toModels(rows, conversationType, static_cast<std::size_t>(std::max(count, 0)));
}

QCoro::Task<std::vector<ZVMessageModel>> page(Database db,
                                              const char* where,
                                              std::string first,
                                              std::string second,
                                              int offset,
                                              std::int64_t conversationType) {
  const std::string sql = std::string(kColumns) + where + kNewestFirst + " Limit ?,?";
  const Args args{first, second, offset, 20};
  const platform::sql::Rows rows = co_await db.rawQuery(sql, args);
  co_return toModels(rows, conversationType);
}

QCoro::Task<std::vector<ZVMessageModel>> timeWindow(Database db,
                                                    const char* where,
                                                    std::string first,
                                                    std::string second,
                                                    std::string time,
                                                    int direction,
                                                    std::optional<std::string> edge,
                                                    std::int64_t conversationType) {
  const double t = timeValue(time);
  const bool back = direction != 0;
  std::string sql = std::string(kColumns) + where;
  Args args{first, second};
  if (edge) {
    sql += back ? " and (last_update_time < ? or (last_update_time = ? and msgid < ?))"
                : " and (last_update_time > ? or (last_update_time = ? and msgid > ?))";
    args.insert(args.end(), {t, t, *edge});
  } else {
    sql += back ? " and last_update_time < ?" : " and last_update_time > ?";
    args.push_back(t);
  }
  sql += back ? kNewestFirst : kOldestFirst;
  sql += " Limit ?";
  args.push_back(20);
  const platform::sql::Rows rows = co_await db.rawQuery(sql, args);
  co_return toModels(rows, conversationType);
}

QCoro::Task<std::vector<ZVMessageModel>> anchoredWindow(Database db,
                                                        const char* where,
                                                        std::string first,
                                                        std::string second,
                                                        int limit,
                                                        int direction,
                                                        std::string anchor,
                                                        std::int64_t conversationType) {
  constexpr const char* kAnchorTime = "(select last_update_time from IM_Message where msgid = ?)";
  const bool back = direction != 0;
  std::string sql = std::string(kColumns) + where;
  sql += back ? " and (last_update_time < " : " and (last_update_time > ";
  sql += kAnchorTime;
  sql += " or (last_update_time = ";
  sql += kAnchorTime;
  sql += back ? " and msgid <= ?))" : " and msgid > ?))";
  sql += back ? kNewestFirst : kOldestFirst;
  sql += " limit ?";
  const Args args{first, second, anchor, anchor, anchor, limit};
  const platform::sql::Rows rows = co_await db.rawQuery(sql, args);
  co_return toModels(rows, conversationType);
}

}  // namespace

QCoro::Task<std::vector<ZVMessageModel>> IMDbManager::selectHistoryMessagesFirstTime(
    std::string xmppid,
    std::string realJid,
    int count,
    std::vector<bool>& moreFlags) {
  Database db = co_await getDatabase();
  co_return co_await firstScreen(db, kSingleWhere, xmppid, realJid, count, moreFlags, 0);
}

QCoro::Task<std::vector<ZVMessageModel>> IMDbManager::selectGroupHistoryMessagesFirstTime(
    std::string groupId,
    std::string groupJid,
    int count,
    std::vector<bool>& moreFlags) {
  Database db = co_await getDatabase();
  co_return co_await firstScreen(db, kGroupWhere, groupId, groupJid, count, moreFlags, 1);
}

QCoro::Task<std::vector<ZVMessageModel>> IMDbManager::selectHistoryMessages(std::string xmppid,
                                                                            std::string realJid,
                                                                            int offset) {
  Database db = co_await getDatabase();
  co_return co_await page(db, kSingleWhere, xmppid, realJid, offset, 0);
}

QCoro::Task<std::vector<ZVMessageModel>>
IMDbManager::selectGroupHistoryMessages(std::string groupId, std::string groupJid, int offset) {
  Database db = co_await getDatabase();
  co_return co_await page(db, kGroupWhere, groupId, groupJid, offset, 1);
}

QCoro::Task<std::vector<ZVMessageModel>> IMDbManager::selectUserMsgRecoder(
    std::string xmppid,
    std::string realJid,
    std::string time,
    int direction,
    std::optional<std::string> edgeMsgId) {
  Database db = co_await getDatabase();
  co_return co_await timeWindow(db, kSingleWhere, xmppid, realJid, time, direction, edgeMsgId, 0);
}

QCoro::Task<std::vector<ZVMessageModel>> IMDbManager::selectGroupMsgRecoder(
    std::string groupId,
    std::string groupJid,
    std::string time,
    int direction,
    std::optional<std::string> edgeMsgId) {
  Database db = co_await getDatabase();
  co_return co_await timeWindow(db, kGroupWhere, groupId, groupJid, time, direction, edgeMsgId, 1);
}

QCoro::Task<std::vector<ZVMessageModel>> IMDbManager::selectUserMsgRecoderById(
    std::string xmppid,
    std::string realJid,
    int limit,
    int direction,
    std::string anchorMsgId) {
  Database db = co_await getDatabase();
  co_return co_await anchoredWindow(db, kSingleWhere, xmppid, realJid, limit, direction,
                                    anchorMsgId, 0);
}

QCoro::Task<std::vector<ZVMessageModel>> IMDbManager::selectGroupMsgRecoderById(
    std::string groupId,
    std::string groupJid,
    int limit,
    int direction,
    std::string anchorMsgId) {
  Database db = co_await getDatabase();
  co_return co_await anchoredWindow(db, kGroupWhere, groupId, groupJid, limit, direction,
                                    anchorMsgId, 1);
}

QCoro::Task<std::vector<ZVMessageModel>> IMDbManager::selectHistoryStatusMessages(
    std::string conversationId,
    std::string time) {
  const double t = timeValue(time);
  Database db = co_await getDatabase();
  const Args args{conversationId, t, 10};
  const std::string before = std::string(kColumns) +
                             " FROM IM_MESSAGE as a where xmppid = ? and last_update_time < ?" +
                             kNewestFirst + " LIMIT ?";
  const std::string after = std::string(kColumns) +
                            " FROM IM_MESSAGE as a where xmppid = ? and last_update_time >= ?" +
                            kOldestFirst + " LIMIT ?";
  const platform::sql::Rows older = co_await db.rawQuery(before, args);
  const platform::sql::Rows newer = co_await db.rawQuery(after, args);
  std::vector<ZVMessageModel> list = toModels(older, 0);
  std::vector<ZVMessageModel> rest = toModels(newer, 0);
  for (auto& m : rest)
    list.push_back(std::move(m));
  std::stable_sort(list.begin(), list.end(), [](const ZVMessageModel& a, const ZVMessageModel& b) {
    return a.time.value_or(0) < b.time.value_or(0);
  });
  co_return list;
}

QCoro::Task<std::vector<ZVMessageModel>> IMDbManager::selectMessagesById(
    std::vector<std::string> msgIds) {
  std::vector<ZVMessageModel> list;
  if (msgIds.empty())
    co_return list;
  Database db = co_await getDatabase();
  for (const auto& part : chunks(msgIds)) {
    const std::string sql = std::string(kColumns) + " FROM IM_MESSAGE as a where msgid in (" +
                            platform::sql::placeholders(static_cast<int>(part.size())) + ")" +
                            kNewestFirst;
    const Args args(part.begin(), part.end());
    const platform::sql::Rows rows = co_await db.rawQuery(sql, args);
    auto models = fromJsonAsT<std::vector<ZVMessageModel>>(Value(rows));
    for (auto& m : models)
      list.push_back(std::move(m));
  }
  // Long lists come in several statements: keep one order over all of them.
  std::stable_sort(list.begin(), list.end(), [](const ZVMessageModel& a, const ZVMessageModel& b) {
    const auto ta = a.time.value_or(0), tb = b.time.value_or(0);
    if (ta != tb)
      return ta > tb;
    return a.msgid.value_or("") > b.msgid.value_or("");
  });
  co_return list;
}
