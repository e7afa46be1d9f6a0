#include "base/store/store.h"

#include <json/value.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/log/log_writer.h"
#include "base/store/sqlite_handle.h"

namespace lumora::base {

namespace {

// The table name as a quoted SQL identifier: it never changes what a statement does.
std::string QuoteIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"')
      out += '"';
  }
  return out + "\"";
}

int64_t ToInt(const std::string& text) {
  return std::strtoll(text.c_str(), nullptr, 10);
}

bool IsIntegerLiteral(const std::string& text) {
  size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
  if (i >= text.size())
    return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9')
      return false;
  }
  return true;
}

Json::Value ReadInt(const std::string& text) {
  int64_t v = ToInt(text);
  if (v >= INT32_MIN && v <= INT32_MAX)
    return Json::Value(static_cast<Json::Int>(v));
  return Json::Value(static_cast<Json::Int64>(v));
}

// A real column holds either a decimal number or, for integral values beyond 32 bits, their
// exact digits; the latter come back as integers.
Json::Value ReadReal(const std::string& text) {
  if (IsIntegerLiteral(text)) {
    errno = 0;
    if (text[0] != '-') {
      unsigned long long u = std::strtoull(text.c_str(), nullptr, 10);
      if (errno == 0) {
        if (u <= static_cast<unsigned long long>(INT64_MAX))
          return Json::Value(static_cast<Json::Int64>(u));
        return Json::Value(static_cast<Json::UInt64>(u));
      }
    } else {
      long long s = std::strtoll(text.c_str(), nullptr, 10);
      if (errno == 0)
        return Json::Value(static_cast<Json::Int64>(s));
    }
  }
  return Json::Value(std::strtod(text.c_str(), nullptr));
}

class StoreService : public Store {
 public:
  ~StoreService() override = default;

  int Init(const std::string& dir, const std::string& db_name, const std::string& table) override {
    if (handle_.HasHandle())
      handle_.SqliteUninit();
    table_.clear();
    dir_.clear();
    handle_.SqliteInit(dir, db_name);
    if (!handle_.ConnectionState()) {
      DKW_LOG_E << "Fail to init table when database disconnected";
      return kStoreDisconnected;
    }
    table_ = QuoteIdentifier(table);
    dir_ = dir;
    if (int rc = handle_.SqliteExec("CREATE TABLE IF NOT EXISTS " + table_ +
                                    " (key VARCHAR(255), type INT, value VARCHAR(255), "
                                    "dataindex INT);"))
      return rc;
    if (int rc = handle_.SqliteExec("SELECT dataindex FROM " + table_ +
                                    " ORDER BY dataindex DESC LIMIT 1;"))
      return rc;
    auto rows = handle_.QuestResult();
    counter_ = rows.empty() ? 0 : ToInt(rows[0]["dataindex"]) + 1;
    return 0;
  }

  void Uninit() override { handle_.SqliteUninit(); }

  int Get(const std::string& key, Json::Value& value) override {
    if (int rc = handle_.SqliteCheckConnection())
      return rc;
    if (int rc = handle_.SqliteExec(
            "SELECT * FROM " + table_ + " WHERE key = ? ORDER BY dataindex ASC;", {key}))
      return rc;
    auto rows = handle_.QuestResult();
    if (rows.empty())
      return kStoreNotFound;
    int type = static_cast<int>(ToInt(rows[0]["type"]));
    switch (type) {
      case kStoreInt:
        value = ReadInt(rows[0]["value"]);
        break;
      case kStoreReal:
        value = ReadReal(rows[0]["value"]);
        break;
      case kStoreText:
        value = rows[0]["value"];
        break;
      case kStoreIntArray:
      case kStoreRealArray:
      case kStoreTextArray:
        for (auto& row : rows) {
          const std::string& text = row["value"];
          if (type == kStoreIntArray)
            value.append(ReadInt(text));
          else if (type == kStoreRealArray)
            value.append(ReadReal(text));
          else
            value.append(text);
        }
        break;
      default:
        break;
    }
    return 0;
  }

