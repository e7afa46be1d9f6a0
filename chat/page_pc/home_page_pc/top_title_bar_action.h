// The title bar's actions that the rail, the tool bar and the home dispatch.
#pragma once

#include "models/request/models/im_group_muc_plugin.h"

#include "platform/pages/action.h"

#include <memory>
#include <optional>
#include <vector>

class Conversation;

namespace TopTitleBarComponentAction {
inline constexpr const char* setCurrentMucPlugin =
    "titleBar/setCurrentMucPlugin";  // std::optional<ImGroupMucPlugin>
inline constexpr const char* updateExtraButtons =
    "titleBar/updateExtraButtons";  // std::vector<ImGroupMucPlugin>
inline constexpr const char* updateConversation = "titleBar/updateConversation";  // ConversationPtr
}  // namespace TopTitleBarComponentAction

class TopTitleBarComponentActionCreator {
 public:
  static platform::pages::Action setCurrentMucPlugin(std::optional<ImGroupMucPlugin> plugin) {
    return platform::pages::makeAction(TopTitleBarComponentAction::setCurrentMucPlugin,
                                       std::move(plugin));
  }
  static platform::pages::Action updateConversation(std::shared_ptr<Conversation> c) {
    return platform::pages::makeAction(TopTitleBarComponentAction::updateConversation,
                                       std::move(c));
  }
  static platform::pages::Action updateExtraButtons(std::vector<ImGroupMucPlugin> plugins) {
    return platform::pages::makeAction(TopTitleBarComponentAction::updateExtraButtons,
                                       std::move(plugins));
  }
};
