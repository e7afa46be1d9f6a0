#include "dkw/message/account_message.h"

#include "dkw/lumora_config.h"
#include "dkw/message/account_seq.h"
#include "dkw/session.h"

namespace lumora::message {

void AccountMessage::Initlize() {
  config::LumoraConfig& c = config::GetConfig();
  scheme = c.account_scheme.get();
  host = c.account_host.get();
  method = "POST";
  seq(NextAccountSeq());
  version(0);
}

void AccountCorpidAuthMessage::Initlize() {
  config::LumoraConfig& c = config::GetConfig();
  path = c.corp_verify_path.get();
  corpid(c.corpid.get());
  ticket(c.auth_code.get());
}

void AccountRegisterMessage::Initlize() {
  config::LumoraConfig& c = config::GetConfig();
  path = c.register_path.get();
  corpid(c.corpid.get());
  corpticket(c.auth_code.get());
}

void AccountLoginMessage::Initlize() {
  config::LumoraConfig& c = config::GetConfig();
  path = c.login_path.get();
  corpid(c.corpid.get());
}

void GetConferenceAuthMessage::Initlize() {
  path = config::GetConfig().conf_sign_path.get();
  const platform::Session& s = platform::GetSession();
  user_id(s.login.user_id);
  token(s.login.token);
  appid(s.login.app_id);
  insid(s.login.insid);
  role(static_cast<int32_t>(s.login.role));
  corpid(s.login.corpid);
}

void SessionFieldsMessage::FillFromSession() {
  const platform::Session& s = platform::GetSession();
  user_id(s.login.user_id);
  token(s.login.token);
  corpid(s.login.corpid);
  appid(s.login.app_id);
  insid(s.login.insid);
  role(static_cast<int32_t>(s.login.role));
}

void GetOperaConfMessage::Initlize() {
  path = config::GetConfig().opera_conf_path.get();
  FillFromSession();
}

void GetUserConfMessage::Initlize() {
  path = config::GetConfig().user_conf_path.get();
  FillFromSession();
}

}  // namespace lumora::message
