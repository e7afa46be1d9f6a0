// What reaches the controllers as text from outside, read without the controllers around it:
// a cast push (any room member can have the platform relay one), the interface configuration
// and the ping lists of the settings. Each goes through the guarded JSON reader, refuses what it
// cannot read and never throws.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumora::controller::sender {

// A cast push's text: {"dataType": <unsigned whole number>, "data": <text>}.
struct C2CMessage {
  unsigned type = 0;
  std::string data;
};
std::optional<C2CMessage> ReadCastPushText(const std::string& text);

// The interface configuration: null when empty or refused (the views keep their built-in look).
Json::Value ReadInterfaceConfiguration(const std::string& text);

// A ping list: one object of name -> address, in the object's order of names; members whose
// value is an array or an object are left out, a null one is an empty address.
std::vector<std::pair<std::string, std::string>> ReadPingList(const std::string& text);

// A server address of the settings, "scheme://host[:port][/path]" or "host[:port]": its host
// and port, the port of an "https" or "wss" URL without one 443, of "http" or "ws" 80. An
// address whose port cannot be told (none and no known scheme, not a number of 1 to 65535, an
// empty host) gives port 0 and the host as far as it reads.
struct ServerAddress {
  std::string host;
  uint16_t port = 0;
};
ServerAddress ReadServerAddress(const std::string& address);

}  // namespace lumora::controller::sender
