#include "module/message_list/message_list_component.h"

#include "manager/global_store.h"
#include "manager/group_manager.h"
#include "manager/im_database_manager.h"
#include "manager/im_http_manager.h"
#include "manager/im_message_manager.h"
#include "manager/im_usercard_manager.h"
#include "models/card_model.h"
#include "models/conversation.h"
#include "models/result/group_member.h"
#include "models/todo_status.h"
#include "models/zv_message_model.h"
#include "module/message_list/message_action_effects.h"
#include "module/message_list/message_list_record.h"
#include "module/message_list/message_list_view.h"
#include "module/message_list/processors/file_processor.h"
#include "network/revoke_rule.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "page_pc/home_page_pc/home_page_pc_action.h"
#include "provider/chat_convert.h"
#include "utils/event_bus.h"
#include "utils/log.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"

#include <QElapsedTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

using platform::pages::Action;
using platform::pages::makeAction;
using MLState = MessageListComponentState;
using MLCtx = platform::pages::Context<MLState>;
namespace MLA = MessageListComponentAction;
namespace MLR = MessageListRules;

namespace {

// Listener registrations per page (the page's root widget names it).
std::map<const void*, std::vector<std::pair<QString, EventBus::Handle>>>& mlHandles() {
  static std::map<const void*, std::vector<std::pair<QString, EventBus::Handle>>> m;
  return m;
}

QString mlConvId(const std::shared_ptr<Conversation>& c) {
  return c ? c->id : QString();
}

// A waiting effect goes on only while the home page still shows its conversation.
bool mlSameConversation(const MLCtx& ctx, const QString& remembered) {
  return ctx.isAlive() && mlConvId(ctx.state().currentDesktopConversation) == remembered;
}

std::string mlPeerKey(const Conversation& c) {
  return (c.realJid.isEmpty() ? c.id : c.realJid).toStdString();
}

bool mlIsGroup(const Conversation& c) {
  return c.chatType.value_or(0) == 1;
}

// The row of a message in the list, else in the history window; none when
// neither shows it.
DialoguePtr mlListedRow(const MLState& s, const std::optional<std::string>& msgid) {
  for (const DialogueRows* rows : {&s.messages, &s.historyMessagesList}) {
    const auto it = std::find_if(rows->begin(), rows->end(),
                                 [&msgid](const DialoguePtr& r) { return r && r->msgid == msgid; });
    if (it != rows->end())
      return *it;
  }
  return nullptr;
}

// The dispatch that the conversions refresh a sender's card with. Their row
// was made before whatever changed the message since (a failed upload, a
// step of its progress): replacing the listed row with it would bring the
// old status back, so only the sender's name and avatar go onto the row the
// list holds now.
ChatConvert::Dispatch mlCardDispatch(const MLCtx& ctx) {
  return [ctx](Action a) {
    if (!ctx.isAlive() || a.type != MessageListComponentAction::updateMessage) {
      ctx.dispatch(a);
      return;
    }
    const DialoguePtr card = a.as<DialoguePtr>();
    const DialoguePtr listed = card ? mlListedRow(ctx.state(), card->msgid) : nullptr;
    // Not listed, or the list shows this very row: the replacement redraws it.
    if (!listed || listed == card) {
      ctx.dispatch(a);
      return;
    }
    auto changed = std::make_shared<DialogueProvider>(*listed);
    changed->name = card->name;
    changed->headsrc = card->headsrc;
    ctx.dispatch(MessageListComponentActionCreator::updateMessage(std::move(changed)));
  };
}

// Rows of a page of models in the page's order; empty when the guard stops it.
QCoro::Task<std::optional<DialogueRows>> mlBuildRows(MLCtx ctx,
                                                     std::vector<ZVMessageModel> models,
                                                     QString remembered) {
  std::vector<std::string> ids;
  for (const auto& m : models)
    ids.push_back(m.msgid.value_or(std::string()));
  // Named tasks and no temporaries inside the awaited expressions (GCC 12
  // destroys such temporaries of a coroutine twice).
  auto todoTask = IMDbManager::instance().batchGetTodoStatus(std::move(ids));
  std::vector<TodoStatus> todos = co_await std::move(todoTask);
  std::map<std::string, TodoStatus> byId;
  for (auto& t : todos)
    if (t.msgid)
      byId.emplace(*t.msgid, t);
  DialogueRows rows;
  const ChatConvert::Dispatch dispatch = mlCardDispatch(ctx);
  for (auto& m : models) {
    auto it = byId.find(m.msgid.value_or(std::string()));
    std::optional<TodoStatus> todo;
    if (it != byId.end())
      todo = it->second;
    auto convert = ChatConvert::convertToProvider(dispatch, m, todo);
    DialoguePtr row = co_await std::move(convert);
    if (!mlSameConversation(ctx, remembered))
      co_return std::nullopt;
    rows.push_back(std::move(row));
  }
  co_return rows;
}

void mlSendConversationRead(std::int64_t chatType, const QString& id) {
  if (chatType == 1) {
    Log::d("ImMessageManager.sendGroupAllRead(chatId);");
    platform::async::spawn(ImMessageManager::sendGroupAllRead(id));
  } else {
    platform::async::spawn(ImMessageManager::sendSingleChatAllRead(id, QStringLiteral("4")));
  }
}

void mlHandleTipsShow(const MLCtx& ctx, DialogueRows& rows) {
  const MLState s = ctx.state();
  const std::int64_t u = s.conversation ? s.conversation->unreadCount.value_or(0) : 0;
  bool showUnread = false;
  const int p = MLR::unreadBoundaryIndex(int(rows.size()), u);
  if (p >= 0) {
    rows.insert(rows.begin() + p, MLR::unreadBoundaryRow());
    showUnread = true;
  }
  if (showUnread != s.isShowUnreadTips)
    ctx.dispatch(makeAction(MLA::switchUnreadTipsShow, showUnread));
  bool showAtMe = false;
  if (s.conversation && mlIsGroup(*s.conversation) && !s.conversation->atMeMsgIds.empty()) {
    const std::string last = s.conversation->atMeMsgIds.back().toStdString();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i]->msgid.value_or(std::string()) == last) {
        showAtMe = rows.size() - i > 5;
        break;
      }
    }
  }
  if (showAtMe != s.isShowAtMeTips)
    ctx.dispatch(makeAction(MLA::switchAtMeTipsShow, showAtMe));
}

