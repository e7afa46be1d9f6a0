// The record insertSessionList fills for one IM_SessionList row; all text.
#pragma once

#include <string>

class SessionListDbEntity {
 public:
  std::string lastMessageId;
  std::string conversationId;
  std::string realJid;
  std::string chatType;        // decimal text
  std::string unreadCount;     // "0" or "1"
  std::string lastUpdateTime;  // decimal text
};
