#include "models/result/json/moment_detail_comment_data_entity_helper.h"

#include "models/result/json/base/json_fields.h"
#include "models/result/moment_comment_entity.h"

using namespace json_fields;

namespace {

constexpr Field kDeleteCommentEntityFields[] = {
    field<DeleteCommentEntity, &DeleteCommentEntity::isDelete>("isDelete",
                                                               Kind::LenientInt,
                                                               kDecimal),
    field<DeleteCommentEntity, &DeleteCommentEntity::uuid>("uuid", Kind::ExactText),
    field<DeleteCommentEntity, &DeleteCommentEntity::id>("id", Kind::LenientInt, kDecimal),
};
constexpr FieldTable kDeleteCommentEntityTable{"DeleteCommentEntity", kDeleteCommentEntityFields};

constexpr Field kMomentDetailCommentDataEntityFields[] = {
    field<MomentDetailCommentDataEntity, &MomentDetailCommentDataEntity::deleteComments>(
        "deleteComments",
        Kind::ObjectList),
    field<MomentDetailCommentDataEntity, &MomentDetailCommentDataEntity::isPostLike>(
        "isPostLike",
        Kind::LenientInt,
        kDecimal),
    field<MomentDetailCommentDataEntity, &MomentDetailCommentDataEntity::attachCommentList>(
        "attachCommentList",
        Kind::ObjectList),
    field<MomentDetailCommentDataEntity, &MomentDetailCommentDataEntity::newComment>(
        "newComment",
        Kind::ObjectList),
    field<MomentDetailCommentDataEntity, &MomentDetailCommentDataEntity::postCommentNum>(
        "postCommentNum",
        Kind::LenientInt,
        kDecimal),
    field<MomentDetailCommentDataEntity, &MomentDetailCommentDataEntity::postLikeNum>(
        "postLikeNum",
        Kind::LenientInt,
        kDecimal),
    field<MomentDetailCommentDataEntity, &MomentDetailCommentDataEntity::returnType>(
        "returnType",
        Kind::LenientInt,
        kDecimal),
};
constexpr FieldTable kMomentDetailCommentDataEntityTable{"MomentDetailCommentDataEntity",
                                                         kMomentDetailCommentDataEntityFields};

}  // namespace

DeleteCommentEntity& deleteCommentEntityFromJson(DeleteCommentEntity& data, const Json& json) {
  readFields(&data, kDeleteCommentEntityTable, json);
  return data;
}

MomentDetailCommentDataEntity& momentDetailCommentDataEntityFromJson(
    MomentDetailCommentDataEntity& data,
    const Json& json) {
  readFields(&data, kMomentDetailCommentDataEntityTable, json);
  return data;
}

Json momentDetailCommentDataEntityToJson(const MomentDetailCommentDataEntity& entity) {
  return writeFields(&entity, kMomentDetailCommentDataEntityTable);
}
namespace {
constexpr Field kMomentDeleteItemFields[] = {
    field<MomentDeleteItem, &MomentDeleteItem::id>("id", Kind::LenientInt, kDecimal),
    field<MomentDeleteItem, &MomentDeleteItem::isDelete>("isDelete", Kind::LenientInt, kDecimal),
    field<MomentDeleteItem, &MomentDeleteItem::uuid>("uuid", Kind::Text),
};
constexpr FieldTable kMomentDeleteItemTable{"MomentDeleteItem", kMomentDeleteItemFields};
}  // namespace

Json momentCircleDeletePostToJson(const MomentDeleteItem& entity) {
  return writeFields(&entity, kMomentDeleteItemTable);
}
