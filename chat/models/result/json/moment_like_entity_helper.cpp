#include "models/result/json/moment_like_entity_helper.h"

#include "models/result/json/base/json_fields.h"
#include "models/result/moment_like_entity.h"

using namespace json_fields;

namespace {

constexpr Field kMomentLikeEntityFields[] = {
    field<MomentLikeEntity, &MomentLikeEntity::userId>("userId", Kind::Text),
    field<MomentLikeEntity, &MomentLikeEntity::userHost>("userHost", Kind::Text),
    field<MomentLikeEntity, &MomentLikeEntity::opType>("opType", Kind::LenientInt, kDecimal),
    field<MomentLikeEntity, &MomentLikeEntity::likeType>("likeType", Kind::LenientInt, kDecimal),
    field<MomentLikeEntity, &MomentLikeEntity::isLike>("isLike", Kind::LenientInt, kDecimal),
    field<MomentLikeEntity, &MomentLikeEntity::likeNum>("likeNum", Kind::LenientInt, kDecimal),
    field<MomentLikeEntity, &MomentLikeEntity::postId>("postId", Kind::Text),
    field<MomentLikeEntity, &MomentLikeEntity::postOwner>("postOwner", Kind::Text),
    field<MomentLikeEntity, &MomentLikeEntity::postOwnerHost>("postOwnerHost", Kind::Text),
    field<MomentLikeEntity, &MomentLikeEntity::commentId>("commentId", Kind::Text),
    field<MomentLikeEntity, &MomentLikeEntity::likeId>("likeId", Kind::Text),
    field<MomentLikeEntity, &MomentLikeEntity::superParentUUID>("superParentUUID", Kind::Text),
};
constexpr const char* kMomentLikeEntityOrder[] = {
    "userId",    "userHost",      "opType", "likeType",  "isLike", "likeNum",
    "postOwner", "postOwnerHost", "postId", "commentId", "likeId", "superParentUUID"};
constexpr FieldTable kMomentLikeEntityTable{"MomentLikeEntity", kMomentLikeEntityFields,
                                            kMomentLikeEntityOrder};

}  // namespace

MomentLikeEntity& momentLikeEntityFromJson(MomentLikeEntity& data, const Json& json) {
  readFields(&data, kMomentLikeEntityTable, json);
  return data;
}

Json momentLikeEntityToJson(const MomentLikeEntity& entity) {
  return writeFields(&entity, kMomentLikeEntityTable);
}
