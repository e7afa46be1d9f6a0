// The one record of a chat message, from the socket to the screen. Its JSON
// keys are the column names of IM_Message, so one conversion serves rows too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

class ZVMessageModel : public JsonConvert<ZVMessageModel> {
 public:
  std::optional<std::string> msgid;
  std::optional<std::string> xmppid;
  // 0 single chat, 1 group chat (2 and 3 from further protocol signals); no key.
  std::int64_t conversationType = 0;
  std::optional<std::int64_t> platform;  // 0 unknown, 1 Mac, 2 iOS, 3 PC, 4 Android
  std::optional<std::string> mFrom;
  std::optional<std::string> mTo;
  std::optional<std::string> content;
  std::optional<std::int64_t> type;
  std::optional<std::int64_t> status;     // 0 failed, 1 sending, 2 sent
  std::optional<std::int64_t> direction;  // 0 received, 1 own, 2 notice in the middle
  std::optional<std::int64_t> readFlag;   // bit of value 2: read
  std::optional<std::int64_t> time;       // milliseconds since 1970
  std::optional<std::string> extendInfo;
  std::optional<std::string> backupInfo;
  std::optional<std::string> realjid;
  bool isCarbon = false;
  // Only on a read-mark model: the decoded body, a list of maps with "id".
  JsonValue readMarkList;
  bool isAutoReply = false;

  // Message kinds (`type`).
  static constexpr std::int64_t kText = 1;
  static constexpr std::int64_t kVoice = 2;
  static constexpr std::int64_t kImage = 3;
  static constexpr std::int64_t kFile = 5;
  static constexpr std::int64_t kShake = 10;
  static constexpr std::int64_t kTextWithMentions = 12;
  static constexpr std::int64_t kNotice = 15;
  static constexpr std::int64_t kLocation = 16;
  static constexpr std::int64_t kSticker = 30;
  static constexpr std::int64_t kVideo = 32;
  static constexpr std::int64_t kSourceCode = 64;
  static constexpr std::int64_t kMeetingReminder = 257;
  static constexpr std::int64_t kExtendCard = 666;
  static constexpr std::int64_t kExtendLink = 667;
  static constexpr std::int64_t kCombinedForward = 668;
  static constexpr std::int64_t kRevoked = -1;
  static constexpr std::int64_t kUnreadBoundary = -100;
  static constexpr std::int64_t kOutsideNoticeA = 134217728;
  static constexpr std::int64_t kOutsideNoticeB = 268435456;
};
