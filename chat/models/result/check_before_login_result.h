// The answer of the pre-login check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

class CheckLoginResult : public JsonConvert<CheckLoginResult> {
 public:
  std::optional<std::string> reason;  // shown when the login is refused
  std::optional<bool> forbidden;      // this user may not log in
  std::optional<bool> clear;          // with forbidden: delete the local database of this user
};

CheckLoginResult& checkLoginResultFromJson(CheckLoginResult& data, const Json& json);
Json checkLoginResultToJson(const CheckLoginResult& entity);
