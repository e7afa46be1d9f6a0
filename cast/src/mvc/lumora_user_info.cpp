#include "mvc/lumora_user_info.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "base/store/store.h"
#include "dkw/base_adapter.h"
#include "mvc/mvc_settings.h"
#include "platform/jsontext/json_text.h"

namespace lumora::controller {

const char* const kControllerDB = "db_controller_config_84196098920d40c7a1e306413cfc3178";
const char* const kControllerTablePrefix =
    "table_controller_config_84196098920d40c7a1e306413cfc3178";

namespace {

// The cache's lines carry the source name of the device account's header.
#define CACHE_LOG(level)                                       \
  !::lumora::log::LogLevelPasses(level)                        \
      ? static_cast<void>(0)                                   \
      : ::__logvoidify() & ::lumora::baseadapter::__logwriter( \
                               0, (level), "include/mvc/lumora_user_info", __LINE__, __func__)

const char kControlKey[] = "LocalCacheUtil_control";
const char kCheckKey[] = "LocalCacheUtil_sha1_control";
// The generated device password's key in the cache document: kept with the account, never
// logged.
const char kPasswordKey[] = "device_password";

bool ReadText(base::Store& store, const char* key, std::string& out) {
  Json::Value v;
  if (store.Get(key, v) != base::kStoreOk || !v.isString() || v.asString().empty())
    return false;
  out = v.asString();
  return true;
}

std::string MachineSerial() {
  // The board serial needs root on most systems; the machine id is the readable stand-in.
  for (const char* path : {"/sys/class/dmi/id/product_serial", "/etc/machine-id"}) {
    std::ifstream in(path);
    std::string line;
    if (in && std::getline(in, line) && !line.empty())
      return line;
  }
  return "(null)";
}

}  // namespace

LocalCacheUtil::LocalCacheUtil(const std::string& dir,
                               const std::string& db_name,
                               const std::string& table)
    : store_(baseadapter::NewStoreService()) {
  if (store_->Init(dir, db_name, table) != base::kStoreOk)
    CACHE_LOG(3) << "local cache store not opened: " << table;
}

LocalCacheUtil::~LocalCacheUtil() = default;

std::string LocalCacheUtil::CheckValue(const std::string& text) {
  return baseadapter::HexEncode(
      baseadapter::Sha1Encode(text + GetControllerSettings().cache_check_constant));
}

bool LocalCacheUtil::LoadCache() {
  std::string text, check;
  Json::Value row;
  if (store_->Get(kControlKey, row) == base::kStoreNotFound) {
    // A device that has never signed in here: information, not a fault.
    CACHE_LOG(5) << "load config failed";
    return false;
  }
  if (!ReadText(*store_, kControlKey, text) || !ReadText(*store_, kCheckKey, check)) {
    CACHE_LOG(3) << "load config failed";
    return false;
  }
  if (CheckValue(text) != check) {
    CACHE_LOG(3) << "load config failed";
    return false;
  }
  std::string errors;
  if (!::platform::jsontext::parse(text, document, &errors, "user info cache")) {
    CACHE_LOG(3) << "load config failed " << errors;
    return false;
  }
  return true;
}

bool LocalCacheUtil::FlushToLocalCache() {
  Json::StreamWriterBuilder builder;
  builder["commentStyle"] = "None";
  builder["indentation"] = "";
  std::string text = Json::writeString(builder, document);
  store_->Put(kControlKey, Json::Value(text));
  store_->Put(kCheckKey, Json::Value(CheckValue(text)));
  return true;
}

bool LocalCacheUtil::Truncate() {
  return store_->Truncate() == base::kStoreOk;
}

LumoraUserInfo::LumoraUserInfo() = default;
LumoraUserInfo::~LumoraUserInfo() = default;

std::string LumoraUserInfo::GenerateUsername() {
  return MachineSerial() + std::to_string(static_cast<long>(std::time(nullptr)));
}

std::string LumoraUserInfo::GeneratePassword() {
  std::string configured = GetControllerSettings().device_password;
  if (!configured.empty())
    return configured;
  if (cache && cache->document.isObject() && cache->document[kPasswordKey].isString() &&
      cache->document[kPasswordKey].asString().size() == 8)
    return cache->document[kPasswordKey].asString();
  // 8 decimal digits from the secure generator: 8 random bytes, each reduced mod 10 (the bias
  // of 256 mod 10 is small against a password that only tells computers apart).
  std::string hex = baseadapter::SecureRandomHex(8);
  if (hex.size() != 16)
    return std::string();
  std::string digits;
  for (size_t i = 0; i < 16; i += 2)
    digits.push_back(static_cast<char>('0' + std::stoi(hex.substr(i, 2), nullptr, 16) % 10));
  if (cache) {
    if (!cache->document.isObject())
      cache->document = Json::Value(Json::objectValue);
    cache->document[kPasswordKey] = digits;
    cache->FlushToLocalCache();
  }
  return digits;
}

std::string LumoraUserInfo::GetDefaultNick() {
  char name[256] = {0};
  if (gethostname(name, sizeof name - 1) != 0)
    return std::string();
  return name;
}

std::string LumoraUserInfo::GetStorePath() {
  std::string dir = GetControllerSettings().store_dir;
  if (!dir.empty())
    return dir;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  std::string base =
      xdg && *xdg ? xdg : std::string(std::getenv("HOME") ? std::getenv("HOME") : ".") + "/.cache";
  return base + "/DOZIDO/Config";
}

std::string LumoraUserInfo::TableName() const {
  return std::string(kControllerTablePrefix) + std::to_string(static_cast<int>(env)) +
         std::to_string(app_type);
}

void LumoraUserInfo::Initialize(const InitializeParam& param) {
  app_type = param.lumora_app_type;
  insid = param.insid;
  corpid = param.corpid;
  role = param.role;
  nick = param.nick;
  ins_subtype = param.ins_subtype;
  username = param.username;
  cache = std::make_shared<LocalCacheUtil>(GetStorePath(), kControllerDB, TableName());
  LoadFromLocalStore();
  password = GeneratePassword();
}

void LumoraUserInfo::LoadFromLocalStore() {
  if (!cache || !cache->LoadCache())
    return;
  const Json::Value& d = cache->document;
  if (!d.isObject())
    return;
  auto integer = [&d](const char* key, int32_t& field) {
    if (d.isMember(key) && d[key].isIntegral())
      field = d[key].asInt();
  };
  auto text = [&d](const char* key, std::string& field) {
    if (d.isMember(key) && d[key].isString())
      field = d[key].asString();
  };
  integer("app_type", app_type);
  integer("insid", insid);
  integer("role", role);
  text("corpid", corpid);
  text("auth_code", auth_code);
  text("dkwuid", dkwuid);
  text("username", username);
  if (d.isMember("b_register")) {
    const Json::Value& r = d["b_register"];
    b_register = (r.isBool() ? r.asBool() : r.isNumeric() && r.asInt() != 0);
    if (username.empty())
      b_register = false;
  }
}

bool LumoraUserInfo::StoreToLocal() {
  if (!cache)
    return false;
  Json::Value& d = cache->document;
  if (!d.isObject())
    d = Json::Value(Json::objectValue);
  d["app_type"] = app_type;
  d["insid"] = insid;
  d["role"] = role;
  d["corpid"] = corpid;
  d["auth_code"] = auth_code;
  d["dkwuid"] = dkwuid;
  d["username"] = username;
  d["b_register"] = b_register;
  return cache->FlushToLocalCache();
}

void LumoraUserInfo::Reset() {
  app_type = 0;
  insid = 0;
  role = 0;
  auth_code.clear();
  username.clear();
  password.clear();
  nick.clear();
  b_register = false;
}

}  // namespace lumora::controller
