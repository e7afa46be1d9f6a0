// The row entity of the group table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

// One IM_Group row.
class GroupInfoDbEntity : public JsonConvert<GroupInfoDbEntity> {
 public:
  std::optional<std::string> groupid;
  std::optional<std::string> name;
  std::optional<std::string> introduce;
  std::optional<std::string> headsrc;
  std::optional<std::string> topic;
  std::optional<std::string> lastUpdateTime;
  std::optional<std::string> incrementVersion;
};

GroupInfoDbEntity& groupInfoDBDataFromJson(GroupInfoDbEntity& data, const Json& json);
Json groupInfoDBDataToJson(const GroupInfoDbEntity& entity);
