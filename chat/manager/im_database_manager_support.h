// Helpers shared by the store files of IMDbManager (not part of its interface).
#pragma once

#include "manager/im_store_util.h"
#include "models/json_value.h"
#include "models/zv_message_model.h"
#include "platform/sql/database.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace im_store {

// Rows as one JSON list, for the list conversions of JsonConvert.
inline Json rowsToJson(const platform::sql::Rows& rows) {
  Json list = Json::array();
  for (const auto& row : rows)
    list.push_back(row);
  return list;
}

inline QString qstr(const std::optional<std::string>& text) {
  return text ? QString::fromStdString(*text) : QString();
}

// Ids per IN list: well under the engine's limit of bound parameters, leaving
// room for the other values of a statement.
inline constexpr std::size_t kIdsPerStatement = 900;

// Splits `items` into runs of at most `size`.
template <typename T>
std::vector<std::vector<T>> chunks(const std::vector<T>& items,
                                   std::size_t size = kIdsPerStatement) {
  std::vector<std::vector<T>> out;
  for (std::size_t i = 0; i < items.size(); i += size) {
    const std::size_t end = std::min(items.size(), i + size);
    out.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(i),
                     items.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return out;
}

// The ids an IN list may hold: those without CJK ideographs and SQL
// punctuation. The values are bound anyway; the filter is kept because
// callers see its effect (such ids never match).
std::vector<std::string> filterListIds(const std::vector<std::string>& ids);

// Runs `prefix` + "(?,...)" for the ids in parts under the parameter limit;
// several parts are read in one transaction so that they see one state.
QCoro::Task<platform::sql::Rows> queryIdsInParts(platform::sql::Database db,
                                                 std::string prefix,
                                                 std::vector<std::string> ids);

// A write issued now whose result nobody awaits: its failure is logged and
// goes to the handler of unhandled errors.
void issueUnawaited(QCoro::Task<std::int64_t> statement, QString what);

// An integer column value: integers as they are, decimal text parsed;
// anything else none.
std::optional<std::int64_t> intValue(const Json& value);

// A LIKE pattern "%text%" in which "%", "_" and the escape character itself
// match literally; use with ESCAPE '\'.
std::string containsPattern(const std::string& text);
// The text as `instr(lower(column), ?)` finds it wherever `column LIKE
// containsPattern(text)` would: ASCII letters lowered, as SQLite's LIKE and
// lower() fold them, every other byte as it is.
std::string containsKey(const std::string& text);

// The record search's index narrows a keyword search to the rows that hold
// the keyword's pairs of characters; each candidate is then read and checked
// with the search's own condition. Past this many candidates reading the
// conversation newest first fills a page sooner.
inline constexpr std::int64_t kMostSearchCandidates = 2000;

// The MATCH text that narrows a search for `keyword` (in either column of
// the index), or empty text when the rows are to be read as they are: a
// keyword without two neighbouring word characters (such as a single
// character), or one with too many candidates.
QCoro::Task<std::string> searchCandidates(platform::sql::Database db, std::string keyword);

// A statement's text and its bound values, in order.
struct Statement {
  std::string sql;
  platform::sql::Args args;
};

// A message's insert as insertChatMessage writes it (`receiver`: insert or
// ignore, else insert or replace); throws for a message without sender,
// receiver or time.
Statement messageInsert(const ZVMessageModel& model, bool receiver);
// The conversation row's writes for a stored message, as insertSessionList
// makes them (three results in the batch: none, the insert, the update).
void addSessionWrites(platform::sql::Batch& batch, const ZVMessageModel& model);

// The statement of one page of a conversation's record tab, newest first. The
// history pane's form (`history`) takes pictures anywhere in the text rather
// than only at its start, and adds the date range (exactly two dates) and the
// sender's name (not for pictures); pictures take no keyword. With `match`
// (from searchCandidates) the rows are the index's candidates in the tab's
// column, checked with the same conditions and in the same order.
enum class RecordFilter { all, link, file, image };
Statement recordTabStatement(RecordFilter tab,
                             bool history,
                             const std::string& keyword,
                             const std::string& conversationId,
                             std::int64_t offset,
                             const std::vector<std::int64_t>& dateRange = {},
                             const std::string& sender = {},
                             const std::string& match = {});
// The index column a tab's keyword is looked for in.
const char* recordTabColumn(RecordFilter tab);

// The all-conversation record search's statement for one page: the keyword
// (non-empty) anywhere in the text; kind 1 links only, kind 2 files only.
// With `match` (from searchCandidates) only the index's candidates are checked.
Statement recordSearchStatement(const std::string& keyword,
                                std::int64_t offset,
                                std::int64_t kind,
                                std::int64_t pageSize,
                                const std::string& match = {});

}  // namespace im_store
