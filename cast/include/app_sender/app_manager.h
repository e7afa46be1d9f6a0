// The casting app's start-up flow state: the bound company and its cache, the device's user
// name, a bind link's parameters and the private-deployment decision, and the flow's own
// looper on which its timers run and its requests' replies arrive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dkw/base_adapter.h"
#include "dkw/lumora_records.h"

namespace lumora::platform_helper {
class ILocalCacheUtil;
}
namespace lumora::platform {
class IHttpUtil;
}

namespace app::sender {

class AppSplashView;

// The deployment's start-up addresses and keys; the defaults are the shipped (empty) values.
// The configuration centre's base addresses and keys are the platform configuration's own
// (`lumora::config::ConfigSettings`), since it is the same server.
struct AppSenderSettings {
  // "https://" and a host per environment (0 production, 1 pre-release, 2 test); the path
  // of the company authorisation is appended.
  std::string corp_auth_url[3];
  std::string corp_auth_pub_key;          // PEM
  std::string private_corp_auth_pub_key;  // PEM, private deployments
  // Hosts a private-deployment bind link may point the flow at; empty refuses every one.
  std::vector<std::string> allowed_private_hosts;
};
AppSenderSettings GetAppSenderSettings();
void SetAppSenderSettings(const AppSenderSettings& settings);

// The parameters of a bind link.
struct ExternalParam {
  std::string corp_id;
  std::string corp_name;
  std::string corp_token;
  std::string url_token;
  std::string token_sign;
  std::string corp_auth_url;
  std::string config_center_url;
  bool is_private = false;

  void Reset();
};

extern const char* const kCorpCacheDb;
extern const char* const kCorpCacheTablePrefix;

class AppManager : public lumora::base::Singleton<AppManager> {
 public:
  virtual ~AppManager();

  void Initialize(lumora::EnvConfig env);
  void UnInitialize();
  bool HasCorpInfoCache();
  void SetCorpInfo(const std::string& corp_id, const std::string& corp_name);
  bool TruncateCorpInfoCache();
  void SetExternalParams(const std::string& corp_token,
                         const std::string& url_token,
                         const std::string& corp_name,
                         const std::string& corp_auth_url,
                         const std::string& config_center_url,
                         bool is_private);
  bool IsPrivateMode();
  std::shared_ptr<lumora::base::Timer> NewTimer(const std::function<void()>& callback);
  // Empty before Initialize.
  std::shared_ptr<lumora::platform::IHttpUtil> NewHttpUtil();
  void StartApp(const std::shared_ptr<AppSplashView>& view);

  // The cache table of an environment.
  static std::string TableName(lumora::EnvConfig env);
  // An https address whose host a private deployment may use (the allowed-hosts setting).
  static bool IsAllowedPrivateUrl(const std::string& url);
  bool initialized() const { return static_cast<bool>(looper); }

  std::shared_ptr<lumora::platform_helper::ILocalCacheUtil> corp_cache;
  std::string corp_id;
  std::string corp_name;
  std::string user_name;
  lumora::EnvConfig env = lumora::kEnvProduction;
  int32_t language = 0;
  std::string corp_auth_url;
  std::string config_center_url;
  bool restart = false;
  bool is_private = false;
  bool has_external = false;
  ExternalParam external_param;
  std::shared_ptr<lumora::base::Looper> looper;
  std::vector<std::shared_ptr<lumora::platform::IHttpUtil>> http_utils;

 private:
  friend class lumora::base::Singleton<AppManager>;
  AppManager();
  void OpenCache();
  void StoreNewUserName();

  std::mutex utils_mutex_;  // requests chained from replies add utilities on the looper
};

}  // namespace app::sender
