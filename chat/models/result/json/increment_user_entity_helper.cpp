#include "models/result/json/increment_user_entity_helper.h"

#include "models/result/increment_user_entity.h"
#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kIncrementUserFields[] = {
    field<IncrementUser, &IncrementUser::hireFlag>("hire_flag", Kind::LenientInt),
    field<IncrementUser, &IncrementUser::visibleFlag>("visibleFlag", Kind::Flag),
    field<IncrementUser, &IncrementUser::U>("U", Kind::Text),
    field<IncrementUser, &IncrementUser::N>("N", Kind::Text),
    field<IncrementUser, &IncrementUser::D>("D", Kind::Text),
    field<IncrementUser, &IncrementUser::pinyin>("pinyin", Kind::Text),
    field<IncrementUser, &IncrementUser::sex>("sex", Kind::LenientInt),
    field<IncrementUser, &IncrementUser::uType>("uType", Kind::Text),
    field<IncrementUser, &IncrementUser::email>("email", Kind::Text),
    field<IncrementUser, &IncrementUser::S>("S", Kind::Text),
    field<IncrementUser, &IncrementUser::hireType>("hire_type", Kind::Text),
};
constexpr FieldTable kIncrementUserTable{"IncrementUser", kIncrementUserFields};

constexpr Field kIncrementUserEntityFields[] = {
    field<IncrementUserEntity, &IncrementUserEntity::update>("update", Kind::ObjectList),
    field<IncrementUserEntity, &IncrementUserEntity::delete_>("delete", Kind::ObjectList),
    field<IncrementUserEntity, &IncrementUserEntity::version>("version", Kind::LenientInt),
    field<IncrementUserEntity, &IncrementUserEntity::invisible>("invisible", Kind::Flag),
};
constexpr FieldTable kIncrementUserEntityTable{"IncrementUserEntity", kIncrementUserEntityFields};

}  // namespace

IncrementUser& incrementUserFromJson(IncrementUser& data, const Json& json) {
  readFields(&data, kIncrementUserTable, json);
  return data;
}

Json incrementUserToJson(const IncrementUser& entity) {
  return writeFields(&entity, kIncrementUserTable);
}

IncrementUserEntity& incrementUserEntityFromJson(IncrementUserEntity& data, const Json& json) {
  readFields(&data, kIncrementUserEntityTable, json);
  return data;
}

Json incrementUserEntityToJson(const IncrementUserEntity& entity) {
  return writeFields(&entity, kIncrementUserEntityTable);
}
