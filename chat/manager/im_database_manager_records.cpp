// The chat-record screens: per-conversation filters, the messages around a
// hit, the all-conversation record search and the at-me check.
#include "manager/im_database_manager.h"

#include "manager/im_database_manager_support.h"
#include "models/dbmodel/converstation_recoder_db_entity.h"
#include "models/local_search_result.h"
#include "models/zorvi_base_info.h"
#include "utils/log.h"

#include <algorithm>
#include <map>

using im_store::RecordFilter;
using platform::sql::Args;
using platform::sql::Database;
using platform::sql::Rows;

namespace {

constexpr std::int64_t kPageSize = 50;
constexpr std::int64_t kContextRows = 200;
constexpr std::int64_t kOneDayMs = 86'400'000;

constexpr const char* kFilterColumns =
    "a.xmppid, a.m_from, a.m_to, a.msgid, a.type, a.content, a.extend_info, a.backup_info, "
    "a.last_update_time, b.name, b.headsrc from IM_Message as a left join IM_User as b on "
    "a.m_from = b.xmppid";
constexpr const char* kImageMarkup = "[obj type=\"image\"";
// A revoked message (type -1) is the notice that took its place; for one's own
// revoke the row keeps the old text only so that it can be edited again, and
// no record list or search shows or finds it.
constexpr const char* kNotRevoked = " and a.type is not -1";

// A statement being assembled: its text and its bound values in order.
struct Query {
  std::string sql;
  Args args;

  void text(const std::string& part) { sql += part; }
  void bind(const std::string& part, platform::sql::Value value) {
    sql += part;
    args.push_back(std::move(value));
  }
  // "and <column> LIKE '%keyword%'", the keyword's own wildcards taken literally.
  void keyword(const char* column, const std::string& kw) {
    if (kw.empty())
      return;
    bind(std::string(" and ") + column + " LIKE ? ESCAPE '\\'", im_store::containsPattern(kw));
  }
  // Either of two columns contains the keyword.
  void keywordEither(const char* first, const char* second, const std::string& kw) {
    if (kw.empty())
      return;
    const std::string pattern = im_store::containsPattern(kw);
    bind(std::string(" and (") + first + " LIKE ? ESCAPE '\\'", pattern);
    bind(std::string(" or ") + second + " LIKE ? ESCAPE '\\')", pattern);
  }
  // A range of exactly two dates covers the start to one day after the end.
  void dates(const std::vector<std::int64_t>& range) {
    if (range.size() != 2)
      return;
    bind(" and a.last_update_time BETWEEN ?", range[0]);
    bind(" AND ?", range[1] + kOneDayMs);
  }
  // The rows the record search's index gives for `match` on `column`. The
  // caller's other conditions on the table are written so that no index of
  // the table can serve them (a unary plus), or SQLite may read a whole
  // conversation in page order rather than look up the few candidates.
  void candidates(const char* column, const std::string& match) {
    bind(std::string(" where a.rowid in (select docid from IM_Message_Search where ") + column +
             " match ?)",
         match);
  }
  im_store::Statement statement() && { return {std::move(sql), std::move(args)}; }
  // Newest first, pages of 50; equal times in a fixed order.
  void page(std::int64_t offset) {
    text(" order by a.last_update_time desc, a.msgid desc");
    bind(" limit ?", offset);
    bind(",?", kPageSize);
  }
};

Query filterBase(bool full) {
  Query q;
  q.text(std::string("select ") + (full ? "a.status, a.read_flag, a.direction, a.platform, " : "") +
         kFilterColumns);
  return q;
}

std::vector<LocalSearchResult> resultsOf(const Rows& rows) {
  std::vector<LocalSearchResult> out;
  out.reserve(rows.size());
  for (const auto& row : rows)
    out.push_back(LocalSearchResult::fromJson(row));
  return out;
}

QCoro::Task<std::vector<LocalSearchResult>> runFilter(Database db, im_store::Statement q) {
  Rows rows = co_await db.rawQuery(std::move(q.sql), std::move(q.args));
  co_return resultsOf(rows);
}

Query linkFilter(const std::string& kw, const std::string& id, const std::string& match) {
  Query q = filterBase(false);
  if (match.empty()) {
    q.text(" where a.content LIKE '%[obj type=\"url\"%'");
    q.bind(" and a.xmppid = ?", id);
  } else {
    q.candidates(im_store::recordTabColumn(RecordFilter::link), match);
    q.text(" and +a.content LIKE '%[obj type=\"url\"%'");
    q.bind(" and +a.xmppid = ?", id);
  }
  q.keyword("a.content", kw);
  return q;
}

Query imageFilter(const std::string& id, bool anywhere) {
  Query q = filterBase(false);
  q.bind(std::string(" where (a.content LIKE '") + (anywhere ? "%" : "") + kImageMarkup +
             "%' or a.type = ?)",
         32);
  q.bind(" and a.xmppid = ?", id);
  return q;
}

Query fileFilter(const std::string& kw, const std::string& id, const std::string& match) {
  Query q = filterBase(false);
  if (match.empty()) {
    // The file type written out, as the store's files index states it: with a
    // bound value the planner cannot tell that the index holds every such row.
    q.text(" where a.type = 5");
  } else {
    q.candidates(im_store::recordTabColumn(RecordFilter::file), match);
    q.text(" and +a.type = 5");
  }
  q.keyword("a.extend_info", kw);
  q.bind(match.empty() ? " and a.xmppid = ?" : " and +a.xmppid = ?", id);
  return q;
}

Query allFilter(const std::string& kw, const std::string& id, const std::string& match) {
  Query q = filterBase(true);
  if (match.empty()) {
    q.bind(" where a.xmppid = ?", id);
  } else {
    q.candidates(im_store::recordTabColumn(RecordFilter::all), match);
    q.bind(" and +a.xmppid = ?", id);
  }
  q.keywordEither("a.extend_info", "a.content", kw);
  return q;
}

// One page of a keyword tab: through the record search's index when it
// narrows the keyword enough, else newest first through the conversation.
QCoro::Task<std::vector<LocalSearchResult>> runTab(Database db,
                                                   RecordFilter tab,
                                                   bool history,
                                                   std::string keyword,
                                                   std::string conversationId,
                                                   std::int64_t offset,
                                                   std::vector<std::int64_t> dateRange = {},
                                                   std::string sender = {}) {
  std::string match;
  if (!keyword.empty() && tab != RecordFilter::image)
    match = co_await im_store::searchCandidates(db, keyword);
  co_return co_await runFilter(
      db, im_store::recordTabStatement(tab, history, keyword, conversationId, offset, dateRange,
                                       sender, match));
}

bool containsIgnoringCase(const QString& text, const char* part) {
  return text.contains(QString::fromUtf8(part), Qt::CaseInsensitive);
}

}  // namespace

