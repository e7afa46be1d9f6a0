// The row entity of the user table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/result/json/base/json_convert_content.h"

// One IM_User row. INTEGER columns arrive as their text.
class UserInfoDbEntity : public JsonConvert<UserInfoDbEntity> {
 public:
  std::optional<std::string> userid;
  std::optional<std::string> xmppid;
  std::optional<std::string> name;
  std::optional<std::string> gender;
  std::optional<std::string> descinfo;  // department path, segments separated by "/"
  std::optional<std::string> mood;
  std::optional<std::string> headsrc;
  std::optional<std::string> searchIndex;
  std::optional<std::string> lastUpdateTime;
  std::optional<std::string> incrementVersion;
  std::optional<std::int64_t> isInGroup =
      std::int64_t{0};  // 1 when a member of the group a search asked about
  // Column `type`: set only by code and written only by the card write.
  std::optional<std::string> type;
};

UserInfoDbEntity& userInfoDBDataFromJson(UserInfoDbEntity& data, const Json& json);
Json userInfoDBDataToJson(const UserInfoDbEntity& entity);
// The users of IM_User rows, as fromJsonAsT gives them from the rows as a list, without copying
// the rows' texts: they are moved out of `rows`.
std::vector<UserInfoDbEntity> userInfoDbEntitiesFromRows(std::vector<Json> rows);
