// The body of a single chat's server-history request.
#pragma once

#include <optional>
#include <string>

#include "models/json_value.h"

class SingleChatMessageRequest {
 public:
  std::optional<std::string> from_;  // key "from": the user name without domain
  std::optional<std::string> to;
  std::optional<std::string> direction = std::string("0");
  std::optional<std::string> time;
  std::optional<std::string> domain;
  std::optional<std::string> num;  // "40" a page of the conversation, "400" the history window
  std::optional<std::string> f = std::string("t");
  std::optional<std::string> fhost;
  std::optional<std::string> thost;
  // Every key in this order, null when absent.
  Json toJson() const;
};
