// The notification switches of the signed-in user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

class PushSettingResponse : public JsonConvert<PushSettingResponse> {
 public:
  std::optional<std::int64_t> pushFlag;  // the notification switches as one bit set
};

PushSettingResponse& pushSettingFromJson(PushSettingResponse& data, const Json& json);
Json pushSettingToJson(const PushSettingResponse& entity);