// The unread mentions of the conversation from the store; the conversation
// object itself takes them when they changed.
QCoro::Task<void> mlLoadAtMeList(MLCtx ctx) {
  const auto c = ctx.state().conversation;
  if (!c)
    co_return;
  const Json marks = co_await IMDbManager::instance().queryHavingAtMeMessage(c->id.toStdString());
  if (!ctx.isAlive())
    co_return;
  std::vector<QString> all = IMDbManager::mentionIds(marks, "@all");
  std::vector<QString> me = IMDbManager::mentionIds(marks, "@me");
  if (all.size() == c->atAllMsgIds.size() && me.size() == c->atMeMsgIds.size())
    co_return;
  c->atAllMsgIds = std::move(all);
  c->atMeMsgIds = std::move(me);
  c->isAtMe = !c->atAllMsgIds.empty() || !c->atMeMsgIds.empty();
  ctx.dispatch(MessageListActions::setConversation(c));
}

// The unread tip's tap: the boundary row to the top, the spinner for a second.
void mlScrollToUnreadBoundary(const MLCtx& ctx) {
  const MLState s = ctx.state();
  const std::int64_t u = s.conversation ? s.conversation->unreadCount.value_or(0) : 0;
  const auto r = std::int64_t(s.messages.size());
  if (u >= r)
    return;
  ctx.dispatch(MessageListActions::onLoading(true));
  platform::async::Clock::current().schedule(1000, [ctx] {
    if (ctx.isAlive())
      ctx.dispatch(MessageListActions::onLoading(false));
  });
  ctx.dispatch(MessageListActions::scrollToIndex(int(r - u - 1)));
}

// The at-me tip's tap: the newest mention not yet shown to the top; the tip
// goes once every mention has been shown.
void mlScrollToLastAtMeMessage(const MLCtx& ctx) {
  const MLState s = ctx.state();
  const auto c = s.conversation;
  if (!c || c->atMeMsgIds.empty())
    return;
  const std::string first = c->atMeMsgIds.front().toStdString();
  for (std::size_t i = 0; i < s.messages.size(); ++i) {
    if (s.messages[i]->msgid.value_or(std::string()) != first)
      continue;
    // The conversation object changes in place before the scroll's render,
    // which then shows the count left.
    c->atMeMsgIds.erase(c->atMeMsgIds.begin());
    ctx.dispatch(MessageListActions::scrollToIndex(int(i)));
    if (c->atMeMsgIds.empty())
      ctx.dispatch(makeAction(MLA::switchAtMeTipsShow, false));
    return;
  }
}

