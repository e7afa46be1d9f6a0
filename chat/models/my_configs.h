// Entries of the personal page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/json_value.h"

// One entry of the personal page.
class MyConfigs {
 public:
  std::optional<std::int64_t> id;
  std::optional<std::string> entranceName;
  std::optional<std::int64_t> sortNum;
  std::optional<std::string> showIcon;
  std::optional<std::string> linkUrl;  // an address or a scheme link
  std::optional<bool> status;
  std::optional<bool> controlRangeFlag;
  std::optional<std::string> whiteList;
  std::optional<std::string> extent;
  // A new object from a map.
  static MyConfigs fromJson(const Json& json);
  Json toJson() const;
};
