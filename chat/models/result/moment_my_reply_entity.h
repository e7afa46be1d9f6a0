// The user's replies in the moments feed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/result/json/base/json_convert_content.h"
#include "models/result/moment_base_item.h"
#include "models/result/moment_circle_entity.h"

// A deleted reply.
class MomentMyReplyDeleteComments : public MomentDeleteItem,
                                    public JsonConvert<MomentMyReplyDeleteComments> {};

// One reply of the user's reply list. Its content, createTime, eventType, postUUID, uuid,
// toAnonymousName and toAnonymousPhoto are the base's fields; the base's other nine stay empty.
class MomentMyReplyNewComment : public MomentBaseItem, public JsonConvert<MomentMyReplyNewComment> {
 public:
  std::optional<std::string> anonymousName;
  std::optional<std::string> anonymousPhoto;
  std::optional<std::string> atList;
  std::optional<std::int64_t> attachCommentCount;
  std::optional<MomentCircleNewPost> heronPost;
  std::optional<std::int64_t> commentStatus;
  std::optional<std::string> commentUUID;
  std::optional<std::string> fromHost;
  std::optional<std::string> fromUser;
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> isAnonymous;
  std::optional<std::int64_t> isDelete;
  std::optional<std::int64_t> likeNum;
  std::optional<std::string> parentCommentUUID;
  std::optional<std::string> postOwner;
  std::optional<std::string> postOwnerHost;
  std::optional<std::int64_t> replyType;
  std::optional<std::int64_t> reviewStatus;
  std::optional<std::string> superParentUUID;
  std::optional<std::string> toHost;
  std::optional<std::string> toUser;
  std::optional<std::int64_t> toisAnonymous;
  std::optional<std::int64_t> updateTime;
};

// One page of the user's replies.
class MomentMyReplyEntity : public JsonConvert<MomentMyReplyEntity> {
 public:
  std::optional<std::vector<MomentMyReplyDeleteComments>> deleteComments;
  std::optional<std::vector<MomentMyReplyNewComment>> newComment;
};
