// A single-chat read flag of the post-login synchronisation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

class ChatReadFlagEntity : public JsonConvert<ChatReadFlagEntity> {
 public:
  std::optional<std::int64_t> readflag;
  std::optional<std::string> msgid;
  std::optional<std::int64_t> id;
  std::optional<double> updatetime;
};
