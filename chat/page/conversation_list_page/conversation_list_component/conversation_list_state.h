// The conversation list component's state and actions.
#pragma once

#include <QString>

#include <memory>
#include <vector>

class Conversation;

enum class ConversationListType { all, at, unread, undisturb };

enum class ConversationListKeyboardEvent { UP, DOWN };

enum class ConversationMenuItems {
  MENU_STICKER,
  MENU_SET_NOTICE_SWITCH,
  MENU_STAR_MARK_USER,
  MENU_SET_READ,
  MENU_DELETE,
  MENU_REMOVE_UNREAD,
  MENU_PROFILE_CARD,
  MENU_EXIT_GROUP,
  MENU_DESTROY_CARD,
};

using ConversationPtr = std::shared_ptr<Conversation>;

struct ConversationListComponentState {
  std::vector<ConversationPtr> conversationList;
  ConversationPtr selectedConversation;
  ConversationListType listType = ConversationListType::all;
  // Where the list should scroll to (the view applies a request whenever the
  // counter moves on); -1 in `scrollTo` keeps the position.
  double scrollTo = -1;
  bool scrollAnimated = false;
  int scrollRequest = 0;
};

// One row pitch for every scroll computation: a 64-high row and its divider.
inline constexpr double kConversationRowPitch = 64 + 0.5;

// The stick-to-top subkey of a conversation, as the session query reads it.
QString stickTopSubkey(const QString& conversationId, const QString& realJid);

namespace ConversationListAction {
inline constexpr const char* setConversationList = "convList/setConversationList";
inline constexpr const char* setConversation = "convList/setConversation";
inline constexpr const char* setStickTop = "convList/setStickTop";
inline constexpr const char* setStartMark = "convList/setStartMark";
inline constexpr const char* setNotificationOpen = "convList/setNotificationOpen";
inline constexpr const char* removeSession = "convList/removeSession";
inline constexpr const char* markChatReaded = "convList/markChatReaded";
inline constexpr const char* scrollToTop = "convList/scrollToTop";
inline constexpr const char* scrollToUnread = "convList/scrollToUnread";
inline constexpr const char* onKeyboardEvent = "convList/onKeyboardEvent";
inline constexpr const char* scrollRequest = "convList/scrollRequest";
// The mobile conversation list page's own actions (conversation_list_page.h), under names of
// their own.
inline constexpr const char* updateNetworkStatus = "convListPage/updateNetworkStatus";  // bool
inline constexpr const char* updateAllTodoCount = "convListPage/updateAllTodoCount";    // int64
inline constexpr const char* updateScheduleCount = "convListPage/updateScheduleCount";  // int64
inline constexpr const char* updateScheduleTime = "convListPage/updateScheduleTime";    // int64
inline constexpr const char* setDailyTodoNum = "convListPage/setDailyTodoNum";  // DailyTodoNum
inline constexpr const char* updateTodayTodoCount = "convListPage/updateTodayTodoCount";  // int64
}  // namespace ConversationListAction

// Payload of setConversationList.
struct ConversationListPayload {
  std::vector<ConversationPtr> list;
  ConversationListType type;
};

// Payload of the row actions (the three switches, mark read, delete): the
// instance that opened the menu carries them out, not its siblings on the page.
struct ConversationSwitchPayload {
  ConversationPtr conversation;
  bool isOn = false;
  ConversationListType origin = ConversationListType::all;
};

// Payload of scrollRequest.
struct ConversationScrollPayload {
  ConversationListType type;
  double offset = 0;
  bool animated = false;
};
