// One item of the conversation list, shared by the list, the conversation
// page, the composer, the pickers and the window messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/json_value.h"

class RecentConversation;

// The constructor's arguments by name.
struct ConversationOptions {
  bool isSelectRecoder = false;
  bool isStar = false;
  bool isTodo = false;
  bool isTop = false;
  bool isUndisturb = false;
  bool isUnread = false;
  std::int64_t lastMsgStatus = 2;
  std::string lastMsgTimeStr;
  std::string msgId;
};

class Conversation {
 public:
  using Options = ConversationOptions;

  Conversation(std::string id,
               std::string lastMsg,
               std::int64_t lastMsgTime,
               std::string title,
               std::string headsrc,
               std::string realJid,
               std::optional<std::int64_t> unreadCount,
               std::optional<std::int64_t> chatType,
               Options options = {});

  std::string id;
  std::string lastMsg;
  std::int64_t lastMsgStatus = 2;
  std::int64_t lastMsgTime = 0;
  std::string lastMsgTimeStr;
  std::string title;
  std::string realJid;
  // Unset when a map without these keys was read (see fromJson).
  std::optional<std::int64_t> unreadCount;
  std::optional<std::int64_t> chatType;
  std::string headsrc;
  bool isTop = false;
  bool isUndisturb = false;
  bool isAtMe = false;
  std::vector<std::string> atMeMsgIds;
  std::vector<std::string> atAllMsgIds;
  std::string msgId;
  bool isSelectRecoder = false;
  bool isUnread = false;
  bool isStar = false;
  bool isTodo = false;

  // 18 entries; the unread count and chat type go out as "unread_msg_cont" and
  // "conversationType", the mention lists not at all.
  Json toMap() const;
  // Reads "unreadCount" and "chatType" (not toMap's keys) and the keys of the
  // constructor; a value of another type than its field's fails.
  static Conversation fromJson(const Json& json);
  // "{key: value, ...}" of toMap.
  std::string toString() const;
  // "[有人@我]", "[@all]" or empty.
  std::string atMeTipText() const;

  // The list's mapping of a session-list row; `title`, `headsrc`, `lastMsg` and
  // the time's display text are the list's own.
  static Conversation fromRecent(const RecentConversation& row,
                                 std::string title,
                                 std::string headsrc,
                                 std::string lastMsg,
                                 std::string lastMsgTimeStr);
};
