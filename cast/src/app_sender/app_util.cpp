#include "app_sender/app_util.h"

#include <json/json.h>

#include <memory>

#include "app_sender/app_manager.h"
#include "base/threading/looper.h"
#include "dkw/base_adapter.h"
#include "dkw/http_util.h"
#include "dkw/lumora_config.h"
#include "dkw/util/log_mask.h"
#include "mvc/lumora_user_info.h"
#include "mvc/mvc_log.h"
#include "platform/jsontext/json_text.h"

namespace app::sender {

// Requests go out from the main thread and the flow looper alike.
std::atomic<uint32_t> request_seq{1};

namespace {

constexpr const char* kCorpAuthPath = "/tools/get_corp_auth_secure";
constexpr uint64_t kVersionInt = 2000200000006ULL;

int EnvIndex(lumora::EnvConfig env) {
  if (env == lumora::kEnvProduction)
    return 0;
  return env == lumora::kEnvPreRelease ? 1 : 2;
}

std::string Styled(const Json::Value& v) {
  return Json::writeString(Json::StreamWriterBuilder(), v);
}

std::string Compact(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, v);
}

// The body as the request line shows it: the ticket as its length only.
std::string BodyForLog(Json::Value body) {
  if (body.isMember("ticket") && body["ticket"].isString())
    body["ticket"] = "<" + std::to_string(body["ticket"].asString().size()) + " bytes>";
  return lumora::platform::MaskForLog(Compact(body));
}

bool ParseObject(const char* data, size_t length, Json::Value& out) {
  if (!data || length == 0)
    return false;
  return ::platform::jsontext::parseObject(std::string_view(data, length), out, nullptr,
                                           "start-up reply");
}

std::string TextOf(const Json::Value& v, const char* key) {
  if (!v.isObject() || !v.isMember(key) || !v[key].isString())
    return std::string();
  return v[key].asString();
}

bool IntOf(const Json::Value& v, const char* key, int32_t& out) {
  if (!v.isObject() || !v.isMember(key) || !v[key].isInt())
    return false;
  out = v[key].asInt();
  return true;
}

const Json::Value& Member(const Json::Value& v, const char* key) {
  static const Json::Value null_value;
  return v.isObject() && v.isMember(key) ? v[key] : null_value;
}

// The reply's parsed root (an object) for `handle`, or a failure already reported.
using ReplyHandler = std::function<void(bool parsed, const Json::Value& root)>;
using NetworkFailure = std::function<void()>;

// Sends `body` to `url` and hands the reply to `handle`; a transport failure logs
// `fail_prefix` and calls `network`. `hide_result` keeps "result" out of the reply line.
void Post(const std::string& url,
          const Json::Value& body,
          const std::string& fail_prefix,
          const std::string& resp_prefix,
          bool hide_result,
          const NetworkFailure& network,
          const ReplyHandler& handle) {
  AppManager* manager = AppManager::getInstance();
  std::shared_ptr<lumora::platform::IHttpUtil> util = manager->NewHttpUtil();
  if (!util) {
    MVC_LOG(3) << "request not sent: the start-up flow is not initialised";
    return;
  }
  std::string text = Compact(body);
  MVC_LOG(5) << "request: " << url << " param: " << BodyForLog(body);
  if (url.empty()) {
    // No address (a private deployment without one): reported as the network's failure.
    MVC_LOG(3) << fail_prefix << "no address";
    manager->looper->PostRunnable(network, lumora::base::kDefaultTaskGroup);
    return;
  }
  util->SetUpCallBack([fail_prefix, resp_prefix, hide_result, network, handle](
                          int code, const char* data, size_t length) {
    if (code != 0) {
      MVC_LOG(5) << fail_prefix << code;
      network();
      return;
    }
    Json::Value root;
    bool parsed = ParseObject(data, length, root);
    if (!data) {
      MVC_LOG(5) << resp_prefix << "nullptr";
    } else if (parsed) {
      Json::Value shown = root;
      if (hide_result)
        shown.removeMember("result");
      MVC_LOG(5) << resp_prefix << lumora::platform::MaskForLog(Compact(shown));
    } else {
      MVC_LOG(5) << resp_prefix
                 << lumora::platform::MaskForLog(hide_result
                                                     ? "<" + std::to_string(length) + " bytes>"
                                                     : std::string(data, length));
    }
    handle(parsed, root);
  });
  util->Send(url, "POST", {{"Content-Type", "application/json"}}, text.data(),
             static_cast<int>(text.size()));
}

// A sealed request's envelope: "version", "seq" (then advanced) and the ticket of `inner`.
Json::Value Envelope(Json::Value inner, const std::string& user_key) {
  inner["timestamp"] = static_cast<Json::Int64>(lumora::baseadapter::GetTickCount() / 1000);
  inner["version_int"] = static_cast<Json::UInt64>(kVersionInt);
  inner[user_key] = AppManager::getInstance()->user_name;
  Json::Value body(Json::objectValue);
  body["version"] = 0;
  body["seq"] = request_seq.fetch_add(1);
  body["ticket"] = SealTicket(Styled(inner), GetConfigCenterPubKey());
  return body;
}

std::string CenterUrl(lumora::EnvConfig env, const char* path) {
  std::string base = GetConfigCenterUrl(env, 4);
  return base.empty() ? std::string() : base + path;
}

}  // namespace

