#include "models/result/json/moment_hot_top_entity_helper.h"

#include "models/result/json/base/json_fields.h"
#include "models/result/moment_hot_top_entity.h"

using namespace json_fields;

namespace {

constexpr Field kMomentHotTopRowsFields[] = {
    field<MomentHotTopRows, &MomentHotTopRows::commentNum>("commentNum",
                                                           Kind::LenientInt,
                                                           kDecimal),
    field<MomentHotTopRows, &MomentHotTopRows::createTime>("createTime",
                                                           Kind::LenientInt,
                                                           kDecimal),
    field<MomentHotTopRows, &MomentHotTopRows::deleteFlag>("deleteFlag",
                                                           Kind::LenientInt,
                                                           kDecimal),
    field<MomentHotTopRows, &MomentHotTopRows::headImg>("headImg", Kind::Text),
    field<MomentHotTopRows, &MomentHotTopRows::hotPostId>("hotPostId", Kind::LenientInt, kDecimal),
    field<MomentHotTopRows, &MomentHotTopRows::likeNum>("likeNum", Kind::LenientInt, kDecimal),
    field<MomentHotTopRows, &MomentHotTopRows::originTitle>("originTitle", Kind::Text),
    field<MomentHotTopRows, &MomentHotTopRows::postCreateTime>("postCreateTime",
                                                               Kind::LenientInt,
                                                               kDecimal),
    field<MomentHotTopRows, &MomentHotTopRows::postUid>("postUid", Kind::Text),
    field<MomentHotTopRows, &MomentHotTopRows::showTitle>("showTitle", Kind::Text),
    field<MomentHotTopRows, &MomentHotTopRows::updateTime>("updateTime",
                                                           Kind::LenientInt,
                                                           kDecimal),
    field<MomentHotTopRows, &MomentHotTopRows::weight>("weight", Kind::LenientInt, kDecimal),
};
constexpr FieldTable kMomentHotTopRowsTable{"MomentHotTopRows", kMomentHotTopRowsFields};

constexpr Field kMomentHotTopEntityFields[] = {
    field<MomentHotTopEntity, &MomentHotTopEntity::pageCount>("pageCount",
                                                              Kind::LenientInt,
                                                              kDecimal),
    field<MomentHotTopEntity, &MomentHotTopEntity::rows>("rows", Kind::ObjectList),
    field<MomentHotTopEntity, &MomentHotTopEntity::total>("total", Kind::LenientInt, kDecimal),
};
constexpr FieldTable kMomentHotTopEntityTable{"MomentHotTopEntity", kMomentHotTopEntityFields};

}  // namespace

MomentHotTopRows& momentHotTopRowsFromJson(MomentHotTopRows& data, const Json& json) {
  readFields(&data, kMomentHotTopRowsTable, json);
  return data;
}

Json momentHotTopRowsToJson(const MomentHotTopRows& entity) {
  return writeFields(&entity, kMomentHotTopRowsTable);
}

MomentHotTopEntity& momentHotTopEntityFromJson(MomentHotTopEntity& data, const Json& json) {
  readFields(&data, kMomentHotTopEntityTable, json);
  return data;
}

Json momentHotTopEntityToJson(const MomentHotTopEntity& entity) {
  return writeFields(&entity, kMomentHotTopEntityTable);
}
