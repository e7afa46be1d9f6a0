// The body of the request for the group read marks since a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/json_value.h"

class GroupReadMarkRequest {
 public:
  std::optional<std::int64_t> time;
  std::optional<std::string> user;
  std::optional<std::string> host;
  // Every key in this order, null when absent.
  Json toJson() const;
};
