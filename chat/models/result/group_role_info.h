// The role name the server gives one member of a group (the member list's
// tags). A group's roles are a map from the member's id before the at sign
// (the empty text when the server sends none) to its record.
#pragma once

#include <optional>
#include <string>

#include "models/json_value.h"

class GroupRoleInfo {
 public:
  std::optional<std::string> zorviId;   // member id before the at sign
  JsonValue zorviName;                  // the member's name, as received
  std::optional<std::string> roleName;  // the tag shown beside the member
  JsonValue leaveInfo;                  // carried through, never read
  // A new record from a map: the id and the role name must be texts or
  // absent, the other two are kept as they come. Fails on anything else.
  static GroupRoleInfo fromMap(const Json& map);
  // "zorviId", "zorviName", "roleName", "leaveInfo", absent ones as null.
  Json toMap() const;
  // The JSON text of toMap.
  std::string toJson() const;
};
