#include "models/result/json/moment_my_reply_entity_helper.h"

#include "models/result/json/base/json_fields.h"
#include "models/result/moment_my_reply_entity.h"

using namespace json_fields;

namespace {

constexpr Field kMomentMyReplyDeleteCommentsFields[] = {
    field<MomentMyReplyDeleteComments, &MomentMyReplyDeleteComments::id>("id",
                                                                         Kind::LenientInt,
                                                                         kDecimal),
    field<MomentMyReplyDeleteComments, &MomentMyReplyDeleteComments::isDelete>("isDelete",
                                                                               Kind::LenientInt,
                                                                               kDecimal),
    field<MomentMyReplyDeleteComments, &MomentMyReplyDeleteComments::uuid>("uuid", Kind::Text),
};
constexpr FieldTable kMomentMyReplyDeleteCommentsTable{"MomentMyReplyDeleteComments",
                                                       kMomentMyReplyDeleteCommentsFields};

constexpr Field kMomentMyReplyNewCommentFields[] = {
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::anonymousName>("anonymousName",
                                                                            Kind::Text),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::anonymousPhoto>("anonymousPhoto",
                                                                             Kind::Text),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::atList>("atList", Kind::Text),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::attachCommentCount>(
        "attachCommentCount",
        Kind::LenientInt,
        kDecimal),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::heronPost>("heronPost", Kind::Object),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::commentStatus>("commentStatus",
                                                                            Kind::LenientInt,
                                                                            kDecimal),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::commentUUID>("commentUUID",
                                                                          Kind::Text),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::content>("content", Kind::Text),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::createTime>("createTime",
                                                                         Kind::LenientInt,
                                                                         kDecimal),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::eventType>("eventType",
                                                                        Kind::LenientInt,
                                                                        kDecimal),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::fromHost>("fromHost", Kind::Text),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::fromUser>("fromUser", Kind::Text),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::id>("id", Kind::LenientInt, kDecimal),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::isAnonymous>("isAnonymous",
                                                                          Kind::LenientInt,
                                                                          kDecimal),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::isDelete>("isDelete",
                                                                       Kind::LenientInt,
                                                                       kDecimal),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::likeNum>("likeNum",
                                                                      Kind::LenientInt,
                                                                      kDecimal),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::parentCommentUUID>("parentCommentUUID",
                                                                                Kind::Text),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::postOwner>("postOwner", Kind::Text),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::postOwnerHost>("postOwnerHost",
                                                                            Kind::Text),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::postUUID>("postUUID", Kind::Text),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::replyType>("replyType",
                                                                        Kind::LenientInt,
                                                                        kDecimal),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::reviewStatus>("reviewStatus",
                                                                           Kind::LenientInt,
                                                                           kDecimal),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::superParentUUID>("superParentUUID",
                                                                              Kind::Text),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::toAnonymousName>("toAnonymousName",
                                                                              Kind::Text),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::toAnonymousPhoto>("toAnonymousPhoto",
                                                                               Kind::Text),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::toHost>("toHost", Kind::Text),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::toUser>("toUser", Kind::Text),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::toisAnonymous>("toisAnonymous",
                                                                            Kind::LenientInt,
                                                                            kDecimal),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::updateTime>("updateTime",
                                                                         Kind::LenientInt,
                                                                         kDecimal),
    field<MomentMyReplyNewComment, &MomentMyReplyNewComment::uuid>("uuid", Kind::Text),
};
constexpr FieldTable kMomentMyReplyNewCommentTable{"MomentMyReplyNewComment",
                                                   kMomentMyReplyNewCommentFields};

constexpr Field kMomentMyReplyEntityFields[] = {
    field<MomentMyReplyEntity, &MomentMyReplyEntity::deleteComments>("deleteComments",
                                                                     Kind::ObjectList),
    field<MomentMyReplyEntity, &MomentMyReplyEntity::newComment>("newComment", Kind::ObjectList),
};
constexpr FieldTable kMomentMyReplyEntityTable{"MomentMyReplyEntity", kMomentMyReplyEntityFields};

}  // namespace

MomentMyReplyDeleteComments& momentMyReplyDeleteCommentsFromJson(MomentMyReplyDeleteComments& data,
                                                                 const Json& json) {
  readFields(&data, kMomentMyReplyDeleteCommentsTable, json);
  return data;
}

MomentMyReplyNewComment& momentMyReplyNewCommentFromJson(MomentMyReplyNewComment& data,
                                                         const Json& json) {
  readFields(&data, kMomentMyReplyNewCommentTable, json);
  return data;
}

Json momentMyReplyNewCommentToJson(const MomentMyReplyNewComment& entity) {
  return writeFields(&entity, kMomentMyReplyNewCommentTable);
}

MomentMyReplyEntity& momentMyReplyEntityFromJson(MomentMyReplyEntity& data, const Json& json) {
  readFields(&data, kMomentMyReplyEntityTable, json);
  return data;
}

Json momentMyReplyEntityToJson(const MomentMyReplyEntity& entity) {
  return writeFields(&entity, kMomentMyReplyEntityTable);
}
