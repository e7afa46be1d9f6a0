// A count with a list of notice-like items.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/result/json/base/json_convert_content.h"
#include "models/result/moment_at_me_entity.h"

class MomentNoticeListResult : public JsonConvert<MomentNoticeListResult> {
 public:
  std::optional<std::int64_t> total;
  std::optional<std::vector<MomentAtMeNewAtList>> msgList;
};

MomentNoticeListResult& momentNoticeListResultFromJson(MomentNoticeListResult& data,
                                                       const Json& json);
Json momentNoticeListResultToJson(const MomentNoticeListResult& entity);
