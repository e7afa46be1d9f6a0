// The account server's requests and replies: every request is a JSON POST to the account host
// that carries the process-wide "seq" and "version" 0; request classes fill what they can from
// the configuration and the session when they are made.
#pragma once

#include <cstdint>
#include <string>

#include "dkw/message/envelopes.h"

namespace lumora::message {

class AccountMessage : public HttpMessage {
 public:
  AccountMessage() { AccountMessage::Initlize(); }
  // Account scheme and host, POST, the next "seq", "version" 0.
  void Initlize() override;
  DKW_FIELD(uint32_t, seq, true)
  DKW_FIELD(uint64_t, version, true)
};

class AccountCorpidAuthMessage : public AccountMessage {
 public:
  AccountCorpidAuthMessage() { AccountCorpidAuthMessage::Initlize(); }
  void Initlize() override;
  DKW_FIELD(std::string, corpid, true)
  DKW_FIELD(std::string, ticket, true)
};

class AccountRegisterMessage : public AccountMessage {
 public:
  AccountRegisterMessage() { AccountRegisterMessage::Initlize(); }
  void Initlize() override;
  DKW_FIELD(std::string, corpid, true)
  DKW_FIELD(std::string, corpticket, true)
  DKW_FIELD(std::string, ticket, true)
};

// Login and session refresh share it.
class AccountLoginMessage : public AccountMessage {
 public:
  AccountLoginMessage() { AccountLoginMessage::Initlize(); }
  void Initlize() override;
  DKW_FIELD(std::string, corpid, true)
  DKW_FIELD(std::string, ticket, true)
};

class GetConferenceAuthMessage : public AccountMessage {
 public:
  GetConferenceAuthMessage() { GetConferenceAuthMessage::Initlize(); }
  void Initlize() override;
  DKW_FIELD(std::string, user_id, false)
  DKW_FIELD(std::string, token, true)
  DKW_FIELD(std::string, appid, true)
  DKW_FIELD(std::string, confid, true)
  DKW_FIELD(int32_t, insid, true)
  DKW_FIELD(int32_t, role, true)
  DKW_FIELD(std::string, corpid, true)
};

// The six session fields of both configuration polls.
class SessionFieldsMessage : public AccountMessage {
 public:
  DKW_FIELD(std::string, user_id, true)
  DKW_FIELD(std::string, token, true)
  DKW_FIELD(std::string, corpid, true)
  DKW_FIELD(std::string, appid, true)
  DKW_FIELD(int32_t, insid, true)
  DKW_FIELD(int32_t, role, true)

 protected:
  SessionFieldsMessage() = default;
  // Copies the six fields from the session (read without its lock, as every builder does).
  void FillFromSession();
};

class GetOperaConfMessage : public SessionFieldsMessage {
 public:
  GetOperaConfMessage() { GetOperaConfMessage::Initlize(); }
  void Initlize() override;
};

class GetUserConfMessage : public SessionFieldsMessage {
 public:
  GetUserConfMessage() { GetUserConfMessage::Initlize(); }
  void Initlize() override;
};

class AccountCorpidAuthResp : public HttpResp {
 public:
  DKW_FIELD(std::string, msg, false)
};

class AccountRegisterResp : public HttpResp {};

class AccountLoginRespData : public ComplexField {
 public:
  DKW_FIELD(std::string, appid, true)
  DKW_FIELD(std::string, corpid, false)
  DKW_FIELD(std::string, user_id, false)
  DKW_FIELD(std::string, sign, true)
  DKW_FIELD(std::string, token, true)
  DKW_FIELD(std::string, nick, true)
  DKW_FIELD(int64_t, sign_rest, true)
  DKW_FIELD(int64_t, token_rest, true)
  DKW_FIELD(int32_t, insid, true)
  DKW_FIELD(int32_t, role, true)
};

class AccountLoginResp : public HttpResp {
 public:
  DKW_FIELD(AccountLoginRespData, data, false)
};

class GetConferenceAuthRespData : public ComplexField {
 public:
  DKW_FIELD(std::string, confsign, false)
};

class GetConferenceAuthResp : public HttpResp {
 public:
  DKW_FIELD(GetConferenceAuthRespData, data, false)
};

class GetOperaConfWrapData : public ComplexField {
 public:
  DKW_FIELD(std::string, text, false)
  DKW_FIELD(std::string, picture, false)
  DKW_FIELD(std::string, extra, false)
};

class GetOperaConfRespData : public ComplexField {
 public:
  DKW_FIELD(GetOperaConfWrapData, operation_conf, false)
};

class GetOperaConfResp : public HttpResp {
 public:
  DKW_FIELD(GetOperaConfRespData, data, false)
};

class GetUserConfRespData : public ComplexField {
 public:
  DKW_FIELD(std::string, userconf, false)
};

class GetUserConfResp : public HttpResp {
 public:
  DKW_FIELD(GetUserConfRespData, data, false)
};

}  // namespace lumora::message
