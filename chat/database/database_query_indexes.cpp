#include "database/database_schema.h"

#include <nlohmann/json.hpp>

namespace db_schema {

namespace {

struct QueryIndex {
  const char* name;
  const char* sql;
};

const QueryIndex kQueryIndexes[] = {
    // The conversation's messages in page order (time, then msgid): the first
    // screen and deep offsets of a large group read the index alone, no sort.
    {"IX_IM_MESSAGE_XMPPID_REALJID_TIME",
     "CREATE INDEX IF NOT EXISTS IX_IM_MESSAGE_XMPPID_REALJID_TIME ON IM_Message "
     "(xmppid, realjid, last_update_time, msgid)"},
    // The record search over every conversation reads this instead of the table:
    // a fifth of the pages to decrypt when nothing matches, and in page order,
    // so a word that matches often ends after its page's rows.
    {"IX_IM_MESSAGE_RECORD_SEARCH",
     "CREATE INDEX IF NOT EXISTS IX_IM_MESSAGE_RECORD_SEARCH ON IM_Message "
     "(last_update_time, msgid, type, content)"},
    // The messages still marked as sending, which every login turns into failed ones: without
    // it that update reads the whole table (a fresh file has no index on the status). Only
    // those few rows are in it, so writes hardly pay for it.
    {"IX_IM_MESSAGE_SENDING",
     "CREATE INDEX IF NOT EXISTS IX_IM_MESSAGE_SENDING ON IM_Message (status) WHERE status = 1"},
    // The unread messages of a conversation, which every opening of it asks for before it marks
    // the conversation read: without it a large group that is all read has every one of its
    // rows read to find none, and the store's other queries (the next first screen) wait behind
    // that. Only unread rows are in it, so it stays small.
    {"IX_IM_MESSAGE_UNREAD",
     "CREATE INDEX IF NOT EXISTS IX_IM_MESSAGE_UNREAD ON IM_Message (xmppid, realjid, m_from) "
     "WHERE read_flag <> 2"},
    // The record tabs of one conversation, newest first whatever the sender's real JID: a
    // keyword that matches often ends after its page's rows instead of reading, joining and
    // sorting every message of a large group (whose pages do not fit the page cache).
    {"IX_IM_MESSAGE_XMPPID_TIME",
     "CREATE INDEX IF NOT EXISTS IX_IM_MESSAGE_XMPPID_TIME ON IM_Message "
     "(xmppid, last_update_time, msgid)"},
    // The files tab and the links tab in the same order, over their own few rows only: without
    // them a keyword no file name or link holds reads the whole conversation to find nothing.
    // The queries repeat these conditions word for word, or the planner cannot use them.
    {"IX_IM_MESSAGE_FILES",
     "CREATE INDEX IF NOT EXISTS IX_IM_MESSAGE_FILES ON IM_Message "
     "(xmppid, last_update_time, msgid) WHERE type = 5"},
    {"IX_IM_MESSAGE_LINKS",
     "CREATE INDEX IF NOT EXISTS IX_IM_MESSAGE_LINKS ON IM_Message "
     "(xmppid, last_update_time, msgid) WHERE content LIKE '%[obj type=\"url\"%'"},
};

std::vector<std::string> everyIndex(const char* QueryIndex::*field) {
  std::vector<std::string> out;
  for (const QueryIndex& i : kQueryIndexes)
    out.emplace_back(i.*field);
  return out;
}

}  // namespace

const std::vector<std::string>& queryIndexNames() {
  static const std::vector<std::string> names = everyIndex(&QueryIndex::name);
  return names;
}

const std::vector<std::string>& queryIndexStatements() {
  static const std::vector<std::string> statements = everyIndex(&QueryIndex::sql);
  return statements;
}

QCoro::Task<void> ensureQueryIndexes(platform::sql::Database db) {
  for (const std::string& sql : queryIndexStatements())
    co_await db.execute(sql);
}

}  // namespace db_schema