QCoro::Task<std::vector<LocalSearchResult>> IMDbManager::filterLinkMessagesById(
    std::string keyword,
    std::string conversationId,
    std::int64_t offset) {
  Database db = co_await getDatabase();
  co_return co_await runTab(db, RecordFilter::link, false, std::move(keyword),
                            std::move(conversationId), offset);
}

QCoro::Task<std::vector<LocalSearchResult>> IMDbManager::filterImageMessageById(
    std::string conversationId,
    std::int64_t offset) {
  Database db = co_await getDatabase();
  co_return co_await runFilter(
      db, im_store::recordTabStatement(RecordFilter::image, false, {}, conversationId, offset));
}

QCoro::Task<std::vector<LocalSearchResult>> IMDbManager::filterFileMessagesById(
    std::string keyword,
    std::string conversationId,
    std::int64_t offset) {
  Database db = co_await getDatabase();
  co_return co_await runTab(db, RecordFilter::file, false, std::move(keyword),
                            std::move(conversationId), offset);
}

QCoro::Task<std::vector<LocalSearchResult>> IMDbManager::filterAllMessagesById(
    std::string keyword,
    std::string conversationId,
    std::int64_t offset) {
  Database db = co_await getDatabase();
  co_return co_await runTab(db, RecordFilter::all, false, std::move(keyword),
                            std::move(conversationId), offset);
}

QCoro::Task<std::vector<LocalSearchResult>> IMDbManager::messageHitoryFilterLinkMessagesById(
    std::string keyword,
    std::string conversationId,
    std::int64_t offset,
    std::vector<std::int64_t> dateRange,
    std::string sender) {
  Database db = co_await getDatabase();
  co_return co_await runTab(db, RecordFilter::link, true, std::move(keyword),
                            std::move(conversationId), offset, std::move(dateRange),
                            std::move(sender));
}

