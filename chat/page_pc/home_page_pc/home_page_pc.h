// The desktop home page ("page/homePagePc"): the left rail, the conversation
// column with its banners and tab bar, and the chat area of the open
// conversation. The message list, the composer and the bars of later panes
// take their slots as they are built.
#pragma once

#include "module/message_list/message_list_state.h"
#include "page/conversation_list_page/search_bar_component/search_bar_component.h"
#include "page_pc/contack_list_page/contack_list_page_component.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_state.h"
#include "page_pc/home_page_pc/pc_conversation_tabbar_component/pc_conversation_tabbar_component.h"
#include "page_pc/home_page_pc/status_bar/status_bar_component.h"
#include "page_pc/home_page_pc/stuff_structure_component/stuff_structure_component.h"
#include "page_pc/home_page_pc/top_title_bar/top_title_bar_component.h"
#include "res/theme_mode.h"

#include "platform/pages/page.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>

struct HomePagePcState {
  std::optional<ThemeMode> themeMode;
  std::string loginStatus = "disconnected";
  PcConversationTabbarState tabbarState;
  ConversationPtr currentDesktopConversation;
  bool networkStatus = true;
  int reconnectTimes = 0;
  StatusBarState statusBarState;
  TopTitleBarComponentState topTitleBarState;
  std::int64_t scheduleCount = 0;
  std::int64_t scheduleTime = 0;
  std::int64_t todayTodoCount = 0;
  MessageListComponentState messageListComponentState;
  PcBottomEditorComponentState pcBottomEditorComponentState;
  ContackListPageState contackListPageState;
  SearchBarState searchBarState;
  StuffStructureState stuffStructureState;
  // The organisation structure's tab (index 5) is built.
  bool structureVisible = false;
};

class HomePagePc {
 public:
  static std::shared_ptr<platform::pages::Page<HomePagePcState>> create();
  // The network banner's text for a state ("" for none).
  static QString bannerText(const HomePagePcState& state, bool connecting);
  // The forwarding picker is built: the select-mode bar's Forward is enabled.
  static bool forwardPickerBuilt;
};

// Attaches the pages of the sign-in and the home to their routes.
void registerHomePages();
