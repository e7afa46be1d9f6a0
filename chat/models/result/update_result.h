// The answer of the client-version check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

// The answer of the client-version check.
class UpdateResult : public JsonConvert<UpdateResult> {
 public:
  std::optional<std::int64_t> version;
  std::optional<std::string> platform;
  std::optional<std::string> message;  // release notes
  std::optional<bool> forceUpdate;
  std::optional<std::string> linkUrl;
  std::optional<std::int64_t> fileSize;
  std::optional<std::string> md5;
  std::optional<bool> isUpdated;
  std::optional<bool> istesting;
};

UpdateResult& updateResultFromJson(UpdateResult& data, const Json& json);
Json updateResultToJson(const UpdateResult& entity);
