// One group-card change sent to the server.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/result/json/base/json_convert_content.h"

// Carries the JsonConvert base but has no registry entry: it is made and
// written by its own conversions.
class SetGroupCardData : public JsonConvert<SetGroupCardData> {
 public:
  std::optional<std::string> mucName = std::string();  // "muc_name": group JID
  std::optional<std::string> nick = std::string();     // group name
  std::optional<std::string> desc = std::string();     // description
  std::optional<std::string> title = std::string();    // topic
  std::optional<std::string> pic = std::string();      // picture address
  // Invitees kept by the group-creation flow; never serialised.
  std::vector<std::string> members;

  // The five keys as exact text; a missing key gives null.
  static SetGroupCardData fromJson(const Json& map);
  Json toJson() const;
};
