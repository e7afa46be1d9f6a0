// An unread counter of a discover entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

class DiscoverUnreadResult : public JsonConvert<DiscoverUnreadResult> {
 public:
  std::optional<std::int64_t> fid;
  std::optional<std::int64_t> unreadNum;
  std::optional<std::string> username;
};

DiscoverUnreadResult& discoverUnreadResultFromJson(DiscoverUnreadResult& data, const Json& json);
Json discoverUnreadResultToJson(const DiscoverUnreadResult& entity);
