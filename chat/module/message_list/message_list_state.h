// The message list of one conversation: its state, its actions and the pure
// rules the view and the effects share (time lines, processor choice, the
// synthetic rows).
#pragma once

#include "provider/dialogue_provider.h"

#include "platform/pages/action.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class Conversation;
class ZVMessageModel;

using DialoguePtr = std::shared_ptr<DialogueProvider>;
using DialogueRows = std::vector<DialoguePtr>;

struct MessageListComponentState {
  DialogueRows messages;             // oldest first
  DialogueRows historyMessagesList;  // rows of history-browsing mode
  std::shared_ptr<Conversation> conversation;
  bool isLoading = false;
  bool isSelectMode = false;
  DialogueRows selectedMsgs;
  bool isShowUnreadTips = false;
  bool isShowAtMeTips = false;
  bool isSelectRecoder = false;
  bool isBottomLoading = false;
  bool isMessageHistoryState = false;
  std::int64_t unreadCount = 0;
  bool isHistoryBottomMore = true;
  QString currentHistoryMsgId;
  bool viewDidLoad = false;
  bool isMessagesLoaded = false;
  // The home page's selected conversation; the guard of every waiting effect.
  std::shared_ptr<Conversation> currentDesktopConversation;
  // Moves on with every request to scroll, so the view applies each once.
  int scrollRequest = 0;
  int scrollIndex = -1;  // -1: to the bottom
  // Content another application shared into this conversation, one JSON
  // object text per item; sent once when the rows are first read, then emptied.
  QStringList sharemessage;
};

namespace MessageListComponentAction {
inline constexpr const char* setMessages = "MessageListComponentAction.setMessages";
inline constexpr const char* setTitle = "MessageListComponentAction.setTitle";
inline constexpr const char* onLoading = "MessageListComponentAction.onLoading";
inline constexpr const char* setConversation = "MessageListComponentAction.setConversation";
inline constexpr const char* updateSelectMode = "MessageListComponentAction.updateSelectMode";
inline constexpr const char* updateSelectedMsgs = "MessageListComponentAction.updateSelectedMsgs";
inline constexpr const char* switchUnreadTipsShow =
    "MessageListComponentAction.switchUnreadTipsShow";
inline constexpr const char* switchAtMeTipsShow = "MessageListComponentAction.switchAtMeTipsShow";
inline constexpr const char* setUnreadCount = "MessageListComponentAction.setUnreadCount";
inline constexpr const char* setCurrentHistoryMsgId =
    "MessageListComponentAction.setCurrentHistoryMsgId";
inline constexpr const char* setIsMessageHistoryState =
    "MessageListComponentAction.setIsMessageHistoryState";
inline constexpr const char* setStateIsSelectRecoder =
    "MessageListComponentAction.setStateIsSelectRecoder";
inline constexpr const char* onViewDidLoad = "MessageListComponentAction.onViewDidLoad";
inline constexpr const char* loadMoreHistory = "MessageListComponentAction.loadMoreHistory";
inline constexpr const char* scrollToIndex = "MessageListComponentAction.scrollToIndex";
inline constexpr const char* onLoginSyncDone = "MessageListComponentAction.onLoginSyncDone";
inline constexpr const char* onGetNewMessage = "MessageListComponentAction.onGetNewMessage";
// `updateMessage` is declared with the row conversion (it dispatches it).
inline constexpr const char* removeMessage = "MessageListComponentAction.removeMessage";
inline constexpr const char* scrollToBottom = "MessageListComponentAction.scrollToBottom";
inline constexpr const char* updateConversation = "MessageListComponentAction.updateConversation";
inline constexpr const char* resendMessage = "MessageListComponentAction.resendMessage";
inline constexpr const char* scrollToUnreadBoundary =
    "MessageListComponentAction.scrollToUnreadBoundary";
inline constexpr const char* scrollToLastAtMeMessage =
    "MessageListComponentAction.scrollToLastAtMeMessage";
// Sends `sharemessage` (no payload), run once the first rows are read.
inline constexpr const char* handlerShareMessage = "MessageListComponentAction.handlerShareMessage";
// Payload: the new `sharemessage` (a QStringList).
inline constexpr const char* setShareMessage = "MessageListComponentAction.setShareMessage";
}  // namespace MessageListComponentAction

namespace MessageListActions {
platform::pages::Action setMessages(DialogueRows rows);
platform::pages::Action onLoading(bool loading);
platform::pages::Action setConversation(std::shared_ptr<Conversation> c);
platform::pages::Action onGetNewMessage(const ZVMessageModel& m);
platform::pages::Action updateConversation(std::shared_ptr<Conversation> c);
platform::pages::Action scrollToBottom(int delayMs = 0);
platform::pages::Action scrollToIndex(int index);
platform::pages::Action onViewDidLoad(bool v);
platform::pages::Action loadMoreHistory();
}  // namespace MessageListActions

// Which bubble draws a message type.
enum class MessageProcessorKind { text, file, video, code, meetingRemind, extend, unread, revoke };

namespace MessageListRules {
// The rows' reducer: nullopt for an action this list does not reduce.
std::optional<MessageListComponentState> reduce(const MessageListComponentState& s,
                                                const platform::pages::Action& a);
MessageProcessorKind processorFor(std::int64_t type);
// Shows a row's time line when it is more than two minutes after the row above.
void updateTimeHiddenState(const DialogueRows& rows);
// The row that closes a conversation's history, and the unread boundary.
DialoguePtr noMoreMessagesRow(std::int64_t chatType);
DialoguePtr unreadBoundaryRow();
bool isSynthetic(const DialogueProvider& row);
// Stored rows only: the offset of the next older page.
int storedRowCount(const DialogueRows& rows);
// Where the boundary row goes for `unread` messages among `rows` (-1: none).
int unreadBoundaryIndex(int rows, std::int64_t unread);
}  // namespace MessageListRules

namespace MessageListComponentAction {
// A file row's download (the file bubble asks for it).
inline constexpr const char* downloadFile = "MessageListComponentAction.downloadFile";
// Another view of the page stored a new body of a message (a download's local
// path). Payload: that view's row (a DialoguePtr); the list's row of the same
// message takes its file or video body and goes out as updateMessage.
inline constexpr const char* updateMessageBody = "MessageListComponentAction.updateMessageBody";
}  // namespace MessageListComponentAction
