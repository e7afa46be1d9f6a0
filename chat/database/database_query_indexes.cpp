#include "database/database_schema.h"

#include <nlohmann/json.hpp>

namespace db_schema {

const std::vector<std::string>& queryIndexNames() {
  static const std::vector<std::string> names = {"IX_IM_MESSAGE_XMPPID_REALJID_TIME"};
  return names;
}

QCoro::Task<void> ensureQueryIndexes(platform::sql::Database db) {
  // The conversation's messages in page order (time, then msgid): the first
  // screen and deep offsets of a large group read the index alone, no sort.
  co_await db.execute(
      "CREATE INDEX IF NOT EXISTS IX_IM_MESSAGE_XMPPID_REALJID_TIME ON IM_Message "
      "(xmppid, realjid, last_update_time, msgid)");
}

}  // namespace db_schema
