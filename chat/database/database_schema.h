// The chat database's schema (version 15): the create step for a new file and
// the upgrade steps from every older version. Both run inside the open's
// exclusive transaction; the caller stores the new version afterwards.
#pragma once

#include "platform/sql/database.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace db_schema {

inline constexpr int kVersion = 15;

// Where the steps' log lines go: d = debug, f = finest.
struct SchemaLog {
  std::function<void(const QString&)> d;
  std::function<void(const QString&)> f;
};

// Makes the thirteen tables, their indexes, the four triggers and the seed row,
// then the record search's index with its four triggers.
// Any failing statement fails the step (a new file has nothing to collide with).
QCoro::Task<void> createSchema(platform::sql::Transaction txn, SchemaLog log);

// Brings a file of `oldVersion` (1 to 14) to the schema of `newVersion`. The
// failures an older file is expected to give (an index that was never made, a
// column that is already there, a table already gone) are reported to the
// unhandled-error handler and passed over; any other failure fails the step.
QCoro::Task<void> upgradeSchema(platform::sql::Transaction txn,
                                int oldVersion,
                                int newVersion,
                                SchemaLog log);

// Indexes the queries need beyond the stored schema (paging by time within a
// conversation); made on every open when missing, so files of any version get them.
QCoro::Task<void> ensureQueryIndexes(platform::sql::Database db);
const std::vector<std::string>& queryIndexNames();
// Their statements (each "CREATE INDEX IF NOT EXISTS"), in the order the open runs them.
const std::vector<std::string>& queryIndexStatements();

// The names the create step makes, for checks of a file's state.
const std::vector<std::string>& tableNames();
// The statement that fills the record search's index from the stored messages.
const char* searchIndexBackfill();
// The tables the full-text index keeps for itself.
const std::vector<std::string>& searchIndexTables();
const std::vector<std::string>& indexNames();
const std::vector<std::string>& triggerNames();

}  // namespace db_schema
