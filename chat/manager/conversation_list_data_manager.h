// The main window's one conversation list: rebuilt from the session table on
// every session or message event, split into the tab lists and announced
// with "CONVERSATION_UPDATED" (0 all, 1 the filtered lists).
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <any>
#include <memory>
#include <vector>

class Conversation;

struct CancellationToken {
  bool cancelled = false;
  void cancel() { cancelled = true; }
};

class ConversationListDataManager {
 public:
  using List = std::vector<std::shared_ptr<Conversation>>;

  static ConversationListDataManager& instance();

  QCoro::Task<void> updateConversationList();
  QCoro::Task<void> updateAllCard(List list);
  void _pickShowData();
  QCoro::Task<void> _checkIsAtMeAndTodo(std::shared_ptr<CancellationToken> token);

  std::shared_ptr<CancellationToken> rebuildToken;
  List conversationList;
  List conversationListAt;
  List conversationListUnread;
  List conversationListUndisturb;
  List conversationListUnreadIncludeUndisturb;

  // The events the manager listens to.
  static const std::vector<const char*>& events();
  // Drops the lists (between tests); the listener stays.
  void resetForTest();

 private:
  ConversationListDataManager();
  void onEvent(const QString& name, const std::any& payload);
  QCoro::Task<void> rebuildAndTotal();
};
