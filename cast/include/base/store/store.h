// The key-value store: JSON scalars and arrays of one scalar kind under text keys, kept in one
// table of a SQLite file. Every operation is synchronous and answers with a result code.
#pragma once

#include <memory>
#include <string>

namespace Json {
class Value;
}

namespace lumora::base {

enum StoreType : int {
  kStoreInt = 1,
  kStoreReal = 2,
  kStoreText = 3,
  kStoreIntArray = 4,
  kStoreRealArray = 5,
  kStoreTextArray = 6,
  kStoreOther = 7,
};

// Result codes.
constexpr int kStoreOk = 0;
constexpr int kStoreNotFound = 16;
constexpr int kStoreDisconnected = 110;
constexpr int kStoreIllegalType = 111;
constexpr int kStoreNoHandle = 112;
constexpr int kStoreBadPosition = 113;
constexpr int kStoreOutOfRange = 114;
constexpr int kStoreUpdateArray = 115;
constexpr int kStoreMismatchedType = 116;
constexpr int kStoreInconsistentArray = 117;

class Store {
 public:
  virtual ~Store() = default;
  // Opens "<dir>/<name>[.db]" and creates the table; a store already open is closed first.
  virtual int Init(const std::string& dir,
                   const std::string& db_name,
                   const std::string& table) = 0;
  virtual void Uninit() = 0;
  // Appends to `value` when the key holds an array; 16 (value untouched) when it has no rows.
  virtual int Get(const std::string& key, Json::Value& value) = 0;
  // Replaces the key's rows in one transaction: on failure the old value stays.
  virtual int Put(const std::string& key, const Json::Value& value) = 0;
  // Position 0 appends a scalar to an array key (or stores it on an empty key); n >= 1
  // replaces the n-th element.
  virtual int Update(const std::string& key, const Json::Value& value, int position) = 0;
  virtual int Delete(const std::string& key) = 0;
  virtual int Truncate() = 0;
};

std::unique_ptr<Store> NewStoreService();

}  // namespace lumora::base
