// The credentials of one login. They are secrets: never log or show them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

class LoginEntity : public JsonConvert<LoginEntity> {
 public:
  std::optional<std::string> token;  // login token of an SMS-code login
  std::optional<std::string> deviceToken;
  std::optional<std::string> username;
  std::optional<std::string> password;  // password of a password login
};

LoginEntity& loginEntityFromJson(LoginEntity& data, const Json& json);
Json loginEntityToJson(const LoginEntity& entity);
