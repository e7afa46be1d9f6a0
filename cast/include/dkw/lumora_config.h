// The casting platform's configuration: addresses of every HTTPS, WebSocket and storage peer,
// the casting app's start values, fixed version values, the configuration centre's switches,
// the key that seals request tickets, and the cache that keeps the last configuration-centre
// reply between runs. Services and the casting app read the members directly. Texts are
// copied out and written under one configuration lock; flags and numbers are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "dkw/lumora_records.h"

namespace Json {
class Value;
}

namespace lumora::platform_helper {
class LocalCacheUtil;
}

namespace lumora::config {

// A member read by copy and written under the configuration's lock.
template <typename T>
class Guarded {
 public:
  explicit Guarded(std::recursive_mutex& lock, T value = T()) : lock_(lock), value_(value) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T get() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return value_;
  }
  operator T() const { return get(); }
  Guarded& operator=(const T& value) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    value_ = value;
    return *this;
  }
  // Runs `fn` on the value with the lock held.
  template <typename F>
  decltype(auto) With(F&& fn) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return fn(value_);
  }

 private:
  std::recursive_mutex& lock_;
  T value_;
};

using Text = Guarded<std::string>;

// The built-in addresses and keys of the deployment. No values are built in, so every
// default is empty; hosts may carry ":port". Environments are indexed 0 production,
// 1 pre-release, 2 test; account hosts by app type 1 to 4.
struct ConfigSettings {
  std::string conference_host[3];
  std::string account_host[4][3];
  std::string config_center_url[3];  // "https://" and a host, no path
  std::string private_config_center_url;
  std::string log_storage_host;
  std::string storage_app_id;  // ten decimal digits
  std::string console_url;     // base address of the company console
  std::string public_key;      // PEM: seals the tickets
  std::string private_public_key;
};

ConfigSettings GetConfigSettings();
void SetConfigSettings(const ConfigSettings& settings);

// The names of the configuration cache.
extern const char* const kConfigCacheDb;
extern const char* const kConfigCacheTablePrefix;
extern const char* const kLocalConfigStoreKey;

class LumoraConfig {
 public:
  LumoraConfig();
  ~LumoraConfig();
  LumoraConfig(const LumoraConfig&) = delete;
  LumoraConfig& operator=(const LumoraConfig&) = delete;

  void Initialize(LumoraAppType app_type,
                  LumoraInsid insid,
                  LumoraInsType ins_type,
                  const std::string& ins_subtype,
                  const std::string& config_url,
                  LumoraRole role,
                  const std::string& corpid,
                  const std::string& auth_code,
                  LanguageType language,
                  int ui_version,
                  bool is_audio_enable,
                  bool is_extend_screen_enable);
  // Chooses the built-in addresses for the environment and app type.
  void ReloadConfig();
  // Applies a configuration-centre reply (a ConfigCenterRespMessage); null does nothing.
  void ParseConfig(void* reply);
  // Writes the cache to its store.
  void StoreLocalConfig();
  void Uninitialize();
  // Pulls the configuration centre; `done` runs once on the network looper with a result
  // code and the UI configuration (null on failure).
  void ConnnectConfigCenter(const LoadConfigParam& param,
                            const std::function<void(int, const Json::Value&)>& done);
  // The newest version for this user id ("/version/highest"); `done` runs once on the
  // network looper, with an empty record on failure.
  void CheckUpdate(const std::string& user_id,
                   const std::function<void(int, const UpdateInfo&)>& done);
  // The company token for the bind page ("/corp/token/get", "rest" as given); as above.
  void GetCorpToken(const std::string& user_id,
                    uint32_t rest,
                    const std::function<void(int, const CorpTokenInfo&)>& done);

 private:
  std::recursive_mutex lock_;  // declared first: the members below refer to it

  void StoreStartValues();

 public:
  std::atomic<bool> log_upload_switch{true};
  Text wss_scheme{lock_, "wss"};
  Text wss_host{lock_};
  Text wss_path{lock_, "/websocket/connection"};
  Text wss_query{lock_};
  Text wss_reconnect_query{lock_};
  Text ws_http_scheme{lock_, "https"};
  Text ws_http_host{lock_};
  Text ws_http_path{lock_, "/websocket/wscmd"};
  Text file_scheme{lock_, "https"};
  Text file_host{lock_};
  Text file_path{lock_};
  Text file_bucket{lock_, "lumora-log"};
  Text account_scheme{lock_, "https"};
  Text account_host{lock_};
  Text kesto_url_path{lock_};
  Text ws_token_path{lock_};
  Text report_path{lock_};
  Text kesto_sign_path{lock_};
  Text corp_verify_path{lock_};
  Text register_path{lock_};
  Text login_path{lock_};
  Text conf_sign_path{lock_};
  Text opera_conf_path{lock_};
  Text user_conf_path{lock_};
  Text event_report_table{lock_};
  Text device_report_table{lock_};
  Text end_report_table{lock_};
  Text console_url{lock_};
  Text bind_page_path{lock_};
  Text stream_media_url{lock_};
  Text cmd_multi_app{lock_};
  Text cmd_multi_info{lock_};
  std::atomic<bool> encryption_support{false};
  std::atomic<bool> peer_encryption_support{false};
  std::atomic<bool> client_encryption_support{true};
  std::atomic<bool> encryption_flag{true};
  std::atomic<bool> client_full_range_support{true};
  std::atomic<bool> talvex_flag{true};
  std::atomic<bool> local_config_loaded{false};
  Text config_center_url{lock_};
  Text ui_config{lock_};
  std::atomic<EnvConfig> env{kEnvProduction};
  std::atomic<LumoraAppType> app_type{0};
  std::atomic<LumoraRole> role{kRoleSender};
  std::atomic<LumoraInsid> insid{0};
  Text corpid{lock_, "default"};
  Text auth_code{lock_, "null"};
  std::atomic<LanguageType> language{0};
  std::atomic<int32_t> ui_version{1};
  const int32_t platform = 2;
  std::atomic<LumoraInsType> ins_type{1};
  Text ins_subtype{lock_, "normal"};
  const char* const app_version = "2.2.0.6";
  Text sdk_version{lock_, "2.2.0.6"};
  const char* const os_name = "macOS";
  const uint64_t version_int = 2000200000006ULL;
  std::atomic<bool> corp_auth_switch{true};
  std::atomic<bool> end_log_report{true};
  std::atomic<bool> enter_failed_log_report{false};
  std::atomic<bool> audio_available{true};
  std::atomic<int64_t> local_breakdown_time_diff{1440};
  Text config_pub_key{lock_};
  Text netinfo{lock_};
  Text corp_ip_list{lock_};
  std::atomic<bool> is_audio_enable{false};
  Guarded<std::shared_ptr<platform_helper::LocalCacheUtil>> local_cache{lock_};

 private:
  struct StartValues;
  std::unique_ptr<StartValues> start_;
};

// The configuration of the context singleton.
LumoraConfig& GetConfig();

// The company bind page: the console base, a "/" unless it is empty or ends in one, the page
// path, then the token ("ct") and its signature ("token"), percent-encoded.
std::string BuildCorpBindUrl(const std::string& console,
                             const std::string& page,
                             const CorpTokenInfo& token);

}  // namespace lumora::config
