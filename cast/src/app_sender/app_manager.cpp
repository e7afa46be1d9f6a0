#include "app_sender/app_manager.h"

#include <json/json.h>

#include "app_sender/app_splash_view.h"
#include "app_sender/app_util.h"
#include "app_sender/view_manager.h"
#include "base/threading/looper.h"
#include "base/threading/timer.h"
#include "dkw/http_util.h"
#include "dkw/local_cache.h"
#include "mvc/mvc_log.h"

namespace app::sender {

const char* const kCorpCacheDb = "kg_sjqnercjp_onzr319p298h03v4g0w889727fbu88to";
const char* const kCorpCacheTablePrefix = "odiwn_xtcogyujc_ovtv095k720y56s3r7u642954lkt61kr";

namespace {

std::mutex& SettingsLock() {
  static std::mutex lock;
  return lock;
}
AppSenderSettings& StoredSettings() {
  static AppSenderSettings settings;
  return settings;
}

std::string Text(lumora::platform_helper::ILocalCacheUtil& cache, const char* key) {
  if (!cache.IsMember(key))
    return std::string();
  const Json::Value& v = cache.Get(key);
  return v.isString() ? v.asString() : std::string();
}

}  // namespace

AppSenderSettings GetAppSenderSettings() {
  std::lock_guard<std::mutex> g(SettingsLock());
  return StoredSettings();
}

void SetAppSenderSettings(const AppSenderSettings& settings) {
  std::lock_guard<std::mutex> g(SettingsLock());
  StoredSettings() = settings;
}

void ExternalParam::Reset() {
  *this = ExternalParam();
}

AppManager::AppManager() = default;
AppManager::~AppManager() = default;

std::string AppManager::TableName(lumora::EnvConfig e) {
  return std::string(kCorpCacheTablePrefix) + std::to_string(static_cast<int>(e)) + "4";
}

bool AppManager::IsAllowedPrivateUrl(const std::string& url) {
  const std::string scheme = "https://";
  if (url.compare(0, scheme.size(), scheme) != 0)
    return false;
  std::string rest = url.substr(scheme.size());
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string::npos)
    return false;
  std::string host = authority;
  if (host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string::npos)
      return false;
    host = host.substr(1, close - 1);
  } else if (size_t colon = host.find(':'); colon != std::string::npos) {
    host = host.substr(0, colon);
  }
  for (const std::string& allowed : GetAppSenderSettings().allowed_private_hosts)
    if (!allowed.empty() && allowed == host)
      return true;
  return false;
}

void AppManager::OpenCache() {
  corp_cache = std::shared_ptr<lumora::platform_helper::ILocalCacheUtil>(
      lumora::baseadapter::NewLocalCacheUtil(lumora::baseadapter::GetconfigDir(), kCorpCacheDb,
                                             TableName(env)));
}

void AppManager::StoreNewUserName() {
  user_name = GenUserName();
  corp_cache->Get("username") = user_name;
  corp_cache->FlushToLocalCache();
}

void AppManager::Initialize(lumora::EnvConfig e) {
  if (looper)
    return;
  env = e;
  language = 0;
  looper = lumora::baseadapter::CreateLooper();
  lumora::baseadapter::SetLogDir(lumora::baseadapter::GetLogDir().c_str());
  OpenCache();
  lumora::platform_helper::ILocalCacheUtil& cache = *corp_cache;
  if (cache.LoadCache() && cache.IsMember("corpid") && cache.IsMember("corpname")) {
    corp_id = Text(cache, "corpid");
    corp_name = Text(cache, "corpname");
  }
  if (!cache.IsMember("username"))
    StoreNewUserName();
  else
    user_name = Text(cache, "username");
  corp_auth_url = Text(cache, "corp_auth_url");
  config_center_url = Text(cache, "config_center_url");
  if (cache.IsMember("is_private") && cache.Get("is_private").isBool())
    is_private = cache.Get("is_private").asBool();
  MVC_LOG(5) << "app sender load cache corp_id:" << corp_id << " corp_name:" << corp_name
             << " user_name:" << user_name << " corp_auth_url:" << corp_auth_url
             << " config_center_url:" << config_center_url << " is_private:" << is_private;
}

