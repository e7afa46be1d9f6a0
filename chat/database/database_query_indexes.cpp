#include "database/database_schema.h"

#include <nlohmann/json.hpp>

namespace db_schema {

const std::vector<std::string>& queryIndexNames() {
  static const std::vector<std::string> names = {"IX_IM_MESSAGE_XMPPID_REALJID_TIME",
                                                 "IX_IM_MESSAGE_RECORD_SEARCH",
                                                 "IX_IM_MESSAGE_SENDING", "IX_IM_MESSAGE_UNREAD"};
  return names;
}

QCoro::Task<void> ensureQueryIndexes(platform::sql::Database db) {
  // The conversation's messages in page order (time, then msgid): the first
  // screen and deep offsets of a large group read the index alone, no sort.
  co_await db.execute(
      "CREATE INDEX IF NOT EXISTS IX_IM_MESSAGE_XMPPID_REALJID_TIME ON IM_Message "
      "(xmppid, realjid, last_update_time, msgid)");
  // The record search over every conversation reads this instead of the table:
  // a fifth of the pages to decrypt when nothing matches, and in page order,
  // so a word that matches often ends after its page's rows.
  co_await db.execute(
      "CREATE INDEX IF NOT EXISTS IX_IM_MESSAGE_RECORD_SEARCH ON IM_Message "
      "(last_update_time, msgid, type, content)");
  // The messages still marked as sending, which every login turns into failed ones: without
  // it that update reads the whole table (a fresh file has no index on the status). Only
  // those few rows are in it, so writes hardly pay for it.
  co_await db.execute(
      "CREATE INDEX IF NOT EXISTS IX_IM_MESSAGE_SENDING ON IM_Message (status) WHERE status = 1");
  // The unread messages of a conversation, which every opening of it asks for before it marks
  // the conversation read: without it a large group that is all read has every one of its
  // rows read to find none, and the store's other queries (the next first screen) wait behind
  // that. Only unread rows are in it, so it stays small.
  co_await db.execute(
      "CREATE INDEX IF NOT EXISTS IX_IM_MESSAGE_UNREAD ON IM_Message (xmppid, realjid, m_from) "
      "WHERE read_flag <> 2");
}

}  // namespace db_schema
