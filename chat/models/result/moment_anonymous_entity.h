// The anonymous identity offered to the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

class MomentAnonymousEntity : public JsonConvert<MomentAnonymousEntity> {
 public:
  std::optional<std::int64_t> id;
  std::optional<std::string> anonymous;  // the nickname
  std::optional<std::string> anonymousPhoto;
  std::optional<std::int64_t> replaceable;  // 1 another nickname may be drawn
};
