#include "mvc/sender/outside_text.h"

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

}  // namespace lumora::controller::sender