std::string SealTicket(const std::string& inner, const std::string& public_key) {
  if (inner.empty() || public_key.empty())
    return std::string();
  std::string sealed;
  lumora::baseadapter::RsaEncode(inner, sealed, public_key);
  if (sealed.empty())
    return std::string();
  std::string out;
  lumora::baseadapter::Base64Encode(sealed, out);
  return out;
}

std::string GenUserName() {
  return lumora::controller::LumoraUserInfo().GenerateUsername();
}

std::string GetCorpAuthUrl(lumora::EnvConfig env) {
  AppManager* m = AppManager::getInstance();
  if (m->IsPrivateMode()) {
    std::string url = !m->external_param.corp_auth_url.empty() ? m->external_param.corp_auth_url
                                                               : m->corp_auth_url;
    // Only an allowed host, also for an address kept from an earlier run.
    return AppManager::IsAllowedPrivateUrl(url) ? url : std::string();
  }
  std::string base = GetAppSenderSettings().corp_auth_url[EnvIndex(env)];
  return base.empty() ? std::string() : base + kCorpAuthPath;
}

std::string GetConfigCenterUrl(lumora::EnvConfig env, lumora::LumoraAppType app_type) {
  AppManager* m = AppManager::getInstance();
  if (m->IsPrivateMode()) {
    std::string url = !m->external_param.config_center_url.empty()
                          ? m->external_param.config_center_url
                          : m->config_center_url;
    return AppManager::IsAllowedPrivateUrl(url) ? url : std::string();
  }
  lumora::config::ConfigSettings s = lumora::config::GetConfigSettings();
  std::string url =
      app_type == 5 ? s.private_config_center_url : s.config_center_url[EnvIndex(env)];
  while (!url.empty() && url.back() == '/')
    url.pop_back();
  return url;
}

std::string GetLumoraConfigPubKey(lumora::LumoraAppType) {
  AppSenderSettings s = GetAppSenderSettings();
  return AppManager::getInstance()->IsPrivateMode() ? s.private_corp_auth_pub_key
                                                    : s.corp_auth_pub_key;
}

std::string GetConfigCenterPubKey() {
  lumora::config::ConfigSettings s = lumora::config::GetConfigSettings();
  return AppManager::getInstance()->IsPrivateMode() ? s.private_public_key : s.public_key;
}

void DoCorpAuthRequest(lumora::EnvConfig env,
                       const std::string& corp_id,
                       const CorpAuthCallback& callback) {
  Json::Value body(Json::objectValue);
  body["corp_id"] = corp_id;
  body["nonce"] = lumora::baseadapter::GenUUID();
  body["ticket"] = SealTicket(Styled(body), GetLumoraConfigPubKey(4));
  Post(
      GetCorpAuthUrl(env), body,
      "app sender get corp auth failed: ", "app sender get corp auth resp: ", true,
      [callback] { callback(kAppErrorNetwork, "", ""); },
      [callback](bool parsed, const Json::Value& root) {
        int32_t code = 0;
        if (!parsed || !IntOf(root, "retcode", code)) {
          callback(kAppErrorFailed, "", "");
          return;
        }
        if (code == 340018) {
          callback(kAppErrorCorpInvalid, "", "");
          return;
        }
        std::string result = TextOf(root, "result");
        const Json::Value& info = Member(root, "corp_info");
        if (code != 0 || result.empty() || !info.isObject()) {
          callback(kAppErrorFailed, "", "");
          return;
        }
        callback(kAppErrorNone, result, TextOf(info, "corp_name"));
      });
}

void DoBindCorpRequest(lumora::EnvConfig env,
                       const std::string& corp_code,
                       const std::string& pin,
                       const BindCorpCallback& callback) {
  Json::Value inner(Json::objectValue);
  inner["pin"] = pin;
  inner["corpcode"] = corp_code;
  Post(
      CenterUrl(env, "/corp/get"), Envelope(inner, "user_id"),
      "app sender bind corp failed: ", "app sender bind corp resp: ", false,
      [callback] { callback(kAppErrorNetwork, ""); },
      [callback](bool parsed, const Json::Value& root) {
        int32_t code = 0;
        if (!parsed || !IntOf(root, "ret", code)) {
          callback(kAppErrorFailed, "");
        } else if (code == 340019) {
          callback(kAppErrorTooManyAttempts, "");
        } else if (code == 0 && Member(root, "data").isObject()) {
          callback(kAppErrorNone, TextOf(root["data"], "corpid"));
        } else {
          callback(kAppErrorFailed, "");
        }
      });
}

