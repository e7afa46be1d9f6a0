#include "module/message_list/message_list_record.h"

#include "manager/im_database_manager.h"
#include "manager/im_http_manager.h"
#include "models/conversation.h"
#include "models/zv_message_model.h"
#include "utils/log.h"

#include "platform/async/spawn.h"

#include <algorithm>
#include <set>

using platform::pages::Action;
using platform::pages::makeAction;
using MlrecState = MessageListComponentState;
using MlrecCtx = MessageListSupport::Ctx;
namespace MlrecA = MessageListComponentAction;

namespace {

std::string mlrecS(const std::optional<std::string>& s) {
  return s.value_or(std::string());
}

bool mlrecIsGroup(const Conversation& c) {
  return c.chatType.value_or(0) == 1;
}

std::string mlrecPeer(const Conversation& c) {
  return (c.realJid.isEmpty() ? c.id : c.realJid).toStdString();
}

std::int64_t mlrecTime(const DialogueRows& rows, bool first) {
  if (rows.empty())
    return 0;
  return (first ? rows.front() : rows.back())->lastUpdateTime.value_or(0);
}

std::optional<std::string> mlrecEdge(const DialogueRows& rows, bool first) {
  if (rows.empty())
    return std::nullopt;
  return mlrecS((first ? rows.front() : rows.back())->msgid);
}

// A page of 20 older (newest first) or newer (oldest first) than the edge row.
QCoro::Task<std::vector<ZVMessageModel>> mlrecPage(Conversation c, DialogueRows rows, bool older) {
  const std::string id = c.id.toStdString();
  const std::string peer = mlrecIsGroup(c) ? id : mlrecPeer(c);
  const std::string time = std::to_string(mlrecTime(rows, older));
  const std::optional<std::string> edge = mlrecEdge(rows, older);
  const int flag = older ? 1 : 0;
  auto& db = IMDbManager::instance();
  QCoro::Task<std::vector<ZVMessageModel>> read =
      mlrecIsGroup(c) ? db.selectGroupMsgRecoder(id, peer, time, flag, edge)
                      : db.selectUserMsgRecoder(id, peer, time, flag, edge);
  co_return co_await std::move(read);
}

bool mlrecNoMoreRow(const DialogueRows& rows) {
  return !rows.empty() && rows.front()->type.value_or(1) == -99;
}

QCoro::Task<void> mlrecLoadTop(MlrecCtx ctx) {
  const auto c = ctx.state().conversation;
  if (!c) {
    ctx.dispatch(MessageListActions::onLoading(false));
    co_return;
  }
  const Conversation conv = *c;
  const QString remembered = MessageListSupport::shownConversation(ctx);
  const DialogueRows before = ctx.state().messages;
  // The no-more row is not a message: the page starts at the first stored row.
  DialogueRows stored;
  for (const auto& r : before)
    if (!MessageListRules::isSynthetic(*r))
      stored.push_back(r);
  QCoro::Task<std::vector<ZVMessageModel>> first = mlrecPage(conv, stored, true);
  std::vector<ZVMessageModel> page = co_await std::move(first);
  if (!MessageListSupport::sameConversation(ctx, remembered))
    co_return;
  if (page.empty()) {
    if (mlrecNoMoreRow(ctx.state().messages)) {
      ctx.dispatch(MessageListActions::onLoading(false));
      co_return;
    }
    const std::int64_t t = mlrecTime(stored, true);
    QCoro::Task<bool> ask = mlrecIsGroup(conv) ? ImHttpManager::getGroupChatHistory(conv.id, t)
                                               : ImHttpManager::getSingleChatHistory(
                                                     QString::number(conv.chatType.value_or(0)),
                                                     QString::fromStdString(mlrecPeer(conv)), t);
    const bool got = co_await std::move(ask);
    if (!MessageListSupport::sameConversation(ctx, remembered))
      co_return;
    QCoro::Task<std::vector<ZVMessageModel>> second = mlrecPage(conv, stored, true);
    page = co_await std::move(second);
    if (!MessageListSupport::sameConversation(ctx, remembered))
      co_return;
    if (!got) {
      ctx.dispatch(MessageListActions::onLoading(false));  // the next scroll tries again
      co_return;
    }
    if (page.empty()) {
      DialogueRows rows = ctx.state().messages;
      if (!mlrecNoMoreRow(rows))
        rows.insert(rows.begin(), MessageListRules::noMoreMessagesRow(conv.chatType.value_or(0)));
      ctx.dispatch(makeAction(MlrecA::setTopMsgRecoder, rows));
      co_return;
    }
  }
  // Newest first: built oldest first and put on top.
  std::reverse(page.begin(), page.end());
  QCoro::Task<std::optional<DialogueRows>> build =
      MessageListSupport::buildRows(ctx, std::move(page), remembered);
  std::optional<DialogueRows> built = co_await std::move(build);
  if (!built)
    co_return;
  DialogueRows rows = ctx.state().messages;
  std::set<std::string> listed;
  for (const auto& r : rows)
    listed.insert(mlrecS(r->msgid));
  DialogueRows fresh;
  for (const auto& r : *built)
    if (!listed.count(mlrecS(r->msgid)))
      fresh.push_back(r);
  rows.insert(rows.begin(), fresh.begin(), fresh.end());
  ctx.dispatch(makeAction(MlrecA::setTopMsgRecoder, rows));
  ctx.dispatch(MessageListActions::scrollToIndex(fresh.empty() ? 0 : int(fresh.size()) - 1));
}

QCoro::Task<void> mlrecLoadBottom(MlrecCtx ctx) {
  const auto c = ctx.state().conversation;
  if (!c) {
    ctx.dispatch(makeAction(MlrecA::onBottomLoading, false));
    co_return;
  }
  const QString remembered = MessageListSupport::shownConversation(ctx);
  QCoro::Task<std::vector<ZVMessageModel>> read = mlrecPage(*c, ctx.state().messages, false);
  std::vector<ZVMessageModel> page = co_await std::move(read);
  if (!MessageListSupport::sameConversation(ctx, remembered))
    co_return;
  if (page.empty()) {
    ctx.dispatch(makeAction(MlrecA::onBottomLoading, false));  // record mode stays
    co_return;
  }
  // addToMessageListToBottom: the page in its order after the last row.
  QCoro::Task<std::optional<DialogueRows>> build =
      MessageListSupport::buildRows(ctx, std::move(page), remembered);
  std::optional<DialogueRows> built = co_await std::move(build);
  if (!built)
    co_return;
  DialogueRows rows = ctx.state().messages;
  rows.insert(rows.end(), built->begin(), built->end());
  ctx.dispatch(makeAction(MlrecA::setBottomMsgRecoder, rows));
  ctx.dispatch(makeAction(MlrecA::onBottomLoading, false));
}

QCoro::Task<void> mlrecUp(MlrecCtx ctx) {
  const auto c = ctx.state().conversation;
  const QString remembered = MessageListSupport::shownConversation(ctx);
  if (c) {
    QCoro::Task<std::vector<ZVMessageModel>> read =
        mlrecPage(*c, ctx.state().historyMessagesList, true);
    std::vector<ZVMessageModel> page = co_await std::move(read);
    if (!MessageListSupport::sameConversation(ctx, remembered))
      co_return;
    if (!page.empty()) {
      std::reverse(page.begin(), page.end());
      QCoro::Task<std::optional<DialogueRows>> build =
          MessageListSupport::buildRows(ctx, std::move(page), remembered);
      std::optional<DialogueRows> built = co_await std::move(build);
      if (!built)
        co_return;
      DialogueRows rows = ctx.state().historyMessagesList;
      rows.insert(rows.begin(), built->begin(), built->end());
      ctx.dispatch(makeAction(MlrecA::setHistoryMessagesList, rows));
      ctx.dispatch(MessageListActions::scrollToIndex(int(built->size()) + 1));
    }
  }
  ctx.dispatch(MessageListActions::onLoading(false));
}

QCoro::Task<void> mlrecDown(MlrecCtx ctx) {
  const auto c = ctx.state().conversation;
  const QString remembered = MessageListSupport::shownConversation(ctx);
  if (c) {
    const Conversation conv = *c;
    const DialogueRows window = ctx.state().historyMessagesList;
    const int m = int(window.size());
    QCoro::Task<std::vector<ZVMessageModel>> read = mlrecPage(conv, window, false);
    std::vector<ZVMessageModel> page = co_await std::move(read);
    if (!MessageListSupport::sameConversation(ctx, remembered))
      co_return;
    if (page.empty()) {
      // The newest message is reached: one list again, in normal mode.
      const MlrecState s = ctx.state();
      ctx.dispatch(MessageListActions::setMessages(
          MessageListRecord::mergeMessages(s.messages, s.historyMessagesList)));
      ctx.dispatch(makeAction(MlrecA::setIsHistoryBottomMore, false));
      ctx.dispatch(makeAction(MlrecA::setIsMessageHistoryState, false));
      MessageListSupport::sendConversationRead(conv.chatType.value_or(0), conv.id);
      ctx.dispatch(makeAction(MlrecA::setUnreadCount, std::int64_t{0}));
    } else {
      QCoro::Task<std::optional<DialogueRows>> build =
          MessageListSupport::buildRows(ctx, std::move(page), remembered);
      std::optional<DialogueRows> built = co_await std::move(build);
      if (!built)
        co_return;
      DialogueRows rows = ctx.state().historyMessagesList;
      rows.insert(rows.end(), built->begin(), built->end());
      ctx.dispatch(makeAction(MlrecA::setHistoryMessagesList, rows));
      ctx.dispatch(MessageListActions::scrollToIndex(std::max(0, m - 1)));
    }
  }
  ctx.dispatch(MessageListActions::onLoading(false));
}

template <typename T>
T mlrecPayload(const Action& a, T fallback) {
  if (const auto* v = std::any_cast<T>(&a.payload))
    return *v;
  return fallback;
}

}  // namespace

