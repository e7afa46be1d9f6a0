// A group's notice above its member list: filter, a member's card, a chat
// with a member, the notice editor and, by the own level, promotion,
// demotion and removal (IQs only; the list follows the server's notices).
// Hosted by the desktop home (slot "groupMembersList", the member column)
// and by the page "page/groupViewAllMembers".
#pragma once

#include "models/card_model.h"
#include "models/json_value.h"
#include "models/result/group_member.h"
#include "models/result/group_role_info.h"

#include "platform/pages/page.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

using GroupMemberList = std::shared_ptr<const std::vector<GroupMember>>;

struct GroupMembersComponentState {
  QString groupId;
  // Behind shared pointers: the state is copied at every dispatch.
  GroupMemberList members = std::make_shared<const std::vector<GroupMember>>();
  GroupMemberList showMembers = std::make_shared<const std::vector<GroupMember>>();
  std::map<QString, GroupMember> selectedMembers;
  QString status = QStringLiteral("allMember");
  std::optional<CardInfo> cardInfo;
  std::optional<QString> notice;
  // 0 owner, 1 administrator, 2 member, -1 no member row, 4 before the first load.
  std::int64_t affiliation = 4;
  // Role names by the member's id before the at sign.
  std::shared_ptr<const std::map<QString, GroupRoleInfo>> groupRoles =
      std::make_shared<const std::map<QString, GroupRoleInfo>>();
  // Cleared when a non-group conversation opens.
  std::int64_t clearSerial = 0;

  GroupMembersComponentState clone() const { return *this; }
};

namespace GroupMembersComponentAction {
inline constexpr const char* setGroupId = "GroupMembersComponentAction.setGroupId";
inline constexpr const char* setSelectedList = "GroupMembersComponentAction.setSelectedList";
inline constexpr const char* pcSetCardInfo = "GroupMembersComponentAction.pcSetCardInfo";
inline constexpr const char* setAffiliationAndMembers =
    "GroupMembersComponentAction.setAffiliationAndMembers";
inline constexpr const char* setGroupRoleInfos = "GroupMembersComponentAction.setGroupRoleInfos";
inline constexpr const char* pcUpdateMembersByGroupId =
    "GroupMembersComponentAction.pcUpdateMembersByGroupId";
inline constexpr const char* filterMembers = "GroupMembersComponentAction.filterMembers";
inline constexpr const char* updateSelectedMembers =
    "GroupMembersComponentAction.updateSelectedMembers";
inline constexpr const char* kickMembers = "GroupMembersComponentAction.kickMembers";
inline constexpr const char* pcChangeGroupNotice =
    "GroupMembersComponentAction.pcChangeGroupNotice";
inline constexpr const char* pcKickMember = "GroupMembersComponentAction.pcKickMember";
inline constexpr const char* pcSetAdminToMember = "GroupMembersComponentAction.pcSetAdminToMember";
inline constexpr const char* pcSetMemberToAdmin = "GroupMembersComponentAction.pcSetMemberToAdmin";
inline constexpr const char* refreshGroupRoleInfos =
    "GroupMembersComponentAction.refreshGroupRoleInfos";
inline constexpr const char* clearTexts = "GroupMembersComponentAction.clearTexts";
}  // namespace GroupMembersComponentAction

// The fields of setAffiliationAndMembers that are present.
struct GroupMembersUpdate {
  std::optional<std::int64_t> affiliation;
  std::optional<GroupMemberList> members;
  std::optional<GroupMemberList> showMembers;
  std::optional<std::shared_ptr<const std::map<QString, GroupRoleInfo>>> groupRoles;
  bool hasCard = false;
  std::optional<CardInfo> cardInfo;
};

enum class GroupMemberMenu {
  MENU_REMOVE_MEMBER,
  MENU_APPOINT_AS_MANAGER,
  MENU_REMOVE_MANAGER,
  MENU_CARD_INFO
};

class GroupMembersComponentActionCreator {
 public:
  static platform::pages::Action pcUpdateMembersByGroupId(QString groupId);
  static platform::pages::Action filterMembers(QString text);
  static platform::pages::Action pcKickMember(GroupMember m);
  static platform::pages::Action pcSetAdminToMember(GroupMember m);
  static platform::pages::Action pcSetMemberToAdmin(GroupMember m);
  static platform::pages::Action updateSelectedMembers(GroupMember m);
  static platform::pages::Action kickMembers();
  static platform::pages::Action pcChangeGroupNotice(QString notice);
  static platform::pages::Action setAffiliationAndMembers(GroupMembersUpdate u);
};

class GroupMembersComponent {
 public:
  static std::shared_ptr<platform::pages::Component<GroupMembersComponentState>> create();
  // The menu entries a user of level `own` gets on a row of `rowAffiliation`,
  // in menu order. The signed-in user's own row offers the card only.
  static std::vector<GroupMemberMenu> menuFor(std::int64_t own,
                                              const QString& rowAffiliation,
                                              bool ownRow);
  // The members matching `text` (name, id before the at sign, search index).
  static std::vector<GroupMember> filter(const std::vector<GroupMember>& members,
                                         const QString& text);
  // Whether an incoming list differs from the shown one (ids and levels).
  static bool isMembersChanged(std::vector<GroupMember> incoming,
                               const std::vector<GroupMember>& members);
};

// "page/groupViewAllMembers": the member list under a title bar; in the
// removal mode ("status": "kickMember") with a delete button.
struct GroupViewAllMembersState {
  QString status = QStringLiteral("allMember");
  GroupMembersComponentState membersState;
  GroupViewAllMembersState clone() const { return *this; }
};

class GroupViewAllMembersPage {
 public:
  static constexpr const char* kRoute = "page/groupViewAllMembers";
  static std::shared_ptr<platform::pages::Page<GroupViewAllMembersState>> create();
};
