// The company Wi-Fi credentials of the Wi-Fi page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/json_value.h"

// The company Wi-Fi network and its credentials.
class WifiConnectResult {
 public:
  std::optional<std::string> wifiName;
  std::optional<std::string> wifiPassword;  // a secret: never logged or shown
  std::optional<std::string> wifiSid;
  // A new object from a map.
  static WifiConnectResult fromJson(const Json& json);
  Json toJson() const;
};
