// The cache row of a post.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

class MomentCircleNewPost;

// One cached post as stored in IM_Belmo_Moment.
class MomentListItemDBEntity : public JsonConvert<MomentListItemDBEntity> {
 public:
  std::optional<std::string> anonymousName;
  std::optional<std::string> anonymousPhoto;
  std::optional<std::string> atList;
  std::optional<std::string>
      attachCommentListString;  // JSON text of the attached comments, empty when none
  std::optional<std::int64_t> commentsNum;
  std::optional<std::string> content;  // JSON text of the body, empty when none
  std::optional<std::int64_t> channelId;
  std::optional<std::int64_t> createTime;
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> isAnonymous;
  std::optional<std::int64_t> isDelete;
  std::optional<std::int64_t> isLike;
  std::optional<std::int64_t> likeNum;
  std::optional<std::string> owner;
  std::optional<std::string> ownerHost;
  std::optional<std::string> ownerName;
  std::optional<std::int64_t> postType;
  std::optional<std::int64_t> reviewStatus;
  std::optional<std::string> tagList;  // JSON text of the tag list, empty when none
  std::optional<std::int64_t> updateTime;
  std::optional<std::string> uuid;
  // Display state copied from and to the post, outside the JSON form.
  bool allContext = false;
  bool needShowAllBtn = false;
};

// A new cache row of a post: every field copied, the attached comments, the
// body and the tags as JSON text (the empty text when the post has none).
MomentListItemDBEntity momentListItemDBEntityFromMomentCircleNewPost(
    const MomentCircleNewPost& post);
// A new post from a cache row; fails when a stored JSON text does not decode
// or convert.
MomentCircleNewPost momentListItemDBEntityToMomentCircleNewPost(
    const MomentListItemDBEntity& entity);
