// Session-list rows to conversation-list items: preview, sender, unread
// prefix, names and avatars from the card cache, time text.
#pragma once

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
  static QCoro::Task<std::shared_ptr<Conversation>> convertConversation(RecentConversation row);
  // The one-line preview of a last message, as the chat markup shows it.
  static QString previewOf(const QString& content, const QString& extendInfo, std::int64_t type);
  static const char* const kDefaultGroupAvatar;
  static const char* const kDefaultUserAvatar;
};