DialogueRows MessageListRecord::mergeMessages(const DialogueRows& a, const DialogueRows& b) {
  DialogueRows out;
  std::set<std::string> seen;
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    const bool takeA = j >= b.size() || (i < a.size() && a[i]->lastUpdateTime.value_or(0) <=
                                                             b[j]->lastUpdateTime.value_or(0));
    const DialoguePtr& r = takeA ? a[i++] : b[j++];
    if (seen.insert(mlrecS(r->msgid)).second)
      out.push_back(r->clone());
  }
  std::stable_sort(out.begin(), out.end(), [](const DialoguePtr& x, const DialoguePtr& y) {
    return x->lastUpdateTime.value_or(0) < y->lastUpdateTime.value_or(0);
  });
  return out;
}

QCoro::Task<void> MessageListRecord::loadMsgRecoder(MlrecCtx ctx) {
  const auto c = ctx.state().conversation;
  if (!c || c->msgId.isEmpty())
    co_return;
  const Conversation conv = *c;
  const QString remembered = MessageListSupport::shownConversation(ctx);
  const std::string id = conv.id.toStdString();
  const std::string peer = mlrecIsGroup(conv) ? id : mlrecPeer(conv);
  const std::string target = conv.msgId.toStdString();
  auto& db = IMDbManager::instance();
  QCoro::Task<std::vector<ZVMessageModel>> readOlder =
      mlrecIsGroup(conv) ? db.selectGroupMsgRecoderById(id, peer, 3, 1, target)
                         : db.selectUserMsgRecoderById(id, peer, 3, 1, target);
  std::vector<ZVMessageModel> older = co_await std::move(readOlder);  // newest first
  if (!MessageListSupport::sameConversation(ctx, remembered))
    co_return;
  QCoro::Task<std::vector<ZVMessageModel>> readNewer =
      mlrecIsGroup(conv) ? db.selectGroupMsgRecoderById(id, peer, 15, 0, target)
                         : db.selectUserMsgRecoderById(id, peer, 15, 0, target);
  std::vector<ZVMessageModel> newer = co_await std::move(readNewer);  // oldest first
  if (!MessageListSupport::sameConversation(ctx, remembered))
    co_return;
  // Oldest first: the older ones reversed, then the newer ones.
  std::vector<ZVMessageModel> all(older.rbegin(), older.rend());
  all.insert(all.end(), newer.begin(), newer.end());
  QCoro::Task<std::optional<DialogueRows>> build =
      MessageListSupport::buildRows(ctx, std::move(all), remembered);
  std::optional<DialogueRows> rows = co_await std::move(build);
  if (!rows)
    co_return;
  const int n = int(rows->size());
  ctx.dispatch(makeAction(MlrecA::setMsgRecoder, *rows));
  if (n > 0)
    ctx.dispatch(MessageListActions::scrollToIndex(std::min(n - 1, 2)));
}

