// The body of the request for the single-chat read flags since a time.
#pragma once

#include <optional>
#include <string>

#include "models/json_value.h"

class ChatReadFlagHistoryRequest {
 public:
  std::optional<std::string> time;
  std::optional<std::string> domain;
  // Every key in this order, null when absent.
  Json toJson() const;
};
