#include "models/result/json/moment_list_item_db_entity_helper.h"

#include "models/dbmodel/moment_list_item_db_entity.h"
#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kMomentListItemDBEntityFields[] = {
    field<MomentListItemDBEntity, &MomentListItemDBEntity::anonymousName>("anonymousName",
                                                                          Kind::Text),
    field<MomentListItemDBEntity, &MomentListItemDBEntity::anonymousPhoto>("anonymousPhoto",
                                                                           Kind::Text),
    field<MomentListItemDBEntity, &MomentListItemDBEntity::atList>("atList", Kind::Text),
    field<MomentListItemDBEntity, &MomentListItemDBEntity::attachCommentListString>(
        "attachCommentListString",
        Kind::Text),
    field<MomentListItemDBEntity, &MomentListItemDBEntity::commentsNum>("commentsNum",
                                                                        Kind::LenientInt,
                                                                        kDecimal),
    field<MomentListItemDBEntity, &MomentListItemDBEntity::content>("content", Kind::Text),
    field<MomentListItemDBEntity, &MomentListItemDBEntity::channelId>("channelId",
                                                                      Kind::LenientInt,
                                                                      kDecimal),
    field<MomentListItemDBEntity, &MomentListItemDBEntity::createTime>("createTime",
                                                                       Kind::LenientInt,
                                                                       kDecimal),
    field<MomentListItemDBEntity, &MomentListItemDBEntity::id>("id", Kind::LenientInt, kDecimal),
    field<MomentListItemDBEntity, &MomentListItemDBEntity::isAnonymous>("isAnonymous",
                                                                        Kind::LenientInt,
                                                                        kDecimal),
    field<MomentListItemDBEntity, &MomentListItemDBEntity::isDelete>("isDelete",
                                                                     Kind::LenientInt,
                                                                     kDecimal),
    field<MomentListItemDBEntity, &MomentListItemDBEntity::isLike>("isLike",
                                                                   Kind::LenientInt,
                                                                   kDecimal),
    field<MomentListItemDBEntity, &MomentListItemDBEntity::likeNum>("likeNum",
                                                                    Kind::LenientInt,
                                                                    kDecimal),
    field<MomentListItemDBEntity, &MomentListItemDBEntity::owner>("owner", Kind::Text),
    field<MomentListItemDBEntity, &MomentListItemDBEntity::ownerHost>("ownerHost", Kind::Text),
    field<MomentListItemDBEntity, &MomentListItemDBEntity::ownerName>("ownerName", Kind::Text),
    field<MomentListItemDBEntity, &MomentListItemDBEntity::postType>("postType",
                                                                     Kind::LenientInt,
                                                                     kDecimal),
    field<MomentListItemDBEntity, &MomentListItemDBEntity::reviewStatus>("reviewStatus",
                                                                         Kind::LenientInt,
                                                                         kDecimal),
    field<MomentListItemDBEntity, &MomentListItemDBEntity::tagList>("tagList", Kind::Text),
    field<MomentListItemDBEntity, &MomentListItemDBEntity::updateTime>("updateTime",
                                                                       Kind::LenientInt,
                                                                       kDecimal),
    field<MomentListItemDBEntity, &MomentListItemDBEntity::uuid>("uuid", Kind::Text),
};
constexpr FieldTable kMomentListItemDBEntityTable{"MomentListItemDBEntity",
                                                  kMomentListItemDBEntityFields};

}  // namespace

MomentListItemDBEntity& momentListItemFromJson(MomentListItemDBEntity& data, const Json& json) {
  readFields(&data, kMomentListItemDBEntityTable, json);
  return data;
}

Json momentListItemToJson(const MomentListItemDBEntity& entity) {
  return writeFields(&entity, kMomentListItemDBEntityTable);
}