QCoro::Task<void> MessageListRecord::loadHistoryContentStatus(MlrecCtx ctx, QVariantMap payload) {
  const bool locate = payload.value(QStringLiteral("isHistoryStatus"), false).toBool();
  const QString msgId = payload.value(QStringLiteral("msgId")).toString();
  const MlrecState s = ctx.state();
  if (locate && !msgId.isEmpty()) {
    // Not while a record window is shown, nor without a conversation.
    if (!s.conversation || s.isSelectRecoder)
      co_return;
    int i = -1;
    for (std::size_t k = 0; k < s.messages.size(); ++k)
      if (QString::fromStdString(mlrecS(s.messages[k]->msgid)) == msgId)
        i = int(k);
    if (!s.isMessageHistoryState && i >= 0) {
      ctx.dispatch(makeAction(MlrecA::setIsHistoryBottomMore, false));
    } else {
      const QString remembered = MessageListSupport::shownConversation(ctx);
      const std::string time =
          payload.value(QStringLiteral("lastUpdateTime")).toString().toStdString();
      QCoro::Task<std::vector<ZVMessageModel>> read =
          IMDbManager::instance().selectHistoryStatusMessages(s.conversation->id.toStdString(),
                                                              time);
      std::vector<ZVMessageModel> window = co_await std::move(read);
      QCoro::Task<std::optional<DialogueRows>> build =
          MessageListSupport::buildRows(ctx, std::move(window), remembered);
      std::optional<DialogueRows> rows = co_await std::move(build);
      if (!rows)
        co_return;
      i = 0;  // a message deleted meanwhile is still highlighted by its id
      for (std::size_t k = 0; k < rows->size(); ++k)
        if (QString::fromStdString(mlrecS((*rows)[k]->msgid)) == msgId)
          i = int(k);
      ctx.dispatch(makeAction(MlrecA::setIsHistoryBottomMore, true));
      ctx.dispatch(makeAction(MlrecA::setIsMessageHistoryState, true));
      ctx.dispatch(makeAction(MlrecA::setHistoryMessagesList, *rows));
    }
    ctx.dispatch(MessageListActions::scrollToIndex(i));
    ctx.dispatch(makeAction(MlrecA::setCurrentHistoryMsgId, msgId));
    co_return;
  }
  if (payload.value(QStringLiteral("isReload"), false).toBool() ||
      (payload.value(QStringLiteral("sendMsg"), false).toBool() && s.isMessageHistoryState))
    ctx.dispatch(makeAction(MlrecA::onLoginSyncDone));
}