QCoro::Task<std::vector<LocalSearchResult>> IMDbManager::messageHitoryFilterImageMessageById(
    std::string conversationId,
    std::int64_t offset,
    std::vector<std::int64_t> dateRange) {
  Database db = co_await getDatabase();
  co_return co_await runFilter(db, im_store::recordTabStatement(RecordFilter::image, true, {},
                                                                conversationId, offset, dateRange));
}

QCoro::Task<std::vector<LocalSearchResult>> IMDbManager::messageHitoryFilterFileMessagesById(
    std::string keyword,
    std::string conversationId,
    std::int64_t offset,
    std::vector<std::int64_t> dateRange,
    std::string sender) {
  Database db = co_await getDatabase();
  co_return co_await runTab(db, RecordFilter::file, true, std::move(keyword),
                            std::move(conversationId), offset, std::move(dateRange),
                            std::move(sender));
}

QCoro::Task<std::vector<LocalSearchResult>> IMDbManager::messageHitoryFilterAllMessagesById(
    std::string keyword,
    std::string conversationId,
    std::int64_t offset,
    std::vector<std::int64_t> dateRange,
    std::string sender) {
  Database db = co_await getDatabase();
  co_return co_await runTab(db, RecordFilter::all, true, std::move(keyword),
                            std::move(conversationId), offset, std::move(dateRange),
                            std::move(sender));
}

QCoro::Task<std::vector<LocalSearchResult>>
IMDbManager::showContextMessagesById(std::string conversationId, std::int64_t timeMs, bool older) {
  Database db = co_await getDatabase();
  // The rows next to the hit: the nearest 200 on the asked side, in time
  // order, so the screen shows newer rows, the hit, then older rows.
  Query q = filterBase(true);
  q.bind(" where a.xmppid = ?", conversationId);
  if (older) {
    q.bind(" and a.last_update_time < ?", timeMs);
  } else {
    q.bind(" and a.last_update_time > ?", timeMs);
  }
  q.text(kNotRevoked);
  q.text(older ? " order by a.last_update_time desc, a.msgid desc"
               : " order by a.last_update_time asc, a.msgid asc");
  q.bind(" limit ?", kContextRows);
  std::vector<LocalSearchResult> rows = co_await runFilter(db, std::move(q).statement());
  if (!older)
    std::reverse(rows.begin(), rows.end());
  co_return rows;
}

QCoro::Task<std::vector<LocalSearchResult>> IMDbManager::selectMsgEarliestDate(
    std::string conversationId) {
  Database db = co_await getDatabase();
  Query q;
  q.text(
      "select msgid, xmppid, m_from, m_to, content, type, direction, status, read_flag, "
      "last_update_time from IM_MESSAGE");
  q.bind(" where xmppid = ?", conversationId);
  q.text(" order by last_update_time asc LIMIT 1");
  co_return co_await runFilter(db, std::move(q).statement());
}

