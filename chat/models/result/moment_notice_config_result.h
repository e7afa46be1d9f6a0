// The answer of the notice-setting request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

// The notice setting of the moments feed.
class MomentNoticeConfig : public JsonConvert<MomentNoticeConfig> {
 public:
  std::optional<std::int64_t> flag;  // 1 moments notices on
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> updateTime;
  std::optional<std::int64_t> version;
  std::optional<std::int64_t> hotPostFlag = std::int64_t{1};
  std::optional<std::int64_t> topicFlag = std::int64_t{1};
  std::optional<std::string> host;
  std::optional<std::string> notifyKey;
  std::optional<std::string> notifyUser;
};

MomentNoticeConfig& momentNoticeConfigFromJson(MomentNoticeConfig& data, const Json& json);
Json momentNoticeConfigToJson(const MomentNoticeConfig& entity);
