#include "models/result/json/moment_send_entity_helper.h"

#include "models/result/json/base/json_fields.h"
#include "models/result/moment_send_entity.h"

using namespace json_fields;

namespace {

constexpr Field kMomentSendEntityFields[] = {
    field<MomentSendEntity, &MomentSendEntity::uuid>("uuid", Kind::Text),
    field<MomentSendEntity, &MomentSendEntity::content>("content", Kind::ObjectInJsonText),
    field<MomentSendEntity, &MomentSendEntity::channelId>("channelId", Kind::LenientInt, kDecimal),
    field<MomentSendEntity, &MomentSendEntity::isAnonymous>("isAnonymous",
                                                            Kind::LenientInt,
                                                            kDecimal),
    field<MomentSendEntity, &MomentSendEntity::AnonymousName>("AnonymousName", Kind::Text),
    field<MomentSendEntity, &MomentSendEntity::AnonymousPhoto>("AnonymousPhoto", Kind::Text),
    field<MomentSendEntity, &MomentSendEntity::owner>("owner", Kind::Text),
    field<MomentSendEntity, &MomentSendEntity::owner_host>("owner_host", Kind::Text),
    field<MomentSendEntity, &MomentSendEntity::atList>("atList", Kind::Text),
    field<MomentSendEntity, &MomentSendEntity::postType>("postType", Kind::LenientInt, kDecimal),
    field<MomentSendEntity, &MomentSendEntity::tagIdList>("tagIdList",
                                                          Kind::LenientIntList,
                                                          kDecimal),
};
constexpr FieldTable kMomentSendEntityTable{"MomentSendEntity", kMomentSendEntityFields};

}  // namespace

MomentSendEntity& momentSendEntityFromJson(MomentSendEntity& data, const Json& json) {
  readFields(&data, kMomentSendEntityTable, json);
  return data;
}

Json momentSendEntityToJson(const MomentSendEntity& entity) {
  return writeFields(&entity, kMomentSendEntityTable);
}
