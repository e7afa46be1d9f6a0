// The user-card reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/result/json/base/json_convert_content.h"

// One user card.
class UserInfoDataUsers : public JsonConvert<UserInfoDataUsers> {
 public:
  std::optional<std::string> type;
  std::optional<std::string> loginName;
  std::optional<std::string> email;
  std::optional<std::string> gender;
  std::optional<std::string> nickname;
  std::optional<std::string> webname;   // display name
  std::optional<std::string> imageurl;  // a full address or a path on the file server
  std::optional<std::string> uid;
  std::optional<std::string> username;
  std::optional<std::string> domain;
  std::optional<std::string> commenturl;
  std::optional<std::string> mood;
  JsonValue busiSupplierId;
  std::optional<bool> adminFlag;
  std::optional<std::string> V;  // card version
};

// The user-card reply for one domain.
class UserInfoEntity : public JsonConvert<UserInfoEntity> {
 public:
  std::optional<std::string> domain;
  std::optional<std::vector<UserInfoDataUsers>> users;
};
