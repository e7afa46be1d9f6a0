// The navigation configuration's current values: where the servers are and how
// this window logs in. Every server call reads them at the moment of the call.
// Fetching and applying the navigation document fills them (network layer).
#pragma once

#include <QString>

#include <optional>

enum class LoginType { sms, password };

class ZorviNavConfig {
 public:
  static inline QString host;
  static inline int port = 0;
  static inline QString domain;
  static inline QString httpurl;
  static inline QString javaurl;
  static inline QString fileurl;
  static inline QString leaderurl;
  static inline QString mobileurl;
  static inline QString newSearchurl;
  static inline std::optional<QString> shareurl;
  static inline QString pubkey;
  static inline QString loginFail;
  static inline long long messageForward = 0;
  static inline int rsaEncodeType = 0;
  // Code login until a navigation document is applied.
  static inline LoginType loginType = LoginType::sms;
};
