// Session-list rows to conversation-list items: preview, sender, unread
// prefix, names and avatars from the card cache, time text.
#pragma once

#include "tools/time_utils.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

class Conversation;
class RecentConversation;

class ConversationConvert {
 public:
  static QCoro::Task<std::vector<std::shared_ptr<Conversation>>> getConversation(
      std::vector<RecentConversation> rows);
  // `now` labels the row's time (a whole list is labelled against one reading).
  static QCoro::Task<std::shared_ptr<Conversation>> convertConversation(
      RecentConversation row,
      TimeUtils::Now now = TimeUtils::Now::current());
  // The one-line preview of a last message, as the chat markup shows it.
  static QString previewOf(const QString& content, const QString& extendInfo, std::int64_t type);
  static const char* const kDefaultGroupAvatar;
  static const char* const kDefaultUserAvatar;
};
