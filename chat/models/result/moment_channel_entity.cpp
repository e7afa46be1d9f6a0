#include "models/result/moment_channel_entity.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kMomentChannelEntityFields[] = {
    field<MomentChannelEntity, &MomentChannelEntity::id>("id", Kind::LenientInt, kDecimal),
    field<MomentChannelEntity, &MomentChannelEntity::name>("name", Kind::Text),
    field<MomentChannelEntity, &MomentChannelEntity::status>("status", Kind::LenientInt, kDecimal),
    field<MomentChannelEntity, &MomentChannelEntity::orderId>("orderId",
                                                              Kind::LenientInt,
                                                              kDecimal),
    field<MomentChannelEntity, &MomentChannelEntity::owner>("owner", Kind::Text),
    field<MomentChannelEntity, &MomentChannelEntity::description>("description", Kind::Text),
    field<MomentChannelEntity, &MomentChannelEntity::createTime>("createTime",
                                                                 Kind::LenientInt,
                                                                 kDecimal),
    field<MomentChannelEntity, &MomentChannelEntity::updateTime>("updateTime",
                                                                 Kind::LenientInt,
                                                                 kDecimal),
};
constexpr FieldTable kMomentChannelEntityTable{"MomentChannelEntity", kMomentChannelEntityFields};

}  // namespace

MomentChannelEntity& momentChannelEntityFromJson(MomentChannelEntity& data, const Json& json) {
  readFields(&data, kMomentChannelEntityTable, json);
  return data;
}

Json momentChannelEntityToJson(const MomentChannelEntity& entity) {
  return writeFields(&entity, kMomentChannelEntityTable);
}