void MessageListRecord::install(platform::pages::ReducerTable<MlrecState>& reducers,
                                platform::pages::EffectTable<MlrecState>& effects) {
  // The first window and an older page both replace the rows and end the loading.
  const auto loadedRows = [](const MlrecState& s, const Action& a) {
    MlrecState n = s;
    n.messages = mlrecPayload<DialogueRows>(a, {});
    n.isMessagesLoaded = true;
    n.isLoading = false;
    return n;
  };
  reducers.on(MlrecA::setMsgRecoder, loadedRows)
      .on(MlrecA::setTopMsgRecoder, loadedRows)
      .on(MlrecA::setBottomMsgRecoder,
          [](const MlrecState& s, const Action& a) {
            MlrecState n = s;
            n.messages = mlrecPayload<DialogueRows>(a, {});
            n.isBottomLoading = false;
            return n;
          })
      .on(MlrecA::onBottomLoading,
          [](const MlrecState& s, const Action& a) {
            MlrecState n = s;
            n.isBottomLoading = mlrecPayload<bool>(a, false);
            return n;
          })
      .on(MlrecA::setHistoryMessagesList,
          [](const MlrecState& s, const Action& a) {
            MlrecState n = s;
            n.historyMessagesList = mlrecPayload<DialogueRows>(a, {});
            return n;
          })
      .on(MlrecA::setIsHistoryBottomMore, [](const MlrecState& s, const Action& a) {
        MlrecState n = s;
        n.isHistoryBottomMore = mlrecPayload<bool>(a, false);
        return n;
      });
  effects
      .on(MlrecA::loadTopMoreMsgRecoder,
          [](const Action&, const MlrecCtx& ctx) { return mlrecLoadTop(ctx); })
      .on(MlrecA::loadBottomMoreMsgRecoder,
          [](const Action&, const MlrecCtx& ctx) { return mlrecLoadBottom(ctx); })
      .on(MlrecA::loadMoreMsgUpHistoryStatus,
          [](const Action&, const MlrecCtx& ctx) { return mlrecUp(ctx); })
      .on(MlrecA::loadMoreMsgDownHistoryStatus,
          [](const Action&, const MlrecCtx& ctx) { return mlrecDown(ctx); });
}
