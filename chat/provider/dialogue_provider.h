// One row of a message list: the stored message flattened into display
// fields, with the parsed markup parts, the parsed file, video and picture
// bodies, the todo status and the row's display flags. A row is one shared
// object: the list state, the selection and the cells hold the same one, and
// several steps change it in place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/dbmodel/message_file_model.h"
#include "models/dbmodel/message_image_model.h"
#include "models/dbmodel/message_video_model.h"
#include "models/json_value.h"
#include "models/todo_status.h"
#include "utils/chat_text_helper.h"

class DialogueProvider {
 public:
  DialogueProvider() = default;
  DialogueProvider(const DialogueProvider&) = default;
  DialogueProvider& operator=(const DialogueProvider&) = default;
  DialogueProvider(DialogueProvider&&) = default;
  DialogueProvider& operator=(DialogueProvider&&) = default;
  virtual ~DialogueProvider() = default;

  // Chat type of the conversation a row was collected from (favourites,
  // forwarding); the message list always has 0.
  std::int64_t chatType = 0;
  std::optional<MessageFileModel> fileModel;
  std::optional<MessageVideoModel> videoModel;
  std::optional<std::vector<MessageImageModel>> imageModels;
  std::optional<std::int64_t> type = std::int64_t{1};
  std::optional<std::int64_t> direction = std::int64_t{0};  // 0 received, 1 own, 2 in the middle
  std::optional<std::int64_t> status = std::int64_t{2};     // 0 failed, 1 sending, bit 2 sent
  std::optional<std::int64_t> readFlag = std::int64_t{0};   // bit 2 read
  std::optional<std::string> msgid = std::string();
  std::optional<std::string> xmppid = std::string();  // the conversation
  std::optional<std::string> mFrom = std::string();
  std::optional<std::string> name = std::string();     // the sender's display name
  std::optional<std::string> headsrc = std::string();  // the sender's avatar address
  std::optional<std::int64_t> lastUpdateTime = std::int64_t{0};
  std::optional<std::int64_t> platform;
  std::optional<std::string> content = std::string();
  std::optional<std::string> extendInfo = std::string();
  std::optional<std::string> backupInfo = std::string();
  std::int64_t conversationType = 0;
  bool showTime = true;
  std::optional<std::string> imageUrl;
  // The parts of the content; shared by a row and its clones.
  std::shared_ptr<const TextParts> mixContent;
  double progress = 0.0;
  double downloadProgress = 0.0;
  // A download whose size the server did not give: running, no percentage.
  bool downloadIndeterminate = false;
  bool fromRecordSearch = false;
  std::optional<TodoStatus> todoStatus;

  // A new row with the 20 keyed fields; no bodies, no todo status, chat type
  // 0 and the time line shown.
  std::shared_ptr<DialogueProvider> clone() const;
  // The 20 keyed fields; "mixContent" as the JSON text of the parts list.
  Json toJson() const;

  // Attaches the body that the extension data of a video (type 32) or file
  // (type 5) row describes, with the row's message id: the video always, the
  // file only when its download address begins with "https". True for a row
  // of either type with extension data, whether or not the file was kept;
  // throws when that data is not JSON.
  bool attachExtendBody();

  // The parts as a JSON list of maps.
  static Json partsToJson(const TextParts& parts);
  // The picture bodies of a text: its "image" parts at https addresses, when
  // the content holds a picture element and has parts; none otherwise.
  static std::optional<std::vector<MessageImageModel>> httpsImageModels(const std::string& content,
                                                                        const TextParts& parts);
};
