// A group read mark of the post-login synchronisation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

class GroupReadMarkEntity : public JsonConvert<GroupReadMarkEntity> {
 public:
  std::optional<std::string> muc_name;  // group name part of the group JID
  std::optional<std::string> domain;
  std::optional<std::string> date;  // time of the mark in milliseconds
};
