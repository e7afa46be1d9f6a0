#include "dkw/service/account_service.h"

#include <json/json.h>

#include <algorithm>

#include "base/log/log_writer.h"
#include "base/threading/mutex.h"
#include "base/threading/timer.h"
#include "base/util/base_util.h"
#include "dkw/api/lumora_context_impl.h"
#include "dkw/event_node.h"
#include "dkw/lumora_config.h"
#include "dkw/message/account_message.h"
#include "dkw/message/json_io.h"
#include "dkw/report.h"
#include "dkw/session.h"
#include "dkw/util/c2s_util.h"
#include "dkw/util/clock.h"
#include "dkw/util/platform_util.h"

namespace lumora::platform {
namespace {

constexpr int64_t kSessionMarginMs = 100000;
constexpr int64_t kSessionFloorMs = 10000;
constexpr int64_t kOperaConfFloorMs = 300000;
constexpr int64_t kUserConfFloorMs = 60000;
constexpr int kVersionTooOld = 21008;
constexpr int kRefreshAuthExpired = 21007;
constexpr int kEventConferenceAuth = 105;

bool AuthExpiredCode(int code) {
  return code == 21016 || code == 21017 || code == 21019;
}

// Compact JSON, sealed with the configuration's public key, as Base64.
std::string SealAccountTicket(const Json::Value& ticket) {
  std::string sealed, encoded;
  base::RsaEncode(message::internal::WriteCompact(ticket), sealed,
                  config::GetConfig().config_pub_key.get());
  base::Base64Encode(sealed, encoded);
  return encoded;
}

Json::Value TicketBase(const std::string& user_id,
                       const std::string& password,
                       int insid,
                       int role,
                       const std::string& nick) {
  config::LumoraConfig& c = config::GetConfig();
  Json::Value t(Json::objectValue);
  t["corpid"] = c.corpid.get();
  t["user_id"] = user_id;
  t["password"] = password;
  t["insid"] = insid;
  t["role"] = role;
  t["nick"] = nick;
  t["app_version"] = c.app_version;
  t["rom_version"] = platform_helper::GetOSVersion();
  return t;
}

}  // namespace

int64_t SessionLifetimeMs(int64_t token_rest_s, int64_t sign_rest_s) {
  return (sign_rest_s < token_rest_s ? sign_rest_s : token_rest_s) * 1000;
}

Account::Account(LumoraContextImpl* context) : context_(context) {}

Account::~Account() {
  Uninitialize();
}

void Account::Initialize() {}

void Account::Uninitialize() {
  std::lock_guard<std::mutex> g(timer_lock_);
  for (std::shared_ptr<base::Timer>* t : {&session_timer_, &opera_timer_, &user_timer_}) {
    if (*t) {
      (*t)->Stop();
      t->reset();
    }
  }
}

void Account::ArmTimer(std::shared_ptr<base::Timer>& slot,
                       int64_t ms,
                       bool repeat,
                       void (Account::*fn)()) {
  std::lock_guard<std::mutex> g(timer_lock_);
  if (slot) {
    slot->Stop();
    slot.reset();
  }
  const std::shared_ptr<base::Looper>& looper = context_->logic_looper();
  if (!looper)
    return;
  Session* session = context_->GetSession();
  slot = platform::CreateTimer(looper, [this, session, fn] {
    if (session->LoggedIn())
      (this->*fn)();
  });
  slot->Start(static_cast<uint64_t>(ms), repeat);
}

void Account::SetupSessionUpdateTimer(int64_t delay_ms) {
  delay_ms = std::max(delay_ms, kSessionFloorMs);
  DKW_LOG_I << "SetupSessionUpdateTimer " << delay_ms;
  ArmTimer(session_timer_, delay_ms, false, &Account::UpdateSession);
}

void Account::SetupGetOperaConfTimer(int64_t delay_ms) {
  delay_ms = std::max(delay_ms, kOperaConfFloorMs);
  DKW_LOG_D << "SetupGetOperaConfTimer " << delay_ms;
  ArmTimer(opera_timer_, delay_ms, false, &Account::GetOperaConf);
}

void Account::SetupGetUserConfTimer(int64_t period_ms) {
  period_ms = std::max(period_ms, kUserConfFloorMs);
  DKW_LOG_D << "SetupGetUserConfTimer " << period_ms;
  ArmTimer(user_timer_, period_ms, true, &Account::GetUserConf);
}

void Account::DkwAuth(const Done& done) {
  DKW_LOG_I << "DkwAuth";
  Session* session = context_->GetSession();
  bool authed;
  {
    base::MutexGuard lock(*session->mutex);
    authed = session->dkw_authed;
  }
  if (authed || !config::GetConfig().corp_auth_switch) {
    DKW_LOG_I << "already authorized or not need";
    done(0);
    return;
  }
  auto req = std::make_shared<message::AccountCorpidAuthMessage>();
  auto resp = std::make_shared<message::AccountCorpidAuthResp>();
  C2SUtil::SendToHttpServer(context_->network_looper(), req, resp,
                            [this, session, done](int code, std::shared_ptr<message::HttpResp>) {
                              if (code == 0) {
                                DKW_LOG_I << "DkwAuth"
                                          << " ret:" << 0;
                                base::MutexGuard lock(*session->mutex);
                                session->dkw_authed = true;
                              } else {
                                DKW_LOG_E << "DkwAuth"
                                          << "ret:" << code;
                              }
                              done(code);
                              if (AuthExpiredCode(code))
                                context_->RaiseAuthExpire();
                            });
}

void Account::Register(const RegisterParam& param, const Done& done) {
  Json::Value t = TicketBase(param.username, param.password, param.insid, param.role, param.nick);
  auto req = std::make_shared<message::AccountRegisterMessage>();
  req->ticket(SealAccountTicket(t));
  auto resp = std::make_shared<message::AccountRegisterResp>();
  C2SUtil::SendToHttpServer(context_->network_looper(), req, resp,
                            [this, done](int code, std::shared_ptr<message::HttpResp>) {
                              if (code == 0)
                                DKW_LOG_I << "AccountRegister"
                                          << " ret:" << 0;
                              else
                                DKW_LOG_E << "AccountRegister"
                                          << "ret:" << code;
                              if (done)
                                done(code);
                              if (AuthExpiredCode(code))
                                context_->RaiseAuthExpire();
                            });
}

void Account::Login(const LoginParam& param, const Done& done) {
  DKW_LOG_I << "account login:" << param;
  LoginParam copy = param;
  DkwAuth([this, copy, done](int code) {
    if (code != 0) {
      if (done)
        done(code);
      return;
    }
    SendLogin(copy, done);
  });
}

void Account::SendLogin(const LoginParam& param, const Done& done) {
  config::LumoraConfig& c = config::GetConfig();
  Json::Value t = TicketBase(param.username, param.password, param.insid, param.role, param.nick);
  t["timestamp"] = Json::Int64(NowMs() / 1000);
  t["language"] = static_cast<int>(c.language.load());
  auto req = std::make_shared<message::AccountLoginMessage>();
  req->ticket(SealAccountTicket(t));
  auto resp = std::make_shared<message::AccountLoginResp>();
  Session* session = context_->GetSession();
  C2SUtil::SendToHttpServer(
      context_->network_looper(), req, resp,
      [this, session, param, done, resp](int code, std::shared_ptr<message::HttpResp>) {
        if (code != 0) {
          DKW_LOG_E << "AccountLogin"
                    << "ret:" << code;
          if (code == kVersionTooOld) {
            UpdateInfo info;
            info.need_update = true;
            info.b_force_update = true;
            Json::Value root;
            std::string errors;
            const std::string& raw = resp->raw_reply_text;
            if (message::internal::ParseJson(raw.data(), raw.data() + raw.size(), root, errors) &&
                root.isObject() && root["data"].isObject()) {
              const Json::Value& d = root["data"];
              if (d["message"].isString())
                info.msg = d["message"].asString();
              if (d["update_url"].isString())
                info.force_url = d["update_url"].asString();
            } else {
              DKW_LOG_E << " version too old but update info not found.";
            }
            context_->RaiseForceUpdate(info);
          }
          if (done)
            done(code);
          return;
        }
        DKW_LOG_I << "AccountLogin"
                  << " ret:" << 0;
        std::shared_ptr<message::AccountLoginRespData> d = resp->data();
        {
          base::MutexGuard lock(*session->mutex);
          session->login.app_id = d->appid();
          session->login.sign = d->sign();
          session->login.token = d->token();
          session->login.insid = d->insid();
          session->login.role = d->role();
          session->login.user_id = param.username;
          session->login.password = param.password;
          session->login.auth_code = param.authority_code;
          if (session->login.device_name.empty()) {
            session->login.device_name = d->nick();
            DKW_LOG_I << "user device name form account:" << session->login.device_name;
          }
          session->login.corpid = config::GetConfig().corpid.get();
          int64_t life = SessionLifetimeMs(d->token_rest(), d->sign_rest());
          SetupSessionUpdateTimer(life - kSessionMarginMs);
          DKW_LOG_I << "account login complete session_rest:" << life;
        }
        // The polling requests read the session while they are built: after the unlock.
        SetupGetOperaConfTimer(kOperaConfFloorMs);
        GetOperaConf();
        SetupGetUserConfTimer(kUserConfFloorMs);
        GetUserConf();
        if (done)
          done(0);
      });
}

void Account::Logout() {
  DKW_LOG_I << "account Logout:";
  std::lock_guard<std::mutex> g(timer_lock_);
  if (session_timer_) {
    session_timer_->Stop();
    session_timer_.reset();
  }
}

void Account::UpdateSession() {
  DKW_LOG_I << "account UpdateSession";
  Session* session = context_->GetSession();
  Json::Value t;
  {
    base::MutexGuard lock(*session->mutex);
    t = TicketBase(session->login.user_id, session->login.password, session->login.insid,
                   static_cast<int>(session->login.role), session->login.device_name);
  }
  t["language"] = static_cast<int>(config::GetConfig().language.load());
  auto req = std::make_shared<message::AccountLoginMessage>();
  req->ticket(SealAccountTicket(t));
  auto resp = std::make_shared<message::AccountLoginResp>();
  C2SUtil::SendToHttpServer(context_->network_looper(), req, resp,
                            [this, session, resp](int code, std::shared_ptr<message::HttpResp>) {
                              if (code != 0) {
                                DKW_LOG_E << "UpdateSession"
                                          << "ret:" << code;
                                SetupSessionUpdateTimer(kSessionFloorMs);
                                if (code == kRefreshAuthExpired)
                                  context_->RaiseAuthExpire();
                                return;
                              }
                              DKW_LOG_I << "UpdateSession"
                                        << " ret:" << 0;
                              std::shared_ptr<message::AccountLoginRespData> d = resp->data();
                              base::MutexGuard lock(*session->mutex);
                              session->login.app_id = d->appid();
                              session->login.sign = d->sign();
                              session->login.token = d->token();
                              session->login.insid = d->insid();
                              session->login.role = d->role();
                              int64_t life = SessionLifetimeMs(d->token_rest(), d->sign_rest());
                              SetupSessionUpdateTimer(life - kSessionMarginMs);
                              DKW_LOG_I << "account session_rest:" << life;
                              context_->RaiseInnerEvent(InnerEvent::SessionUpdated);
                            });
}

void Account::ConferenceAuth(const std::string& confid, const SignDone& done) {
  DKW_LOG_I << "KeyPoint [conf]Get conference auth param:" << confid;
  auto req = std::make_shared<message::GetConferenceAuthMessage>();
  req->confid(confid);
  auto resp = std::make_shared<message::GetConferenceAuthResp>();
  C2SUtil::SendToHttpServer(
      context_->network_looper(), req, resp,
      [this, done, resp](int code, std::shared_ptr<message::HttpResp>) {
        DKW_LOG_I << "KeyPoint [conf]Get conference auth ret:" << code;
        std::string sign;
        if (code == 0) {
          sign = resp->data()->confsign();
          DKW_LOG_I << "ConferenceAuth sing:";  // the signature itself stays out of the log
        }
        if (Report* report = context_->GetReport())
          report->AddEventReport(EventNode(kEventConferenceAuth, code, ""));
        if (code == 0)
          DKW_LOG_I << "ConferenceAuth"
                    << " ret:" << 0;
        else
          DKW_LOG_E << "ConferenceAuth"
                    << "ret:" << code;
        done(code, sign);
      });
}

void Account::GetOperaConf() {
  auto req = std::make_shared<message::GetOperaConfMessage>();
  auto resp = std::make_shared<message::GetOperaConfResp>();
  Session* session = context_->GetSession();
  C2SUtil::SendToHttpServer(
      context_->network_looper(), req, resp,
      [this, session, resp](int code, std::shared_ptr<message::HttpResp>) {
        if (code == 0) {
          std::shared_ptr<message::GetOperaConfWrapData> w = resp->data()->operation_conf();
          OperationInfo info;
          info.url = w->picture();
          info.text = w->text();
          info.extra = w->extra();
          const OperationInfo& old = session->login.operation_info;
          if (info.url != old.url || info.text != old.text || info.extra != old.extra) {
            {
              base::MutexGuard lock(*session->mutex);
              session->login.operation_info = info;
            }
            DKW_LOG_I << "OperaConf update:"
                      << "url:" << info.url << " text:" << info.text << " extra:" << info.extra;
            context_->RaiseUpdateOperationInfo(info);
          }
        }
        SetupGetOperaConfTimer(kOperaConfFloorMs);
      });
}

void Account::GetUserConf() {
  auto req = std::make_shared<message::GetUserConfMessage>();
  auto resp = std::make_shared<message::GetUserConfResp>();
  Session* session = context_->GetSession();
  C2SUtil::SendToHttpServer(
      context_->network_looper(), req, resp,
      [this, session, resp](int code, std::shared_ptr<message::HttpResp>) {
        if (code != 0)
          return;
        std::string text = resp->data()->userconf();
        Json::Value conf;
        std::string errors;
        if (!message::internal::ParseJson(text.data(), text.data() + text.size(), conf, errors) ||
            !conf.isObject() || !conf["breakdown"].isInt())
          return;
        base::MutexGuard lock(*session->mutex);
        session->server_breakdown = conf["breakdown"].asInt() == 1;
        bool overall = session->local_breakdown || session->server_breakdown;
        if (overall == session->overall_breakdown)
          return;
        session->overall_breakdown = overall;
        DKW_LOG_I << "breakdown info"
                  << "\nnet_disconnected_duration:" << session->net_disconnected_duration
                  << "\nnet_disconnected_record_timestamp:"
                  << session->net_disconnected_record_timestamp
                  << "\nlocal_breakdown:" << (session->local_breakdown ? 1 : 0)
                  << "\nserver_breakdown:" << (session->server_breakdown ? 1 : 0)
                  << "\noverall_breakdown:" << (overall ? 1 : 0);
        context_->RaiseUpdateBreakdownInfo(overall);
      });
}

}  // namespace lumora::platform
