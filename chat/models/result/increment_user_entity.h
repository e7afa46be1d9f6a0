// The incremental user synchronisation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/result/json/base/json_convert_content.h"

// One user of the incremental user list.
class IncrementUser : public JsonConvert<IncrementUser> {
 public:
  std::optional<std::int64_t> hireFlag;
  std::optional<bool> visibleFlag = false;
  std::optional<std::string> U;  // user name without domain, or a whole JID
  std::optional<std::string> N;  // display name
  std::optional<std::string> D;  // department path
  std::optional<std::string> pinyin;
  std::optional<std::int64_t> sex;
  std::optional<std::string> uType;
  std::optional<std::string> email;
  std::optional<std::string> S;
  std::optional<std::string> hireType;
};

// The reply of the incremental user synchronisation.
class IncrementUserEntity : public JsonConvert<IncrementUserEntity> {
 public:
  std::optional<std::vector<IncrementUser>> update;
  std::optional<std::vector<IncrementUser>> delete_;
  std::optional<std::int64_t> version;
  std::optional<bool> invisible;
};
