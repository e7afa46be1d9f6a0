#include "dkw/util/local_cache_util.h"

#include <json/json.h>

#include "base/log/log_writer.h"
#include "base/store/store.h"
#include "base/util/base_util.h"
#include "dkw/util/helper_settings.h"
#include "platform/jsontext/json_text.h"

namespace lumora::platform_helper {
namespace {

std::string WriteCompact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["commentStyle"] = "None";
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// A stored text row, or empty when the row is missing, not a text or empty.
std::string ReadRow(base::Store& store, const char* key) {
  Json::Value value;
  if (store.Get(key, value) != base::kStoreOk || !value.isString())
    return std::string();
  return value.asString();
}

}  // namespace

std::string CacheCheckValue(const std::string& text) {
  std::string digest = base::Sha1Encode(text + GetHelperSettings().cache_check_constant);
  std::string out;
  base::Base64Encode(digest, out);
  return out;
}

LocalCacheUtil::LocalCacheUtil(const std::string& dir,
                               const std::string& db_name,
                               const std::string& table)
    : store_(base::NewStoreService()) {
  if (store_->Init(dir, db_name, table) != base::kStoreOk)
    DKW_LOG_E << "local cache store not opened: " << db_name << " " << table;
}

LocalCacheUtil::~LocalCacheUtil() = default;

bool LocalCacheUtil::LoadCache() {
  Json::Value row;
  nothing_stored_ = store_->Get(kConfigKey, row) == base::kStoreNotFound;
  if (nothing_stored_) {
    // A device that has never written its cache: information, not a fault.
    DKW_LOG_I << "load config failed";
    return false;
  }
  std::string text = ReadRow(*store_, kConfigKey);
  if (text.empty()) {
    DKW_LOG_E << "load config failed";
    return false;
  }
  std::string check = ReadRow(*store_, kMd5Key);
  if (check.empty() || check != CacheCheckValue(text)) {
    DKW_LOG_E << "load config failed";
    return false;
  }
  Json::Value parsed;
  std::string errors;
  if (!::platform::jsontext::parse(text, parsed, &errors, "config cache")) {
    DKW_LOG_E << "load config failed " << errors;
    return false;
  }
  document_ = std::move(parsed);
  return true;
}

Json::Value& LocalCacheUtil::Get(const std::string& key) {
  if (!document_.isObject())
    document_ = Json::Value(Json::objectValue);
  return document_[key];
}

bool LocalCacheUtil::IsMember(const std::string& key) {
  return document_.isObject() && document_.isMember(key);
}

bool LocalCacheUtil::FlushToLocalCache() {
  std::string text = WriteCompact(document_);
  store_->Put(kConfigKey, Json::Value(text));
  store_->Put(kMd5Key, Json::Value(CacheCheckValue(text)));
  return true;
}

bool LocalCacheUtil::Truncate() {
  store_->Truncate();
  return true;
}

}  // namespace lumora::platform_helper
