// The version check and the company token: two sealed requests to the configuration centre
// whose answers become an UpdateInfo and a CorpTokenInfo.
#include <json/json.h>

#include <cstdlib>
#include <string_view>

#include "base/log/log_writer.h"
#include "base/util/base_util.h"
#include "dkw/api/lumora_context_impl.h"
#include "dkw/lumora_config.h"
#include "dkw/message/config_center_message.h"
#include "dkw/message/json_io.h"
#include "dkw/message/version_messages.h"
#include "dkw/util/c2s_util.h"
#include "dkw/util/clock.h"

namespace lumora::message {

bool CheckUpdateRespMessage::Deserialize(const Json::Value& in, std::string& error) {
  if (!HttpResp::Deserialize(in, error))
    return false;
  constexpr std::string_view kData = "data";
  constexpr std::string_view kVersionInfo = "version_info";
  const Json::Value* data = in.find(kData.data(), kData.data() + kData.size());
  const Json::Value* version =
      data && data->isObject()
          ? data->find(kVersionInfo.data(), kVersionInfo.data() + kVersionInfo.size())
          : nullptr;
  if (!version || version->isNull() || (version->isObject() && version->empty()))
    return true;  // no version record: nothing more to check
  VersionInfoData check;
  std::string inner;
  if (!check.Deserialize(*version, inner)) {
    error += "version_info: " + inner;
    return false;
  }
  return true;
}

}  // namespace lumora::message

namespace lumora::config {
namespace {

std::shared_ptr<message::ConfigCenterReqMessage> SealedRequest(const Json::Value& ticket,
                                                               const std::string& public_key,
                                                               const std::string& url) {
  std::string sealed, encoded;
  base::RsaEncode(message::internal::WriteCompact(ticket), sealed, public_key);
  base::Base64Encode(sealed, encoded);
  auto req = std::make_shared<message::ConfigCenterReqMessage>();
  req->version(0);
  req->seq(std::rand());
  req->ticket(encoded);
  req->url(url);
  return req;
}

}  // namespace

void LumoraConfig::CheckUpdate(const std::string& user_id,
                               const std::function<void(int, const UpdateInfo&)>& done) {
  Json::Value ticket(Json::objectValue);
  ticket["corpid"] = corpid.get();
  ticket["timestamp"] = Json::Int64(platform::NowMs() / 1000);
  ticket["version_int"] = Json::UInt64(version_int);
  ticket["insid"] = insid.load();
  ticket["user_id_update"] = user_id;
  ticket["platform"] = platform;
  ticket["appType"] = ins_type.load();
  ticket["appSubType"] = ins_subtype.get();
  auto req =
      SealedRequest(ticket, config_pub_key.get(), config_center_url.get() + "/version/highest");
  req->corpid(corpid.get());
  auto resp = std::make_shared<message::CheckUpdateRespMessage>();
  platform::C2SUtil::SendToHttpServer(
      platform::LumoraContextImpl::GetInstance()->network_looper(), req, resp,
      [resp, done](int code, std::shared_ptr<message::HttpResp>) {
        UpdateInfo info;
        if (code != 0) {
          DKW_LOG_E << "CheckUpdateFromConfigCenter"
                    << "ret:" << code;
        } else {
          std::shared_ptr<message::CheckUpdateRespData> data = resp->data();
          info.need_update = data->latest() != 0;
          std::shared_ptr<message::VersionInfoData> version = data->version_info();
          info.url = version->url();
          info.md5_string = version->md5();
          info.extra = version->config();
          DKW_LOG_I << "check update result: " << info;
        }
        if (done)
          done(code, info);
      });
}

void LumoraConfig::GetCorpToken(const std::string& user_id,
                                uint32_t rest,
                                const std::function<void(int, const CorpTokenInfo&)>& done) {
  Json::Value ticket(Json::objectValue);
  ticket["timestamp"] = Json::Int64(platform::NowMs() / 1000);
  ticket["version_int"] = Json::UInt64(version_int);
  ticket["user_id"] = user_id;
  ticket["corpid"] = corpid.get();
  ticket["rest"] = rest;
  auto req =
      SealedRequest(ticket, config_pub_key.get(), config_center_url.get() + "/corp/token/get");
  auto resp = std::make_shared<message::GetCorpTokenRespMessage>();
  platform::C2SUtil::SendToHttpServer(
      platform::LumoraContextImpl::GetInstance()->network_looper(), req, resp,
      [resp, done](int code, std::shared_ptr<message::HttpResp>) {
        CorpTokenInfo info;
        if (code != 0) {
          DKW_LOG_E << "GetCorpTokenFromConfigCenter"
                    << "ret:" << code;
        } else {
          std::shared_ptr<message::GetCorpTokenRespData> data = resp->data();
          info.corp_token = data->corp_token();
          info.token_sign = data->token()->sign();
          info.token_rest = data->token()->rest();
          DKW_LOG_I << "get corp token result: " << info;
        }
        if (done)
          done(code, info);
      });
}

std::string BuildCorpBindUrl(const std::string& console,
                             const std::string& page,
                             const CorpTokenInfo& token) {
  std::string url = console;
  if (!url.empty() && url.back() != '/')
    url += '/';
  // The tokens are the server's texts: encoded, so none can add parameters of its own.
  url += page + "?ct=" + message::EncodeQueryValue(token.corp_token) +
         "&token=" + message::EncodeQueryValue(token.token_sign);
  return url;
}

}  // namespace lumora::config
