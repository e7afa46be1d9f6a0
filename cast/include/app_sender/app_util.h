// The start-up flow's server exchanges: company authorisation, binding by company code and
// cast code, company choice and join verification for a bind link, and the version check.
// Each posts one JSON body over verified HTTPS with a fresh utility of the flow manager and
// calls its callback once, on the flow's looper (never, once the flow is uninitialised).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "dkw/lumora_records.h"

namespace app::sender {

enum AppErrorCode : int32_t {
  kAppErrorNone = 0,
  kAppErrorFailed = 1,
  kAppErrorNetwork = 2,
  kAppErrorCorpInvalid = 3,
  kAppErrorTooManyAttempts = 4,
  kAppErrorForceUpdate = 6,
  kAppErrorNormalUpdate = 7,
  kAppErrorNeedPinVerify = 8,
  kAppErrorBindTimeout = 9,
  kAppErrorPinInvalid = 10,
};

// The process-wide sequence number of the sealed requests, 1 at start.
extern std::atomic<uint32_t> request_seq;

using CorpAuthCallback =
    std::function<void(AppErrorCode code, const std::string& auth, const std::string& corp_name)>;
using BindCorpCallback = std::function<void(AppErrorCode code, const std::string& corp_id)>;
using ChooseCorpCallback = std::function<
    void(AppErrorCode code, const std::string& corp_id, const std::string& token_sign)>;
using JoinVerifyCallback = std::function<void(AppErrorCode code)>;
using CheckUpdateCallback = std::function<void(AppErrorCode code,
                                               const std::string& url,
                                               const std::string& message,
                                               const std::string& md5,
                                               const std::string& config)>;

void DoCorpAuthRequest(lumora::EnvConfig env,
                       const std::string& corp_id,
                       const CorpAuthCallback& callback);
void DoBindCorpRequest(lumora::EnvConfig env,
                       const std::string& corp_code,
                       const std::string& pin,
                       const BindCorpCallback& callback);
void DoChooseCorpRequest(lumora::EnvConfig env,
                         const std::string& corp_token,
                         const std::string& url_token,
                         const ChooseCorpCallback& callback);
void DoJoinVerifyCorpRequest(lumora::EnvConfig env,
                             const std::string& corp_id,
                             const std::string& corp_token,
                             const std::string& pin,
                             const std::string& token_sign,
                             const JoinVerifyCallback& callback);
void DoCheckUpdateRequest(lumora::EnvConfig env,
                          const std::string& corp_id,
                          const std::string& user_name,
                          int32_t language,
                          const CheckUpdateCallback& callback);

std::string GetCorpAuthUrl(lumora::EnvConfig env);
std::string GetConfigCenterUrl(lumora::EnvConfig env, lumora::LumoraAppType app_type);
std::string GetLumoraConfigPubKey(lumora::LumoraAppType app_type);
std::string GetConfigCenterPubKey();
std::string GenUserName();

// The ticket of a sealed request: Base64 of the RSA encryption of `inner` (empty when the key
// cannot be read or the text is empty).
std::string SealTicket(const std::string& inner, const std::string& public_key);

}  // namespace app::sender
