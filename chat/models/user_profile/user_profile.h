// The profile-update reply (an avatar or signature change).
#pragma once

#include <optional>
#include <string>

#include "models/json_value.h"

// One element of the profile-update reply.
class UserProfile {
 public:
  std::optional<std::string> user;
  std::optional<std::string> domain;
  std::optional<std::string> version;
  std::optional<std::string> mood;
  std::optional<std::string> url;
  // A new object from a map; every key exact text, a missing one null.
  static UserProfile fromJson(const Json& json);
  Json toJson() const;
};
