#include "models/result/json/group_read_mark_entity_helper.h"

#include "models/result/group_read_mark_entity.h"
#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kGroupReadMarkEntityFields[] = {
    field<GroupReadMarkEntity, &GroupReadMarkEntity::muc_name>("muc_name", Kind::Text),
    field<GroupReadMarkEntity, &GroupReadMarkEntity::domain>("domain", Kind::Text),
    field<GroupReadMarkEntity, &GroupReadMarkEntity::date>("date", Kind::Text),
};
constexpr FieldTable kGroupReadMarkEntityTable{"GroupReadMarkEntity", kGroupReadMarkEntityFields};

}  // namespace

GroupReadMarkEntity& groupReadMarkEntityFromJson(GroupReadMarkEntity& data, const Json& json) {
  readFields(&data, kGroupReadMarkEntityTable, json);
  return data;
}

Json groupReadMarkEntityToJson(const GroupReadMarkEntity& entity) {
  return writeFields(&entity, kGroupReadMarkEntityTable);
}
