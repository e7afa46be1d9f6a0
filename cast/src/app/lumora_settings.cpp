#include "app/lumora_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "app/lumora_crash_report.h"
#include "app_sender/app_manager.h"
#include "base/ipc/ipc_channel.h"
#include "base/net/net_settings.h"
#include "dkw/base_adapter.h"
#include "dkw/lumora_config.h"
#include "dkw/service/cast_service.h"
#include "dkw/service/media_service_mavix.h"
#include "dkw/util/helper_settings.h"
#include "mvc/mvc_log.h"
#include "mvc/mvc_settings.h"
#include "mvc/sender/main_cast_controller.h"
#include "util/hzq_settings.h"

namespace lumora::app {
namespace {

Json::Value Texts(int n) {
  Json::Value a(Json::arrayValue);
  for (int i = 0; i < n; ++i)
    a.append("");
  return a;
}

// 16 bytes as 32 hexadecimal digits.
bool IsHexKey(const std::string& text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(),
                                          [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string TextAt(const Json::Value& a, Json::ArrayIndex i) {
  return a.isArray() && i < a.size() && a[i].isString() ? a[i].asString() : std::string();
}

Json::Value ItemAt(const Json::Value& a, Json::ArrayIndex i) {
  return a.isArray() && i < a.size() ? a[i] : Json::Value();
}

// Whether `value` has the shape of the default `model`: the same kind; an array's items each
// of the shape of the model's first item; an object's members named in the model of their
// shape (other members are left to their readers).
bool HasShapeOf(const Json::Value& value, const Json::Value& model) {
  switch (model.type()) {
    case Json::nullValue:
      return true;
    case Json::booleanValue:
      return value.isBool();
    case Json::intValue:
    case Json::uintValue:
      return value.isInt64();
    case Json::realValue:
      return value.isNumeric();
    case Json::stringValue:
      return value.isString();
    case Json::arrayValue:
      if (!value.isArray())
        return false;
      for (const Json::Value& item : value)
        if (!model.empty() && !HasShapeOf(item, model[0]))
          return false;
      return true;
    case Json::objectValue:
      if (!value.isObject())
        return false;
      for (const std::string& name : model.getMemberNames())
        if (value.isMember(name) && !HasShapeOf(value[name], model[name]))
          return false;
      return true;
  }
  return false;
}

// Puts the model's value in place of what in `value` is not of its shape, member by member in
// an object (every member that is right is kept), and names each replaced one in the log.
void MendShape(Json::Value& value, const Json::Value& model, const std::string& name) {
  if (model.isObject() && value.isObject()) {
    for (const std::string& member : model.getMemberNames())
      if (value.isMember(member))
        MendShape(value[member], model[member], name + "." + member);
    return;
  }
  if (!HasShapeOf(value, model)) {
    MVC_LOG(3) << "setting " << name << " is not of its kind, its default is used";
    value = model;
  }
}

}  // namespace

std::string SettingsPath() {
  return ::platform::userdefaults::settingsPath("lumora", "LUMORA_SETTINGS");
}

StartSettings LoadAndApplySettings(::platform::userdefaults::UserDefaults& d) {
  StartSettings start;
  // The defaults are written back only over what was read, or once the broken file is kept
  // beside: a file that could not be read (or a FIFO, a device in its place) is not replaced.
  bool may_write = true;
  if (!d.load()) {
    if (d.malformed()) {
      // Kept beside, so the defaults written below do not lose what the user had.
      start.broken_settings_copy = d.keepBrokenCopy();
      may_write = !start.broken_settings_copy.empty();
      MVC_LOG(3) << "settings file is not a JSON object, kept as "
                 << (start.broken_settings_copy.empty() ? std::string("nothing (move failed)")
                                                        : start.broken_settings_copy)
                 << "; defaults used";
    } else {
      may_write = false;
      MVC_LOG(3) << "settings file unreadable (" << d.loadError()
                 << "), defaults used: " << d.path();
    }
  }
  // Every setting with its default, so a missing key is written once and then edited by hand.
  controller::ControllerSettings controller_defaults;
  Json::Value account(Json::arrayValue);
  for (int i = 0; i < 4; ++i)
    account.append(Texts(3));
  Json::Value fallback(Json::objectValue);
  fallback["url"] = "";
  fallback["cmd_multi_app"] = "";
  fallback["cmd_multi_info"] = "";
  Json::Value crash(Json::objectValue);
  crash["bundleId"] = "lumora";
  crash["bundleName"] = "Lumora";
  crash["bundleVersion"] = "";
  crash["bundleShortVersion"] = "";
  crash["bundleExecutable"] = "Lumora";
  crash["buildUuid"] = "";
  crash["transportSecurity"] = Json::Value(Json::objectValue);
  crash["resourceFolder"] = "";
  // While a refused file lies beside, what stands in its place is defaults, not the
  // deployment: they name no crash host (the built-in one is outside every deployment's own
  // network), so no crash record leaves until the file names one.
  const std::string refused_beside =
      start.broken_settings_copy.empty() ? d.brokenCopyBeside() : start.broken_settings_copy;
  crash["uploadHost"] = refused_beside.empty() ? hzq::moduleSettings().uploadHost : "";
  bool added = false;
  // Every key with its default, for the shape check below.
  Json::Value models(Json::objectValue);
  const auto Default = [&d, &models](const char* key, const Json::Value& model) {
    models[key] = model;
    return d.setDefault(key, model);
  };
  added |= Default("LumoraPrepEnv", 0);
  // The web pages of the more menu and the about window (not set: the links say so in the log).
  added |= Default("feedback_url", "");
  added |= Default("licence_url", "");
  added |= Default("privacy_url", "");
  // The Ed25519 key (Base64 of its 32 bytes) update packages must be signed with; none set
  // refuses every package.
  added |= Default("update_public_key", "");
  added |= Default("conference_host", Texts(3));
  added |= Default("account_host", account);
  added |= Default("config_center_url", Texts(3));
  added |= Default("private_config_center_url", "");
  added |= Default("log_storage_host", "");
  added |= Default("storage_app_id", "");
  added |= Default("console_url", "");
  added |= Default("public_key", "");
  added |= Default("private_public_key", "");
  added |= Default("cast_server_fallback", fallback);
  added |= Default("tls_ca_file", "");
  added |= Default("data_dir", "");
  added |= Default("cache_check_uuid", controller_defaults.cache_check_constant);
  added |= Default("device_password", "");
  added |= Default("using_mavix", true);
  added |= Default("config_url", "");
  added |= Default("corp_auth_url", Texts(3));
  added |= Default("corp_auth_public_key", "");
  added |= Default("private_corp_auth_public_key", "");
  added |= Default("allowed_private_hosts", Json::Value(Json::arrayValue));
  // The QR-code authorisation of a visitor instance: the service's host, the visitor page's
  // host and the RSA public key (PEM) its tickets are sealed with.
  added |= Default("qr_host", "");
  added |= Default("visitor_page_host", "");
  added |= Default("qr_public_key", "");
  // The stream-media server's key (32 hexadecimal digits): a deployment value, none built in.
  added |= Default("stream_media_key", "");
  // The meeting link's key is made at the first start, from the secure random source, and kept
  // in this file (the user's alone); the meeting client reads the same two settings.
  const auto [new_key, new_iv] = base::ipc::NewIPCChannelKey();
  added |= Default("meet_ipc_key", new_key);
  added |= Default("meet_ipc_iv", new_iv);
  if (!Default("crash", crash)) {
    // A crash object written by hand gets the keys it lacks.
    Json::Value have = d.value("crash");
    bool filled = false;
    if (have.isObject()) {
      for (const auto& key : crash.getMemberNames()) {
        if (!have.isMember(key)) {
          have[key] = crash[key];
          filled = true;
        }
      }
    }
    if (filled)
      d.setValue("crash", have);
    added |= filled;
  } else {
    added = true;
  }
  added |= Default("log_console", false);
  if (added && may_write && !d.save())
    MVC_LOG(3) << "settings file not written (" << d.saveError()
               << "), left as it was: " << d.path();
  // A value of the wrong kind falls back to its default for that key alone, for this run: the
  // file keeps what the user wrote.
  // An upload host of the wrong kind names no host: no upload then, rather than the built-in
  // host the file did not name.
  models["crash"]["uploadHost"] = "";
  for (const std::string& key : models.getMemberNames()) {
    Json::Value value = d.value(key);
    MendShape(value, models[key], key);
    d.setValue(key, value);
  }

  config::ConfigSettings cs;
  for (Json::ArrayIndex i = 0; i < 3; ++i) {
    cs.conference_host[i] = TextAt(d.value("conference_host"), i);
    cs.config_center_url[i] = TextAt(d.value("config_center_url"), i);
    for (Json::ArrayIndex t = 0; t < 4; ++t)
      cs.account_host[t][i] = TextAt(ItemAt(d.value("account_host"), t), i);
  }
  cs.private_config_center_url = d.stringValue("private_config_center_url");
  cs.log_storage_host = d.stringValue("log_storage_host");
  cs.storage_app_id = d.stringValue("storage_app_id");
  cs.console_url = d.stringValue("console_url");
  cs.public_key = d.stringValue("public_key");
  cs.private_public_key = d.stringValue("private_public_key");
  config::SetConfigSettings(cs);

  Json::Value fb = d.value("cast_server_fallback");
  platform::CastServerFallback fallback_settings;
  if (fb.isObject()) {
    fallback_settings.url = fb.get("url", "").asString();
    fallback_settings.cmd_multi_app = fb.get("cmd_multi_app", "").asString();
    fallback_settings.cmd_multi_info = fb.get("cmd_multi_info", "").asString();
  }
  platform::SetCastServerFallback(fallback_settings);

  base::NetSettings net = base::GetNetSettings();
  net.tls_ca_file = d.stringValue("tls_ca_file");
  if (const char* ca = std::getenv("LUMORA_CA_FILE"); ca && *ca)
    net.tls_ca_file = ca;
  base::SetNetSettings(net);

  // An empty data folder keeps the platform's own choice (the build's or the installed one).
  platform_helper::HelperSettings helper = platform_helper::GetHelperSettings();
  if (const std::string dir = d.stringValue("data_dir"); !dir.empty())
    helper.data_dir = dir;
  platform_helper::SetHelperSettings(helper);

  // The start-up flow's company authorisation and the hosts a private bind link may name.
  ::app::sender::AppSenderSettings flow;
  for (Json::ArrayIndex i = 0; i < 3; ++i)
    flow.corp_auth_url[i] = TextAt(d.value("corp_auth_url"), i);
  flow.corp_auth_pub_key = d.stringValue("corp_auth_public_key");
  flow.private_corp_auth_pub_key = d.stringValue("private_corp_auth_public_key");
  Json::Value hosts = d.value("allowed_private_hosts");
  for (Json::ArrayIndex i = 0; hosts.isArray() && i < hosts.size(); ++i)
    if (!TextAt(hosts, i).empty())
      flow.allowed_private_hosts.push_back(TextAt(hosts, i));
  ::app::sender::SetAppSenderSettings(flow);

  controller::ControllerSettings cts = controller::GetControllerSettings();
  cts.cache_check_constant = d.stringValue("cache_check_uuid", cts.cache_check_constant);
  cts.device_password = d.stringValue("device_password");
  cts.qr_host = d.stringValue("qr_host");
  cts.visitor_page_host = d.stringValue("visitor_page_host");
  controller::SetControllerSettings(cts);
  controller::sender::kPublicKey = d.stringValue("qr_public_key");

  ApplyCrashSettings(d.value("crash"));
  if (!refused_beside.empty())
    MVC_LOG(3) << "settings file " << d.path() << " was refused and lies beside as "
               << refused_beside
               << (hzq::moduleSettings().uploadHost.empty()
                       ? "; the settings in its place name no crash host: no crash record is "
                         "uploaded"
                       : "");

  // The engine's application channel enciphers with this key; never logged.
  platform::MediaServiceSettings media = platform::GetMediaServiceSettings();
  media.stream_media_key = d.stringValue("stream_media_key");
  if (!media.stream_media_key.empty() && !IsHexKey(media.stream_media_key)) {
    media.stream_media_key.clear();
    MVC_LOG(3) << "stream_media_key is not 32 hexadecimal characters: the media engine's "
                  "application channel has no key";
  }
  platform::SetMediaServiceSettings(media);

  // The meeting link's shared key and IV (the meeting client holds the same); never logged.
  if (!base::ipc::SetIPCChannelKey(d.stringValue("meet_ipc_key"), d.stringValue("meet_ipc_iv"))) {
    // A key of this run alone: the meeting link stays closed until the setting is mended.
    base::ipc::SetIPCChannelKey(new_key, new_iv);
    MVC_LOG(3) << "meet_ipc_key or meet_ipc_iv is not 32 and 16 upper-case hexadecimal "
                  "characters: a key of this run alone is used, the meeting link stays closed";
  }

  // Log lines also on standard output (the run script and the end-to-end test read them there).
  if (d.boolValue("log_console", false))
    baseadapter::SetLogPrintf(true);

  start.environment = static_cast<int>(d.intValue("LumoraPrepEnv", 0));
  start.using_mavix = d.boolValue("using_mavix", true);
  start.config_url = d.stringValue("config_url");
  if (const char* url = std::getenv("LUMORA_CONFIG_URL"); url && *url)
    start.config_url = url;
  MVC_LOG(5) << "settings " << d.path() << " env:" << start.environment
             << " using_mavix:" << start.using_mavix << " config_url:" << start.config_url;
  return start;
}

}  // namespace lumora::app
