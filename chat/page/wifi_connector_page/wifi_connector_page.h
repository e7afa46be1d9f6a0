// The office Wi-Fi connector ("page/wifiConnectorPage"): the network name and
// password that the IT service gives this device and user, a button copying
// the password, and the line to call IT. The last answer is kept as the
// per-user credential "wifi_config" (in the keyring) and shown at once on the
// next opening.
#pragma once

#include "models/result/wifi_connect_result.h"
#include "platform/pages/page.h"

#include <optional>

struct WifiConnectorState {
  std::optional<WifiConnectResult> wifiConnectResult;
  WifiConnectorState clone() const { return *this; }
};

namespace WiFiConnectorAction {
inline constexpr const char* setWiFiConnectResult = "WiFiConnectorAction.setWiFiConnectResult";
}

namespace WifiConnectorActionCreator {
platform::pages::Action setWiFiConnectResultAction(std::optional<WifiConnectResult> result);
}

class WifiConnectorPage {
 public:
  static constexpr const char* kRoute = "page/wifiConnectorPage";
  static constexpr const char* kConfigKey = "wifi_config";
  static std::shared_ptr<platform::pages::Page<WifiConnectorState>> create();
  // The stored result, when "wifi_config" holds a JSON object.
  static std::optional<WifiConnectResult> storedResult();
};

void registerWifiConnectorPage();
