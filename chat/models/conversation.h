// One item of the conversation list, shared by the list, the conversation
// page, the composer, the pickers and the window messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/json_value.h"

#include <QMetaType>
#include <QString>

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
  QString lastMsgTimeStr;
  QString msgId;
};

class Conversation {
 public:
  using Options = ConversationOptions;

  Conversation() = default;
  Conversation(QString id,
               QString lastMsg,
               std::int64_t lastMsgTime,
               QString title,
               QString headsrc,
               QString realJid,
               std::optional<std::int64_t> unreadCount,
               std::optional<std::int64_t> chatType,
               Options options = {});

  QString id;
  QString lastMsg;
  std::int64_t lastMsgStatus = 2;
  std::int64_t lastMsgTime = 0;
  QString lastMsgTimeStr;
  QString title;
  QString realJid;
  // Unset when a map without these keys was read (see fromJson).
  std::optional<std::int64_t> unreadCount;
  std::optional<std::int64_t> chatType;
  QString headsrc;
  bool isTop = false;
  bool isUndisturb = false;
  bool isAtMe = false;
  std::vector<QString> atMeMsgIds;
  std::vector<QString> atAllMsgIds;
  QString msgId;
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
  QString toString() const;
  // "[有人@我]", "[@all]" or empty.
  QString atMeTipText() const;
  // A conversation known only by its id, as links and notifications name it.
  static Conversation temporary(const QString& id, std::int64_t chatType);
  // One line for the log.
  QString describe() const;

  // The list's mapping of a session-list row; `title`, `headsrc`, `lastMsg` and
  // the time's display text are the list's own.
  static Conversation fromRecent(const RecentConversation& row,
                                 QString title,
                                 QString headsrc,
                                 QString lastMsg,
                                 QString lastMsgTimeStr);
};

Q_DECLARE_METATYPE(Conversation)