QCoro::Task<void> mlGetConversationName(MLCtx ctx) {
  const auto c = ctx.state().conversation;
  if (!c || !c->title.isEmpty())
    co_return;
  const QString remembered = mlConvId(ctx.state().currentDesktopConversation);
  const QString id = c->id;
  auto cardTask = mlIsGroup(*c) ? ImUsercardManager::instance().getGroupInfoByGroupId(id, true)
                                : ImUsercardManager::instance().getUserInfoByUserId(id, true);
  CardInfo card = co_await std::move(cardTask);
  if (!mlSameConversation(ctx, remembered))
    co_return;
  ctx.dispatch(
      makeAction(MLA::setTitle, QString::fromStdString(card.name.value_or(std::string()))));
}

// Adds a page (newest first) above the rows. Repeated pages and messages
// already listed are not added again.
QCoro::Task<void> mlAddToMessageList(MLCtx ctx,
                                     std::vector<ZVMessageModel> page,
                                     QString remembered) {
  QElapsedTimer took;
  took.start();
  const DialogueRows before = ctx.state().messages;
  std::set<std::string> listed;
  for (const auto& r : before)
    if (!MLR::isSynthetic(*r))
      listed.insert(r->msgid.value_or(std::string()));
  std::vector<ZVMessageModel> fresh;
  for (auto it = page.rbegin(); it != page.rend(); ++it)
    if (!listed.count(it->msgid.value_or(std::string())))
      fresh.push_back(*it);
  if (fresh.empty())
    co_return;
  auto build = mlBuildRows(ctx, std::move(fresh), remembered);
  std::optional<DialogueRows> rows = co_await std::move(build);
  if (!rows)
    co_return;
  // The list may have moved on while the rows were built: insert into the current one.
  DialogueRows messages = ctx.state().messages;
  const int k = int(rows->size());
  messages.insert(messages.begin(), rows->begin(), rows->end());
  ctx.dispatch(MessageListActions::setMessages(std::move(messages)));
  ctx.dispatch(MessageListActions::scrollToIndex(k > 0 ? k - 1 : 0));
  Log::d(QStringLiteral("加载历史消息耗时 ms:") + QString::number(took.elapsed()));
}

// A group's members from the server, once per group since the last login;
// whoever shows members hears "group_members_id_update". Nothing waits for it.
QCoro::Task<void> mlFetchGroupMembersFromServer(QString groupId) {
  if (GroupManager::instance().checkGroupMemberIsSync(groupId))
    co_return;
  std::vector<GroupMember> members =
      co_await ImUsercardManager::instance().getGroupMembers(groupId);
  if (members.empty())
    co_return;
  GroupManager::instance().groupMemberSyncSuccess(groupId);
  EventBus::instance().commit(
      QStringLiteral("group_members_id_update"),
      QVariantMap{{QStringLiteral("groupId"), groupId},
                  {QStringLiteral("groupMembers"), QVariant::fromValue(members)}});
}

