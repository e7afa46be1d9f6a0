// The connected Wi-Fi network, asked of the kernel's nl80211 family over generic netlink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumora::platform_helper {

struct WifiLink {
  std::string ssid;   // raw bytes as the access point sends them
  std::string bssid;  // "aa:bb:cc:dd:ee:ff"
};

// The first station interface's link; false without nl80211, a station or a connection.
bool QueryWifiLink(WifiLink& link);

// Parsers of the kernel's replies, bounds-checked over untrusted lengths.
struct WifiInterface {
  uint32_t ifindex = 0;
  uint32_t iftype = 0;
  std::string ssid;
};
// The family id in a control-family reply; 0 when absent or the reply is an error.
uint16_t ParseFamilyId(const uint8_t* data, size_t length);
// Appends the interfaces of one receive buffer of an interface dump; false at its end
// (a done or error message).
bool ParseInterfaces(const uint8_t* data, size_t length, std::vector<WifiInterface>& out);
// Finds the associated access point in one receive buffer of a scan dump; false at its end.
bool ParseScan(const uint8_t* data, size_t length, WifiLink& associated, bool& found);
// The SSID element of an 802.11 information-element list; empty when absent.
std::string SsidFromElements(const uint8_t* data, size_t length);

}  // namespace lumora::platform_helper
