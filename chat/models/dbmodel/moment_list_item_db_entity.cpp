#include "models/dbmodel/moment_list_item_db_entity.h"

#include "models/result/json/base/json_fields.h"
#include "models/result/moment_circle_entity.h"

using json_fields::decode;
using json_fields::encode;

namespace {

template <class T>
std::string listText(const std::optional<std::vector<T>>& list) {
  if (!list) {
    return std::string();
  }
  Json out = Json::array();
  for (const auto& e : *list) {
    out.push_back(e.toJson());
  }
  return encode(out);
}

template <class T>
std::vector<T> listOf(const std::optional<std::string>& text, const char* key) {
  if (!text || text->empty()) {
    return {};
  }
  return fromJsonAsT<std::vector<T>>(decode(*text, key));
}

}  // namespace

MomentListItemDBEntity momentListItemDBEntityFromMomentCircleNewPost(const MomentCircleNewPost& p) {
  MomentListItemDBEntity e;
  e.anonymousName = p.anonymousName;
  e.anonymousPhoto = p.anonymousPhoto;
  e.atList = p.atList;
  e.attachCommentListString = listText(p.attachCommentList);
  e.commentsNum = p.commentsNum;
  e.content = p.content ? encode(p.content->toJson()) : std::string();
  e.channelId = p.channelId;
  e.createTime = p.createTime;
  e.id = p.id;
  e.isAnonymous = p.isAnonymous;
  e.isDelete = p.isDelete;
  e.isLike = p.isLike;
  e.likeNum = p.likeNum;
  e.owner = p.owner;
  e.ownerHost = p.ownerHost;
  e.ownerName = p.ownerName;
  e.postType = p.postType;
  e.reviewStatus = p.reviewStatus;
  e.tagList = listText(p.tagList);
  e.updateTime = p.updateTime;
  e.uuid = p.uuid;
  e.allContext = p.allContext;
  e.needShowAllBtn = p.needShowAllBtn;
  return e;
}

MomentCircleNewPost momentListItemDBEntityToMomentCircleNewPost(const MomentListItemDBEntity& e) {
  MomentCircleNewPost p;
  p.anonymousName = e.anonymousName;
  p.anonymousPhoto = e.anonymousPhoto;
  p.atList = e.atList;
  p.attachCommentList =
      listOf<MomentCommentEntity>(e.attachCommentListString, "attachCommentListString");
  p.commentsNum = e.commentsNum;
  if (e.content && !e.content->empty()) {
    p.content = fromJsonAsT<MomentCircleNewPostContent>(decode(*e.content, "content"));
  }
  p.channelId = e.channelId;
  p.createTime = e.createTime;
  p.id = e.id;
  p.isAnonymous = e.isAnonymous;
  p.isDelete = e.isDelete;
  p.isLike = e.isLike;
  p.likeNum = e.likeNum;
  p.owner = e.owner;
  p.ownerHost = e.ownerHost;
  p.ownerName = e.ownerName;
  p.postType = e.postType;
  p.reviewStatus = e.reviewStatus;
  p.tagList = listOf<MomentTag>(e.tagList, "tagList");
  p.updateTime = e.updateTime;
  p.uuid = e.uuid;
  p.allContext = e.allContext;
  p.needShowAllBtn = e.needShowAllBtn;
  return p;
}