QCoro::Task<void> mlInitHistoryMessages(MLCtx ctx) {
  Log::f(QStringLiteral("_initHistoryMessages 中 ctxcurentid = ") +
         mlConvId(ctx.state().currentDesktopConversation));
  const auto c = ctx.state().conversation;
  if (!c)
    co_return;
  if (mlIsGroup(*c))
    platform::async::spawn(mlFetchGroupMembersFromServer(c->id));
  if (ctx.state().isSelectRecoder) {
    QCoro::Task<void> record = MessageListRecord::loadMsgRecoder(ctx);
    co_await std::move(record);
    co_return;
  }
  const QString remembered = mlConvId(ctx.state().currentDesktopConversation);
  const int n = int(std::max<std::int64_t>(c->unreadCount.value_or(0) + 1, 20));
  std::vector<bool> more;
  const std::string id = c->id.toStdString();
  auto pageTask =
      mlIsGroup(*c)
          ? IMDbManager::instance().selectGroupHistoryMessagesFirstTime(id, id, n, more)
          : IMDbManager::instance().selectHistoryMessagesFirstTime(id, mlPeerKey(*c), n, more);
  std::vector<ZVMessageModel> page = co_await std::move(pageTask);
  if (!mlSameConversation(ctx, remembered))
    co_return;
  const bool any = !page.empty();
  auto build = mlBuildRows(ctx, std::move(page), remembered);
  std::optional<DialogueRows> built = co_await std::move(build);
  if (!built)
    co_return;
  DialogueRows rows(built->rbegin(), built->rend());
  if (ctx.state().isMessageHistoryState) {
    ctx.dispatch(makeAction(MLA::setUnreadCount, std::int64_t{0}));
    ctx.dispatch(makeAction(MLA::setCurrentHistoryMsgId, QString()));
    ctx.dispatch(makeAction(MLA::setIsMessageHistoryState, false));
  }
  mlHandleTipsShow(ctx, rows);
  ctx.dispatch(MessageListActions::setMessages(rows));
  platform::async::spawn(mlGetConversationName(ctx));
  if (any)
    ctx.dispatch(MessageListActions::scrollToBottom(0));
  Log::d("初始化消息列表");
  mlSendConversationRead(c->chatType.value_or(0), c->id);
  ctx.dispatch(makeAction(MLA::handlerShareMessage));
  if (rows.empty()) {
    ctx.dispatch(MessageListActions::onLoading(true));
    ctx.dispatch(MessageListActions::loadMoreHistory());
  }
}

QCoro::Task<std::vector<ZVMessageModel>> mlReadPage(const Conversation& c, int offset) {
  const std::string id = c.id.toStdString();
  auto task = mlIsGroup(c)
                  ? IMDbManager::instance().selectGroupHistoryMessages(id, id, offset)
                  : IMDbManager::instance().selectHistoryMessages(id, mlPeerKey(c), offset);
  std::vector<ZVMessageModel> page = co_await std::move(task);
  co_return page;
}

QCoro::Task<void> mlLoadMoreHistory(MLCtx ctx) {
  const auto c = ctx.state().conversation;
  if (!c) {
    ctx.dispatch(MessageListActions::onLoading(false));
    co_return;
  }
  const Conversation conv = *c;
  const QString remembered = mlConvId(ctx.state().currentDesktopConversation);
  // Only stored rows count: the no-more and unread-boundary rows would skip messages.
  const int offset = MLR::storedRowCount(ctx.state().messages);
  auto read = mlReadPage(conv, offset);
  std::vector<ZVMessageModel> page = co_await std::move(read);
  if (!mlSameConversation(ctx, remembered))
    co_return;
  if (!page.empty()) {
    platform::async::spawn(mlAddToMessageList(ctx, std::move(page), remembered));
  } else {
    const DialogueRows rows = ctx.state().messages;
    const std::int64_t t = rows.empty() ? 0 : rows.front()->lastUpdateTime.value_or(0);
    const QString peerKey = QString::fromStdString(mlPeerKey(conv));
    const QString chatType = QString::number(conv.chatType.value_or(0));
    auto fetch = mlIsGroup(conv) ? ImHttpManager::getGroupChatHistory(conv.id, t)
                                 : ImHttpManager::getSingleChatHistory(chatType, peerKey, t);
    const bool got = co_await std::move(fetch);
    if (!mlSameConversation(ctx, remembered))
      co_return;
    auto readAgain = mlReadPage(conv, offset);
    std::vector<ZVMessageModel> again = co_await std::move(readAgain);
    if (!mlSameConversation(ctx, remembered))
      co_return;
    if (got) {
      DialogueRows now = ctx.state().messages;
      if (!again.empty()) {
        platform::async::spawn(mlAddToMessageList(ctx, std::move(again), remembered));
      } else if (!now.empty() && now.front()->type.value_or(1) == -99) {
        ctx.dispatch(MessageListActions::onLoading(false));
        co_return;
      } else {
        now.insert(now.begin(), MLR::noMoreMessagesRow(conv.chatType.value_or(0)));
        ctx.dispatch(MessageListActions::setMessages(std::move(now)));
      }
    }
  }
  ctx.dispatch(MessageListActions::onLoading(false));
}

