// The desktop contact panel (the home's slot "contackListPage"): a navigation list with the star
// contacts and my groups on the left; the star list or the group management page on the right.
#pragma once

#include "models/contack_list/myGroupChatGroupingData.h"

#include "platform/pages/page.h"

#include <memory>
#include <string>
#include <vector>

enum class ContackListPage { NORMAL, STAR_MARK, GROUP_MANAGE };

struct ContackListPageState {
  bool isOpenGroupManageList = false;
  ContackListPage currentTab = ContackListPage::STAR_MARK;
  std::string currentGrouping;
  std::vector<MyGroupChatGroupingData> myGroupChatGroupingList;
};

namespace ContackListPageAction {
inline constexpr const char* setIsOpenGroupManageList = "contackList/setIsOpenGroupManageList";
inline constexpr const char* setCurrentTab = "contackList/setCurrentTab";
inline constexpr const char* setCurrentGrouping = "contackList/setCurrentGrouping";
inline constexpr const char* setMyGroupChatGroupingList = "contackList/setMyGroupChatGroupingList";
inline constexpr const char* onChangeGrouping = "contackList/onChangeGrouping";
inline constexpr const char* onSearchMyGroupCount = "contackList/onSearchMyGroupCount";
}  // namespace ContackListPageAction

class ContackListPageActionCreator {
 public:
  static platform::pages::Action setIsOpenGroupManageList(bool open);
  static platform::pages::Action setCurrentTab(ContackListPage tab);
  static platform::pages::Action setCurrentGrouping(std::string grouping);
  static platform::pages::Action setMyGroupChatGroupingList(
      std::vector<MyGroupChatGroupingData> list);
  static platform::pages::Action onChangeGrouping();
  static platform::pages::Action onSearchMyGroupCount();
};

class ContackListPageComponent {
 public:
  static std::shared_ptr<platform::pages::Component<ContackListPageState>> create();
  // The text of a row under the group entry: "我的群组(n)".
  static QString groupingText(const MyGroupChatGroupingData& row);
};
