#include "mvc/sender/outside_text.h"

#include <cctype>

#include "platform/jsontext/json_text.h"

namespace lumora::controller::sender {

std::optional<C2CMessage> ReadCastPushText(const std::string& text) {
  Json::Value root;
  if (!::platform::jsontext::parse(text, root, nullptr, "cast push"))
    return std::nullopt;
  const Json::Value& type = root.isObject() ? root["dataType"] : Json::Value::nullSingleton();
  const Json::Value& data = root.isObject() ? root["data"] : Json::Value::nullSingleton();
  if (!type.isConvertibleTo(Json::uintValue) || !data.isConvertibleTo(Json::stringValue) ||
      (type.isDouble() && type.asDouble() != static_cast<double>(type.asUInt())))
    return std::nullopt;
  return C2CMessage{type.asUInt(), data.asString()};
}

Json::Value ReadInterfaceConfiguration(const std::string& text) {
  Json::Value ui;
  if (!text.empty())
    ::platform::jsontext::parse(text, ui, nullptr, "interface configuration");
  return ui;
}

std::vector<std::pair<std::string, std::string>> ReadPingList(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  Json::Value root;
  if (text.empty() || !::platform::jsontext::parseObject(text, root, nullptr, "ping list"))
    return out;
  for (const std::string& name : root.getMemberNames()) {
    const Json::Value& value = root[name];
    if (value.isArray() || value.isObject())
      continue;
    out.emplace_back(name, value.isNull() ? std::string() : value.asString());
  }
  return out;
}

ServerAddress ReadServerAddress(const std::string& address) {
  ServerAddress out;
  std::string rest = address;
  uint16_t default_port = 0;
  const size_t scheme_end = rest.find("://");
  if (scheme_end != std::string::npos) {
    std::string scheme = rest.substr(0, scheme_end);
    for (char& c : scheme)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "https" || scheme == "wss")
      default_port = 443;
    else if (scheme == "http" || scheme == "ws")
      default_port = 80;
    rest.erase(0, scheme_end + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // A bracketed IPv6 host keeps its colons.
  const size_t host_end = rest.rfind(']') == std::string::npos ? 0 : rest.rfind(']');
  const size_t colon = rest.find(':', host_end);
  out.host = rest.substr(0, colon);
  if (!out.host.empty() && out.host.front() == '[') {
    if (out.host.back() != ']')
      return ServerAddress{};
    out.host = out.host.substr(1, out.host.size() - 2);
  }
  if (out.host.empty())
    return ServerAddress{};
  if (colon == std::string::npos) {
    out.port = default_port;
    return out;
  }
  const std::string digits = rest.substr(colon + 1);
  unsigned long port = 0;
  bool number = !digits.empty() && digits.size() <= 5;
  for (char c : digits)
    number = number && c >= '0' && c <= '9';
  if (number)
    port = std::stoul(digits);
  out.port = number && port >= 1 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
  return out;
}

}  // namespace lumora::controller::sender
