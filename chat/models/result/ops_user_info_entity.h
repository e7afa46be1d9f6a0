// The organisation details of one user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

// The organisation details of one user.
class OpsUserInfoEntity : public JsonConvert<OpsUserInfoEntity> {
 public:
  std::optional<std::string> leader;
  std::optional<std::string> email;
  std::optional<std::string> zorviId;  // the leader's user name
  std::optional<std::string> sn;       // staff number
  // Between windows the details travel as JSON text of these two (exact text).
  static OpsUserInfoEntity fromMap(const Json& map);
  Json toMap() const;
};