QCoro::Task<void> mlOnGetNewMessage(MLCtx ctx, ZVMessageModel m) {
  const MLState s = ctx.state();
  if (!s.conversation || s.isSelectRecoder ||
      QString::fromStdString(m.xmppid.value_or(std::string())) != s.conversation->id)
    co_return;
  const std::string id = m.msgid.value_or(std::string());
  for (const auto& r : s.messages)
    if (r->msgid.value_or(std::string()) == id)
      co_return;
  const QString remembered = mlConvId(s.currentDesktopConversation);
  const ChatConvert::Dispatch dispatch = mlCardDispatch(ctx);
  auto convert = ChatConvert::convertToProvider(dispatch, m);
  DialoguePtr row = co_await std::move(convert);
  if (!mlSameConversation(ctx, remembered))
    co_return;
  DialogueRows rows = ctx.state().messages;
  for (const auto& r : rows)
    if (r->msgid.value_or(std::string()) == id)
      co_return;  // announced twice while converting
  rows.push_back(row);
  ctx.dispatch(MessageListActions::setMessages(std::move(rows)));
  if (ctx.state().isMessageHistoryState)
    co_return;
  if (row->direction.value_or(0) == 1 || MessageListView::distanceFromBottom(ctx.widget()) < 1000)
    ctx.dispatch(MessageListActions::scrollToBottom(0));
}

// A revoke of a listed message replaces its row with the recall line, once
// the revoke is known to come from that message's sender in its conversation.
QCoro::Task<void> mlApplyRevoke(MLCtx ctx, ZVMessageModel m) {
  const QString remembered = mlConvId(ctx.state().currentDesktopConversation);
  const ChatConvert::Dispatch dispatch = mlCardDispatch(ctx);
  auto convert = ChatConvert::convertToProvider(dispatch, m);
  DialoguePtr row = co_await std::move(convert);
  if (!mlSameConversation(ctx, remembered))
    co_return;
  ctx.dispatch(MessageListComponentActionCreator::updateMessage(row));
}

void mlOnRevoke(const MLCtx& ctx, const ZVMessageModel& m) {
  const std::string id = m.msgid.value_or(std::string());
  for (const auto& r : ctx.state().messages) {
    if (MLR::isSynthetic(*r) || r->msgid.value_or(std::string()) != id)
      continue;
    if (!RevokeRule::appliesTo(m, r->mFrom.value_or(std::string()),
                               r->xmppid.value_or(std::string()))) {
      Log::w(QStringLiteral("revoke ignored in the list: ") +
             QString::fromStdString(m.mFrom.value_or(std::string())) +
             QStringLiteral(" did not send ") + QString::fromStdString(id));
      return;
    }
    platform::async::spawn(mlApplyRevoke(ctx, m));
    return;
  }
}

// The row goes into both windows: in history-browsing mode the view shows the
// located window, which may hold the row without the normal list.
void mlReplaceRow(const MLCtx& ctx, const DialoguePtr& row) {
  const auto replaced = [&row](DialogueRows rows) -> std::optional<DialogueRows> {
    for (auto& r : rows) {
      if (r->msgid == row->msgid) {
        r = row;
        return rows;
      }
    }
    return std::nullopt;
  };
  const MLState s = ctx.state();
  if (auto rows = replaced(s.messages))
    ctx.dispatch(MessageListActions::setMessages(std::move(*rows)));
  if (auto rows = replaced(s.historyMessagesList))
    ctx.dispatch(makeAction(MLA::setHistoryMessagesList, std::move(*rows)));
}

// A body another view stored (the history pane's download): the list's row
// of that message, copied (the cells compare rows), takes it, so the bubble
// shows the downloaded file or video as after its own download.
void mlTakeBody(const MLCtx& ctx, const DialoguePtr& from) {
  if (!from || !from->msgid || from->msgid->empty())
    return;
  const DialoguePtr listed = mlListedRow(ctx.state(), from->msgid);
  if (!listed)
    return;
  auto changed = std::make_shared<DialogueProvider>(*listed);
  if (from->fileModel) {
    changed->fileModel = from->fileModel;
    changed->extendInfo = from->fileModel->toJson().dump();
    changed->downloadProgress = 100;
    changed->downloadIndeterminate = false;
  } else if (from->videoModel) {
    changed->videoModel = from->videoModel;
    changed->extendInfo = from->videoModel->toJson().dump();
  } else {
    return;
  }
  ctx.dispatch(MessageListComponentActionCreator::updateMessage(std::move(changed)));
}

