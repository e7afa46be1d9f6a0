#include "models/result/wifi_connect_result.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kWifiConnectResultFields[] = {
    field<WifiConnectResult, &WifiConnectResult::wifiName>("wifi_name",
                                                           Kind::ExactText,
                                                           kNoPresence),
    field<WifiConnectResult, &WifiConnectResult::wifiPassword>("wifi_password",
                                                               Kind::ExactText,
                                                               kNoPresence),
    field<WifiConnectResult, &WifiConnectResult::wifiSid>("wifi_sid", Kind::ExactText, kNoPresence),
};
constexpr FieldTable kWifiConnectResultTable{"WifiConnectResult", kWifiConnectResultFields};

}  // namespace

WifiConnectResult WifiConnectResult::fromJson(const Json& json) {
  WifiConnectResult data;
  readFields(&data, kWifiConnectResultTable, json);
  return data;
}

Json WifiConnectResult::toJson() const {
  return writeFields(this, kWifiConnectResultTable);
}
