#include "models/result/json/moment_comment_db_entity_helper.h"

#include "models/dbmodel/moment_comment_item_db_entity.h"
#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kMomentCommentItemDBEntityFields[] = {
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::type>("type",
                                                                       Kind::LenientInt,
                                                                       kDecimal),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::anonymousName>("anonymousName",
                                                                                Kind::Text),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::anonymousPhoto>("anonymousPhoto",
                                                                                 Kind::Text),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::commentUUID>("commentUUID",
                                                                              Kind::Text),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::content>("content", Kind::Text),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::createTime>("createTime",
                                                                             Kind::LenientInt,
                                                                             kDecimal),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::fromHost>("fromHost", Kind::Text),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::fromUser>("fromUser", Kind::Text),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::id>("id",
                                                                     Kind::LenientInt,
                                                                     kDecimal),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::isAnonymous>("isAnonymous",
                                                                              Kind::LenientInt,
                                                                              kDecimal),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::isDelete>("isDelete",
                                                                           Kind::LenientInt,
                                                                           kDecimal),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::isLike>("isLike",
                                                                         Kind::LenientInt,
                                                                         kDecimal),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::likeNum>("likeNum",
                                                                          Kind::LenientInt,
                                                                          kDecimal),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::parentCommentUUID>(
        "parentCommentUUID",
        Kind::Text),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::postUUID>("postUUID", Kind::Text),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::reviewStatus>("reviewStatus",
                                                                               Kind::LenientInt,
                                                                               kDecimal),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::toHost>("toHost", Kind::Text),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::toUser>("toUser", Kind::Text),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::updateTime>("updateTime",
                                                                             Kind::LenientInt,
                                                                             kDecimal),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::toisAnonymous>("toisAnonymous",
                                                                                Kind::LenientInt,
                                                                                kDecimal),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::toAnonymousName>("toAnonymousName",
                                                                                  Kind::Text),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::toAnonymousPhoto>(
        "toAnonymousPhoto",
        Kind::Text),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::postOwner>("postOwner",
                                                                            Kind::Text),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::postOwnerHost>("postOwnerHost",
                                                                                Kind::Text),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::superParentUUID>("superParentUUID",
                                                                                  Kind::Text),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::commentStatus>("commentStatus",
                                                                                Kind::LenientInt,
                                                                                kDecimal),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::hotCommentUUID>("hotCommentUUID",
                                                                                 Kind::Text),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::atList>("atList", Kind::Text),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::attachCommentCount>(
        "attachCommentCount",
        Kind::LenientInt,
        kDecimal),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::newChildString>("newChildString",
                                                                                 Kind::Text),
    field<MomentCommentItemDBEntity, &MomentCommentItemDBEntity::deleteChild>("deleteChild",
                                                                              Kind::Text),
};
constexpr FieldTable kMomentCommentItemDBEntityTable{"MomentCommentItemDBEntity",
                                                     kMomentCommentItemDBEntityFields};

}  // namespace

MomentCommentItemDBEntity& momentCommentItemDBEntityFromJson(MomentCommentItemDBEntity& data,
                                                             const Json& json) {
  readFields(&data, kMomentCommentItemDBEntityTable, json);
  return data;
}

Json momentCommentItemDBEntityToJson(const MomentCommentItemDBEntity& entity) {
  return writeFields(&entity, kMomentCommentItemDBEntityTable);
}
