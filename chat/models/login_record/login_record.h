// A remembered account of the login page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/json_value.h"

// One remembered account of the desktop login page.
class LoginRecord {
 public:
  std::optional<std::string> account;   // the account's user identifier
  std::optional<std::string> password;  // the password at its last login; empty when none was left
  std::optional<std::string> header;    // address of the account's avatar
  std::optional<bool> rememberPassword;
  std::optional<bool> autoLogin;
  // A new object from a map.
  static LoginRecord fromJson(const Json& json);
  Json toJson() const;
};