namespace im_store {

Statement recordTabStatement(RecordFilter tab,
                             bool history,
                             const std::string& keyword,
                             const std::string& conversationId,
                             std::int64_t offset,
                             const std::vector<std::int64_t>& dateRange,
                             const std::string& sender,
                             const std::string& match) {
  Query q;
  switch (tab) {
    case RecordFilter::all:
      q = allFilter(keyword, conversationId, match);
      break;
    case RecordFilter::link:
      q = linkFilter(keyword, conversationId, match);
      break;
    case RecordFilter::file:
      q = fileFilter(keyword, conversationId, match);
      break;
    case RecordFilter::image:
      q = imageFilter(conversationId, history);
      break;
  }
  q.text(kNotRevoked);
  if (history) {
    q.dates(dateRange);
    // The pictures of the history pane take no sender.
    if (tab != RecordFilter::image)
      q.keyword("b.name", sender);
  }
  q.page(offset);
  return std::move(q).statement();
}

const char* recordTabColumn(RecordFilter tab) {
  switch (tab) {
    case RecordFilter::link:
      return "content";
    case RecordFilter::file:
      return "extend_info";
    case RecordFilter::all:
    case RecordFilter::image:
      break;
  }
  return "IM_Message_Search";
}

Statement recordSearchStatement(const std::string& keyword,
                                std::int64_t offset,
                                std::int64_t kind,
                                std::int64_t pageSize,
                                const std::string& match) {
  // The page is cut first, from the search index alone (its rows' ids, in
  // page order), then only its rows are read and joined with their sender and
  // conversation. A message has at most one sender row (xmppid is the key), so
  // the rows are the same. instr over the lowered text finds what LIKE
  // '%keyword%' finds, without LIKE's per-character pattern walk. The columns
  // are named: the library names the columns of a flattened subquery "M.x".
  Query q;
  q.text(
      "select M.xmppid as xmppid, U.name as name, U.userid as userid, M.content as content, "
      "M.status as status, M.direction as direction, M.read_flag as read_flag, "
      "M.last_update_time as last_update_time, U.headsrc as headsrc, M.m_from as m_from, "
      "M.type as type, M.extend_flag as extend_flag, M.msgid as msgid, M.extend_info as "
      "extend_info, M.realjid as realjid, M.m_to as m_to, (select chat_type from IM_Sessionlist "
      "as V where M.xmppid = V.conversationid) as chat_type from (select xmppid, content, status, "
      "direction, read_flag, last_update_time, m_from, type, extend_flag, msgid, extend_info, "
      "realjid, m_to from IM_Message where rowid in (select rowid from IM_Message");
  // A file is shown by its name, which only its body holds: one's own send
  // writes the body as the content too, but a file received or synchronised
  // keeps the placeholder "[文件]" there and the body in the extension data.
  // A card (a link or a forwarded record) shows its title, which also lives in
  // the extension data. The extension data is read for those kinds alone, so
  // the other rows stay within the page index.
  const bool links = kind == 1;
  const std::string key = im_store::containsKey(keyword);
  if (!match.empty()) {
    // The index's candidates by their row ids; the search index of the table
    // is kept out (NOT INDEXED), or SQLite may walk it for the page order.
    q.text(" NOT INDEXED");
    q.bind(std::string(" where rowid in (select docid from IM_Message_Search where ") +
               recordTabColumn(links ? RecordFilter::link : RecordFilter::all) + " match ?) and",
           match);
  } else {
    q.text(" where");
  }
  if (links) {
    q.bind(" instr(lower(content), ?) > 0", key);
  } else {
    q.bind(" (instr(lower(content), ?) > 0", key);
    q.bind(" or (type in (5, 666, 667) and instr(lower(extend_info), ?) > 0))", key);
  }
  q.text(" and type is not -1");
  if (kind == 2)
    q.bind(" and type = ?", 5);
  else if (links)
    q.text(" and instr(lower(content), '[obj type=\"url\"') > 0");
  q.text(" order by last_update_time desc, msgid desc");
  q.bind(" limit ?", offset);
  q.bind(",?", pageSize);
  q.text(
      ")) as M left join IM_User as U on M.m_from = U.xmppid order by M.last_update_time desc, "
      "M.msgid desc");
  return {std::move(q.sql), std::move(q.args)};
}

}  // namespace im_store

QCoro::Task<std::vector<ConverstationRecoderEntity>> IMDbManager::selectConverstationRecoder(
    std::string keyword,
    std::int64_t offset,
    std::int64_t kind,
    std::int64_t pageSize) {
  if (keyword.empty())
    co_return std::vector<ConverstationRecoderEntity>{};
  Database db = co_await getDatabase();
  const std::string match = co_await im_store::searchCandidates(db, keyword);
  im_store::Statement q = im_store::recordSearchStatement(keyword, offset, kind, pageSize, match);
  Rows rows = co_await db.rawQuery(std::move(q.sql), std::move(q.args));
  std::vector<ConverstationRecoderEntity> hits =
      fromJsonAsT<std::vector<ConverstationRecoderEntity>>(im_store::rowsToJson(rows));
  // One name lookup per conversation of the page, one after the other.
  std::map<std::pair<bool, std::string>, std::string> labels;
  for (auto& hit : hits) {
    const bool group = hit.chatType == 1;
    const std::string id = hit.xmppid.value_or(std::string());
    auto key = std::make_pair(group, id);
    auto it = labels.find(key);
    if (it == labels.end()) {
      std::string label;
      std::string lookup = id;
      if (group)
        label = co_await getGroupNameByXmppid(std::move(lookup));
      else
        label = co_await getContactNameByXmppid(std::move(lookup));
      it = labels.emplace(key, std::move(label)).first;
    }
    hit.lable = it->second;
  }
  co_return hits;
}

