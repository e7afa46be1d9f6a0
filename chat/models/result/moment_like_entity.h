// A like or its withdrawal, and the answer to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

class MomentLikeEntity : public JsonConvert<MomentLikeEntity> {
 public:
  std::optional<std::string> userId;
  std::optional<std::string> userHost;
  std::optional<std::int64_t> opType;    // 1 a post, 2 a comment
  std::optional<std::int64_t> likeType;  // 1 like, 0 withdraw
  std::optional<std::int64_t> isLike;
  std::optional<std::int64_t> likeNum;
  std::optional<std::string> postId;
  std::optional<std::string> postOwner;
  std::optional<std::string> postOwnerHost;
  std::optional<std::string> commentId;
  std::optional<std::string> likeId;
  std::optional<std::string> superParentUUID;
};
