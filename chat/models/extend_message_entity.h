// The card of an extended message (types 666 to 668).
#pragma once

#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

class ExtendMessageEntity : public JsonConvert<ExtendMessageEntity> {
 public:
  std::optional<std::string> desc = std::string();
  std::optional<std::string> title = std::string();
  std::optional<std::string> linkurl = std::string();
  std::optional<std::string> img = std::string();
  std::optional<std::string> reacturl = std::string();
  // Carried for other clients; this client writes true and does not act on them.
  std::optional<bool> showbar = true;
  std::optional<bool> auth = true;
  std::optional<bool> showas667 = false;
  std::optional<std::string> mobileurl = std::string();
};