void DoChooseCorpRequest(lumora::EnvConfig env,
                         const std::string& corp_token,
                         const std::string& url_token,
                         const ChooseCorpCallback& callback) {
  Json::Value inner(Json::objectValue);
  inner["corp_token"] = corp_token;
  inner["url_token"] = url_token;
  Post(
      CenterUrl(env, "/corp/choose"), Envelope(inner, "user_id"),
      "app sender choose corp failed: ", "app sender choose corp resp: ", false,
      [callback] { callback(kAppErrorNetwork, "", ""); },
      [callback](bool parsed, const Json::Value& root) {
        int32_t code = 0;
        if (!parsed || !IntOf(root, "ret", code)) {
          callback(kAppErrorFailed, "", "");
          return;
        }
        const Json::Value& data = Member(root, "data");
        bool has_corp = data.isObject() && data.isMember("corpid");
        if (code == 0 && has_corp) {
          callback(kAppErrorNone, TextOf(data, "corpid"), "");
        } else if (code == 340021 && has_corp && Member(data, "token").isObject()) {
          callback(kAppErrorNeedPinVerify, TextOf(data, "corpid"), TextOf(data["token"], "sign"));
        } else if (code == 340018) {
          callback(kAppErrorCorpInvalid, "", "");
        } else if (code == 340008 || code == 340025 || code == 340027) {
          callback(kAppErrorBindTimeout, "", "");
        } else {
          callback(kAppErrorFailed, "", "");
        }
      });
}

void DoJoinVerifyCorpRequest(lumora::EnvConfig env,
                             const std::string& corp_id,
                             const std::string& corp_token,
                             const std::string& pin,
                             const std::string& token_sign,
                             const JoinVerifyCallback& callback) {
  Json::Value inner(Json::objectValue);
  inner["corp_token"] = corp_token;
  inner["corpid"] = corp_id;
  inner["pin"] = pin;
  Json::Value body = Envelope(inner, "user_id");
  body["token"] = token_sign;
  Post(
      CenterUrl(env, "/corp/join/verify"), body,
      "app sender join verify corp failed: ", "app sender join verify corp resp: ", false,
      [callback] { callback(kAppErrorNetwork); },
      [callback](bool parsed, const Json::Value& root) {
        int32_t code = 0;
        if (!parsed || !IntOf(root, "ret", code))
          callback(kAppErrorPinInvalid);
        else if (code == 0)
          callback(kAppErrorNone);
        else if (code == 340025 || code == 340027)
          callback(kAppErrorBindTimeout);
        else
          callback(kAppErrorPinInvalid);
      });
}

void DoCheckUpdateRequest(lumora::EnvConfig env,
                          const std::string& corp_id,
                          const std::string&,
                          int32_t language,
                          const CheckUpdateCallback& callback) {
  std::string company = corp_id.empty() ? std::string("null_corp") : corp_id;
  Json::Value inner(Json::objectValue);
  inner["corpid"] = company;
  inner["insid"] = 52;
  inner["language"] = language;
  inner["platform"] = 2;
  inner["appType"] = 1;
  inner["appSubType"] = "app";
  Json::Value logged = inner;
  logged["user_id_update"] = AppManager::getInstance()->user_name;
  MVC_LOG(5) << "app sender check update ticket: " << lumora::platform::MaskForLog(Styled(logged));
  Json::Value body = Envelope(inner, "user_id_update");
  body["corpid"] = company;
  Post(
      CenterUrl(env, "/version/forbid"), body,
      "app sender check update failed: ", "app sender resp: ", false,
      [callback] { callback(kAppErrorNetwork, "", "", "", ""); },
      [callback](bool parsed, const Json::Value& root) {
        int32_t code = 0;
        if (!parsed || !IntOf(root, "ret", code)) {
          callback(kAppErrorFailed, "", "", "", "");
          return;
        }
        const Json::Value& data = Member(root, "data");
        const Json::Value& info = Member(data, "version_info");
        if (code == 340020) {
          if (info.isObject() && info.isMember("url"))
            callback(kAppErrorForceUpdate, TextOf(info, "url"), TextOf(data, "message"),
                     TextOf(info, "md5"), TextOf(info, "config"));
          else if (data.isObject() && data.isMember("update_url"))
            callback(kAppErrorForceUpdate, TextOf(data, "update_url"), TextOf(data, "message"), "",
                     "");
          else
            callback(kAppErrorFailed, "", "", "", "");
          return;
        }
        int32_t latest = 0;
        if (code == 0 && IntOf(data, "latest", latest)) {
          if (latest != -1) {
            callback(kAppErrorNone, "", "", "", "");
            return;
          }
          if (info.isObject()) {
            callback(kAppErrorNormalUpdate, TextOf(info, "url"), "", TextOf(info, "md5"),
                     TextOf(info, "config"));
            return;
          }
        }
        callback(kAppErrorFailed, "", "", "", "");
      });
}

}  // namespace app::sender
