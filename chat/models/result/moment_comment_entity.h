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
class MomentCommentEntity : public MomentCommentFields, public JsonConvert<MomentCommentEntity> {
 public:
  std::optional<std::vector<std::string>> hotCommentUUID;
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
