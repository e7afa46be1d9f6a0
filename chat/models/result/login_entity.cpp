#include "models/result/login_entity.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kLoginEntityFields[] = {
    field<LoginEntity, &LoginEntity::token>("token", Kind::Text),
    field<LoginEntity, &LoginEntity::deviceToken>("device_token", Kind::Text),
    field<LoginEntity, &LoginEntity::username>("username", Kind::Text),
    field<LoginEntity, &LoginEntity::password>("password", Kind::Text),
};
constexpr const char* kLoginEntityOrder[] = {"token", "username", "device_token", "password"};
constexpr FieldTable kLoginEntityTable{"LoginEntity", kLoginEntityFields, kLoginEntityOrder};

}  // namespace

LoginEntity& loginEntityFromJson(LoginEntity& data, const Json& json) {
  readFields(&data, kLoginEntityTable, json);
  return data;
}

Json loginEntityToJson(const LoginEntity& entity) {
  return writeFields(&entity, kLoginEntityTable);
}
