// The header of one tag's page. Not known to JsonConvert: the moments service
// builds it directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/dbmodel/user_info_db_entity.h"
#include "models/json_value.h"

class MomentTopicDetail {
 public:
  MomentTopicDetail() = default;
  // Reads the eight keys exactly; "users" is an empty list when missing.
  explicit MomentTopicDetail(const Json& json);

  std::optional<std::int64_t> activeUserTotal;
  std::optional<std::string> description;
  std::optional<std::int64_t> postTotal;
  std::optional<std::int64_t> tagId;
  std::optional<std::string> tagTitle;
  // Two colour texts separated by a comma: the header's background gradient.
  std::optional<std::string> topicBGColor;
  std::optional<std::string> topicColor;
  std::optional<std::vector<std::string>> users;
  // The user rows of `users`, filled from the local user table; no key.
  std::vector<UserInfoDbEntity> userInfos;

  Json toJson() const;
};
