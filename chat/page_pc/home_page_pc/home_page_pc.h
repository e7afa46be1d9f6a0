// The desktop home page ("page/homePagePc"): the left rail, the conversation
// column with its banners and tab bar, and the chat area of the open
// conversation. The message list, the composer and the bars of later panes
// take their slots as they are built.
#pragma once

#include "module/message_list/message_list_state.h"
#include "module/message_list/selectable_region_state.h"
#include "page/collection_message_page/collection_message_page.h"
#include "page/conversation_list_page/search_bar_component/search_bar_component.h"
#include "page/conversation_record_page/conversation_record_page.h"
#include "page/conversation_transpond_page/conversation_transpond_page.h"
#include "page/group_view_all_members_page/group_members_component/group_members_component.h"
#include "page/today_todo_component/today_todo_component.h"
#include "page_pc/chat_history_pc_page/chat_history_pc_page.h"
#include "page_pc/contack_list_page/contack_list_page_component.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_state.h"
#include "page_pc/home_page_pc/pc_conversation_tabbar_component/pc_conversation_tabbar_component.h"
#include "page_pc/home_page_pc/status_bar/status_bar_component.h"
#include "page_pc/home_page_pc/stuff_structure_component/stuff_structure_component.h"
#include "page_pc/home_page_pc/top_title_bar/top_title_bar_component.h"
#include "page_pc/message_history_page_page/message_history_page.h"
#include "page_pc/setting_component/setting_component.h"
#include "page_pc/workbench_pc/workbench_pc_component.h"
#include "res/theme_mode.h"

#include "platform/pages/page.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <utility>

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
  TodayTodoState todayTodoState;
  MessageListComponentState messageListComponentState;
  PcBottomEditorComponentState pcBottomEditorComponentState;
  ContackListPageState contackListPageState;
  SearchBarState searchBarState;
  StuffStructureState stuffStructureState;
  SettingComponentState settingState;
  WorkbenchPcState workbenchState;
  // The organisation structure's tab (index 5) is built.
  bool structureVisible = false;
  // The open combined-forward records and their viewer panel.
  TranspondHomeState transpond;
  // The member column of an open group (slot "groupMembersList").
  GroupMembersComponentState groupMembersState;
  // The favourites tab (index 3), kept while hidden.
  CollectionMessagePageState collectionMessagePageState;
  // The record-search pane (slot "messageHistory") and its flag; the records
  // slot (registered, placed by no view) and the placeholder slot.
  MessageHistoryPageState messageHistoryState;
  bool needShowRecordSearch = false;
  ConversationRecordState conversationRecordState;
  ChatHistoryPcState chatHistoryPcState;
  // The plain text selected in the message list and the region of the bubble
  // whose focus changed last: the message area's copy and select-all keys.
  QString messageListSelectionText;
  std::shared_ptr<BelmoSelectableRegionState> selectableRegionState;
};

class HomePagePc {
 public:
  static std::shared_ptr<platform::pages::Page<HomePagePcState>> create();
  // The network banner's text for a state ("" for none).
  static QString bannerText(const HomePagePcState& state, bool connecting);
  // What the home shows, for the window's title: the open conversation on the
  // sessions tab, else the tab's name ("系统设置"); empty for nothing in particular.
  static QString shownTitle(const HomePagePcState& state);
  // A tap on the network banner: the no-network line reconnects (shut down
  // first, the attempt count restarted) unless the connection is connecting.
  static void bannerTapped(const HomePagePcState& state);
  // The two dividers: the list column's width and the message area's height,
  // moved only strictly inside their limits, kept across starts.
  static constexpr int kListMin = 300, kListMax = 450;
  static constexpr int kMessagesMin = 200, kMessagesMax = 2000, kBottomEnd = 100;
  static constexpr int kEditorHeight = 160;  // the composer's height before any drag
  static constexpr const char* kListWeightKey = "conversationListWeight";
  static constexpr const char* kEditorWeightKey = "bottomEditorWeight";
  static bool acceptListPosition(int pos);
  // The member column: 260 for an open group whose bar is not hidden, 370
  // while a group plug-in is open, else 0.
  static int memberColumnWidth(const HomePagePcState& state);
  // The parts of the home that show a conversation other than `id`: "list"
  // (the list's mark), "home" (the header), "messages", "composer", "pane"
  // (the history pane's records). Empty once a switch to `id` is whole.
  static QStringList partsNotOn(const HomePagePcState& state, const QString& id);
  // An open group shows a plug-in in its member column (which then carries
  // the web navigation bar).
  static bool pluginShown(const HomePagePcState& state);
  static bool acceptEditorPosition(int pos, int height);
  // The saved positions (list width, message area height; 0: not dragged yet).
  static std::pair<int, int> savedDividers();
  static void saveDividers(int listPosition, int editorPosition);
};

// The workbench's state is the home's `workbenchState`, handed over whole both ways.
platform::pages::Connector<HomePagePcState, WorkbenchPcState> WorkBenchConnector();
// The to-do banner's state is the home's `todayTodoState`, read and written back.
platform::pages::Connector<HomePagePcState, TodayTodoState> PcTodayTodoComponentConnector();

// Attaches the pages of the sign-in and the home to their routes.
void registerHomePages();