void AppManager::UnInitialize() {
  MVC_LOG(5) << "app sender app manager uninitialize";
  corp_id.clear();
  corp_name.clear();
  user_name.clear();
  std::vector<std::shared_ptr<lumora::platform::IHttpUtil>> utils;
  {
    std::lock_guard<std::mutex> g(utils_mutex_);
    utils.swap(http_utils);
  }
  // An outstanding reply is not delivered; the utilities go away on their looper, where no
  // client call can be running.
  for (const auto& util : utils)
    util->SetUpCallBack({});
  if (looper)
    looper->PostRunnable([held = std::move(utils)]() mutable { held.clear(); },
                         lumora::base::kDefaultTaskGroup);
  corp_auth_url.clear();
  config_center_url.clear();
  is_private = false;
  external_param.Reset();
  has_external = false;
  corp_cache.reset();
  if (looper) {
    looper->Join();
    looper.reset();
  }
}

bool AppManager::HasCorpInfoCache() {
  return !corp_id.empty();
}

void AppManager::SetCorpInfo(const std::string& id, const std::string& name) {
  corp_id = id;
  corp_name = name;
  if (has_external) {
    corp_auth_url = external_param.corp_auth_url;
    config_center_url = external_param.config_center_url;
    is_private = external_param.is_private;
  }
  MVC_LOG(5) << "app sender save corp_name:" << corp_name << " corp_id:" << corp_id
             << " corp_auth_url:" << corp_auth_url << " config_center_url:" << config_center_url
             << " is_private:" << is_private;
  if (!corp_cache)
    return;
  corp_cache->Get("corpid") = corp_id;
  corp_cache->Get("corpname") = corp_name;
  corp_cache->Get("corp_auth_url") = corp_auth_url;
  corp_cache->Get("config_center_url") = config_center_url;
  corp_cache->Get("is_private") = is_private;
  corp_cache->FlushToLocalCache();
}

bool AppManager::TruncateCorpInfoCache() {
  MVC_LOG(5) << "app sender clear corp local cache.";
  is_private = false;
  corp_id.clear();
  corp_name.clear();
  corp_auth_url.clear();
  config_center_url.clear();
  if (!corp_cache)
    return true;
  corp_cache->Truncate();
  // A fresh utility over the emptied table holds an empty document.
  corp_cache.reset();
  OpenCache();
  StoreNewUserName();
  return true;
}

void AppManager::SetExternalParams(const std::string& corp_token,
                                   const std::string& url_token,
                                   const std::string& name,
                                   const std::string& auth_url,
                                   const std::string& center_url,
                                   bool private_link) {
  MVC_LOG(5) << "app sender set external params, corp_name:" << name
             << " is_private:" << private_link;
  if (private_link && ((!center_url.empty() && !IsAllowedPrivateUrl(center_url)) ||
                       (!auth_url.empty() && !IsAllowedPrivateUrl(auth_url)))) {
    // A private link may repoint the servers only to the hosts the deployment allows.
    MVC_LOG(6) << "app sender private bind link refused: its servers are not allowed hosts";
    return;
  }
  has_external = true;
  external_param.corp_token = corp_token;
  external_param.url_token = url_token;
  external_param.corp_name = name;
  external_param.corp_auth_url = auth_url;
  external_param.config_center_url = center_url;
  external_param.is_private = private_link;
}

bool AppManager::IsPrivateMode() {
  MVC_LOG(5) << "app sender private mode, is set external:" << has_external
             << " external private:" << external_param.is_private
             << " local private:" << is_private;
  return has_external ? external_param.is_private : is_private;
}

std::shared_ptr<lumora::base::Timer> AppManager::NewTimer(const std::function<void()>& callback) {
  if (!looper)
    return nullptr;
  return lumora::baseadapter::CreateTimer(looper, callback);
}

std::shared_ptr<lumora::platform::IHttpUtil> AppManager::NewHttpUtil() {
  if (!looper)
    return nullptr;
  std::shared_ptr<lumora::platform::IHttpUtil> util = lumora::baseadapter::NewHttpUtil(looper);
  std::lock_guard<std::mutex> g(utils_mutex_);
  http_utils.push_back(util);
  return util;
}

void AppManager::StartApp(const std::shared_ptr<AppSplashView>& view) {
  ViewManager::getInstance()->StartView(view);
}

}  // namespace app::sender
