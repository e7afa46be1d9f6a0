// The common bases of the moments records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

// Common base of the notice-like items (notices, mentions, replies): the
// sixteen fields that code handling any of them reads.
class MomentBaseItem {
 public:
  virtual ~MomentBaseItem() = default;

  std::optional<std::string> userFrom;    // the user who acted
  std::optional<std::int64_t> readState;  // 0 unread, 1 read
  std::optional<std::string> postUUID;
  std::optional<std::int64_t> fromIsAnonymous;
  std::optional<std::string> toAnonymousName;
  std::optional<std::int64_t> toIsAnonymous;
  std::optional<std::int64_t> eventType;  // 1, 3, 4 shown; 3, 4 mentions; 5 replies
  std::optional<std::string> fromAnonymousPhoto;
  std::optional<std::string> userTo;  // the user addressed
  std::optional<std::string> uuid;
  std::optional<std::string> toAnonymousPhoto;
  std::optional<std::string> content;
  std::optional<std::string> userToHost;
  std::optional<std::int64_t> createTime;  // milliseconds since 1970
  std::optional<std::string> userFromHost;
  std::optional<std::string> fromAnonymousName;
};

// Common base of the deletion markers of posts, comments, mentions and replies.
class MomentDeleteItem {
 public:
  virtual ~MomentDeleteItem() = default;

  std::optional<std::int64_t> id;
  std::optional<std::int64_t> isDelete;  // 1 deleted
  std::optional<std::string> uuid;
};

// Writes id, isDelete and uuid in this order: the one to-JSON function of the
// deleted posts, deleted comments and deleted replies.
Json momentCircleDeletePostToJson(const MomentDeleteItem& entity);

// The fields that a comment of the feed and its cache row share, under the
// same names; the two differ only in how they hold the hot-comment list and
// the replies (lists on the comment, JSON text on the row).
class MomentCommentFields {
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
  std::optional<std::string> atList;
  std::optional<std::int64_t> attachCommentCount;
};
