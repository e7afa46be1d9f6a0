// The body of the single-chat and group history requests by start time.
#pragma once

#include <optional>
#include <string>

#include "models/json_value.h"

class ChatMessageRequest {
 public:
  std::optional<std::string> time;
  std::optional<std::string> user;
  std::optional<std::string> host;
  std::optional<std::string> domain;
  std::optional<std::string> num;
  std::optional<std::string> f;
  // Every key in this order, null when absent.
  Json toJson() const;
};
