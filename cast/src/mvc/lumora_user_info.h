// The device account: the account this computer logs in to the platform with, beside the
// identity of the running instance, kept between runs in a local cache whose check value keeps
// an edited document from being used.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>

#include "dkw/lumora_records.h"

namespace lumora::base {
class Store;
}

namespace lumora::controller {

extern const char* const kControllerDB;
extern const char* const kControllerTablePrefix;

// One JSON document in a table of the platform's key-value store, beside the lower-case hex
// SHA-1 of its text followed by the check constant (a setting).
class LocalCacheUtil {
 public:
  LocalCacheUtil(const std::string& dir, const std::string& db_name, const std::string& table);
  ~LocalCacheUtil();
  LocalCacheUtil(const LocalCacheUtil&) = delete;
  LocalCacheUtil& operator=(const LocalCacheUtil&) = delete;

  bool LoadCache();
  bool FlushToLocalCache();
  // Empties the store table; the document in memory stays.
  bool Truncate();
  static std::string CheckValue(const std::string& text);

  Json::Value document;

 private:
  std::shared_ptr<base::Store> store_;
};

class LumoraUserInfo {
 public:
  LumoraUserInfo();
  ~LumoraUserInfo();

  std::string GenerateUsername();
  // The password setting, else the one made for this data folder (kept in the cache).
  std::string GeneratePassword();
  std::string GetDefaultNick();
  std::string GetStorePath();
  // The table of this environment and app type.
  std::string TableName() const;

  void Initialize(const InitializeParam& param);
  void LoadFromLocalStore();
  bool StoreToLocal();
  void Reset();

  int32_t app_type = 0;
  int32_t insid = 0;
  int32_t role = 0;
  EnvConfig env = kEnvProduction;
  std::string corpid;
  std::string auth_code;
  std::string dkwuid;
  std::string username;
  std::string password;
  std::string nick;
  std::string ins_subtype = "normal";
  bool b_register = false;
  std::shared_ptr<LocalCacheUtil> cache;
};

}  // namespace lumora::controller
