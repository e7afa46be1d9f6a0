// The title bar's actions that the rail, the tool bar and the home dispatch.
#pragma once

#include "models/card_model.h"
#include "models/request/models/im_group_muc_plugin.h"

#include "platform/pages/action.h"

#include <memory>
#include <optional>
#include <vector>

class Conversation;

namespace TopTitleBarComponentAction {
inline constexpr const char* setConversation = "titleBar/setConversation";  // ConversationPtr
inline constexpr const char* setCardInfo = "titleBar/setCardInfo";  // std::optional<CardInfo>
inline constexpr const char* setExtraButtons =
    "titleBar/setExtraButtons";  // std::vector<ImGroupMucPlugin>
inline constexpr const char* setCurrentMucPlugin =
    "titleBar/setCurrentMucPlugin";  // std::optional<ImGroupMucPlugin>
inline constexpr const char* updateExtraButtons =
    "titleBar/updateExtraButtons";  // std::vector<ImGroupMucPlugin>
inline constexpr const char* updateConversation = "titleBar/updateConversation";  // ConversationPtr
inline constexpr const char* updateCardInfo = "titleBar/updateCardInfo";          // ConversationPtr
}  // namespace TopTitleBarComponentAction

class TopTitleBarComponentActionCreator {
 public:
  static platform::pages::Action setConversation(std::shared_ptr<Conversation> c) {
    return platform::pages::makeAction(TopTitleBarComponentAction::setConversation, std::move(c));
  }
  static platform::pages::Action setCardInfo(std::optional<CardInfo> card) {
    return platform::pages::makeAction(TopTitleBarComponentAction::setCardInfo, std::move(card));
  }
  static platform::pages::Action setExtraButtons(std::vector<ImGroupMucPlugin> plugins) {
    return platform::pages::makeAction(TopTitleBarComponentAction::setExtraButtons,
                                       std::move(plugins));
  }
  static platform::pages::Action setCurrentMucPlugin(std::optional<ImGroupMucPlugin> plugin) {
    return platform::pages::makeAction(TopTitleBarComponentAction::setCurrentMucPlugin,
                                       std::move(plugin));
  }
  static platform::pages::Action updateConversation(std::shared_ptr<Conversation> c) {
    return platform::pages::makeAction(TopTitleBarComponentAction::updateConversation,
                                       std::move(c));
  }
  static platform::pages::Action updateCardInfo(std::shared_ptr<Conversation> c) {
    return platform::pages::makeAction(TopTitleBarComponentAction::updateCardInfo, std::move(c));
  }
  static platform::pages::Action updateExtraButtons(std::vector<ImGroupMucPlugin> plugins) {
    return platform::pages::makeAction(TopTitleBarComponentAction::updateExtraButtons,
                                       std::move(plugins));
  }
};
