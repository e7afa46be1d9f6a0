// The member picker ("page/groupMember"): candidates (recent one-to-one
// conversations, or search results) beside the users picked so far, and for
// a new group its name. "确定" hands the picks to the main window, which
// creates the group or invites them; in the modes "mention" and
// "select_user" it closes the route with the picked cards
// (std::vector<CardInfo>) as its result.
#pragma once

#include "models/card_model.h"
#include "models/conversation.h"

#include "platform/pages/page.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

struct GroupMemberManageState {
  QString memberOperationType = QStringLiteral("create_group");
  QString title = QStringLiteral("创建群组");
  QString groupId;
  QString selfId;
  QString userId;
  // The picks in the order shown; a user is picked when its xmppId is here.
  std::vector<CardInfo> selectList;
  std::vector<CardInfo> searchList;
  QStringList presetUserIds;
  std::vector<Conversation> conversationList;
  QStringList conversationInGroupList;
  // Counts the searches: only the newest answer fills the list.
  std::int64_t searchSerial = 0;

  GroupMemberManageState clone() const { return *this; }
  bool isPicked(const QString& xmppId) const;
};

namespace GroupMemberManageAction {
inline constexpr const char* updateSelecteList = "GroupMemberManageAction.updateSelecteList";
inline constexpr const char* setConversationList = "GroupMemberManageAction.setConversationList";
inline constexpr const char* setConversationInGroupList =
    "GroupMemberManageAction.setConversationInGroupList";
inline constexpr const char* setSearchList = "GroupMemberManageAction.setSearchList";
inline constexpr const char* addUser = "GroupMemberManageAction.addUser";
inline constexpr const char* removeUser = "GroupMemberManageAction.removeUser";
inline constexpr const char* getUserCard = "GroupMemberManageAction.getUserCard";
inline constexpr const char* searchUserByTextFromPC =
    "GroupMemberManageAction.searchUserByTextFromPC";
inline constexpr const char* setBatchUser = "GroupMemberManageAction.setBatchUser";
inline constexpr const char* createGroup = "GroupMemberManageAction.createGroup";
inline constexpr const char* addGroupMember = "GroupMemberManageAction.addGroupMember";
inline constexpr const char* finishPick = "GroupMemberManageAction.finishPick";
inline constexpr const char* tapCandidate = "GroupMemberManageAction.tapCandidate";
inline constexpr const char* beginSearch = "GroupMemberManageAction.beginSearch";
}  // namespace GroupMemberManageAction

// A candidate row: a conversation, or a card from the search.
struct GroupMemberCandidate {
  std::optional<Conversation> conversation;
  std::optional<CardInfo> card;
};

class GroupMemberManagePage {
 public:
  static constexpr const char* kRoute = "page/groupMember";
  static std::shared_ptr<platform::pages::Page<GroupMemberManageState>> create();

  // The batch text as the ids to ask for: the picks first, then each typed
  // id once, in the order typed, "@" and `domain` added to ids without one.
  static QStringList batchIds(const QString& text,
                              const std::vector<CardInfo>& picked,
                              const QString& domain);
  // Whether a candidate shows ticked, and whether a tap on it is refused.
  static bool isTicked(const GroupMemberManageState& s, const GroupMemberCandidate& c);
  static bool isLocked(const GroupMemberManageState& s, const GroupMemberCandidate& c);
};
