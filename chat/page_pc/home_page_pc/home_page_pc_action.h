// The desktop home page's actions that other components dispatch.
#pragma once

#include "platform/pages/action.h"

#include <memory>

class Conversation;

namespace HomePagePcAction {
inline constexpr const char* refreshConversation = "homePc/refreshConversation";  // ConversationPtr
inline constexpr const char* setDialogueDataInitSource = "homePc/setDialogueDataInitSource";
inline constexpr const char* setUnreadTotal = "homePc/setUnreadTotal";        // int
inline constexpr const char* setNetworkStatus = "homePc/setNetworkStatus";    // bool
inline constexpr const char* setSelfCard = "homePc/setSelfCard";              // SelfCardView
inline constexpr const char* setReconnectTimes = "homePc/setReconnectTimes";  // int
}  // namespace HomePagePcAction

class HomePagePcActionCreator {
 public:
  static platform::pages::Action refreshConversation(std::shared_ptr<Conversation> c) {
    return platform::pages::makeAction(HomePagePcAction::refreshConversation, std::move(c));
  }
  static platform::pages::Action setDialogueDataInitSource() {
    return platform::pages::makeAction(HomePagePcAction::setDialogueDataInitSource);
  }
};
