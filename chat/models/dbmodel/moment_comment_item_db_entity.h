// The cache row of a comment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"
#include "models/result/moment_base_item.h"

class MomentCommentEntity;

// One cached comment as stored in IM_Belmo_Moment_Comment.
class MomentCommentItemDBEntity : public MomentCommentFields,
                                  public JsonConvert<MomentCommentItemDBEntity> {
 public:
  std::optional<std::string> hotCommentUUID;  // JSON text of the comment's hotCommentUUID list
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
