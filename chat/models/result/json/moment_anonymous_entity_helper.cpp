#include "models/result/json/moment_anonymous_entity_helper.h"

#include "models/result/json/base/json_fields.h"
#include "models/result/moment_anonymous_entity.h"

using namespace json_fields;

namespace {

constexpr Field kMomentAnonymousEntityFields[] = {
    field<MomentAnonymousEntity, &MomentAnonymousEntity::id>("id", Kind::LenientInt, kDecimal),
    field<MomentAnonymousEntity, &MomentAnonymousEntity::anonymous>("anonymous", Kind::Text),
    field<MomentAnonymousEntity, &MomentAnonymousEntity::anonymousPhoto>("anonymousPhoto",
                                                                         Kind::Text),
    field<MomentAnonymousEntity, &MomentAnonymousEntity::replaceable>("replaceable",
                                                                      Kind::LenientInt,
                                                                      kDecimal),
};
constexpr FieldTable kMomentAnonymousEntityTable{"MomentAnonymousEntity",
                                                 kMomentAnonymousEntityFields};

}  // namespace

MomentAnonymousEntity& momentAnonymousEntityFromJson(MomentAnonymousEntity& data,
                                                     const Json& json) {
  readFields(&data, kMomentAnonymousEntityTable, json);
  return data;
}

Json momentAnonymousEntityToJson(const MomentAnonymousEntity& entity) {
  return writeFields(&entity, kMomentAnonymousEntityTable);
}