// The "id" entries of a read mark's list (the parser keeps it as it came, not as content).
std::set<std::string> mlReadMarkIds(const ZVMessageModel& mark) {
  std::set<std::string> ids;
  if (!mark.readMarkList.has() || !mark.readMarkList.get().is_array())
    return ids;
  for (const auto& e : mark.readMarkList.get()) {
    if (!e.is_object() || !e.contains("id"))
      continue;
    const auto& v = e["id"];
    ids.insert(v.is_string() ? v.get<std::string>() : v.dump());
  }
  return ids;
}

void mlListener(const MLCtx& ctx, const QString& e, const std::any& payload) {
  if (!ctx.isAlive())
    return;
  const auto* model = std::any_cast<ZVMessageModel>(&payload);
  const MLState s = ctx.state();
  if (e == QLatin1String("chat_message_rec") || e == QLatin1String("group_message_rec")) {
    if (model)
      ctx.dispatch(MessageListActions::onGetNewMessage(*model));
  } else if (e == QLatin1String("chat_message_rec_after_db") ||
             e == QLatin1String("group_message_rec_after_db")) {
    if (!model || !s.conversation || !model->xmppid ||
        QString::fromStdString(*model->xmppid) != s.conversation->id || s.isSelectRecoder ||
        !GlobalStore::state().windowActive)
      return;
    if (!s.isMessageHistoryState)
      mlSendConversationRead(model->conversationType, s.conversation->id);
  } else if (e == QLatin1String("message_ack")) {
    if (!model)
      return;
    Log::d(QStringLiteral("发送消息回执 id: ") +
           QString::fromStdString(model->msgid.value_or(std::string())));
    QElapsedTimer took;
    took.start();
    DialogueRows rows = s.messages;
    for (auto& r : rows) {
      if (r->msgid != model->msgid)
        continue;
      const std::int64_t flag = model->readFlag.value_or(2);
      const std::int64_t status = model->status.value_or(2);
      if (r->readFlag.value_or(0) == flag && r->status.value_or(2) == status)
        return;
      // A copy: the cells compare rows, and the old list still holds the old one.
      auto changed = std::make_shared<DialogueProvider>(*r);
      changed->readFlag = flag;
      changed->status = status;
      r = changed;
      Log::d(QStringLiteral("发送消息回执刷新时间 time:") + QString::number(took.elapsed()));
      ctx.dispatch(MessageListActions::setMessages(std::move(rows)));
      return;
    }
  } else if (e == QLatin1String("read_flag_changed")) {
    if (!model || !s.conversation)
      return;
    if (QString::fromStdString(model->xmppid.value_or(std::string())) != s.conversation->id) {
      Log::f("非当前会话return");
      return;
    }
    const std::set<std::string> ids = mlReadMarkIds(*model);
    DialogueRows rows = s.messages;
    for (auto& r : rows) {
      if (!ids.count(r->msgid.value_or(std::string())))
        continue;
      auto changed = std::make_shared<DialogueProvider>(*r);
      changed->readFlag = model->readFlag.value_or(2);
      changed->status = model->status.value_or(2);
      r = changed;
    }
    ctx.dispatch(MessageListActions::setMessages(std::move(rows)));
  } else if (e == QLatin1String("message_revoke")) {
    if (model)
      mlOnRevoke(ctx, *model);
  } else if (e == QLatin1String("clear_chat_record_by_msgid")) {
    const auto* list = std::any_cast<std::vector<QString>>(&payload);
    if (!list)
      return;
    std::set<std::string> gone;
    for (const auto& id : *list)
      gone.insert(id.toStdString());
    DialogueRows rows;
    for (const auto& r : s.messages)
      if (!gone.count(r->msgid.value_or(std::string())))
        rows.push_back(r);
    ctx.dispatch(MessageListActions::setMessages(std::move(rows)));
  } else if (e == QLatin1String("clear_chat_record_by_xmppid") ||
             e == QLatin1String("login_sync_done")) {
    ctx.dispatch(makeAction(MLA::onLoginSyncDone));
  } else if (e == QLatin1String("ON_APPLICATION_RESUME")) {
    // Dropped if the list is gone by then.
    platform::async::Clock::current().schedule(800, [ctx] {
      if (!ctx.isAlive())
        return;
      if (const auto c = ctx.state().conversation)
        mlSendConversationRead(c->chatType.value_or(0), c->id);
    });
  } else if (e == QLatin1String("message_history_status")) {
    QVariantMap map;
    if (const auto* v = std::any_cast<QVariant>(&payload))
      map = v->toMap();
    else if (const auto* m = std::any_cast<QVariantMap>(&payload))
      map = *m;
    platform::async::spawn(MessageListRecord::loadHistoryContentStatus(ctx, map));
  } else if (e == QLatin1String("update_message_list")) {
    const auto* ids = std::any_cast<std::vector<QString>>(&payload);
    if (ids && s.conversation &&
        std::find(ids->begin(), ids->end(), s.conversation->id) != ids->end())
      ctx.dispatch(makeAction(MLA::onLoginSyncDone));
  }
}

