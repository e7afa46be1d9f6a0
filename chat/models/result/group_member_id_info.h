// The member list of one group as the server's member-list call answers it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/json_value.h"
#include "models/result/user_id_info.h"

class GroupMemberIdInfo {
 public:
  std::optional<std::string> mucId;              // the group's id without its domain
  std::optional<std::string> mucDomain;          // the group's domain
  std::optional<std::vector<UserIdInfo>> users;  // absent when the answer has none
  // A new record from a map: "muc_id" and "muc_domain" texts or absent,
  // "users" a list of member maps or absent. Fails on anything else.
  static GroupMemberIdInfo fromJson(const Json& json);
  // "muc_id" and "muc_domain" (null when absent), then "users" only when the
  // list is present.
  Json toJson() const;
};
