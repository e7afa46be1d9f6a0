#include "module/message_list/message_list_state.h"

#include "models/conversation.h"
#include "models/zv_message_model.h"
#include "utils/log.h"

#include <QDateTime>
#include <QUuid>

using platform::pages::Action;
using platform::pages::makeAction;
using MLState = MessageListComponentState;
namespace MLA = MessageListComponentAction;

namespace MessageListActions {
Action setMessages(DialogueRows rows) {
  return makeAction(MLA::setMessages, std::move(rows));
}
Action onLoading(bool loading) {
  return makeAction(MLA::onLoading, loading);
}
Action setConversation(std::shared_ptr<Conversation> c) {
  return makeAction(MLA::setConversation, std::move(c));
}
Action onGetNewMessage(const ZVMessageModel& m) {
  return makeAction(MLA::onGetNewMessage, m);
}
Action updateConversation(std::shared_ptr<Conversation> c) {
  return makeAction(MLA::updateConversation, std::move(c));
}
Action scrollToBottom(int delayMs) {
  return makeAction(MLA::scrollToBottom, delayMs);
}
Action scrollToIndex(int index) {
  return makeAction(MLA::scrollToIndex, index);
}
Action onViewDidLoad(bool v) {
  return makeAction(MLA::onViewDidLoad, v);
}
Action loadMoreHistory() {
  return makeAction(MLA::loadMoreHistory);
}
}  // namespace MessageListActions

namespace MessageListRules {
namespace {

void mlrLog(const char* action) {
  Log::f(QStringLiteral("MessageListComponentState ") +
         QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(" dispatch _") +
         QString::fromLatin1(action));
}

template <class T>
T mlrPayload(const Action& a, T fallback) {
  if (const T* p = std::any_cast<T>(&a.payload))
    return *p;
  return fallback;
}

}  // namespace

std::optional<MLState> reduce(const MLState& s, const Action& a) {
  MLState n = s;
  const std::string& t = a.type;
  // The logged name is the part after the last dot (the whole type when it has none).
  const std::size_t dot = t.rfind('.');
  const char* name = t.c_str() + (dot == std::string::npos ? 0 : dot + 1);
  if (t == MLA::setMessages) {
    mlrLog(name);
    n.isMessagesLoaded = true;
    n.messages = mlrPayload<DialogueRows>(a, {});
  } else if (t == MLA::setTitle) {
    mlrLog(name);
    if (n.conversation)
      n.conversation->title = mlrPayload<QString>(a, {});
  } else if (t == MLA::onLoading) {
    mlrLog(name);
    n.isLoading = mlrPayload<bool>(a, false);
  } else if (t == MLA::setConversation) {
    mlrLog(name);
    n.conversation = mlrPayload<std::shared_ptr<Conversation>>(a, nullptr);
    n.isSelectRecoder = n.conversation && n.conversation->isSelectRecoder;
  } else if (t == MLA::updateSelectMode) {
    mlrLog(name);
    const auto m = mlrPayload<std::pair<bool, DialoguePtr>>(a, {false, nullptr});
    n.isSelectMode = m.first;
    if (m.first && m.second)
      n.selectedMsgs.push_back(m.second);
    else if (!m.first)
      n.selectedMsgs.clear();
  } else if (t == MLA::updateSelectedMsgs) {
    mlrLog(name);
    n.selectedMsgs = mlrPayload<DialogueRows>(a, {});
  } else if (t == MLA::switchUnreadTipsShow) {
    mlrLog(name);
    n.isShowUnreadTips = mlrPayload<bool>(a, false);
  } else if (t == MLA::switchAtMeTipsShow) {
    mlrLog(name);
    n.isShowAtMeTips = mlrPayload<bool>(a, false);
  } else if (t == MLA::setUnreadCount) {
    n.unreadCount = mlrPayload<std::int64_t>(a, 0);
  } else if (t == MLA::setCurrentHistoryMsgId) {
    n.currentHistoryMsgId = mlrPayload<QString>(a, {});
  } else if (t == MLA::setIsMessageHistoryState) {
    n.isMessageHistoryState = mlrPayload<bool>(a, false);
  } else if (t == MLA::setStateIsSelectRecoder) {
    mlrLog(name);
    n.isSelectRecoder = mlrPayload<bool>(a, false);
  } else if (t == MLA::onViewDidLoad) {
    const bool v = mlrPayload<bool>(a, false);
    Log::f(QStringLiteral("MessageListComponentState ") +
           QString::number(QDateTime::currentMSecsSinceEpoch()) +
           QStringLiteral(" dispatch _onViewDidLoad") + (v ? " true" : " false"));
    n.viewDidLoad = v;
  } else if (t == MLA::scrollToIndex || t == MLA::scrollToBottom) {
    // The view scrolls once it has laid the rows out.
    n.scrollIndex = t == MLA::scrollToIndex ? mlrPayload<int>(a, 0) : -1;
    ++n.scrollRequest;
  } else if (t == MLA::setShareMessage) {
    n.sharemessage = mlrPayload<QStringList>(a, {});
  } else {
    return std::nullopt;
  }
  return n;
}

MessageProcessorKind processorFor(std::int64_t type) {
  switch (type) {
    case 5:
      return MessageProcessorKind::file;
    case -1:
      return MessageProcessorKind::revoke;
    case 666:
    case 667:
    case 668:
      return MessageProcessorKind::extend;
    case 64:
      return MessageProcessorKind::code;
    case 32:
      return MessageProcessorKind::video;
    case -100:
      return MessageProcessorKind::unread;
    case 257:
      return MessageProcessorKind::meetingRemind;
    default:
      return MessageProcessorKind::text;
  }
}

void updateTimeHiddenState(const DialogueRows& rows) {
  std::int64_t previous = 0;
  for (const auto& r : rows) {
    const std::int64_t t = r->lastUpdateTime.value_or(0);
    r->showTime = t - previous > 120000;
    previous = t;
  }
}

namespace {
DialoguePtr mlrMiddleRow(std::int64_t type, const char* content, std::int64_t convType) {
  auto r = std::make_shared<DialogueProvider>();
  r->type = type;
  r->content = std::string(content);
  r->direction = 2;
  r->status = 2;
  r->readFlag = 0;
  r->lastUpdateTime = 0;
  r->conversationType = convType;
  r->mFrom = r->name = r->headsrc = r->extendInfo = r->backupInfo = std::string();
  return r;
}
}  // namespace

DialoguePtr noMoreMessagesRow(std::int64_t chatType) {
  auto r = mlrMiddleRow(-99, "没有更多消息了", chatType);
  const std::string id =
      QUuid::createUuid().toString(QUuid::Id128).toStdString();  // unique, no dashes
  r->msgid = id;
  r->xmppid = id;
  return r;
}

DialoguePtr unreadBoundaryRow() {
  auto r = mlrMiddleRow(-100, "", 1);
  r->msgid = r->xmppid = std::string();
  return r;
}

bool isSynthetic(const DialogueProvider& row) {
  const std::int64_t t = row.type.value_or(1);
  return t == -99 || t == -100;
}

int storedRowCount(const DialogueRows& rows) {
  int n = 0;
  for (const auto& r : rows)
    n += isSynthetic(*r) ? 0 : 1;
  return n;
}

int unreadBoundaryIndex(int rows, std::int64_t unread) {
  if (unread <= 5)
    return -1;
  const std::int64_t p = rows - unread;
  return p >= 0 && p < rows ? int(p) : -1;
}

}  // namespace MessageListRules
