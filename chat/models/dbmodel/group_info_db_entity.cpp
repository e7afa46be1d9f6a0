#include "models/dbmodel/group_info_db_entity.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kGroupInfoDbEntityFields[] = {
    field<GroupInfoDbEntity, &GroupInfoDbEntity::groupid>("groupid", Kind::Text),
    field<GroupInfoDbEntity, &GroupInfoDbEntity::name>("name", Kind::Text),
    field<GroupInfoDbEntity, &GroupInfoDbEntity::introduce>("introduce", Kind::Text),
    field<GroupInfoDbEntity, &GroupInfoDbEntity::headsrc>("headsrc", Kind::Text),
    field<GroupInfoDbEntity, &GroupInfoDbEntity::topic>("topic", Kind::Text),
    field<GroupInfoDbEntity, &GroupInfoDbEntity::lastUpdateTime>("last_update_time", Kind::Text),
    field<GroupInfoDbEntity, &GroupInfoDbEntity::incrementVersion>("increment_version", Kind::Text),
};
constexpr FieldTable kGroupInfoDbEntityTable{"GroupInfoDbEntity", kGroupInfoDbEntityFields};

}  // namespace

GroupInfoDbEntity& groupInfoDBDataFromJson(GroupInfoDbEntity& data, const Json& json) {
  readFields(&data, kGroupInfoDbEntityTable, json);
  return data;
}

Json groupInfoDBDataToJson(const GroupInfoDbEntity& entity) {
  return writeFields(&entity, kGroupInfoDbEntityTable);
}
