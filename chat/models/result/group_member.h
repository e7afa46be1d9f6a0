// A member of a group.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

// One member of a group.
class GroupMember : public JsonConvert<GroupMember> {
 public:
  std::optional<std::string> memberId;
  std::optional<std::string> groupId;
  std::optional<std::string> name;
  std::optional<std::string> affiliation;  // level as decimal text
  std::optional<std::string> lastUpdateTime;
  std::optional<std::string> fuzzy;  // the member's search text
  std::optional<std::string> descinfo;
  std::optional<std::string> headsrc;
  std::optional<std::int64_t> isInGroup = std::int64_t{0};
};

GroupMember& groupMemberFromJson(GroupMember& data, const Json& json);
Json groupMemberToJson(const GroupMember& entity);
