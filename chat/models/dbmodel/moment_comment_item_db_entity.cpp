#include "models/dbmodel/moment_comment_item_db_entity.h"

#include "models/result/json/base/json_fields.h"
#include "models/result/moment_comment_entity.h"

using json_fields::encode;

namespace {

template <class T>
std::string commentListText(const std::optional<std::vector<T>>& list) {
  if (!list) {
    return "null";
  }
  Json out = Json::array();
  for (const auto& e : *list) {
    out.push_back(e.toJson());
  }
  return encode(out);
}

// The stored list, or an empty list when the text is missing or holds none.
Json storedList(const std::optional<std::string>& text) {
  if (!text) {
    return Json::array();
  }
  Json decoded = Json::parse(*text, nullptr, false);
  return decoded.is_array() ? decoded : Json::array();
}

}  // namespace

MomentCommentItemDBEntity momentCommentItemDBEntityFromMomentNewComment(
    const MomentCommentEntity& c) {
  MomentCommentItemDBEntity e;
  e.anonymousName = c.anonymousName;
  e.anonymousPhoto = c.anonymousPhoto;
  e.commentUUID = c.commentUUID;
  e.content = c.content;
  e.createTime = c.createTime;
  e.fromHost = c.fromHost;
  e.fromUser = c.fromUser;
  e.id = c.id;
  e.isAnonymous = c.isAnonymous;
  e.isDelete = c.isDelete;
  e.isLike = c.isLike;
  e.likeNum = c.likeNum;
  e.parentCommentUUID = c.parentCommentUUID;
  e.postUUID = c.postUUID;
  e.reviewStatus = c.reviewStatus;
  e.toHost = c.toHost;
  e.toUser = c.toUser;
  e.updateTime = c.updateTime;
  e.toisAnonymous = c.toisAnonymous;
  e.toAnonymousName = c.toAnonymousName;
  e.toAnonymousPhoto = c.toAnonymousPhoto;
  e.postOwner = c.postOwner;
  e.postOwnerHost = c.postOwnerHost;
  e.superParentUUID = c.superParentUUID;
  e.commentStatus = c.commentStatus;
  e.hotCommentUUID = c.hotCommentUUID ? encode(Json(*c.hotCommentUUID)) : std::string("null");
  e.atList = c.atList;
  e.attachCommentCount = c.attachCommentCount;
  e.newChildString = commentListText(c.newChild);
  e.deleteChild = commentListText(c.deleteChild);
  return e;
}

MomentCommentEntity momentListItemDBEntityToMomentNewComment(const MomentCommentItemDBEntity& e) {
  MomentCommentEntity c;
  c.type = e.type;
  c.anonymousName = e.anonymousName;
  c.anonymousPhoto = e.anonymousPhoto;
  c.commentUUID = e.commentUUID;
  c.content = e.content;
  c.createTime = e.createTime;
  c.fromHost = e.fromHost;
  c.fromUser = e.fromUser;
  c.id = e.id;
  c.isAnonymous = e.isAnonymous;
  c.isDelete = e.isDelete;
  c.isLike = e.isLike;
  c.likeNum = e.likeNum;
  c.parentCommentUUID = e.parentCommentUUID;
  c.postUUID = e.postUUID;
  c.reviewStatus = e.reviewStatus;
  c.toHost = e.toHost;
  c.toUser = e.toUser;
  c.updateTime = e.updateTime;
  c.toisAnonymous = e.toisAnonymous;
  c.toAnonymousName = e.toAnonymousName;
  c.toAnonymousPhoto = e.toAnonymousPhoto;
  c.postOwner = e.postOwner;
  c.postOwnerHost = e.postOwnerHost;
  c.superParentUUID = e.superParentUUID;
  c.commentStatus = e.commentStatus;
  std::vector<std::string> uuids;
  for (const auto& u : storedList(e.hotCommentUUID)) {
    uuids.push_back(json_fields::textForm(u));
  }
  c.hotCommentUUID = std::move(uuids);
  c.atList = e.atList;
  c.attachCommentCount = e.attachCommentCount;
  c.newChild = fromJsonAsT<std::vector<MomentCommentEntity>>(storedList(e.newChildString));
  c.deleteChild = fromJsonAsT<std::vector<DeleteCommentEntity>>(storedList(e.deleteChild));
  return c;
}
