#include "base/store/sqlite_handle.h"

#include <sqlite3.h>

#include <string>

#include "base/fs/fs.h"
#include "base/log/log_writer.h"
#include "base/util/base_util.h"

namespace lumora::base {

namespace {

const char* ErrorText(sqlite3* db) {
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  return msg ? msg : "nullptr";
}

// Runs a statement without parameters or rows (transaction control); the engine's code.
int ExecPlain(sqlite3* db, const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    DKW_LOG_E << "Error occurs in execing: " << sql << ":" << (err ? err : "nullptr");
    sqlite3_free(err);
  }
  return rc;
}

// Closes a savepoint: released on success, rolled back then released on failure.
int EndSavepoint(sqlite3* db, bool ok) {
  if (!ok) {
    ExecPlain(db, "ROLLBACK TO dkw_batch;");
    ExecPlain(db, "RELEASE dkw_batch;");
    return SQLITE_OK;
  }
  return ExecPlain(db, "RELEASE dkw_batch;");
}

}  // namespace

SqliteHandle::~SqliteHandle() {
  if (db_)
    SqliteUninit();
}

int SqliteHandle::SqliteInit(const std::string& dir, const std::string& db_name) {
  if (!fs::CreatePath(dir)) {
    DKW_LOG_E << "CreatePath failed";
    return -1;
  }
  std::string name = db_name;
  if (name.find(".db") == std::string::npos)
    name += ".db";
  return SqliteConnect(PathCombineX(dir, name));
}

void SqliteHandle::SqliteUninit() {
  SqliteDisConnect();
  rows_.clear();
}

int SqliteHandle::SqliteConnect(const std::string& path) {
  if (db_)
    SqliteDisConnect();
  // The stores hold the device account: the file (and its journal, which takes the file's
  // mode) is the user's alone.
  if (!fs::MakePrivateFile(path))
    DKW_LOG_E << "store file not made private:" << path;
  int rc = sqlite3_open(path.c_str(), &db_);
  if (rc == SQLITE_OK) {
    // The stores' commits lie on the login and room paths (session cache, report queue): a
    // write-ahead log synced at its checkpoints keeps each commit atomic and the file whole
    // across a crash without a disk flush per commit. A file that cannot switch keeps its
    // rollback journal with full syncs.
    bool wal = false;
    sqlite3_exec(
        db_, "PRAGMA journal_mode=WAL;",
        [](void* out, int n, char** values, char**) {
          *static_cast<bool*>(out) = n > 0 && values[0] && std::string(values[0]) == "wal";
          return 0;
        },
        &wal, nullptr);
    if (wal)
      sqlite3_exec(db_, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    connected_ = true;
    DKW_LOG_D << "Success to connect to sqlite database";
    return 0;
  }
  DKW_LOG_E << "Fail to connect to sqlite database" << ErrorText(db_);
  return rc;
}

void SqliteHandle::SqliteDisConnect() {
  if (!db_) {
    DKW_LOG_E << "Sqlite database disconnect failed";
    return;
  }
  if (connected_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    connected_ = false;
    DKW_LOG_D << "Sqlite database disconnected";
    return;
  }
  DKW_LOG_E << "Sqlite already disconnected";
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

int SqliteHandle::SqliteCheckConnection() const {
  if (!db_) {
    DKW_LOG_E << "Cannot quest sql without a database handle";
    return kStoreNoHandle;
  }
  if (!connected_) {
    DKW_LOG_E << "Cannot quest sql when disconnected";
    return kStoreDisconnected;
  }
  return 0;
}

int SqliteHandle::SqliteExec(const std::string& sql, const std::vector<Json::Value>& params) {
  if (int rc = SqliteCheckConnection())
    return rc;
  rows_.clear();
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    for (size_t i = 0; i < params.size(); ++i) {
      const Json::Value& p = params[i];
      int index = static_cast<int>(i) + 1;
      if (p.isString()) {
        const std::string text = p.asString();
        sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_int64(stmt, index, p.asInt64());
      }
    }
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      Row row;
      int columns = sqlite3_column_count(stmt);
      for (int c = 0; c < columns; ++c) {
        const unsigned char* text = sqlite3_column_text(stmt, c);
        int size = sqlite3_column_bytes(stmt, c);
        row[sqlite3_column_name(stmt, c)] =
            text ? std::string(reinterpret_cast<const char*>(text), size) : std::string();
      }
      rows_.push_back(std::move(row));
    }
  }
  if (rc == SQLITE_OK || rc == SQLITE_DONE) {
    sqlite3_finalize(stmt);
    DKW_LOG_D << "Success to exec sql:" << sql;
    return 0;
  }
  DKW_LOG_E << "Error occurs in execing: " << sql << ":" << ErrorText(db_);
  sqlite3_finalize(stmt);
  return rc;
}

