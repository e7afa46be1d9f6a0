// The mobile screen of one conversation ("page/conversationPage", arguments
// {"conversation": a Conversation, "sharemessage": shared items}): the title
// bar with the way to the conversation's information page, the message list
// and below it the composer, or in select mode the bar that forwards or
// deletes the selected rows. A missing title is fetched from the server card.
#pragma once

#include "module/message_list/message_list_state.h"
#include "page/conversation_page/bottom_editor_component/bottom_editor_component.h"

#include "platform/pages/page.h"

#include <memory>

struct ConversationPageState {
  BottomEditorComponentState bottomEditorState;
  MessageListComponentState messageListComponentState;
  int keyboardListenerId = -1;

  ConversationPageState clone() const { return *this; }
};

namespace ConversationAction {
inline constexpr const char* action = "ConversationAction.action";
inline constexpr const char* jumpToConversationInfo = "ConversationAction.jumpToConversationInfo";
inline constexpr const char* updateConversation = "ConversationAction.updateConversation";
inline constexpr const char* updateKeyboardListenerId =
    "ConversationAction.updateKeyboardListenerId";
}  // namespace ConversationAction

namespace ConversationActionCreator {
platform::pages::Action jumpToConversationInfo();
platform::pages::Action updateConversation(std::shared_ptr<Conversation> c);
platform::pages::Action updateKeyboardListenerId(int id);
}  // namespace ConversationActionCreator

class ConversationPage {
 public:
  static constexpr const char* kRoute = "page/conversationPage";
  static constexpr double kDefaultKeyboardHeight = 240.0;
  static std::shared_ptr<platform::pages::Page<ConversationPageState>> create();
};

// The list and the composer inside the page's state: the list always sees
// the page's conversation as the one it belongs to.
platform::pages::Connector<ConversationPageState, MessageListComponentState> MessageListConnector();
platform::pages::Connector<ConversationPageState, BottomEditorComponentState>
BottomEditorConnector();

void registerConversationPage();
