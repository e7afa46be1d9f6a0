#include "models/result/json/group_info_entity_helper.h"

#include "models/result/group_info_entity.h"
#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kGroupInfoMucsFields[] = {
    field<GroupInfoMucs, &GroupInfoMucs::MN>("MN", Kind::Text),
    field<GroupInfoMucs, &GroupInfoMucs::SN>("SN", Kind::Text),
    field<GroupInfoMucs, &GroupInfoMucs::MD>("MD", Kind::Text),
    field<GroupInfoMucs, &GroupInfoMucs::MT>("MT", Kind::Text),
    field<GroupInfoMucs, &GroupInfoMucs::MP>("MP", Kind::Text),
    field<GroupInfoMucs, &GroupInfoMucs::VS>("VS", Kind::Text),
    field<GroupInfoMucs, &GroupInfoMucs::UT>("UT", Kind::Text),
};
constexpr FieldTable kGroupInfoMucsTable{"GroupInfoMucs", kGroupInfoMucsFields};

constexpr Field kGroupInfoEntityFields[] = {
    field<GroupInfoEntity, &GroupInfoEntity::domain>("domain", Kind::Text),
    field<GroupInfoEntity, &GroupInfoEntity::mucs>("mucs", Kind::ObjectList),
};
constexpr FieldTable kGroupInfoEntityTable{"GroupInfoEntity", kGroupInfoEntityFields};

}  // namespace

GroupInfoMucs& groupInfoMucsFromJson(GroupInfoMucs& data, const Json& json) {
  readFields(&data, kGroupInfoMucsTable, json);
  return data;
}

Json groupInfoMucsToJson(const GroupInfoMucs& entity) {
  return writeFields(&entity, kGroupInfoMucsTable);
}

GroupInfoEntity& groupInfoEntityFromJson(GroupInfoEntity& data, const Json& json) {
  readFields(&data, kGroupInfoEntityTable, json);
  return data;
}

Json groupInfoEntityToJson(const GroupInfoEntity& entity) {
  return writeFields(&entity, kGroupInfoEntityTable);
}
