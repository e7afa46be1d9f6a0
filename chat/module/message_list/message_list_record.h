// The list's two windows around one message: record mode (opened at a message,
// paged from the store and the server in both directions) and history-browsing
// mode (a message located on request, paged locally, merged into the normal
// list once the newest message is reached).
#pragma once

#include "module/message_list/message_list_state.h"

#include "platform/pages/page.h"

#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

class ZVMessageModel;

namespace MessageListComponentAction {
inline constexpr const char* setMsgRecoder = "MessageListComponentAction.setMsgRecoder";
inline constexpr const char* setTopMsgRecoder = "MessageListComponentAction.setTopMsgRecoder";
inline constexpr const char* setBottomMsgRecoder = "MessageListComponentAction.setBottomMsgRecoder";
inline constexpr const char* onBottomLoading = "MessageListComponentAction.onBottomLoading";
inline constexpr const char* setHistoryMessagesList =
    "MessageListComponentAction.setHistoryMessagesList";
inline constexpr const char* setIsHistoryBottomMore =
    "MessageListComponentAction.setIsHistoryBottomMore";
inline constexpr const char* loadTopMoreMsgRecoder =
    "MessageListComponentAction.loadTopMoreMsgRecoder";
inline constexpr const char* loadBottomMoreMsgRecoder =
    "MessageListComponentAction.loadBottomMoreMsgRecoder";
inline constexpr const char* loadMoreMsgUpHistoryStatus =
    "MessageListComponentAction.loadMoreMsgUpHistoryStatus";
inline constexpr const char* loadMoreMsgDownHistoryStatus =
    "MessageListComponentAction.loadMoreMsgDownHistoryStatus";
}  // namespace MessageListComponentAction

// Helpers of the list's effects that both modes share (defined with them).
namespace MessageListSupport {
using Ctx = platform::pages::Context<MessageListComponentState>;
// Rows of models in their order; none when the conversation changed meanwhile.
QCoro::Task<std::optional<DialogueRows>> buildRows(Ctx ctx,
                                                   std::vector<ZVMessageModel> models,
                                                   QString remembered);
bool sameConversation(const Ctx& ctx, const QString& remembered);
QString shownConversation(const Ctx& ctx);
void sendConversationRead(std::int64_t chatType, const QString& id);
}  // namespace MessageListSupport

namespace MessageListRecord {
// Record mode's first window: up to 3 at or before the target, 15 after it.
QCoro::Task<void> loadMsgRecoder(MessageListSupport::Ctx ctx);
// The payload of "message_history_status".
QCoro::Task<void> loadHistoryContentStatus(MessageListSupport::Ctx ctx, QVariantMap payload);
// Both lists oldest first; each msgid once (the first wins, `a` first on equal
// times), sorted by time; clones, the inputs stay as they are.
DialogueRows mergeMessages(const DialogueRows& a, const DialogueRows& b);

void install(platform::pages::ReducerTable<MessageListComponentState>& reducers,
             platform::pages::EffectTable<MessageListComponentState>& effects);
}  // namespace MessageListRecord
