// One section of the search results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/json_value.h"
#include "models/search_response_simple/info.h"

class SearchResponseSimple {
 public:
  std::optional<std::string> defaultportrait;
  std::optional<std::string> groupId;
  std::optional<std::string> groupLabel;
  std::optional<std::int64_t> groupPriority;
  std::optional<bool> hasMore;  // the server has more entries for the section
  std::optional<std::vector<Info>> info;
  std::optional<std::int64_t> resultType;
  std::optional<std::int64_t> todoType;

  // Strict kinds; each "info" element must be a map.
  static SearchResponseSimple fromJson(const Json& map);
  Json toJson() const;
  SearchResponseSimple copyWith() const { return *this; }
};
