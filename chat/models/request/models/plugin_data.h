// The look and action of one group plug-in button.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/json_value.h"

class PluginData {
 public:
  std::optional<std::string> iconurl;
  std::optional<std::string> icontip;
  std::optional<std::string> eventurl;
  std::optional<std::string> iconhoverurl;
  std::optional<std::int64_t> icontype;
  std::optional<bool> webshow;
  static PluginData fromJson(const Json& json);
  Json toJson() const;
};
