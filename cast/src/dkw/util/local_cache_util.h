#pragma once

#include <json/value.h>

#include <memory>
#include <string>

#include "dkw/local_cache.h"

namespace lumora::base {
class Store;
}

namespace lumora::platform_helper {

// Stored as two rows: the document's compact JSON text and its check value (the Base64 of the
// SHA-1 of the text followed by the check constant).
constexpr const char* kConfigKey = "LocalCacheUtil_config";
constexpr const char* kMd5Key = "LocalCacheUtil_md5";

class LocalCacheUtil : public ILocalCacheUtil {
 public:
  // Opens (or creates) the store's database in `dir` and its table; loads nothing.
  LocalCacheUtil(const std::string& dir, const std::string& db_name, const std::string& table);
  ~LocalCacheUtil() override;

  bool LoadCache() override;
  Json::Value& Get(const std::string& key) override;
  bool IsMember(const std::string& key) override;
  bool FlushToLocalCache() override;
  bool Truncate() override;
  Json::Value& operator[](const std::string& key) { return Get(key); }

  const Json::Value& document() const { return document_; }
  // The last LoadCache found no document at all (a device that never wrote one), as opposed
  // to a damaged or foreign one.
  bool nothing_stored() const { return nothing_stored_; }

 private:
  Json::Value document_;
  bool nothing_stored_ = false;
  std::shared_ptr<base::Store> store_;
};

// The check value of a cache text.
std::string CacheCheckValue(const std::string& text);

}  // namespace lumora::platform_helper
