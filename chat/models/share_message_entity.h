// One message of the record file "cur_share_msg.json" that a combined
// forward uploads for the record's web page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/json_value.h"

class ShareMessageEntity {
 public:
  std::optional<std::int64_t> d;  // 1 own message, 2 otherwise
  std::optional<std::string> b;   // extension data for types 2, 5 and 16, else the content
  std::optional<std::int64_t> t;  // message type
  std::optional<std::int64_t> s;  // time in milliseconds
  std::optional<std::string> n;   // sender's display name

  Json toJson() const;
};
