// A placeholder page: a bar where a search bar would go over an empty area.
// Route "pcPage/chatHistoryPcPage" and the home's slot of that name.
#pragma once

#include "platform/pages/page.h"

#include <memory>

struct ChatHistoryPcState {
  ChatHistoryPcState clone() const { return *this; }
};

namespace ChatHistoryPcAction {
inline constexpr const char* action = "ChatHistoryPcAction.action";
}

class ChatHistoryPcPage {
 public:
  static constexpr const char* kRoute = "pcPage/chatHistoryPcPage";
  static std::shared_ptr<platform::pages::Page<ChatHistoryPcState>> create();
  static std::shared_ptr<const platform::pages::Component<ChatHistoryPcState>> createComponent();
};
