// The configuration-centre pull: a sealed ticket out, the reply applied to the configuration
// and kept in its cache, the cached reply used when the pull fails.
#include <json/json.h>

#include <cstdlib>

#include "base/log/log_writer.h"
#include "base/threading/mutex.h"
#include "base/util/base_util.h"
#include "dkw/api/lumora_context_impl.h"
#include "dkw/lumora_config.h"
#include "dkw/message/config_center_message.h"
#include "dkw/message/json_io.h"
#include "dkw/session.h"
#include "dkw/util/c2s_util.h"
#include "dkw/util/clock.h"
#include "dkw/util/local_cache_util.h"

namespace lumora::config {
namespace {

constexpr int kConfigCenterConnected = 340011;

std::string SealTicket(const Json::Value& ticket, const std::string& public_key) {
  std::string sealed, encoded;
  base::RsaEncode(message::internal::WriteCompact(ticket), sealed, public_key);
  base::Base64Encode(sealed, encoded);
  return encoded;
}

}  // namespace

void LumoraConfig::ConnnectConfigCenter(const LoadConfigParam& param,
                                        const std::function<void(int, const Json::Value&)>& done) {
  platform::LumoraContextImpl* context = platform::LumoraContextImpl::GetInstance();
  platform::Session* session = context->GetSession();

  Json::Value ticket(Json::objectValue);
  auto req = std::make_shared<message::ConfigCenterReqMessage>();
  if (!param.userid.empty()) {
    ticket["userid"] = param.userid;
  } else {
    ticket["corpid"] = corpid.get();
    req->corpid(corpid.get());
  }
  ticket["timestamp"] = Json::Int64(platform::NowMs() / 1000);
  ticket["uiversion"] = ui_version.load();
  ticket["app_version_int"] = Json::UInt64(version_int);
  ticket["insid"] = insid.load();
  req->userid(param.userid);
  req->version(0);
  req->seq(std::rand());
  req->ticket(SealTicket(ticket, config_pub_key.get()));
  req->url(config_center_url.get() + "/config/pull");

  auto resp = std::make_shared<message::ConfigCenterRespMessage>();
  std::shared_ptr<base::Looper> looper = context->network_looper();
  if (!looper) {
    DKW_LOG_E << "ConfigCenterConnect"
              << "ret:" << platform::kC2SInvalidReply << " before Initialize";
    if (done)
      done(platform::kC2SInvalidReply, Json::Value());
    return;
  }
  platform::C2SUtil::SendToHttpServer(
      looper, req, resp, [this, session, resp, done](int code, std::shared_ptr<message::HttpResp>) {
        if (code != 0)
          DKW_LOG_E << "ConfigCenterConnect"
                    << "ret:" << code;
        else
          DKW_LOG_I << "ConfigCenterConnect"
                    << " ret:" << 0;
        if (code == kConfigCenterConnected) {
          {
            base::MutexGuard lock(*session->mutex);
            session->net_disconnected_record_timestamp = -1;
          }
          if (done)
            done(kConfigCenterConnected, Json::Value());
          return;
        }
        if (code == 0) {
          const Json::Value document = resp->raw_reply_json;
          local_cache.With([&document](std::shared_ptr<platform_helper::LocalCacheUtil>& c) {
            if (c)
              c->Get(kLocalConfigStoreKey) = document;
          });
        } else {
          DKW_LOG_E << "load config failed:" << code << " try to load local cache";
          std::string error;
          bool loaded = local_cache.With([&](std::shared_ptr<platform_helper::LocalCacheUtil>& c) {
            return c && c->LoadCache() && resp->Deserialize(c->Get(kLocalConfigStoreKey), error);
          });
          if (!loaded) {
            DKW_LOG_E << "load local cache config failed:" << error;
            {
              base::MutexGuard lock(*session->mutex);
              if (session->net_disconnected_record_timestamp == -1)
                session->net_disconnected_record_timestamp = platform::NowMs() / 1000;
            }
            if (done)
              done(code, Json::Value());
            return;
          }
        }
        ParseConfig(resp.get());
        std::string ui = ui_config.get();
        Json::Value parsed;
        std::string errors;
        message::internal::ParseJson(ui.data(), ui.data() + ui.size(), parsed, errors);
        if (done)
          done(0, parsed);
      });
}

}  // namespace lumora::config
