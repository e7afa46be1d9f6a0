#include "page/forward_select_page/forward_select_page.h"

#include "main/app_navigator.h"
#include "manager/conversation_list_data_manager.h"
#include "manager/im_database_manager.h"
#include "manager/im_message_manager.h"
#include "models/zorvi_base_info.h"
#include "models/zv_message_model.h"
#include "module/message_list/message_action_effects.h"
#include "page/conversation_transpond_page/conversation_transpond_page.h"
#include "page/forward_select_page/combined_forward.h"
#include "routers_config/route_config.h"
#include "utils/chat_text_helper.h"
#include "utils/event_bus.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"
#include "utils/message_util.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"

#include <QStringList>

#include <algorithm>

using platform::pages::Action;
using platform::pages::makeAction;
using FsState = ForwardSelectState;
using FsCtx = platform::pages::Context<ForwardSelectState>;
namespace FsA = ForwardSelectAction;

Action ForwardSelectActionCreator::setConversationList(std::vector<Conversation> list) {
  return makeAction(FsA::setConversationList, std::move(list));
}
Action ForwardSelectActionCreator::setConversationListInSearch(std::vector<Conversation> list) {
  return makeAction(FsA::setConversationListInSearch, std::move(list));
}
Action ForwardSelectActionCreator::updateSearchResults(std::vector<Info> results) {
  return makeAction(FsA::updateSearchResults, std::move(results));
}
Action ForwardSelectActionCreator::updateSelectedList(std::vector<Conversation> list) {
  return makeAction(FsA::updateSelectedList, std::move(list));
}
Action ForwardSelectActionCreator::setTranspondCardTitle(QString title) {
  return makeAction(FsA::setTranspondCardTitle, std::move(title));
}
Action ForwardSelectActionCreator::searchAction(QString text) {
  return makeAction(FsA::searchAction, std::move(text));
}
Action ForwardSelectActionCreator::addAndRemoveSelectedList(Conversation c) {
  return makeAction(FsA::addAndRemoveSelectedList, std::move(c));
}
Action ForwardSelectActionCreator::onForward() {
  return makeAction(FsA::onForward);
}

QVariantMap ForwardRequest::toArguments() const {
  QVariantMap args{{"msgs", QVariant::fromValue(msgs)},
                   {"isCombine", isCombine},
                   {"isSingle", isSingle},
                   {"isCollectionForward", isCollectionForward}};
  args.insert(QStringLiteral("currentConv"),
              currentConv ? QVariant::fromValue(*currentConv) : QVariant());
  if (broadcast.dispatch)
    args.insert(QStringLiteral("broadcast"), QVariant::fromValue(broadcast));
  return args;
}

ForwardRequest ForwardRequest::fromArguments(const QVariantMap& args) {
  ForwardRequest r;
  const QVariant msgs = args.value(QStringLiteral("msgs"));
  if (msgs.canConvert<std::vector<std::shared_ptr<DialogueProvider>>>())
    r.msgs = msgs.value<std::vector<std::shared_ptr<DialogueProvider>>>();
  r.isCombine = args.value(QStringLiteral("isCombine")).toBool();
  r.isSingle = args.value(QStringLiteral("isSingle")).toBool();
  r.isCollectionForward = args.value(QStringLiteral("isCollectionForward")).toBool();
  const QVariant conv = args.value(QStringLiteral("currentConv"));
  if (conv.canConvert<Conversation>())
    r.currentConv = conv.value<Conversation>();
  const QVariant b = args.value(QStringLiteral("broadcast"));
  if (b.canConvert<ForwardListBroadcast>())
    r.broadcast = b.value<ForwardListBroadcast>();
  return r;
}

bool ForwardSelectPage::isSelectedConv(const FsState& s, const QString& id) {
  return std::any_of(s.selectedList->begin(), s.selectedList->end(),
                     [&](const Conversation& c) { return c.id == id; });
}

void ForwardSelectPage::itemClick(const FsCtx& ctx, const Conversation& c) {
  ctx.dispatch(ForwardSelectActionCreator::addAndRemoveSelectedList(c));
}

