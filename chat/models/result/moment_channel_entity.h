// One channel of the moments feed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

class MomentChannelEntity : public JsonConvert<MomentChannelEntity> {
 public:
  std::optional<std::int64_t> id;
  std::optional<std::string> name;
  std::optional<std::int64_t> status;  // 1 active
  std::optional<std::int64_t> orderId;
  std::optional<std::string> owner;
  std::optional<std::string> description;
  std::optional<std::int64_t> createTime;
  std::optional<std::int64_t> updateTime;
};

MomentChannelEntity& momentChannelEntityFromJson(MomentChannelEntity& data, const Json& json);
Json momentChannelEntityToJson(const MomentChannelEntity& entity);
