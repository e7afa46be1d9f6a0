// A changed client configuration, as a presence notice announces it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/json_value.h"

// The body of the presence notice that announces a changed client configuration.
class ClientConfigNotifyEntity {
 public:
  std::optional<std::int64_t> version;  // version of the changed configuration
  std::optional<std::string> resource;  // resource of the client that made the change
  std::optional<bool> force;            // reload whatever the version
  std::optional<bool> forcequickreply;
  std::optional<bool> forceOldSearch;
  // A new object from a map.
  static ClientConfigNotifyEntity fromJson(const Json& json);
  Json toJson() const;
};
