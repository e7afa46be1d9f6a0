// A member of a workbench group.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/json_value.h"

// One entry of a group of the desktop workbench's side bar.
class Member {
 public:
  std::optional<std::string> memberName;
  std::optional<std::string>
      memberAction;  // an address, a scheme link, or "touping" for the casting-app launcher
  std::optional<std::int64_t> memberId;
  std::optional<std::string> memberIcon;
  // A new object from a map.
  static Member fromJson(const Json& json);
  Json toJson() const;
};
