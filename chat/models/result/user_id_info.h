// One member of a group-members reply.
#pragma once

#include <optional>
#include <string>

#include "models/json_value.h"

class UserIdInfo {
 public:
  std::optional<std::string> user;  // user name
  std::optional<std::string> host;  // domain
  std::optional<std::string> role;  // "owner", "admin", "member", "m_user", ...
  // Fills this object from a map; every key exact text, a missing one null.
  void fromJson(const Json& json);
  Json toJson() const;
};