int SqliteHandle::SqliteBatchExec(const std::string& insert_sql,
                                  const std::string& key,
                                  const Json::Value& value,
                                  int64_t& counter) {
  if (int rc = SqliteCheckConnection())
    return rc;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, insert_sql.c_str(), -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    DKW_LOG_E << "Error occurs in batch-inserting data";
    return rc;
  }
  if (int begin = ExecPlain(db_, "SAVEPOINT dkw_batch;")) {
    sqlite3_finalize(stmt);
    DKW_LOG_E << "Error occurs in batch-inserting data";
    return begin;
  }
  sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int(stmt, 2, QuestValueType(value));
  int last = SQLITE_DONE;
  bool bind_failed = false;
  auto write_row = [&](const Json::Value& element) {
    if (BindParameter(stmt, 3, element) != 0) {
      bind_failed = true;
      return false;
    }
    sqlite3_bind_int64(stmt, 4, counter++);
    last = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    return last == SQLITE_DONE;
  };
  if (value.isArray()) {
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
      if (!write_row(value[i]))
        break;
    }
  } else {
    write_row(value);
  }
  sqlite3_finalize(stmt);
  bool ok = !bind_failed && last == SQLITE_DONE;
  int end = EndSavepoint(db_, ok);
  if (bind_failed)
    return kStoreIllegalType;
  if (ok && end == SQLITE_OK) {
    DKW_LOG_D << "Success to finish batch-inserting data";
    return 0;
  }
  DKW_LOG_E << "Error occurs in batch-inserting data";
  return ok ? end : last;
}

int SqliteHandle::SqliteUpdateSingleData(const std::string& update_sql,
                                         const Json::Value& value,
                                         int64_t row) {
  if (int rc = SqliteCheckConnection())
    return rc;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, update_sql.c_str(), -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    DKW_LOG_E << "Error occurs in updating data";
    return rc;
  }
  if (int bind = BindParameter(stmt, 1, value)) {
    sqlite3_finalize(stmt);
    return bind;
  }
  sqlite3_bind_int64(stmt, 2, row);
  // One statement is atomic by itself: no transaction around it.
  rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc == SQLITE_DONE) {
    DKW_LOG_D << "Success to finish updating data";
    return 0;
  }
  DKW_LOG_E << "Error occurs in updating data";
  return rc;
}

int SqliteHandle::BindParameter(sqlite3_stmt* stmt, int index, const Json::Value& value) {
  switch (QuestValueType(value)) {
    case kStoreInt:
      DKW_LOG_D << "Start to bind int data";
      sqlite3_bind_int(stmt, index, value.asInt());
      return 0;
    case kStoreReal:
      DKW_LOG_D << "Start to bind double data";
      // Integral numbers beyond 32 bits keep their exact digits, so they read back as integers.
      if (value.isInt64()) {
        sqlite3_bind_int64(stmt, index, value.asInt64());
      } else if (value.isUInt64()) {
        const std::string digits = std::to_string(value.asUInt64());
        sqlite3_bind_text(stmt, index, digits.data(), static_cast<int>(digits.size()),
                          SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_double(stmt, index, value.asDouble());
      }
      return 0;
    case kStoreText: {
      DKW_LOG_D << "Start to bind string data";
      const std::string text = value.asString();
      sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      return 0;
    }
    default:
      DKW_LOG_E << "Illegal input data type";
      return kStoreIllegalType;
  }
}

StoreType SqliteHandle::QuestValueType(const Json::Value& value) {
  if (value.isInt())
    return kStoreInt;
  if (value.isDouble())
    return kStoreReal;
  if (value.isString())
    return kStoreText;
  if (value.isArray()) {
    if (value.empty())
      return kStoreOther;
    switch (QuestValueType(value[0])) {
      case kStoreInt:
        return kStoreIntArray;
      case kStoreReal:
        return kStoreRealArray;
      case kStoreText:
        return kStoreTextArray;
      default:
        return kStoreOther;
    }
  }
  return kStoreOther;
}

bool SqliteHandle::CheckJsonArrayType(const Json::Value& value) {
  if (!value.isArray() || value.empty())
    return true;
  StoreType first = QuestValueType(value[0]);
  for (Json::ArrayIndex i = 1; i < value.size(); ++i) {
    if (QuestValueType(value[i]) != first)
      return false;
  }
  return true;
}

Json::Value SqliteHandle::InsertTypeTransform(StoreType stored, const Json::Value& value) {
  Json::Value wrapped(Json::arrayValue);
  wrapped.append(value);
  switch (stored) {
    case kStoreInt:
    case kStoreReal:
    case kStoreText:
      DKW_LOG_E << "Cannot insert data while type is not array";
      return Json::Value();
    case kStoreIntArray:
      if (value.isInt()) {
        DKW_LOG_D << "Transform int input to int array";
        return wrapped;
      }
      break;
    case kStoreRealArray:
      if (value.isDouble()) {
        DKW_LOG_D << "Transform double input to double array";
        return wrapped;
      }
      break;
    case kStoreTextArray:
      if (value.isString()) {
        DKW_LOG_D << "Transform int string to string array";
        return wrapped;
      }
      break;
    default:
      DKW_LOG_E << "Cannot insert data while type is unknown";
      return Json::Value();
  }
  DKW_LOG_E << "The type of input data is not consistent with stored data";
  return Json::Value();
}

bool SqliteHandle::CheckUpdateType(StoreType stored, StoreType given) {
  return (stored == kStoreIntArray && given == kStoreInt) ||
         (stored == kStoreRealArray && given == kStoreReal) ||
         (stored == kStoreTextArray && given == kStoreText);
}

}  // namespace lumora::base
