// Tags and topics of the moments feed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/result/json/base/json_convert_content.h"

class MomentTag : public JsonConvert<MomentTag> {
 public:
  std::optional<std::int64_t> tagId;  // the tag's number
  std::optional<std::string> tagTitle;
  std::optional<std::int64_t> tagWeight;
  std::optional<std::string> tagColor;  // hexadecimal RGB text
};

// One topic of the topic list: a titled group of tags.
class MomentTopic : public JsonConvert<MomentTopic> {
 public:
  std::optional<std::int64_t> topicId;
  std::optional<std::string> topicTitle;
  std::optional<std::string> topicColor;
  std::optional<std::string> topicBGColor;
  std::optional<std::int64_t> topicWeight;
  std::optional<std::vector<MomentTag>> tagList;  // written only when the topic has a list
};

MomentTag& momentTagFromJson(MomentTag& data, const Json& json);
Json momentTagToJson(const MomentTag& entity);
MomentTopic& momentTopicFromJson(MomentTopic& data, const Json& json);
Json momentTopicToJson(const MomentTopic& entity);