std::optional<Conversation> ForwardSelectPage::conversationOfResult(const Info& info) {
  const std::int64_t kind = info.resultType.value_or(0);
  const auto q = [](const std::optional<std::string>& s) {
    return QString::fromStdString(s.value_or(std::string()));
  };
  if (kind == 1) {
    // The local search names users by their JID ("uri") only: without a chat
    // name the JID itself is the conversation.
    QString jid;
    if (info.zorviname && !info.zorviname->empty())
      jid = JidParseUtil::usernameToJid(q(info.zorviname));
    else if (info.uri && !info.uri->empty())
      jid = q(info.uri);
    else
      return std::nullopt;
    const QString title = info.name ? q(info.name) : info.zorviname ? q(info.zorviname) : jid;
    return Conversation(jid, QString(), 0, title, q(info.icon), jid, 0, 0);
  }
  if (kind == 2 || kind == 4 || kind == 6) {
    if (!info.uri || info.uri->empty())
      return std::nullopt;
    const QString jid = JidParseUtil::groupIdToJid(q(info.uri));
    const QString title = info.name ? q(info.name) : info.label ? q(info.label) : q(info.uri);
    return Conversation(jid, QString(), 0, title, q(info.icon), jid, 0, 1);
  }
  return std::nullopt;
}

QString ForwardSelectPage::sendLabel(std::size_t targets) {
  return targets < 2 ? QStringLiteral("发送给") : QStringLiteral("分别发送给");
}

QString ForwardSelectPage::midPreview(const FsState& s) {
  if (!s.currentConv || s.selectedList->empty() || s.msgs.empty())
    return QString();
  if (s.msgs.size() == 1 && s.msgs[0]) {
    const DialogueProvider& m = *s.msgs[0];
    return ChatTextHelper::showContentByMsgType(
        QString::fromStdString(m.content.value_or(std::string())),
        QString::fromStdString(m.extendInfo.value_or(std::string())), m.type.value_or(1));
  }
  return (s.isCombine ? QStringLiteral("[合并转发]") : QStringLiteral("[逐条转发]")) +
         s.transpondCardTitle;
}

namespace {

template <class T>
T fsPayload(const Action& a) {
  // A null payload (none given) is the empty value.
  if (!a.hasPayload())
    return T{};
  return a.as<T>();
}

QCoro::Task<void> fsStart(const Action&, FsCtx ctx) {
  const FsState s = ctx.state();
  std::vector<Conversation> list;
  for (const auto& c : ConversationListDataManager::instance().conversationList)
    if (c)
      list.push_back(*c);
  ctx.dispatch(ForwardSelectActionCreator::setConversationList(std::move(list)));
  if (!s.currentConv)
    co_return;
  const QString title = co_await CombinedForward::recordTitle(*s.currentConv, s.msgs);
  ctx.dispatch(ForwardSelectActionCreator::setTranspondCardTitle(title));
}

QCoro::Task<void> fsSearch(const Action& a, FsCtx ctx) {
  const QString text = fsPayload<QString>(a);
  if (text.isEmpty()) {
    ctx.dispatch(
        ForwardSelectActionCreator::setConversationListInSearch(ctx.state().conversationList));
    ctx.dispatch(ForwardSelectActionCreator::updateSearchResults({}));
    co_return;
  }
  std::vector<Info> results =
      co_await IMDbManager::instance().searchUserAndGroupByKeyword(text.toStdString());
  // A later keystroke wins: an answer to an older text is dropped.
  if (!ctx.isAlive() || *ctx.state().searchText != text)
    co_return;
  if (!results.empty())
    ctx.dispatch(ForwardSelectActionCreator::updateSearchResults(std::move(results)));
}

void fsToggle(const Action& a, const FsCtx& ctx) {
  const Conversation c = a.as<Conversation>();
  const FsState s = ctx.state();
  auto& list = *s.selectedList;
  if (!ForwardSelectPage::isSelectedConv(s, c.id))
    list.push_back(c);
  else
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Conversation& x) { return x.id == c.id; }),
               list.end());
  ctx.dispatch(ForwardSelectActionCreator::updateSelectedList(list));
}

void fsForward(const Action&, const FsCtx& ctx) {
  platform::async::spawn(ForwardUtil::forward(ctx.state()));
}

template <class T>
platform::pages::ReducerTable<FsState>::Reducer fsSet(T FsState::*field) {
  return [field](const FsState& s, const Action& a) {
    FsState n = s.clone();
    n.*field = fsPayload<T>(a);
    return n;
  };
}

// A new outgoing message for `target` carrying `body`'s content.
ZVMessageModel fsOutgoing(const Conversation& target) {
  const QString own = ZorviBaseInfo::_instance().getFullJid();
  return MessageUtil::generateMessage(target.chatType.value_or(0), own, target.realJid, own);
}

void fsHandOver(const ForwardSelectState& s, const ZVMessageModel& m, const QString& listId) {
  if (s.broadcast.dispatch && QString::fromStdString(m.xmppid.value_or(std::string())) == listId)
    s.broadcast.dispatch(MessageListActions::onGetNewMessage(m));
  platform::async::spawn(ImMessageManager::sendMessage(m));
}

}  // namespace

