// A message row of the chat-record screens, made from one database row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/dbmodel/message_file_model.h"
#include "models/dbmodel/message_image_model.h"
#include "models/dbmodel/message_video_model.h"
#include "models/json_value.h"

class LocalSearchResult {
 public:
  // The message row's fields, with the defaults of a row made with no arguments.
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
  // The bodies that reading attaches.
  std::optional<MessageFileModel> fileModel;
  std::optional<MessageVideoModel> videoModel;
  std::optional<std::vector<MessageImageModel>> imageModels;

  // From a row keyed by column name: "type", "msgid", "xmppid", "m_from",
  // "last_update_time" and "content" are required; "direction", "status" (1),
  // "read_flag", "name", "headsrc", "extend_info" and "backup_info" fall back
  // when absent or null. Attaches the video body of type 32 and the https file
  // body of type 5 from "extend_info" (which must then be valid JSON).
  static LocalSearchResult fromJson(const Json& row);
};
