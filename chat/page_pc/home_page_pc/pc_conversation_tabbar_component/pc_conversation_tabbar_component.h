// The four filter tabs over the conversation lists (all, @me, unread, muted)
// and the four lists beneath them.
#pragma once

#include "page/conversation_list_page/conversation_list_component/conversation_list_state.h"

#include "platform/pages/page.h"

#include <memory>

struct PcConversationTabbarState {
  ConversationListComponentState allListState;
  ConversationListComponentState atListState;
  ConversationListComponentState unreadListState;
  ConversationListComponentState undisturbListState;
  int tabIndex = 0;
  bool pcIsOnline = false;
  bool atAndUnreadToggle = false;

  PcConversationTabbarState() {
    atListState.listType = ConversationListType::at;
    unreadListState.listType = ConversationListType::unread;
    undisturbListState.listType = ConversationListType::undisturb;
  }
};

namespace PcConversationTabbarAction {
inline constexpr const char* updatePcIsOnline = "tabbar/updatePcIsOnline";
inline constexpr const char* atAndUnreadChange = "tabbar/atAndUnreadChange";
inline constexpr const char* changeTabIndex = "tabbar/changeTabIndex";  // int
inline constexpr const char* tapTab = "tabbar/tapTab";                  // int
}  // namespace PcConversationTabbarAction

class PcConversationTabbarComponent {
 public:
  static std::shared_ptr<platform::pages::Component<PcConversationTabbarState>> create();
  // The mention count and the unread count of the tabs, from the manager's lists.
  static std::int64_t mentionCount();
  static std::int64_t unreadCount();
  // The unread tab's count text ("..." above 99).
  static QString unreadText(std::int64_t count);
  // How long after a tap the lists reload (a setting).
  static int reloadDelayMs;
};
