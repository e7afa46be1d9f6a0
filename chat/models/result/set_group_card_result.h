// The group-card update reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

// One element of the group-card update reply.
class SetGroupCardDataResult : public JsonConvert<SetGroupCardDataResult> {
 public:
  std::optional<std::string> mucName;
  std::optional<std::string> version;
  std::optional<std::string> showName;
  std::optional<std::string> mucTitle;
  std::optional<std::string> mucDesc;
  std::optional<std::string> updateTime;
};
