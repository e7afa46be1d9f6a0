#include "models/result/json/lead_info_entity_helper.h"

#include "models/result/json/base/json_fields.h"
#include "models/result/ops_user_info_entity.h"

using namespace json_fields;

namespace {

constexpr Field kOpsUserInfoEntityFields[] = {
    field<OpsUserInfoEntity, &OpsUserInfoEntity::leader>("leader", Kind::Text),
    field<OpsUserInfoEntity, &OpsUserInfoEntity::email>("email", Kind::Text),
    field<OpsUserInfoEntity, &OpsUserInfoEntity::zorviId>("zorvi_id", Kind::Text),
    field<OpsUserInfoEntity, &OpsUserInfoEntity::sn>("sn", Kind::Text),
};
constexpr FieldTable kOpsUserInfoEntityTable{"OpsUserInfoEntity", kOpsUserInfoEntityFields};

}  // namespace

OpsUserInfoEntity& leadInfoEntityFromJson(OpsUserInfoEntity& data, const Json& json) {
  readFields(&data, kOpsUserInfoEntityTable, json);
  return data;
}

Json leadInfoEntityToJson(const OpsUserInfoEntity& entity) {
  return writeFields(&entity, kOpsUserInfoEntityTable);
}
namespace {
using O = OpsUserInfoEntity;
constexpr Field kExactFields[] = {
    field<O, &O::leader>("leader", Kind::ExactText, kNoPresence),
    field<O, &O::email>("email", Kind::ExactText, kNoPresence),
    field<O, &O::zorviId>("zorvi_id", Kind::ExactText, kNoPresence),
    field<O, &O::sn>("sn", Kind::ExactText, kNoPresence),
};
constexpr FieldTable kExactTable{"OpsUserInfoEntity", kExactFields};
}  // namespace

OpsUserInfoEntity OpsUserInfoEntity::fromMap(const Json& map) {
  OpsUserInfoEntity e;
  readFields(&e, kExactTable, map);
  return e;
}

Json OpsUserInfoEntity::toMap() const {
  return writeFields(this, kExactTable);
}
