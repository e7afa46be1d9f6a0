// The body of the release request of a post.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/result/json/base/json_convert_content.h"
#include "models/result/moment_circle_entity.h"

// The body of the release request.
class MomentSendEntity : public JsonConvert<MomentSendEntity> {
 public:
  std::optional<std::string> uuid;
  std::optional<MomentCircleNewPostContent> content;  // an unreadable body fails the conversion
  std::optional<std::int64_t> channelId;
  std::optional<std::int64_t> isAnonymous;
  std::optional<std::string> AnonymousName = std::string();
  std::optional<std::string> AnonymousPhoto = std::string();
  std::optional<std::string> owner;
  std::optional<std::string> owner_host;
  std::optional<std::string> atList;
  std::optional<std::int64_t> postType;
  std::optional<JsonIntList> tagIdList = JsonIntList{};
};
