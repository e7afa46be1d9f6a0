#include "dkw/lumora_config.h"

#include <json/json.h>

#include "base/log/log_writer.h"
#include "base/log/logger.h"
#include "base/net/uri.h"
#include "dkw/message/config_center_message.h"
#include "dkw/util/local_cache_util.h"
#include "dkw/util/platform_util.h"

namespace lumora::config {
namespace {

std::mutex g_settings_mutex;

ConfigSettings& Settings() {
  static auto* settings = new ConfigSettings;
  return *settings;
}

const char* const kWssQuery =
    "?app_id=%s&app_uid=%s&app_sign=%s&role=%d&os=%s&device=%s&version=%s&insid=%d&version_id="
    "%llu&dkw_version=%llu&corpid=%s";
const char* const kWssReconnectQuery =
    "?app_id=%s&app_uid=%s&app_sign=%s&role=%d&os=%s&device=%s&version=%s&insid=%d&version_id="
    "%llu&dkw_version=%llu&corpid=%s&dkw_uid=%s&isreconnect=1";

int EnvIndex(int env) {
  return env == kEnvTest ? 2 : env == kEnvPreRelease ? 1 : 0;
}

// A reply address: its scheme and its host, with the port kept ("host:port"). An address
// whose scheme is not the secure one it must be is not applied.
struct ReplyAddress {
  bool ok = false;
  std::string scheme;
  std::string host;
  std::string path;
};

ReplyAddress ParseReplyAddress(const char* what,
                               const std::string& text,
                               const char* secure_scheme) {
  ReplyAddress out;
  base::Uri uri;
  if (!uri.ParseUri(text))
    return out;
  const base::UriComponents& c = uri.GetComponents();
  if (c.scheme != secure_scheme) {
    DKW_LOG_E << "config address of " << what << " not applied: scheme \"" << c.scheme
              << "\" is not " << secure_scheme;
    return out;
  }
  out.ok = true;
  out.scheme = c.scheme;
  out.host = c.port > 0 ? c.host + ":" + std::to_string(c.port) : c.host;
  out.path = c.path;
  return out;
}

// The switch rule: 1 sets, -1 clears, anything else keeps.
void ApplySwitch(std::atomic<bool>& member, int32_t value) {
  if (value == 1)
    member = true;
  else if (value == -1)
    member = false;
}

}  // namespace

const char* const kConfigCacheDb = "kg_sjqnercjp_onzr319p298h03v4g0w889727fbu88to";
const char* const kConfigCacheTablePrefix = "odiwn_xtcogyujc_ovtv095k720y56s3r7u642954lkt61kr";
const char* const kLocalConfigStoreKey = "local_config_store";

ConfigSettings GetConfigSettings() {
  std::lock_guard<std::mutex> g(g_settings_mutex);
  return Settings();
}

void SetConfigSettings(const ConfigSettings& settings) {
  std::lock_guard<std::mutex> g(g_settings_mutex);
  Settings() = settings;
}

struct LumoraConfig::StartValues {
  std::string config_url;
  std::string corpid;
  std::string auth_code;
  std::string ins_subtype;
  LumoraInsid insid = 0;
  LumoraInsType ins_type = 0;
  LanguageType language = 0;
  LumoraRole role = kRoleSender;
  int ui_version = 0;
};

LumoraConfig::LumoraConfig() : start_(std::make_unique<StartValues>()) {
  ConfigSettings s = GetConfigSettings();
  file_host = s.log_storage_host;
  file_path = "/files/v2/" + s.storage_app_id + "/lumora-log/" + os_name;
  console_url = s.console_url;
  config_pub_key = s.public_key;
}

LumoraConfig::~LumoraConfig() = default;

void LumoraConfig::StoreStartValues() {
  const StartValues& v = *start_;
  insid = v.insid;
  ins_type = v.ins_type;
  ins_subtype = v.ins_subtype;
  if (!v.config_url.empty())
    config_center_url = v.config_url;
  corpid = v.corpid;
  language = v.language;
  role = v.role;
  ui_version = v.ui_version;
}

void LumoraConfig::Initialize(LumoraAppType app_type_in,
                              LumoraInsid insid_in,
                              LumoraInsType ins_type_in,
                              const std::string& ins_subtype_in,
                              const std::string& config_url,
                              LumoraRole role_in,
                              const std::string& corpid_in,
                              const std::string& auth_code_in,
                              LanguageType language_in,
                              int ui_version_in,
                              bool is_audio_enable_in,
                              bool /*is_extend_screen_enable*/) {
  *start_ = StartValues{config_url,  corpid_in,   auth_code_in, ins_subtype_in, insid_in,
                        ins_type_in, language_in, role_in,      ui_version_in};
  // 1. The start values.
  app_type = app_type_in;
  StoreStartValues();
  auth_code = auth_code_in;
  is_audio_enable = is_audio_enable_in;

  // 2. The logger.
  std::string log_dir = platform_helper::GetLogDir();
  log::SetLogDir(log_dir.c_str());
  log::SetLogLevel(6);

  // 3. The constants.
  ConfigSettings s = GetConfigSettings();
  event_report_table = "dc02798";
  device_report_table = "dc03487";
  end_report_table = "dc02779";
  ws_http_scheme = "https";
  account_scheme = "https";
  wss_scheme = "wss";
  wss_path = "/websocket/connection";
  ws_http_path = "/websocket/wscmd";
  kesto_url_path = "/app/uploadkestourl";
  ws_token_path = "/websocket/gettoken";
  report_path = "/app/report";
  kesto_sign_path = "/app/getkestosig";
  corp_verify_path = "/corp/verify";
  register_path = "/account/register";
  conf_sign_path = "/conference/getconfsign";
  opera_conf_path = "/app/get_operation_conf";
  user_conf_path = "/app/getuserconf";
  file_host = s.log_storage_host;
  file_scheme = "https";
  file_path = "/files/v2/" + s.storage_app_id + "/lumora-log/" + os_name;
  console_url = s.console_url;
  bind_page_path = "bind.html#/home/";
  file_bucket = "lumora-log";
  login_path = "/account/login";
  wss_query = kWssQuery;
  wss_reconnect_query = kWssReconnectQuery;
  ui_config = std::string();

  // 4. The built-in addresses.
  ReloadConfig();

  // 5. A new cache for this environment and app type.
  std::string table = std::string(kConfigCacheTablePrefix) + std::to_string(static_cast<int>(env)) +
                      std::to_string(static_cast<int>(app_type));
  auto cache = std::make_shared<platform_helper::LocalCacheUtil>(platform_helper::GetConfigDir(),
                                                                 kConfigCacheDb, table);
  local_cache = cache;

  // 6. The cached reply, when there is a good one.
  message::ConfigCenterRespMessage cached;
  std::string error;
  bool loaded = false;
  Json::Value stored;
  const bool opened = cache->LoadCache();
  if (opened) {
    stored = cache->Get(kLocalConfigStoreKey);
    loaded = cached.Deserialize(stored, error);
  }
  if (loaded) {
    DKW_LOG_I << "load local config:" << stored.toStyledString();
    local_config_loaded = true;
    ParseConfig(&cached);
  } else if (cache->nothing_stored() || (opened && stored.isNull())) {
    // No reply kept yet (a fresh device, or one whose pull never succeeded): information.
    DKW_LOG_I << "load local cache config failed:" << error;
    local_config_loaded = false;
  } else {
    DKW_LOG_E << "load local cache config failed:" << error;
    local_config_loaded = false;
  }

  // 7. The start values win over the cached reply.
  StoreStartValues();
  auth_code = auth_code_in.empty() ? std::string("null") : auth_code_in;

  // 8.
  DKW_LOG_I << "set up config "
            << " env:" << static_cast<int>(env) << " lumora_app_type:" << app_type.load()
            << " insid:" << insid.load() << " corpid:" << corpid.get()
            << " language:" << language.load() << " role:" << role.load();
  DKW_LOG_I << "lumora version:" << app_version << " " << version_int;
}

void LumoraConfig::ReloadConfig() {
  const int e = static_cast<int>(env);
  const int t = app_type;
  ConfigSettings s = GetConfigSettings();
  const std::string& conference = s.conference_host[EnvIndex(e)];
  wss_host = conference;
  ws_http_host = conference;
  if (t == 3)
    login_path = "/account/login4zeltra";
  const bool known_env = e >= 0 && e <= 2;
  if (t >= 1 && t <= 4 && known_env)
    account_host = s.account_host[t - 1][e];
  if (t >= 1 && t <= 3 && !known_env)
    return;
  if (t < 4)
    return;
  if (t == 5) {
    config_center_url = s.private_config_center_url;
    config_pub_key = s.private_public_key;
    return;
  }
  config_center_url = s.config_center_url[EnvIndex(e)];
}

void LumoraConfig::ParseConfig(void* reply) {
  if (!reply)
    return;
  auto* msg = static_cast<message::ConfigCenterRespMessage*>(reply);
  std::shared_ptr<message::ConfigCenterRespData> r = msg->data();
  std::shared_ptr<message::ConfigCenterUiData> ui = r->ui();
  ui_config = ui->config();
  corpid = r->corpid();

  std::shared_ptr<message::ConfigCenterDoMainData> domain = r->domain();
  ReplyAddress a = ParseReplyAddress("account", domain->account(), "https");
  if (a.ok) {
    account_host = a.host;
    account_scheme = a.scheme;
  }
  ReplyAddress f = ParseReplyAddress("file", domain->file(), "https");
  if (f.ok) {
    file_host = f.host;
    file_scheme = f.scheme;
    file_path = f.path + "/lumora-log/" + os_name;
  }
  ReplyAddress cc = ParseReplyAddress("conn_cmd", domain->conn_cmd(), "https");
  if (cc.ok) {
    ws_http_host = cc.host;
    ws_http_scheme = cc.scheme;
  }
  ReplyAddress c = ParseReplyAddress("conn", domain->conn(), "wss");
  if (c.ok) {
    wss_host = c.host;
    wss_scheme = c.scheme;
  }
  std::string console = domain->console();
  if (!console.empty()) {
    if (console.rfind("https://", 0) == 0)
      console_url = console;
    else
      DKW_LOG_E << "config address of console not applied: not https";
  }

  netinfo = domain->netinfo();
  std::shared_ptr<message::ConfigCenterSSOInfo> sso = r->stream_media();
  cmd_multi_app = sso->cmd_multi_app();
  cmd_multi_info = sso->cmd_multi_info();
  stream_media_url = sso->url();
  encryption_support = sso->encryption_support() == 1;

  std::shared_ptr<message::ConfigCenterCommonConfigData> common = r->common()->config();
  ApplySwitch(end_log_report, common->end_log_report());
  ApplySwitch(enter_failed_log_report, common->enter_failed_log_report());
  ApplySwitch(audio_available, common->audio_available());
  int64_t diff = common->local_breakdown_time_diff();
  if (diff != 0)
    local_breakdown_time_diff = diff;
  std::string ips = common->corp_ip_list();
  if (!ips.empty())
    corp_ip_list = ips;
}

void LumoraConfig::StoreLocalConfig() {
  bool ok = local_cache.With([](std::shared_ptr<platform_helper::LocalCacheUtil>& cache) {
    return cache ? cache->FlushToLocalCache() : false;
  });
  DKW_LOG_I << "Flush config ToLocalCache:" << (ok ? 1 : 0);
}

void LumoraConfig::Uninitialize() {
  local_cache = nullptr;
}

}  // namespace lumora::config
