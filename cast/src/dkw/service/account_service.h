// The platform's client of the account server: company verification, login and
// registration, the session refresh before the token or app signature runs out, the
// conference signature a cast needs, and the polling of operation and user configuration.
// What login yields lives in the session; the Account keeps only its three timers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "dkw/lumora_records.h"

namespace lumora::base {
class Timer;
}

namespace lumora::platform {

class LumoraContextImpl;

class Account {
 public:
  using Done = std::function<void(int)>;
  using SignDone = std::function<void(int, const std::string&)>;

  explicit Account(LumoraContextImpl* context);
  ~Account();

  void Initialize();
  // Stops and releases the three timers.
  void Uninitialize();
  // Completion once: on the calling thread when verification is skipped, else on the
  // network looper.
  void DkwAuth(const Done& done);
  void Register(const RegisterParam& param, const Done& done);
  void Login(const LoginParam& param, const Done& done);
  // Stops the session-update timer; the configuration timers idle while logged out.
  void Logout();
  void UpdateSession();
  void ConferenceAuth(const std::string& confid, const SignDone& done);
  void SetupSessionUpdateTimer(int64_t delay_ms);
  void GetOperaConf();
  void GetUserConf();
  void SetupGetOperaConfTimer(int64_t delay_ms);
  void SetupGetUserConfTimer(int64_t period_ms);

 private:
  // Replaces `slot` by a timer on the logic looper that runs `fn` while logged in.
  void ArmTimer(std::shared_ptr<base::Timer>& slot, int64_t ms, bool repeat, void (Account::*fn)());
  void SendLogin(const LoginParam& param, const Done& done);

  LumoraContextImpl* context_;
  std::mutex timer_lock_;
  std::shared_ptr<base::Timer> session_timer_;
  std::shared_ptr<base::Timer> opera_timer_;
  std::shared_ptr<base::Timer> user_timer_;
};

// The session lifetime of a login or refresh reply, in milliseconds: the smaller of the two
// rests (seconds; equal values take the token's).
int64_t SessionLifetimeMs(int64_t token_rest_s, int64_t sign_rest_s);

}  // namespace lumora::platform
