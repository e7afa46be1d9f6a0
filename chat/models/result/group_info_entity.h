// The group-card reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/result/json/base/json_convert_content.h"

// One group card.
class GroupInfoMucs : public JsonConvert<GroupInfoMucs> {
 public:
  std::optional<std::string> MN;  // group JID
  std::optional<std::string> SN;  // name
  std::optional<std::string> MD;  // description
  std::optional<std::string> MT;  // topic
  std::optional<std::string> MP;  // picture: an address or a path on the file server
  std::optional<std::string> VS;  // version
  std::optional<std::string> UT;  // update time
};

// The group-card reply for one domain.
class GroupInfoEntity : public JsonConvert<GroupInfoEntity> {
 public:
  std::optional<std::string> domain;
  std::optional<std::vector<GroupInfoMucs>> mucs;
};
