// The desktop home page's actions that other components dispatch.
#pragma once

#include "platform/pages/action.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>

class BelmoSelectableRegionState;
class Conversation;

namespace HomePagePcAction {
inline constexpr const char* refreshConversation = "homePc/refreshConversation";  // ConversationPtr
inline constexpr const char* setDialogueDataInitSource = "homePc/setDialogueDataInitSource";
// ConversationPtr: the user opens a conversation. The home, the list's mark and
// the messages switch together (refreshConversation, the list's setConversation,
// setDialogueDataInitSource), or all stay on the conversation that was open.
inline constexpr const char* openConversation = "homePc/openConversation";
inline constexpr const char* setNetworkStatus = "homePc/setNetworkStatus";          // bool
inline constexpr const char* setReconnectTimes = "homePc/setReconnectTimes";        // int
inline constexpr const char* updateConnectStatus = "homePc/updateConnectStatus";    // std::string
inline constexpr const char* updateScheduleCount = "homePc/updateScheduleCount";    // std::int64_t
inline constexpr const char* updateScheduleTime = "homePc/updateScheduleTime";      // std::int64_t
inline constexpr const char* updateTodayTodoCount = "homePc/updateTodayTodoCount";  // std::int64_t
inline constexpr const char* setIsMax = "homePc/setIsMax";
inline constexpr const char* refreshStuffStructure = "homePc/refreshStuffStructure";
inline constexpr const char* setStructureVisible = "homePc/setStructureVisible";  // bool
// std::optional<bool>: none toggles the message-history search pane.
inline constexpr const char* changeRecordSearchShow = "homePc/changeRecordSearchShow";
inline constexpr const char* setNeedShowRecordSearch = "homePc/setNeedShowRecordSearch";  // bool
// std::string: "ALL" empties the stack of combined-record views.
inline constexpr const char* reduceTranspondViewContent = "homePc/reduceTranspondViewContent";
// The message list's text selection: the plain text selected (QString, empty
// for none) and the region of the bubble whose focus last changed.
inline constexpr const char* setMessageListSelectionText = "homePc/setMessageListSelectionText";
inline constexpr const char* setSelectableRegionState = "homePc/setSelectableRegionState";
}  // namespace HomePagePcAction

class HomePagePcActionCreator {
 public:
  static platform::pages::Action refreshConversation(std::shared_ptr<Conversation> c) {
    return platform::pages::makeAction(HomePagePcAction::refreshConversation, std::move(c));
  }
  static platform::pages::Action setDialogueDataInitSource() {
    return platform::pages::makeAction(HomePagePcAction::setDialogueDataInitSource);
  }
  static platform::pages::Action openConversation(std::shared_ptr<Conversation> c) {
    return platform::pages::makeAction(HomePagePcAction::openConversation, std::move(c));
  }
  static platform::pages::Action changeRecordSearchShow(std::optional<bool> shouldShow) {
    return platform::pages::makeAction(HomePagePcAction::changeRecordSearchShow, shouldShow);
  }
  static platform::pages::Action setMessageListSelectionText(QString text) {
    return platform::pages::makeAction(HomePagePcAction::setMessageListSelectionText,
                                       std::move(text));
  }
  static platform::pages::Action setSelectableRegionState(
      std::shared_ptr<BelmoSelectableRegionState> region) {
    return platform::pages::makeAction(HomePagePcAction::setSelectableRegionState,
                                       std::move(region));
  }
  static platform::pages::Action reduceTranspondViewContent(std::string which) {
    return platform::pages::makeAction(HomePagePcAction::reduceTranspondViewContent,
                                       std::move(which));
  }
};
