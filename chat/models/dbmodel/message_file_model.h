// The description of a file message (type 5), kept in both the content and
// the extension data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/json_value.h"

class MessageFileModel {
 public:
  std::optional<std::string> fileId;
  std::optional<std::string> fileMd5;
  std::optional<std::string> fileName;
  std::optional<std::string> fileSize;
  // The download address once uploaded; readers ignore a description whose
  // address does not begin with "https".
  std::optional<std::string> downloadUrl;
  std::int64_t downloadProgress = 0;  // percent, not in JSON
  std::optional<std::string> msgId;   // not in JSON
  std::optional<std::string> localFilePath;

  // Reads every key without a presence test: a missing key clears its field.
  MessageFileModel& fromJson(const Json& json);
  Json toJson() const;
};
