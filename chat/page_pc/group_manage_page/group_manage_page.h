// My groups ("pcPage/groupManagePage", in the contact panel's "我的群组"):
// the signed-in user's groups as the server reports them, filtered and sorted
// on the server, shown 100 rows at a time, selected and left in one request,
// and one group's menu (message, mute, card, leave).
#pragma once

#include "models/contack_list/MyGroupManageData.h"

#include "platform/pages/page.h"

#include <QString>

#include <memory>
#include <vector>

using MyGroupList = std::shared_ptr<const std::vector<MyGroupManageData>>;

struct GroupManagePageState {
  MyGroupList groupList = std::make_shared<const std::vector<MyGroupManageData>>();
  MyGroupList currentShowList = std::make_shared<const std::vector<MyGroupManageData>>();
  std::vector<MyGroupManageData> selectGroupList;
  bool isAllSelect = false;
  bool isPositiveSort = false;
  QString keyword;
  QString member;
  int inactiveTime = 0;  // days: 0, 180 or 365

  GroupManagePageState clone() const { return *this; }
  bool isSelected(const MyGroupManageData& g) const;
};

namespace GroupManagePageAction {
inline constexpr const char* setGroupList = "GroupManagePageAction.setGroupList";
inline constexpr const char* setCurrentShowList = "GroupManagePageAction.setCurrentShowList";
inline constexpr const char* setSelectGroupList = "GroupManagePageAction.setSelectGroupList";
inline constexpr const char* setIsAllSelect = "GroupManagePageAction.setIsAllSelect";
inline constexpr const char* setInactiveTime = "GroupManagePageAction.setInactiveTime";
inline constexpr const char* setIsPositiveSort = "GroupManagePageAction.setIsPositiveSort";
inline constexpr const char* setKeyword = "GroupManagePageAction.setKeyword";
inline constexpr const char* setMember = "GroupManagePageAction.setMember";
inline constexpr const char* onSearchAll = "GroupManagePageAction.onSearchAll";
inline constexpr const char* onUpdateIsPositiveSort =
    "GroupManagePageAction.onUpdateIsPositiveSort";
inline constexpr const char* onloadMore = "GroupManagePageAction.onloadMore";
inline constexpr const char* onUpdateSelectGroupList =
    "GroupManagePageAction.onUpdateSelectGroupList";
inline constexpr const char* onUpdateAllSelect = "GroupManagePageAction.onUpdateAllSelect";
inline constexpr const char* onSetNotificationOpen = "GroupManagePageAction.onSetNotificationOpen";
inline constexpr const char* onShowLeaveDialog = "GroupManagePageAction.onShowLeaveDialog";
inline constexpr const char* onLeaveGroup = "GroupManagePageAction.onLeaveGroup";
inline constexpr const char* onOpenGroupCard = "GroupManagePageAction.onOpenGroupCard";
}  // namespace GroupManagePageAction

class GroupManagePagePage {
 public:
  static constexpr const char* kRoute = "pcPage/groupManagePage";
  static constexpr int kPageSize = 100;
  static std::shared_ptr<platform::pages::Page<GroupManagePageState>> create();
  // The slice [start, start + 100) of `list`, empty past its end.
  static std::vector<MyGroupManageData> getSubList(const std::vector<MyGroupManageData>& list,
                                                   std::size_t start);
};
