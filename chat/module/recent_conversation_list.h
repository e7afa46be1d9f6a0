// One row of the conversation list as the session list query gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

// One row of the session-list query.
class RecentConversation : public JsonConvert<RecentConversation> {
 public:
  std::optional<std::string> conversationid;
  std::optional<std::string> convname;  // name of the user or group
  std::optional<std::string> convhead;  // avatar of the user or group
  std::optional<std::string> realjid;
  std::optional<std::int64_t> chat_type;  // 0 single, 1 group
  std::optional<std::string> content;     // content of the last message
  std::optional<std::string> m_from;
  std::optional<std::string> lastMsgFromName;
  std::optional<std::int64_t> type;
  std::optional<std::int64_t> status;
  std::optional<std::int64_t> count;  // unread_count
  std::optional<std::int64_t> time;
  std::optional<std::int64_t> top;
  std::optional<std::int64_t> star;
  std::optional<std::int64_t> isToDo;  // read only: the writer leaves it out
  std::optional<std::int64_t> remind;  // 1 do-not-disturb
  std::optional<std::int64_t> isUnread;
  std::optional<std::string> extend_info;
  std::optional<std::string> backup_info;
};
