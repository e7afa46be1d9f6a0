// The SQLite connection under the key-value store: statements with bound parameters, row
// collection per handle, and the batch insert and single-row update the store writes with.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/store/store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lumora::base {

class SqliteHandle {
 public:
  using Row = std::map<std::string, std::string>;

  SqliteHandle() = default;
  ~SqliteHandle();
  SqliteHandle(const SqliteHandle&) = delete;
  SqliteHandle& operator=(const SqliteHandle&) = delete;

  // 0, -1 when the directory cannot be made, or the open's code.
  int SqliteInit(const std::string& dir, const std::string& db_name);
  void SqliteUninit();
  int SqliteConnect(const std::string& path);
  void SqliteDisConnect();
  // 0, 110 (opening failed) or 112 (no handle).
  int SqliteCheckConnection() const;
  // Runs one statement with its parameters bound in order (texts and integers); the result
  // rows replace those of the previous statement.
  int SqliteExec(const std::string& sql, const std::vector<Json::Value>& params = {});
  std::vector<Row> QuestResult() const { return rows_; }
  bool ConnectionState() const { return connected_; }
  bool HasHandle() const { return db_ != nullptr; }
  // Inserts the value (one row, or one row per array element) under `key` inside a savepoint,
  // so that it nests in a caller's transaction; a failure rolls every row of it back.
  int SqliteBatchExec(const std::string& insert_sql,
                      const std::string& key,
                      const Json::Value& value,
                      int64_t& counter);
  int SqliteUpdateSingleData(const std::string& update_sql, const Json::Value& value, int64_t row);

  static int BindParameter(sqlite3_stmt* stmt, int index, const Json::Value& value);
  static StoreType QuestValueType(const Json::Value& value);
  static bool CheckJsonArrayType(const Json::Value& value);
  // Null when the value may not be appended to a key of the stored type.
  static Json::Value InsertTypeTransform(StoreType stored, const Json::Value& value);
  static bool CheckUpdateType(StoreType stored, StoreType given);

 private:
  sqlite3* db_ = nullptr;
  bool connected_ = false;
  std::vector<Row> rows_;
};

}  // namespace lumora::base
