// One heading of the contact list's group section.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/json_value.h"

class MyGroupChatGroupingData {
 public:
  std::optional<std::string> label;
  std::optional<std::int64_t> count;
  std::optional<std::string> value;
  // "label", "count", "value"; there is no reading side.
  Json toJson() const;
};
