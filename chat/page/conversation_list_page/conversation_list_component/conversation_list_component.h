// One conversation list (all, mentions, unread or muted) with its row menu,
// arrow-key navigation and scrolling; rows come from the list data manager.
#pragma once

#include "page/conversation_list_page/conversation_list_component/conversation_list_state.h"

#include "platform/pages/page.h"

#include <QAbstractListModel>

#include <memory>

class ConversationListComponent {
 public:
  static std::shared_ptr<platform::pages::Component<ConversationListComponentState>> create();

  // The manager's list of a type (filter: the "CONVERSATION_UPDATED" payload,
  // -1 for none); false when the type ignores that filter.
  static bool takeRows(ConversationListType type, int filter, std::vector<ConversationPtr>& out);
  // Where scrollToUnread goes from the offset `p`.
  static double unreadTarget(const std::vector<ConversationPtr>& list, double p);
  // The offset that brings row `t` into view (or `offset` when it is in view).
  static double bringIntoView(int t, double offset, double extent, bool movingUp);
  // The menu entries of a conversation (the owner flag for groups).
  static std::vector<std::pair<ConversationMenuItems, QString>> menuEntries(const Conversation& c,
                                                                            bool isOwner,
                                                                            bool dark);
  // How long the all-unread sweep waits before it marks the database (a setting).
  static int removeUnreadDelayMs;
};

// The rows of a list, updated by id: rows are moved, inserted, removed or
// changed in place, never reset.
class ConversationListModel : public QAbstractListModel {
 public:
  enum Role { ConversationRole = Qt::UserRole + 1 };
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  void setConversations(const std::vector<ConversationPtr>& list);
  const ConversationPtr& at(int row) const { return rows_[std::size_t(row)]; }
  int indexOf(const QString& id) const;
  // What the last update did (for the view's tests): moves, inserts, removes, changes.
  struct Stats {
    int moves = 0, inserts = 0, removes = 0, changes = 0, resets = 0;
  };
  const Stats& stats() const { return stats_; }

 private:
  std::vector<ConversationPtr> rows_;
  std::vector<QString> signatures_;
  Stats stats_;
};
