#include "models/result/json/moment_comment_entity_helper.h"

#include "models/result/json/base/json_fields.h"
#include "models/result/moment_comment_entity.h"

using namespace json_fields;

namespace {

constexpr Field kMomentCommentEntityFields[] = {
    field<MomentCommentEntity, &MomentCommentEntity::type>("type", Kind::LenientInt, kDecimal),
    field<MomentCommentEntity, &MomentCommentEntity::anonymousName>("anonymousName", Kind::Text),
    field<MomentCommentEntity, &MomentCommentEntity::anonymousPhoto>("anonymousPhoto", Kind::Text),
    field<MomentCommentEntity, &MomentCommentEntity::commentUUID>("commentUUID", Kind::Text),
    field<MomentCommentEntity, &MomentCommentEntity::content>("content", Kind::Text),
    field<MomentCommentEntity, &MomentCommentEntity::createTime>("createTime",
                                                                 Kind::LenientInt,
                                                                 kDecimal),
    field<MomentCommentEntity, &MomentCommentEntity::fromHost>("fromHost", Kind::Text),
    field<MomentCommentEntity, &MomentCommentEntity::fromUser>("fromUser", Kind::Text),
    field<MomentCommentEntity, &MomentCommentEntity::id>("id", Kind::LenientInt, kDecimal),
    field<MomentCommentEntity, &MomentCommentEntity::isAnonymous>("isAnonymous",
                                                                  Kind::LenientInt,
                                                                  kDecimal),
    field<MomentCommentEntity, &MomentCommentEntity::isDelete>("isDelete",
                                                               Kind::LenientInt,
                                                               kDecimal),
    field<MomentCommentEntity, &MomentCommentEntity::isLike>("isLike", Kind::LenientInt, kDecimal),
    field<MomentCommentEntity, &MomentCommentEntity::likeNum>("likeNum",
                                                              Kind::LenientInt,
                                                              kDecimal),
    field<MomentCommentEntity, &MomentCommentEntity::parentCommentUUID>("parentCommentUUID",
                                                                        Kind::Text),
    field<MomentCommentEntity, &MomentCommentEntity::postUUID>("postUUID", Kind::Text),
    field<MomentCommentEntity, &MomentCommentEntity::reviewStatus>("reviewStatus",
                                                                   Kind::LenientInt,
                                                                   kDecimal),
    field<MomentCommentEntity, &MomentCommentEntity::toHost>("toHost", Kind::Text),
    field<MomentCommentEntity, &MomentCommentEntity::toUser>("toUser", Kind::Text),
    field<MomentCommentEntity, &MomentCommentEntity::updateTime>("updateTime",
                                                                 Kind::LenientInt,
                                                                 kDecimal),
    field<MomentCommentEntity, &MomentCommentEntity::toisAnonymous>("toisAnonymous",
                                                                    Kind::LenientInt,
                                                                    kDecimal),
    field<MomentCommentEntity, &MomentCommentEntity::toAnonymousName>("toAnonymousName",
                                                                      Kind::Text),
    field<MomentCommentEntity, &MomentCommentEntity::toAnonymousPhoto>("toAnonymousPhoto",
                                                                       Kind::Text),
    field<MomentCommentEntity, &MomentCommentEntity::postOwner>("postOwner", Kind::Text),
    field<MomentCommentEntity, &MomentCommentEntity::postOwnerHost>("postOwnerHost", Kind::Text),
    field<MomentCommentEntity, &MomentCommentEntity::superParentUUID>("superParentUUID",
                                                                      Kind::Text),
    field<MomentCommentEntity, &MomentCommentEntity::commentStatus>("commentStatus",
                                                                    Kind::LenientInt,
                                                                    kDecimal),
    field<MomentCommentEntity, &MomentCommentEntity::hotCommentUUID>("hotCommentUUID",
                                                                     Kind::TextList),
    field<MomentCommentEntity, &MomentCommentEntity::atList>("atList", Kind::Text),
    field<MomentCommentEntity, &MomentCommentEntity::attachCommentCount>("attachCommentCount",
                                                                         Kind::LenientInt,
                                                                         kDecimal),
    field<MomentCommentEntity, &MomentCommentEntity::newChild>("newChild", Kind::ObjectList),
    field<MomentCommentEntity, &MomentCommentEntity::deleteChild>("deleteChild", Kind::ObjectList),
};
constexpr FieldTable kMomentCommentEntityTable{"MomentCommentEntity", kMomentCommentEntityFields};

}  // namespace

MomentCommentEntity& momentCommentEntityFromJson(MomentCommentEntity& data, const Json& json) {
  readFields(&data, kMomentCommentEntityTable, json);
  return data;
}

Json momentCommentEntityToJson(const MomentCommentEntity& entity) {
  return writeFields(&entity, kMomentCommentEntityTable);
}
