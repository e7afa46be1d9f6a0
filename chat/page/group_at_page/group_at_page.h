// The group @-member picker ("page/groupAtPage", arguments {"groupId": the group's id}): the
// group's members from the local database, "全体成员" (everybody) first and the signed-in user
// left out, narrowed by the search field's text. A tap closes the page with that row's
// GroupMember as the route's result; the back button closes it with nothing.
#pragma once

#include "models/result/group_member.h"

#include "platform/pages/page.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

// The search field's text, kept with the page's state.
struct GroupAtSearchController {
  QString text;
};

struct GroupAtState {
  QString groupId;
  std::vector<GroupMember> groupMember;      // every member offered, in list order
  std::vector<GroupMember> groupMemberShow;  // the rows shown: all, or the search's matches
  std::shared_ptr<GroupAtSearchController> searchController =
      std::make_shared<GroupAtSearchController>();

  // A copy whose shown rows start empty: the reducers set them.
  GroupAtState clone() const;
};

namespace GroupAtAction {
inline constexpr const char* setGroupMember = "groupAt/setGroupMember";          // optional members
inline constexpr const char* setGroupMemberShow = "groupAt/setGroupMemberShow";  // optional members
inline constexpr const char* onSearchName = "groupAt/onSearchName";  // QString, null when missing
}  // namespace GroupAtAction

class GroupAtActionCreator {
 public:
  static platform::pages::Action setGroupMember(std::optional<std::vector<GroupMember>> members);
  static platform::pages::Action setGroupMemberShow(
      std::optional<std::vector<GroupMember>> members);
  static platform::pages::Action onSearchName(QString text);
};

class GroupAtPage {
 public:
  static constexpr const char* kRoute = "page/groupAtPage";
  static std::shared_ptr<platform::pages::Page<GroupAtState>> create();
};

// Attaches the page to its route.
void registerGroupAtPage();
