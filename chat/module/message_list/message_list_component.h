// The message list component of the desktop home's conversation area: the
// newest page on opening, older pages from the store (then the server), and
// live updates from the IM connection.
#pragma once

#include "module/message_list/message_list_state.h"

#include "platform/pages/page.h"

#include <memory>

struct HomePagePcState;

class MessageListComponent {
 public:
  static std::shared_ptr<const platform::pages::Component<MessageListComponentState>> create();
};

// Joins the list to the desktop home: the list always sees the home page's
// selected conversation.
platform::pages::Connector<HomePagePcState, MessageListComponentState> MessageListPcConnector();
