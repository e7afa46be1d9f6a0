#include "models/result/check_before_login_result.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kCheckLoginResultFields[] = {
    field<CheckLoginResult, &CheckLoginResult::reason>("reason", Kind::Text),
    field<CheckLoginResult, &CheckLoginResult::forbidden>("forbidden", Kind::Flag),
    field<CheckLoginResult, &CheckLoginResult::clear>("clear", Kind::Flag),
};
constexpr FieldTable kCheckLoginResultTable{"CheckLoginResult", kCheckLoginResultFields};

}  // namespace

CheckLoginResult& checkLoginResultFromJson(CheckLoginResult& data, const Json& json) {
  readFields(&data, kCheckLoginResultTable, json);
  return data;
}

Json checkLoginResultToJson(const CheckLoginResult& entity) {
  return writeFields(&entity, kCheckLoginResultTable);
}
