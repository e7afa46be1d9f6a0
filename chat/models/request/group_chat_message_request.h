// The body of a group's server-history request.
#pragma once

#include <optional>
#include <string>

#include "models/json_value.h"

class GroupChatMessageRequest {
 public:
  std::optional<std::string> muc;
  std::optional<std::string> direction = std::string("0");
  std::optional<std::string> time;
  std::optional<std::string> domain;
  std::optional<std::string> num;
  // Every key in this order, null when absent.
  Json toJson() const;
};
