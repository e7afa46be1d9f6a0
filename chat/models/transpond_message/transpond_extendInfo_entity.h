// One forwarded message inside a combined-forward record, shaped as a row of
// the conversation view so that the ordinary message processors show it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/dbmodel/message_file_model.h"
#include "models/dbmodel/message_image_model.h"
#include "models/dbmodel/message_video_model.h"
#include "models/json_value.h"

class TranspondExtendEntity {
 public:
  // The row's fields, with the defaults of a row made with no arguments.
  std::optional<std::int64_t> type = std::int64_t{1};
  std::optional<std::int64_t> direction = std::int64_t{0};
  std::optional<std::int64_t> status = std::int64_t{2};
  std::optional<std::int64_t> readFlag = std::int64_t{0};
  std::optional<std::string> msgid = std::string();
  std::optional<std::string> xmppid = std::string();
  std::optional<std::string> mFrom = std::string();
  std::optional<std::string> name = std::string();     // the sender's display name
  std::optional<std::string> headsrc = std::string();  // the sender's avatar address
  std::optional<std::int64_t> lastUpdateTime = std::int64_t{0};
  std::optional<std::int64_t> platform;
  std::optional<std::string> content = std::string();
  std::optional<std::string> extendInfo = std::string();
  std::optional<std::string> backupInfo = std::string();
  bool fromRecordSearch = false;
  std::int64_t conversationType = 0;
  double progress = 0.0;
  double downloadProgress = 0.0;
  // The bodies that reading attaches; the JSON form carries none of them.
  std::optional<MessageFileModel> fileModel;
  std::optional<MessageVideoModel> videoModel;
  std::optional<std::vector<MessageImageModel>> imageModels;

  // Every key but "platform" is required and must have its exact kind;
  // "fromRecordSearch" is not read but set. Attaches the video or file body
  // of types 32 and 5 from the extension data.
  TranspondExtendEntity& fromJson(const Json& json);
  Json toJson() const;
};