const char* const kMlEvents[] = {"chat_message_rec",
                                 "group_message_rec",
                                 "chat_message_rec_after_db",
                                 "group_message_rec_after_db",
                                 "message_ack",
                                 "read_flag_changed",
                                 "message_revoke",
                                 "clear_chat_record_by_msgid",
                                 "clear_chat_record_by_xmppid",
                                 "login_sync_done",
                                 "ON_APPLICATION_RESUME",
                                 "update_message_list",
                                 "message_history_status"};

void mlInitState(const Action&, const MLCtx& ctx) {
  auto& handles = mlHandles()[ctx.widget()];
  for (const char* n : kMlEvents) {
    const QString name = QString::fromLatin1(n);
    handles.emplace_back(name, EventBus::instance().addEvent(
                                   name,
                                   [ctx](const QString& e, const std::any& p, const std::any&) {
                                     mlListener(ctx, e, p);
                                   },
                                   ctx.widget()));
  }
  platform::async::spawn(mlInitHistoryMessages(ctx));
  platform::async::spawn(mlLoadAtMeList(ctx));
}

void mlDispose(const Action&, const MLCtx& ctx) {
  auto it = mlHandles().find(ctx.widget());
  if (it == mlHandles().end())
    return;
  for (const auto& [name, h] : it->second)
    EventBus::instance().removeEvent(name, h);
  mlHandles().erase(it);
}

// The open conversation's card, fresh from the server, for whoever shows it (the title bar reads
// it from the local tables on the event); dropped once another conversation is open.
QCoro::Task<void> mlRefreshCard(MLCtx ctx, std::shared_ptr<Conversation> c, QString remembered) {
  try {
    auto cardTask = mlIsGroup(*c) ? ImUsercardManager::instance().getGroupInfoByGroupId(c->id, true)
                                  : ImUsercardManager::instance().getUserInfoByUserId(c->id, true);
    const CardInfo card = co_await std::move(cardTask);
    Q_UNUSED(card);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("刷新名片失败 ") + QString::fromUtf8(e.what()));
    co_return;
  }
  if (mlSameConversation(ctx, remembered))
    EventBus::instance().commit(QStringLiteral("group_or_user_card_update"), c);
}

QCoro::Task<void> mlUpdateConversation(MLCtx ctx, std::shared_ptr<Conversation> c) {
  const QString remembered = mlConvId(ctx.state().currentDesktopConversation);
  const bool switched = mlConvId(ctx.state().conversation) != mlConvId(c);
  ctx.dispatch(MessageListActions::setConversation(c));
  // The last conversation's rows never stand under the new one's header, not
  // even until its own are read.
  if (switched && !ctx.state().messages.empty())
    ctx.dispatch(MessageListActions::setMessages(DialogueRows{}));
  // The check boxes belong to the conversation they were ticked in.
  if (switched && ctx.state().isSelectMode)
    ctx.dispatch(makeAction(MLA::updateSelectMode, std::pair<bool, DialoguePtr>{false, nullptr}));
  const MLState s = ctx.state();
  if (s.isLoading)
    ctx.dispatch(MessageListActions::onLoading(false));
  if (s.viewDidLoad)
    ctx.dispatch(MessageListActions::onViewDidLoad(false));
  if (c && !c->id.isEmpty())
    platform::async::spawn(mlRefreshCard(ctx, c, remembered));
  co_return;
}

}  // namespace

QCoro::Task<std::optional<DialogueRows>>
MessageListSupport::buildRows(MLCtx ctx, std::vector<ZVMessageModel> models, QString remembered) {
  QCoro::Task<std::optional<DialogueRows>> build = mlBuildRows(ctx, std::move(models), remembered);
  co_return co_await std::move(build);
}

