// One image part of a message's content, as the markup parser finds it.
#pragma once

#include <optional>
#include <string>

#include "models/json_value.h"

class MessageImageModel {
 public:
  std::optional<std::string> type;
  std::optional<std::string> value;  // the image's address or path
  std::optional<std::string> width;
  std::optional<std::string> height;
  std::optional<std::string> msgId;
  std::optional<std::string> lastUpdateTime;

  // Reads every key without a presence test.
  MessageImageModel& fromJson(const Json& json);
  Json toJson() const;
};
