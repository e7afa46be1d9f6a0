// A section of the server search answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/result/json/base/json_convert_content.h"

// An entry of a section's "info" list. It holds no fields, so an element
// keeps nothing of its content; it has no registry entry.
class SearchResponseInfo : public JsonConvert<SearchResponseInfo> {};

// One section of the server search answer.
class SearchResponseEntity : public JsonConvert<SearchResponseEntity> {
 public:
  std::optional<std::string> defaultportrait;
  std::optional<std::string> groupId;
  std::optional<std::string> groupLabel;
  std::optional<std::int64_t> groupPriority;
  std::optional<bool> hasMore;
  std::optional<std::vector<SearchResponseInfo>> info;
  std::optional<std::int64_t> resultType;
  std::optional<std::int64_t> todoType;
};