bool MessageListSupport::sameConversation(const MLCtx& ctx, const QString& remembered) {
  return mlSameConversation(ctx, remembered);
}

QString MessageListSupport::shownConversation(const MLCtx& ctx) {
  return mlConvId(ctx.state().currentDesktopConversation);
}

void MessageListSupport::sendConversationRead(std::int64_t chatType, const QString& id) {
  mlSendConversationRead(chatType, id);
}

std::shared_ptr<const platform::pages::Component<MLState>> MessageListComponent::create() {
  auto c = std::make_shared<platform::pages::Component<MLState>>();
  for (const char* type :
       {MLA::setMessages, MLA::setTitle, MLA::onLoading, MLA::setConversation,
        MLA::updateSelectMode, MLA::updateSelectedMsgs, MLA::switchUnreadTipsShow,
        MLA::switchAtMeTipsShow, MLA::setUnreadCount, MLA::setCurrentHistoryMsgId,
        MLA::setIsMessageHistoryState, MLA::setStateIsSelectRecoder, MLA::onViewDidLoad,
        MLA::scrollToIndex, MLA::scrollToBottom, MLA::setShareMessage}) {
    c->reducers.on(type, [](const MLState& s, const Action& a) { return *MLR::reduce(s, a); });
  }
  c->effects.on(platform::pages::Lifecycle::initState, mlInitState)
      .on(platform::pages::Lifecycle::dispose, mlDispose)
      .on(MLA::loadMoreHistory,
          [](const Action&, const MLCtx& ctx) { return mlLoadMoreHistory(ctx); })
      .on(MLA::onLoginSyncDone,
          [](const Action&, const MLCtx& ctx) { return mlInitHistoryMessages(ctx); })
      .on(HomePagePcAction::setDialogueDataInitSource,
          [](const Action&, const MLCtx& ctx) { return mlInitHistoryMessages(ctx); })
      .on(MLA::onGetNewMessage,
          [](const Action& a, const MLCtx& ctx) {
            return mlOnGetNewMessage(ctx, a.as<ZVMessageModel>());
          })
      .on(MessageListComponentAction::updateMessage,
          [](const Action& a, const MLCtx& ctx) { mlReplaceRow(ctx, a.as<DialoguePtr>()); })
      .on(MessageListComponentAction::updateMessageBody,
          [](const Action& a, const MLCtx& ctx) { mlTakeBody(ctx, a.as<DialoguePtr>()); })
      .on(MLA::removeMessage,
          [](const Action& a, const MLCtx& ctx) {
            const auto gone = a.as<DialoguePtr>();
            DialogueRows rows;
            for (const auto& r : ctx.state().messages)
              if (r->msgid != gone->msgid)
                rows.push_back(r);
            ctx.dispatch(MessageListActions::setMessages(std::move(rows)));
          })
      .on(MLA::updateConversation,
          [](const Action& a, const MLCtx& ctx) {
            return mlUpdateConversation(ctx, a.as<std::shared_ptr<Conversation>>());
          })
      .on(MLA::scrollToUnreadBoundary,
          [](const Action&, const MLCtx& ctx) { mlScrollToUnreadBoundary(ctx); })
      .on(MLA::scrollToLastAtMeMessage,
          [](const Action&, const MLCtx& ctx) { mlScrollToLastAtMeMessage(ctx); })
      .on(MLA::downloadFile, [](const Action& a, const MLCtx& ctx) {
        const QString remembered = mlConvId(ctx.state().currentDesktopConversation);
        MessageFileDownload::start(
            a.as<DialoguePtr>(), [ctx](Action next) { ctx.dispatch(std::move(next)); },
            [ctx, remembered] { return mlSameConversation(ctx, remembered); });
      });
  MessageActionEffects::install(c->effects);
  MessageListRecord::install(c->reducers, c->effects);
  c->view = platform::pages::viewOf<MLState, MessageListView>();
  return c;
}

platform::pages::Connector<HomePagePcState, MLState> MessageListPcConnector() {
  return {[](const HomePagePcState& h) {
            MLState s = h.messageListComponentState;
            s.currentDesktopConversation = h.currentDesktopConversation
                                               ? h.currentDesktopConversation
                                               : std::make_shared<Conversation>();
            return s;
          },
          [](HomePagePcState& h, const MLState& s) { h.messageListComponentState = s; }};
}