QCoro::Task<void> ForwardUtil::forward(ForwardSelectState s) {
  const std::vector<Conversation> targets = *s.selectedList;
  // Nothing chosen forwards nothing: no record, no upload, no favourites event.
  if (targets.empty())
    co_return;
  const QString currentId = s.currentConv ? s.currentConv->id : QString();
  if (!s.isCombine) {
    for (const auto& msg : s.msgs) {
      if (!msg)
        continue;
      for (const Conversation& target : targets) {
        ZVMessageModel m = fsOutgoing(target);
        m.type = msg->type;
        m.content = msg->content;
        m.extendInfo = msg->extendInfo;
        m.backupInfo = msg->backupInfo;
        fsHandOver(s, m, currentId);
      }
    }
  } else {
    if (!s.currentConv)
      co_return;
    const auto show = [s, currentId](const ZVMessageModel& m) {
      if (s.broadcast.dispatch &&
          QString::fromStdString(m.xmppid.value_or(std::string())) == currentId)
        s.broadcast.dispatch(MessageListActions::onGetNewMessage(m));
    };
    const int sent = co_await CombinedForward::send(s.msgs, targets, s.transpondCardTitle, show);
    if (sent == 0)
      co_return;
  }
  if (s.isCollectionForward && !s.isCombine) {
    EventBus::instance().commit(QStringLiteral("collection_message_forward_success"),
                                QStringLiteral("已转发成功"));
    QStringList ids;
    for (const Conversation& t : targets)
      ids << t.id;
    EventBus::instance().commit(QStringLiteral("update_message_list"), ids);
  }
  if (s.broadcast.dispatch)
    s.broadcast.dispatch(
        makeAction(MessageListComponentAction::updateSelectModeBrocast,
                   std::pair<bool, std::shared_ptr<DialogueProvider>>{false, nullptr}));
  const QString leave = *s.leaveMessage;
  if (leave.isEmpty())
    co_return;
  co_await platform::async::sleepFor(200);
  for (const Conversation& target : targets) {
    ZVMessageModel m = fsOutgoing(target);
    m.type = ZVMessageModel::kText;
    m.content = leave.toStdString();
    fsHandOver(s, m, target.id);
  }
}

QCoro::Task<std::optional<Conversation>> ForwardUtil::showForwardDialog(ForwardRequest request) {
  const QVariant picked = co_await AppNavigator::showDialog(
      QString::fromLatin1(ForwardSelectPage::kRoute), request.toArguments(),
      ForwardSelectPage::kDialogSide, ForwardSelectPage::kDialogSide, true);
  if (picked.canConvert<Conversation>() && !picked.isNull())
    co_return picked.value<Conversation>();
  co_return std::nullopt;
}

// The view is in forward_select_view.cpp.
platform::pages::View<ForwardSelectState>* makeForwardSelectView();

std::shared_ptr<platform::pages::Page<FsState>> ForwardSelectPage::create() {
  auto page = std::make_shared<platform::pages::Page<FsState>>();
  page->initState = [](const QVariantMap& args) {
    const ForwardRequest r = ForwardRequest::fromArguments(args);
    FsState s;
    s.msgs = r.msgs;
    s.isCombine = r.isCombine;
    s.currentConv = r.currentConv;
    s.isSingle = r.isSingle;
    s.isCollectionForward = r.isCollectionForward;
    s.broadcast = r.broadcast;
    return s;
  };
  page->reducers
      .on(FsA::setConversationList,
          [](const FsState& s, const Action& a) {
            FsState n = s.clone();
            n.conversationList = fsPayload<std::vector<Conversation>>(a);
            n.conversationListInSearch = n.conversationList;
            return n;
          })
      .on(FsA::setConversationListInSearch, fsSet(&FsState::conversationListInSearch))
      .on(FsA::updateSearchResults, fsSet(&FsState::searchResults))
      .on(FsA::setTranspondCardTitle, fsSet(&FsState::transpondCardTitle))
      .on(FsA::updateSelectedList, [](const FsState& s, const Action& a) {
        FsState n = s.clone();
        // The one shared list takes the new content, so every copy sees it.
        *n.selectedList = fsPayload<std::vector<Conversation>>(a);
        return n;
      });
  page->effects.on(platform::pages::Lifecycle::initState, fsStart)
      .on(FsA::searchAction, fsSearch)
      .on(FsA::addAndRemoveSelectedList, fsToggle)
      .on(FsA::onForward, fsForward);
  page->view = [] { return makeForwardSelectView(); };
  return page;
}

void registerForwardPages() {
  RouteConfig::attach(QString::fromLatin1(ForwardSelectPage::kRoute), ForwardSelectPage::create());
  RouteConfig::attach(QString::fromLatin1(ConversationTranspondPage::kRoute),
                      ConversationTranspondPage::create());
}
