// The group-list reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

// One entry of the group-list reply; the JID of the group is M, "@" and D.
class GroupData : public JsonConvert<GroupData> {
 public:
  std::optional<std::string> M;  // the group's name part
  std::optional<std::string> D;  // the group's domain
  std::optional<std::string> T;  // update time
  std::optional<std::string> F;  // "1" while the user belongs to the group
};

GroupData& groupDataFromJson(GroupData& data, const Json& json);
Json groupDataToJson(const GroupData& entity);
