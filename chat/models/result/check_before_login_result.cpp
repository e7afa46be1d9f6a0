#include "models/result/check_before_login_result.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kCheckLoginResultFields[] = {
    field<CheckLoginResult, &CheckLoginResult::reason>("reason", Kind::Text),
    field<CheckLoginResult, &CheckLoginResult::forbidden>("forbidden", Kind::Flag),
    field<CheckLoginResult, &CheckLoginResult::clear>("clear", Kind::Flag),
};
constexpr ClassSpec kCheckLoginResultSpec{"CheckLoginResult", kCheckLoginResultFields};

}  // namespace

CheckLoginResult& checkLoginResultFromJson(CheckLoginResult& data, const Json& json) {
  readFields(&data, kCheckLoginResultSpec, json);
  return data;
}

Json checkLoginResultToJson(const CheckLoginResult& entity) {
  return writeFields(&entity, kCheckLoginResultSpec);
}
