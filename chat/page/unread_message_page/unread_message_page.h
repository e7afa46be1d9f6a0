// The unread messages page ("page/UnreadMessagePage"): the conversation list
// component with its default list (all conversations) under the common title
// bar; all of its behaviour is the list component's.
#pragma once

#include "page/conversation_list_page/conversation_list_component/conversation_list_state.h"

#include "platform/pages/page.h"

#include <memory>

struct UnreadMessageState {
  ConversationListComponentState conversationList;
  UnreadMessageState clone() const { return *this; }
};

class UnreadMessagePage {
 public:
  static constexpr const char* kRoute = "page/UnreadMessagePage";
  static std::shared_ptr<platform::pages::Page<UnreadMessageState>> create();
};

// The list's part of the page state; its writes go back into the page state.
platform::pages::Connector<UnreadMessageState, ConversationListComponentState>
ConversationListUnreadMessageConnector();

void registerUnreadMessagePage();
