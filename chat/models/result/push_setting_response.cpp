#include "models/result/push_setting_response.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kPushSettingResponseFields[] = {
    field<PushSettingResponse, &PushSettingResponse::pushFlag>("push_flag", Kind::StrictInt),
};
constexpr FieldTable kPushSettingResponseTable{"PushSettingResponse", kPushSettingResponseFields};

}  // namespace

PushSettingResponse& pushSettingFromJson(PushSettingResponse& data, const Json& json) {
  readFields(&data, kPushSettingResponseTable, json);
  return data;
}

Json pushSettingToJson(const PushSettingResponse& entity) {
  return writeFields(&entity, kPushSettingResponseTable);
}
