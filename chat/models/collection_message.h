// One favourite of the user's: a message as the favourites keep it, made from
// a message row's map (or the server's favourites list) and sent as the record
// of "/favourite/new.belmo".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/dbmodel/message_file_model.h"
#include "models/dbmodel/message_image_model.h"
#include "models/dbmodel/message_video_model.h"
#include "models/json_value.h"
#include "utils/chat_text_helper.h"

#include <vector>

class CollectionMessage {
 public:
  std::optional<std::int64_t> id = 0;
  std::optional<std::int64_t> type = 1;
  std::optional<std::string> msgid;
  std::optional<std::string> xmppid;
  std::optional<std::string> mFrom;
  std::optional<std::string> name;
  std::optional<std::string> headsrc;
  std::optional<std::int64_t> lastUpdateTime;
  std::optional<std::string> content;
  std::optional<std::string> extendInfo;
  std::optional<std::int64_t> collectionDate = 0;  // ms since 1970
  std::optional<std::int64_t> platform = 0;
  std::optional<std::int64_t> conversationType = 0;
  std::optional<double> progress = 0.0;  // download percent of a file, 0 to 100

  // Derived from the keys above, never written.
  std::optional<MessageFileModel> fileModel;    // a file favourite's https file
  std::optional<MessageVideoModel> videoModel;  // a video favourite's video
  // The https pictures of a text; none unless the text holds a picture.
  std::optional<std::vector<MessageImageModel>> imageModels;
  TextParts contentItems;  // `content` split into its parts

  // Reads the 14 keys; a value of an unusable type is taken as absent, and
  // "id", "type", "collectionDate", "platform" and "conversationType" then
  // fall back to 0, 1, 0, 0 and 0; "progress" counts only as a real number
  // (else 0.0). Then the derived fields. `map` must be a map.
  static CollectionMessage fromJson(const Json& map);
  // The 14 keys in the order above, absent ones as null.
  Json toJson() const;
  // The derived fields again from `type`, `content`, `extendInfo` and `msgid`.
  void derive();
};
