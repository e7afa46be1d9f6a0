// One plug-in button of a group.
#pragma once

#include <optional>
#include <string>

#include "models/json_value.h"
#include "models/request/models/plugin_data.h"

class ImGroupMucPlugin {
 public:
  std::optional<std::string> mucName;  // "muc_name"
  std::optional<std::string> appcode;
  std::optional<PluginData> pluginData;  // "plugin_data"
  // A new object from a map; "plugin_data" is read only when present and not null.
  static ImGroupMucPlugin fromJson(const Json& json);
  Json toJson() const;
};
