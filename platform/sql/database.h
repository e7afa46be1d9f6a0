// The chat client's SQL layer over SQLCipher.
//
// One connection per database, driven by a thread of its own with a
// first-in, first-out job queue. Every call is queued the moment it is made
// (tasks are eager), so statements are applied in the order they were issued,
// including those whose task nobody awaits; results come back on the event
// loop of the thread that opened the database. A transaction or a batch is one
// job: nothing issued outside it can run between its statements.
#pragma once

// The whole JSON header, not its forward declarations: the statement calls take an empty
// argument list by default, and a default argument needs its type complete where it is declared.
#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::sql {

// A bound value or a column value: null, boolean (bound as 0/1), integer, real,
// text or binary (a BLOB). Objects and arrays cannot be bound.
using Value = nlohmann::ordered_json;
// One result row: an object from column name (or alias) to value, in column order.
using Row = nlohmann::ordered_json;
using Rows = std::vector<Row>;
using Args = std::vector<Value>;

// SQLite allows this many bound parameters in one statement in this build;
// longer IN lists and multi-row statements must be split.
inline constexpr int kMaxBoundParameters = 999;
// "?,?,...,?" with `count` markers (count >= 1).
std::string placeholders(int count);

// A failure reported by SQLite (or by this layer for misuse of a connection).
class DatabaseException : public std::runtime_error {
 public:
  DatabaseException(std::string message, int resultCode, std::string sql = {});
  // SQLite's own message, such as "no such table: IM_User".
  const std::string& message() const { return message_; }
  // SQLite's extended result code (SQLITE_MISUSE for misuse of this layer).
  int resultCode() const { return resultCode_; }
  const std::string& sql() const { return sql_; }

 private:
  std::string message_;
  int resultCode_;
  std::string sql_;
};

// The operating system refused the database file itself (it cannot be opened
// or created).
class FileSystemException : public std::runtime_error {
 public:
  FileSystemException(std::string message, std::string path, int osErrorCode);
  // The message alone, without path or operating-system text.
  const std::string& message() const { return message_; }
  const std::string& path() const { return path_; }
  int osErrorCode() const { return osErrorCode_; }

 private:
  std::string message_;
  std::string path_;
  int osErrorCode_;
};

namespace detail {
struct Core;
struct Lane;
}  // namespace detail

class Batch;

// The statement interface shared by a database and a transaction. Handles are
// cheap to copy; they all refer to the same connection.
class Executor {
 public:
  // Rows of a query, each keyed by column name or alias.
  QCoro::Task<Rows> rawQuery(std::string sql, Args args = {}) const;
  // The new row id, or 0 when the statement stored nothing (an ignored insert).
  QCoro::Task<std::int64_t> rawInsert(std::string sql, Args args = {}) const;
  // The number of rows changed.
  QCoro::Task<std::int64_t> rawUpdate(std::string sql, Args args = {}) const;
  QCoro::Task<std::int64_t> rawDelete(std::string sql, Args args = {}) const;
  // Runs one statement and ignores any rows it yields.
  QCoro::Task<void> execute(std::string sql, Args args = {}) const;
  // A batch whose commit runs on this executor.
  Batch batch() const;

 protected:
  Executor(std::shared_ptr<detail::Core> core, std::shared_ptr<detail::Lane> lane);
  std::shared_ptr<detail::Core> core_;
  std::shared_ptr<detail::Lane> lane_;
};

// Statements of one transaction. Valid only while its callback runs; a
// statement issued afterwards fails. Awaiting a statement of the database
// itself inside the callback would wait for the transaction to end: don't.
class Transaction : public Executor {
 private:
  friend struct OpenAccess;
  using Executor::Executor;
};

// Operations collected on the event loop and run as one job when committed:
// in one transaction of their own (on a database) or in a savepoint (inside a
// transaction). The first failing operation stops the rest, rolls all of them
// back and fails the commit; otherwise one result per operation: the rows of a
// query as an array, an insert's row id, an update's or delete's count, null
// for execute.
class Batch {
 public:
  void rawQuery(std::string sql, Args args = {});
  void rawInsert(std::string sql, Args args = {});
  void rawUpdate(std::string sql, Args args = {});
  void rawDelete(std::string sql, Args args = {});
  void execute(std::string sql, Args args = {});
  std::size_t size() const { return ops_.size(); }
  QCoro::Task<std::vector<Value>> commit();

  struct Op;

 private:
  friend class Executor;
  Batch(std::shared_ptr<detail::Core> core, std::shared_ptr<detail::Lane> lane);
  std::shared_ptr<detail::Core> core_;
  std::shared_ptr<detail::Lane> lane_;
  std::vector<std::shared_ptr<Op>> ops_;
};

class Database : public Executor {
 public:
  // Runs `body` inside BEGIN (or BEGIN EXCLUSIVE) ... COMMIT. When `body`
  // throws, or SQLite aborts the transaction by itself, everything is rolled
  // back and the task fails with that error.
  QCoro::Task<void> transaction(std::function<QCoro::Task<void>(Transaction)> body,
                                bool exclusive = false) const;
  // Runs what was issued before, then closes. Later calls fail.
  QCoro::Task<void> close() const;
  bool isOpen() const;
  const std::string& path() const;

 private:
  friend struct OpenAccess;
  using Executor::Executor;
};

struct OpenOptions {
  int version = 0;  // stored in the file's user_version; must be > 0
  // Applied with SQLite's key call right after the native open; never SQL
  // text. Empty: no key.
  std::string password;
  // Reuse the connection already open for the same path in this process.
  bool singleInstance = true;
  std::function<QCoro::Task<void>(Database)> onConfigure;
  // Run inside one exclusive transaction, before the new version is stored.
  std::function<QCoro::Task<void>(Transaction, int version)> onCreate;
  std::function<QCoro::Task<void>(Transaction, int oldVersion, int newVersion)> onUpgrade;
  std::function<QCoro::Task<void>(Transaction, int oldVersion, int newVersion)> onDowngrade;
  std::function<QCoro::Task<void>(Database)> onOpen;
};

// Opens (creating when missing) the file, keys it, and runs configure, then
// create/upgrade/downgrade when the stored version differs (storing the new
// one in the same exclusive transaction), then open. Any failure closes the
// connection and fails the task: FileSystemException when the operating
// system refuses the file, DatabaseException for the rest of SQLite's errors,
// or whatever a callback threw.
QCoro::Task<Database> openDatabase(std::string path, OpenOptions options);

}  // namespace platform::sql
