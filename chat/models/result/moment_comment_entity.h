// Comments of the moments feed and the answer of the comment requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/result/json/base/json_convert_content.h"
#include "models/result/moment_base_item.h"

class DeleteCommentEntity : public MomentDeleteItem, public JsonConvert<DeleteCommentEntity> {};

// One comment of a post, or a reply under another comment.
class MomentCommentEntity : public JsonConvert<MomentCommentEntity> {
 public:
  std::optional<std::int64_t> type;
  std::optional<std::string> anonymousName;
  std::optional<std::string> anonymousPhoto;
  std::optional<std::string> commentUUID;
  std::optional<std::string> content;
  std::optional<std::int64_t> createTime;
  std::optional<std::string> fromHost;
  std::optional<std::string> fromUser;
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> isAnonymous;
  std::optional<std::int64_t> isDelete;
  std::optional<std::int64_t> isLike;
  std::optional<std::int64_t> likeNum;
  std::optional<std::string> parentCommentUUID;
  std::optional<std::string> postUUID;
  std::optional<std::int64_t> reviewStatus;
  std::optional<std::string> toHost;
  std::optional<std::string> toUser;
  std::optional<std::int64_t> updateTime;
  std::optional<std::int64_t> toisAnonymous;
  std::optional<std::string> toAnonymousName;
  std::optional<std::string> toAnonymousPhoto;
  std::optional<std::string> postOwner;
  std::optional<std::string> postOwnerHost;
  std::optional<std::string> superParentUUID;
  std::optional<std::int64_t> commentStatus;
  std::optional<std::vector<std::string>> hotCommentUUID;
  std::optional<std::string> atList;
  std::optional<std::int64_t> attachCommentCount;
  std::optional<std::vector<MomentCommentEntity>> newChild;  // the replies to this comment
  std::optional<std::vector<DeleteCommentEntity>> deleteChild;
};

// One answer of the comment requests.
class MomentDetailCommentDataEntity : public JsonConvert<MomentDetailCommentDataEntity> {
 public:
  std::optional<std::vector<DeleteCommentEntity>> deleteComments;
  std::optional<std::int64_t> isPostLike;
  std::optional<std::vector<MomentCommentEntity>> attachCommentList;
  std::optional<std::vector<MomentCommentEntity>> newComment;
  std::optional<std::int64_t> postCommentNum;
  std::optional<std::int64_t> postLikeNum;
  std::optional<std::int64_t> returnType;
};