  int Put(const std::string& key, const Json::Value& value) override {
    if (int rc = handle_.SqliteCheckConnection())
      return rc;
    if (!SqliteHandle::CheckJsonArrayType(value)) {
      DKW_LOG_E << "The type of element in input array is not consistent";
      return kStoreInconsistentArray;
    }
    // Delete and insert commit together, so a failed put leaves the old value.
    if (int rc = handle_.SqliteExec("SAVEPOINT dkw_put;"))
      return rc;
    int rc = Delete(key);
    if (rc != 0) {
      DKW_LOG_E << "store Error, errorCode is " << rc;
    } else {
      rc = handle_.SqliteBatchExec(InsertSql(), key, value, counter_);
    }
    if (rc != 0) {
      handle_.SqliteExec("ROLLBACK TO dkw_put;");
      handle_.SqliteExec("RELEASE dkw_put;");
      return rc;
    }
    return handle_.SqliteExec("RELEASE dkw_put;");
  }

  int Update(const std::string& key, const Json::Value& value, int position) override {
    if (int rc = handle_.SqliteCheckConnection())
      return rc;
    if (value.isArray()) {
      DKW_LOG_E << "Cannot update array object in an updating single value function";
      return kStoreUpdateArray;
    }
    if (position < 0) {
      DKW_LOG_E << "Illegal update position";
      return kStoreBadPosition;
    }
    if (position == 0) {
      if (int rc = handle_.SqliteExec("SELECT * FROM " + table_ + " WHERE key = ?;", {key}))
        return rc;
      auto rows = handle_.QuestResult();
      Json::Value insert = value;
      if (!rows.empty()) {
        auto stored = static_cast<StoreType>(ToInt(rows[0]["type"]));
        insert = SqliteHandle::InsertTypeTransform(stored, value);
        if (insert.isNull())
          return kStoreMismatchedType;
      }
      int rc = handle_.SqliteBatchExec(InsertSql(), key, insert, counter_);
      if (rc == 0) {
        DKW_LOG_D << "Insert value success";
      } else {
        DKW_LOG_E << "Error happens in inserting";
      }
      return rc;
    }
    if (int rc = handle_.SqliteExec(
            "SELECT * FROM " + table_ + " WHERE key = ? ORDER BY dataindex ASC LIMIT 1 OFFSET ?;",
            {key, Json::Value(position - 1)}))
      return rc;
    auto rows = handle_.QuestResult();
    if (rows.empty()) {
      DKW_LOG_D << "Update position is out of data range";
      return kStoreOutOfRange;
    }
    int64_t row = ToInt(rows[0]["dataindex"]);
    auto stored = static_cast<StoreType>(ToInt(rows[0]["type"]));
    if (!SqliteHandle::CheckUpdateType(stored, SqliteHandle::QuestValueType(value))) {
      DKW_LOG_E << "Mismatched value type, update fails";
      return kStoreMismatchedType;
    }
    return handle_.SqliteUpdateSingleData(
        "UPDATE " + table_ + " SET value = ? WHERE dataindex = ?;", value, row);
  }

  int Delete(const std::string& key) override {
    if (int rc = handle_.SqliteCheckConnection())
      return rc;
    return handle_.SqliteExec("DELETE FROM " + table_ + " WHERE key = ?;", {key});
  }

  int Truncate() override {
    if (int rc = handle_.SqliteCheckConnection())
      return rc;
    return handle_.SqliteExec("DELETE FROM " + table_ + ";");
  }

 private:
  std::string InsertSql() const {
    return "INSERT INTO " + table_ + " (key, type, value, dataindex) VALUES (?, ?, ?, ?);";
  }

  SqliteHandle handle_;
  std::string table_;
  std::string dir_;
  int64_t counter_ = 0;
};

}  // namespace

std::unique_ptr<Store> NewStoreService() {
  return std::make_unique<StoreService>();
}

}  // namespace lumora::base
