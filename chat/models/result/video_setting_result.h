// The limits for videos posted to the moments feed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

class VideoSettingResult : public JsonConvert<VideoSettingResult> {
 public:
  std::optional<std::int64_t> videoFileSize;
  std::optional<std::int64_t> videoTimeLen;  // up to this length (ms) a video is posted transcoded
  std::optional<bool> highDefinition;
  std::optional<bool> useAble;
  std::optional<std::int64_t> videoMaxTimeLen;
};

VideoSettingResult& videoSettingResultFromJson(VideoSettingResult& data, const Json& json);
Json videoSettingResultToJson(const VideoSettingResult& entity);
