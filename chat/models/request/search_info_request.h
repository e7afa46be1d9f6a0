// The body of the server search request.
#pragma once

#include <optional>
#include <string>

#include "models/json_value.h"

class SearchInfoRequest {
 public:
  std::optional<std::string> start;    // offset as decimal text
  std::optional<std::string> length;   // page size as decimal text
  std::optional<std::string> key;      // the keyword
  std::optional<std::string> zorviId;  // the signed-in user's full JID
  std::optional<std::string> action;   // the action number as decimal text

  Json toJson() const;
};