QCoro::Task<std::string> IMDbManager::getContactNameByXmppid(std::string jid) {
  if (jid.empty())
    co_return std::string();
  Database db = co_await getDatabase();
  std::string sql = "select name from IM_User where xmppid = ?";
  Args args{jid};
  Rows rows = co_await db.rawQuery(std::move(sql), std::move(args));
  if (rows.empty() || !rows.front()["name"].is_string())
    co_return std::string();
  co_return rows.front()["name"].get<std::string>();
}

QCoro::Task<std::string> IMDbManager::getGroupNameByXmppid(std::string groupId) {
  if (groupId.empty())
    co_return std::string();
  Database db = co_await getDatabase();
  std::string sql = "select name from IM_Group where groupid = ?";
  Args args{groupId};
  Rows rows = co_await db.rawQuery(std::move(sql), std::move(args));
  if (rows.empty() || !rows.front()["name"].is_string())
    co_return std::string();
  co_return rows.front()["name"].get<std::string>();
}

std::vector<QString> IMDbManager::mentionIds(const Json& marks, const char* key) {
  std::vector<QString> out;
  if (marks.is_object() && marks.contains(key) && marks[key].is_array())
    for (const auto& v : marks[key])
      if (v.is_string())
        out.push_back(QString::fromStdString(v.get<std::string>()));
  return out;
}

QCoro::Task<Json> IMDbManager::queryHavingAtMeMessage(std::string conversationId) {
  Database db = co_await getDatabase();
  std::string sql =
      "select a.content, a.msgid, a.type, a.backup_info from IM_Message as a where (a.type = 12 "
      "or a.type = 1) and a.direction = 0 and a.xmppid = ? and a.read_flag <> 2 order by "
      "a.last_update_time desc";
  Args args{conversationId};
  Rows rows = co_await db.rawQuery(std::move(sql), std::move(args));
  const std::string me = ZorviBaseInfo::_instance().getFullJid().toStdString();
  Json all = Json::array();
  Json mine = Json::array();
  for (const auto& row : rows) {
    const Json& content = row["content"];
    if (!content.is_string())
      throw JsonTypeError("queryHavingAtMeMessage: content is not text");
    const QString text = QString::fromStdString(content.get<std::string>());
    if (containsIgnoringCase(text, "@all") || containsIgnoringCase(text, "@所有人") ||
        text.contains(QStringLiteral("@全体成员"))) {
      all.push_back(row["msgid"]);
      continue;
    }
    const Json& backup = row["backup_info"];
    if (row["type"] != 12 || !backup.is_string() || backup.get<std::string>().empty())
      continue;
    const Json decoded = Json::parse(backup.get<std::string>());  // throws on bad JSON
    if (!decoded.is_array())
      continue;
    for (const auto& element : decoded) {
      if (!element.is_object())
        continue;
      auto data = element.find("data");
      auto type = element.find("type");
      if (data == element.end() || data->is_null() || type == element.end() || *type != 10001)
        continue;
      if (data->is_array()) {
        for (const auto& who : *data) {
          if (who.is_object() && who.value("jid", Json()) == me && row["msgid"].is_string())
            mine.push_back(row["msgid"]);
        }
      }
      break;  // only the first mention list counts
    }
  }
  Json out = Json::object();
  out["@all"] = std::move(all);
  out["@me"] = std::move(mine);
  co_return out;
}

QCoro::Task<Rows> IMDbManager::searchImageMsgList(std::string conversationId) {
  Database db = co_await getDatabase();
  std::string sql =
      "select type, content, backup_info from IM_Message where xmppid = ? and content LIKE "
      "'%[obj type=\"image\"%' and type is not -1 order by last_update_time desc";
  Args args{conversationId};
  co_return co_await db.rawQuery(std::move(sql), std::move(args));
}
