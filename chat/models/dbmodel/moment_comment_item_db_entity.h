// The cache row of a comment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

class MomentCommentEntity;

// One cached comment as stored in IM_Belmo_Moment_Comment.
class MomentCommentItemDBEntity : public JsonConvert<MomentCommentItemDBEntity> {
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
  std::optional<std::string> hotCommentUUID;  // JSON text of the comment's hotCommentUUID list
  std::optional<std::string> atList;
  std::optional<std::int64_t> attachCommentCount;
  std::optional<std::string> newChildString;  // JSON text of the replies
  std::optional<std::string> deleteChild;     // JSON text of the deleted replies
};

// A new cache row of a comment: every field but `type` copied, the three
// lists as JSON text (the text null for a missing list).
MomentCommentItemDBEntity momentCommentItemDBEntityFromMomentNewComment(
    const MomentCommentEntity& comment);
// A new comment from a cache row, `type` included; a stored list text that is
// missing or holds no JSON list gives an empty list.
MomentCommentEntity momentListItemDBEntityToMomentNewComment(
    const MomentCommentItemDBEntity& entity);
