// The description of a video message (type 32), read from the extension data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/json_value.h"

class MessageVideoModel {
 public:
  std::optional<std::string> msgId;  // not in JSON
  std::optional<std::string> thumbUrl;
  JsonValue thumbName;  // any value
  // Reduced to a plain name when read: readers look the video up under this
  // name in the download folder.
  std::optional<std::string> fileName;
  std::optional<std::string> width;
  std::optional<std::string> height;
  std::optional<std::string> fileSize;
  std::optional<std::string> duration;
  std::optional<std::string> fileUrl;
  JsonValue fileMd5;  // any value
  std::optional<std::string> localVideoOutPath;
  std::int64_t progress = 0;  // not in JSON

  // Reads every key without a presence test.
  MessageVideoModel& fromJson(const Json& json);
  Json toJson() const;
};
