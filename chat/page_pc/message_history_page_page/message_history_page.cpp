#include "page_pc/message_history_page_page/message_history_page.h"

#include "generated/l10n.h"
#include "manager/im_database_manager.h"
#include "manager/im_http_manager.h"
#include "manager/im_usercard_manager.h"
#include "models/conversation.h"
#include "models/result/group_member.h"
#include "models/zorvi_base_info.h"
#include "module/message_list/message_list_state.h"
#include "module/message_list/processors/message_menu_popup.h"
#include "page/conversation_record_page/conversation_record_view.h"
#include "page/photo_view_gallery_page/photo_view_gallery_page.h"
#include "page_pc/chat_history_pc_page/chat_history_pc_page.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "page_pc/home_page_pc/home_page_pc_action.h"
#include "provider/dialogue_provider.h"
#include "utils/debouncer.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "views/date_range_picker.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/errorreport/error_report.h"

#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::makeAction;
using MhState = MessageHistoryPageState;
using MhCtx = platform::pages::Context<MessageHistoryPageState>;
namespace MhA = MessageHistoryPageAction;

constexpr std::int64_t kMhDay = 86'400'000;

const RecordActionNames kMessageHistoryNames{MhA::setAllResults, MhA::setPhotoResults,
                                             MhA::setFileResults, MhA::setLinkResults,
                                             MhA::setShowContextResults};

QString MessageHistoryPageState::noRangeLabel() {
  return S::current().time_limit();
}

bool MessageHistoryPageState::showsLoadMore(const QDateTime& now) const {
  if (!tabs.allResults.empty() || isloading || !isHashMoreMsg)
    return false;
  if (earliestDate.msecsTo(now) / kMhDay > 365)
    return false;
  return !rangeChosen();
}

Action MessageHistoryPageActionCreator::keywordChanged(QString text) {
  return makeAction(MhA::keywordChanged, std::move(text));
}
Action MessageHistoryPageActionCreator::updateSelectNameKey(QString text) {
  return makeAction(MhA::updateSelectNameKey, std::move(text));
}
Action MessageHistoryPageActionCreator::onChangeDatePicker(std::vector<QDate> selection) {
  return makeAction(MhA::onChangeDatePicker, std::move(selection));
}
Action MessageHistoryPageActionCreator::onChangeSelectMessage(RecordRow row) {
  return makeAction(MhA::onChangeSelectMessage, std::move(row));
}
Action MessageHistoryPageActionCreator::onMenuButtonViewContext(QVariantMap map) {
  return makeAction(MhA::onMenuButtonViewContext, std::move(map));
}
Action MessageHistoryPageActionCreator::resetAllSearch() {
  return makeAction(MhA::resetAllSearch);
}
Action MessageHistoryPageActionCreator::loadMoreMsg() {
  return makeAction(MhA::loadMoreMsg);
}
Action MessageHistoryPageActionCreator::resetAllConversationRecords() {
  return makeAction(MhA::resetAllConversationRecords);
}
Action MessageHistoryPageActionCreator::setIsOpenPage(bool open) {
  return makeAction(MhA::setIsOpenPage, open);
}
Action MessageHistoryPageActionCreator::setIsHashMoreMsg(bool more) {
  return makeAction(MhA::setIsHashMoreMsg, more);
}
Action MessageHistoryPageActionCreator::setDatePickerOpen(bool open) {
  return makeAction(MhA::setDatePickerOpen, open);
}
Action MessageHistoryPageActionCreator::setActiveIndex(int index) {
  return makeAction(MhA::setActiveIndex, index);
}

QDate MessageHistoryComponent::datePickMaxDate(const QDate& start, const QDate& today) {
  return start.daysTo(today) > 30 ? start.addDays(30) : today;
}

std::vector<CardInfo> MessageHistoryComponent::suggestions(const std::vector<CardInfo>& senders,
                                                           const QString& text) {
  std::vector<CardInfo> out;
  const QString key = text.toLower();
  for (const CardInfo& c : senders)
    if (QString::fromStdString(c.name.value_or(std::string())).toLower().startsWith(key))
      out.push_back(c);
  // The one remaining sender already typed in full: no box.
  if (out.size() == 1 && QString::fromStdString(out.front().name.value_or("")) == text)
    out.clear();
  return out;
}

RecordQuery MessageHistoryComponent::queryOf(const MhState& s) {
  RecordQuery q;
  q.history = true;
  q.convId = s.tabs.convId;
  q.keyword = s.tabs.keyword.toStdString();
  q.sender = s.selectNameKey.toStdString();
  if (s.rangTimeStr != MhState::noRangeLabel() && s.rangDate.size() == 2)
    q.range = {s.rangDate[0].toMSecsSinceEpoch(), s.rangDate[1].toMSecsSinceEpoch()};
  return q;
}

RecordHost messageHistoryHost(const MhCtx& ctx) {
  RecordHost host;
  host.globals = &messageHistoryGlobals();
  host.names = &kMessageHistoryNames;
  host.query = [ctx] { return MessageHistoryComponent::queryOf(ctx.state()); };
  host.tabs = [ctx] { return ctx.state().tabs; };
  host.dispatch = [ctx](const Action& a) { ctx.dispatch(a); };
  host.alive = [ctx] { return ctx.isAlive(); };
  return host;
}

std::optional<std::int64_t> MessageHistoryComponent::pageTime(const Json& page, bool group) {
  if (!page.is_array() || page.empty() || !page.front().is_object())
    return std::nullopt;
  const Json& first = page.front();
  const auto number = [](const Json& v) -> std::optional<std::int64_t> {
    if (v.is_number())
      return v.get<std::int64_t>();
    if (v.is_string() && !v.get<std::string>().empty()) {
      bool ok = false;
      const qint64 n = QString::fromStdString(v.get<std::string>()).toLongLong(&ok);
      if (ok)
        return n;
      const QDateTime at =
          QDateTime::fromString(QString::fromStdString(v.get<std::string>()), Qt::ISODateWithMs);
      if (at.isValid())
        return at.toMSecsSinceEpoch();
    }
    return std::nullopt;
  };
  if (first.contains("message") && first["message"].is_object() &&
      first["message"].contains("msec_times"))
    if (auto t = number(first["message"]["msec_times"]))
      return t;
  if (!first.contains("time") || !first["time"].is_object())
    return std::nullopt;
  // A group's time object holds "stime", a two-user page's "stamp".
  const char* key = group ? "stime" : "stamp";
  if (first["time"].contains(key))
    return number(first["time"][key]);
  return std::nullopt;
}

std::size_t MessageHistoryComponent::listSignature(const DialogueRows& rows) {
  std::size_t h = rows.size();
  for (const auto& r : rows) {
    if (!r)
      continue;
    h = h * 131 + std::hash<std::string>()(r->msgid.value_or(std::string()));
    h = h * 131 + std::size_t(r->type.value_or(0));
  }
  return h;
}

QCoro::Task<bool> MessageHistoryComponent::getHistoryMessage(MhCtx ctx) {
  const MhState s0 = ctx.state();
  const QString convId = QString::fromStdString(s0.tabs.convId);
  const bool group = s0.tabs.chatType != 0;
  std::int64_t cursor = s0.earliestDate.toMSecsSinceEpoch();
  bool hasMore = true;
  bool lastResult = true;
  const std::int64_t start = platform::async::Clock::current().wallMs();
  std::int64_t reached = start;
  while (hasMore) {
    if ((start - reached) / kMhDay > 180 || !lastResult)
      break;
    if (!ctx.isAlive() || !ctx.state().isOpenPage)
      break;
    bool empty = true;
    std::optional<std::int64_t> next;
    const std::int64_t previous = cursor;
    ImHttpManager::HistoryPageCallback onPage = [&](const Json& page) {
      empty = !page.is_array() || page.empty();
      if (empty)
        return;
      next = pageTime(page, group);
      const std::int64_t shown = group ? next.value_or(0) : previous;
      Log::d(QStringLiteral("获取历史消息=dateStr=") + QString::number(shown));
    };
    QCoro::Task<bool> call = group ? ImHttpManager::getGroupMessageHistory(convId, cursor, onPage)
                                   : ImHttpManager::getSingleMessageHistory(convId, cursor, onPage);
    lastResult = co_await std::move(call);
    hasMore = !empty;
    if (empty)
      break;
    // A page that gives no time, or one that does not move back, ends the loop.
    if (!next || (previous > 0 && *next >= previous)) {
      Log::w(QStringLiteral("历史消息时间未前移, 停止拉取"));
      break;
    }
    cursor = *next;
    reached = *next;
  }
  co_return hasMore;
}

namespace {

template <class T>
platform::pages::ReducerTable<MhState>::Reducer mhSet(T MhState::*field) {
  return [field](const MhState& s, const Action& a) {
    MhState n = s;
    n.*field = a.as<T>();
    return n;
  };
}

template <class T>
platform::pages::ReducerTable<MhState>::Reducer mhSetTab(T RecordTabsState::*field) {
  return [field](const MhState& s, const Action& a) {
    MhState n = s;
    n.tabs.*field = a.as<T>();
    return n;
  };
}

void mhTransaction(const char* name) {
  auto t = platform::errorreport::ErrorReport::startTransaction(QString::fromLatin1(name),
                                                                QStringLiteral("Search"));
  platform::async::spawn(t->finish());
}

QCoro::Task<void> mhQueryAll(MhCtx ctx) {
  auto host = messageHistoryHost(ctx);
  QCoro::Task<void> load = ConversationRecordLogic::resetAllTabResultsToDefault(host);
  co_await std::move(load);
}

QCoro::Task<void> mhSelectMsgEarliestDate(MhCtx ctx) {
  const std::string conv = ctx.state().tabs.convId;
  if (conv.empty())
    co_return;
  QCoro::Task<std::vector<LocalSearchResult>> earliest =
      IMDbManager::instance().selectMsgEarliestDate(conv);
  const auto rows = co_await std::move(earliest);
  if (rows.empty() || !ctx.isAlive() || ctx.state().tabs.convId != conv)
    co_return;
  ctx.dispatch(makeAction(MhA::setEarliestDate,
                          QDateTime::fromMSecsSinceEpoch(rows.front().lastUpdateTime.value_or(0))));
}

QCoro::Task<void> mhUpdateMembers(MhCtx ctx) {
  const MhState s = ctx.state();
  const std::string conv = s.tabs.convId;
  if (conv.empty())
    co_return;
  std::vector<CardInfo> list;
  if (s.tabs.chatType == 0) {
    const QString other = QString::fromStdString(conv);
    QCoro::Task<CardInfo> otherCard = ImUsercardManager::instance().getUserInfoByUserId(other);
    list.push_back(co_await std::move(otherCard));
    const QString self = ZorviBaseInfo::_instance().getFullJid();
    QCoro::Task<CardInfo> ownCard = ImUsercardManager::instance().getUserInfoByUserId(self);
    list.push_back(co_await std::move(ownCard));
  } else {
    QCoro::Task<std::vector<GroupMember>> reading =
        IMDbManager::instance().selectGroupMemberByGroupIdForm(conv);
    const auto members = co_await std::move(reading);
    for (const GroupMember& m : members) {
      CardInfo c;
      c.name = m.name.value_or(std::string());
      c.isInGroup = false;
      c.xmppId = m.memberId;
      list.push_back(std::move(c));
    }
  }
  if (!ctx.isAlive() || ctx.state().tabs.convId != conv)
    co_return;
  ctx.dispatch(makeAction(MhA::setChatUserList, std::move(list)));
  ctx.dispatch(makeAction(MhA::setSelectNameKey, QString()));
}

// A new conversation: its own round, earliest date and senders.
QCoro::Task<void> mhLoadConversation(MhCtx ctx) {
  const std::string conv = ctx.state().tabs.convId;
  ctx.dispatch(makeAction(MhA::setInitData, QVariantMap{{"loaded", QString::fromStdString(conv)}}));
  if (conv.empty()) {
    ++messageHistoryGlobals().round;
    co_return;
  }
  platform::async::spawn(mhSelectMsgEarliestDate(ctx));
  platform::async::spawn(mhUpdateMembers(ctx));
  QCoro::Task<void> load = mhQueryAll(ctx);
  co_await std::move(load);
}

void mhReset(const MhCtx& ctx, bool closing) {
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(platform::async::Clock::current().wallMs());
  ctx.dispatch(makeAction(MhA::setUserName, QString()));
  ctx.dispatch(makeAction(MhA::setRangDate,
                          closing ? std::vector<QDateTime>{now, now} : std::vector<QDateTime>{}));
  ctx.dispatch(makeAction(MhA::setSelectNameKey, QString()));
  ctx.dispatch(makeAction(MhA::setDatePickMaxDate, now));
  ctx.dispatch(makeAction(MhA::setRangTimeStr, MhState::noRangeLabel()));
  ctx.dispatch(makeAction(MhA::setDatePickerOpen, false));
  ctx.dispatch(makeAction(MhA::setCurrentMsgId, QString()));
}

class MessageHistoryView : public platform::pages::View<MhState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("messageHistory"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    tabs_ = new RecordTabsWidget(true, this);
    col->addWidget(tabs_, 1);

    search_ = new QLineEdit();
    search_->setObjectName(QStringLiteral("historySearch"));
    search_->setPlaceholderText(QStringLiteral("🔍 ") + S::current().search());
    search_->setFixedHeight(36);
    tabs_->insertBelowTabBar(search_);

    filters_ = new QWidget();
    filters_->setObjectName(QStringLiteral("historyFilters"));
    auto* fr = new QHBoxLayout(filters_);
    fr->setContentsMargins(6, 2, 6, 2);
    sender_ = new QLineEdit(filters_);
    sender_->setObjectName(QStringLiteral("historySender"));
    sender_->setPlaceholderText(QStringLiteral("来自用户"));
    sender_->setFixedSize(140, 34);
    senderModel_ = new QStringListModel(this);
    completer_ = new QCompleter(senderModel_, this);
    completer_->setCaseSensitivity(Qt::CaseInsensitive);
    completer_->setCompletionMode(QCompleter::PopupCompletion);
    completer_->setMaxVisibleItems(6);
    sender_->setCompleter(completer_);
    fr->addWidget(sender_);
    range_ = new QPushButton(filters_);
    range_->setObjectName(QStringLiteral("historyRange"));
    range_->setFixedHeight(34);
    range_->setFlat(true);
    fr->addWidget(range_);
    reset_ = new QPushButton(S::current().reset(), filters_);
    reset_->setObjectName(QStringLiteral("historyReset"));
    reset_->setFlat(true);
    reset_->setStyleSheet(QStringLiteral("color:#1E88E5;border:none"));
    fr->addWidget(reset_);
    fr->addStretch();
    tabs_->insertBelowTabBar(filters_);

    // The all tab: a progress line or the load-more prompt instead of the list.
    loading_ = new QLabel(QStringLiteral("…"));
    loading_->setObjectName(QStringLiteral("historyLoading"));
    loading_->setAlignment(Qt::AlignCenter);
    tabs_->allPage()->addWidget(loading_);
    prompt_ = new QWidget();
    prompt_->setObjectName(QStringLiteral("historyLoadMore"));
    auto* pv = new QVBoxLayout(prompt_);
    promptText_ = new QLabel(prompt_);
    promptText_->setObjectName(QStringLiteral("historyLoadMoreText"));
    promptText_->setWordWrap(true);
    pv->addWidget(promptText_);
    auto* pb = new QHBoxLayout();
    pb->addStretch();
    auto* cancel = new QPushButton(S::current().common_cancel(), prompt_);
    cancel->setObjectName(QStringLiteral("historyLoadMoreCancel"));
    auto* ok = new QPushButton(S::current().common_ok(), prompt_);
    ok->setObjectName(QStringLiteral("historyLoadMoreOk"));
    pb->addWidget(cancel);
    pb->addWidget(ok);
    pv->addLayout(pb);
    pv->addStretch();
    tabs_->allPage()->addWidget(prompt_);

    // Over everything while open: a layer that closes the picker, and the picker.
    pickerLayer_ = new QWidget(this);
    pickerLayer_->setObjectName(QStringLiteral("historyPickerLayer"));
    pickerLayer_->installEventFilter(this);
    picker_ = new DateRangePicker(this);
    picker_->setGeometry(60, 127, 250, 200);
    pickerLayer_->hide();
    picker_->hide();
    close_ = new QPushButton(QStringLiteral("✕"), this);
    close_->setObjectName(QStringLiteral("historyClose"));
    close_->setFixedSize(18, 18);
    close_->setFlat(true);
    close_->setStyleSheet(QStringLiteral("color:#F04134;font-size:11px;border:none"));
    close_->move(0, 0);

    QObject::connect(close_, &QPushButton::clicked, this, [this] {
      dispatch(HomePagePcActionCreator::changeRecordSearchShow(std::nullopt));
    });
    QObject::connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
      messageHistoryGlobals().contextInitialIndex = 0;
      mhTransaction("HistoryPage-KeyWord");
      dispatch(MessageHistoryPageActionCreator::keywordChanged(text));
    });
    QObject::connect(sender_, &QLineEdit::textEdited, this, [this](const QString& text) {
      dispatch(makeAction(MhA::setUserName, text));
      senderModel_->setStringList(names(text));
      typed_.trigger(
          [this, text] { dispatch(MessageHistoryPageActionCreator::updateSelectNameKey(text)); });
    });
    QObject::connect(completer_, qOverload<const QString&>(&QCompleter::activated), this,
                     [this](const QString& name) {
                       dispatch(makeAction(MhA::setUserName, name));
                       typed_.trigger([this, name] {
                         mhTransaction("HistoryPage-User");
                         dispatch(MessageHistoryPageActionCreator::updateSelectNameKey(name));
                       });
                     });
    QObject::connect(range_, &QPushButton::clicked, this, [this] {
      mhTransaction("HistoryPage-Time");
      dispatch(
          MessageHistoryPageActionCreator::setDatePickerOpen(!context().state().datePickerOpen));
    });
    QObject::connect(reset_, &QPushButton::clicked, this,
                     [this] { dispatch(MessageHistoryPageActionCreator::resetAllSearch()); });
    QObject::connect(cancel, &QPushButton::clicked, this, [this] {
      dispatch(MessageHistoryPageActionCreator::setIsHashMoreMsg(false));
    });
    QObject::connect(ok, &QPushButton::clicked, this,
                     [this] { dispatch(MessageHistoryPageActionCreator::loadMoreMsg()); });
    picker_->onSelectionChanged = [this](std::vector<QDate> selection) {
      dispatch(MessageHistoryPageActionCreator::onChangeDatePicker(std::move(selection)));
    };

    tabs_->dispatch = [this](const Action& a) { dispatch(a); };
    tabs_->onTabChanged = [this](int i) {
      dispatch(MessageHistoryPageActionCreator::setActiveIndex(i));
    };
    tabs_->onRowClicked = [this](RecordRow row) {
      dispatch(MessageHistoryPageActionCreator::onChangeSelectMessage(std::move(row)));
    };
    tabs_->onEndReached = [this](RecordTab tab) { dispatch(makeAction(MhA::loadNextPage, tab)); };
    tabs_->onDownloadStep = [this](RecordTab tab) {
      const MhState s = context().state();
      if (tab == RecordTab::file)
        dispatch(makeAction(MhA::setFileResults, s.tabs.fileResults));
      else
        dispatch(makeAction(MhA::setPhotoResults, s.tabs.photoResults));
    };
    tabs_->onRowMenu = [this](RecordRow row, QPoint global) {
      MessageMenuService service{this, [ctx = context()](Action a) { ctx.dispatch(a); }};
      platform::async::spawn(MessageMenuPopup::showRightClickMenu(
          service, std::static_pointer_cast<DialogueProvider>(row), mapFromGlobal(global)));
    };
    tabs_->onPhotoClicked = [this](const MessagePhotoModel& cell) {
      if (!cell.imageModel)
        return;
      const QVariantMap data = ConversationRecordLogic::photoWindowData(
          messageHistoryGlobals().allImageModels, *cell.imageModel, context().state().tabs.convId);
      platform::async::spawn(ConversationRecordLogic::openPhotoWindow(data));
    };
    tabs_->onPhotoMenu = [this](const MessagePhotoModel& cell, QPoint global) {
      QMenu menu(this);
      QAction* view = menu.addAction(S::current().view_context());
      if (menu.exec(global) != view)
        return;
      QVariantMap map;
      map.insert(QStringLiteral("msgId"),
                 QString::fromStdString(cell.row ? cell.row->msgid.value_or("") : std::string()));
      map.insert(QStringLiteral("lastUpdateTime"),
                 cell.imageModel
                     ? QString::fromStdString(cell.imageModel->lastUpdateTime.value_or(""))
                     : QString());
      dispatch(MessageHistoryPageActionCreator::onMenuButtonViewContext(map));
    };
  }

  void render(const MhState& s) override {
    // The panel shows what the store holds when it opens, and again after each
    // change of the conversation's messages (sent, received, deleted, recalled).
    if (s.isOpenPage && !s.tabs.convId.empty() &&
        (!shownOpen_ || s.listSignature != shownSignature_)) {
      shownOpen_ = true;
      shownSignature_ = s.listSignature;
      QMetaObject::invokeMethod(
          this, [this] { dispatch(makeAction(MhA::reloadRecords)); }, Qt::QueuedConnection);
    } else if (!s.isOpenPage) {
      shownOpen_ = false;
    }
    if (search_->text() != s.tabs.keyword) {
      const QSignalBlocker block(search_);
      search_->setText(s.tabs.keyword);
    }
    if (sender_->text() != s.userName) {
      const QSignalBlocker block(sender_);
      sender_->setText(s.userName);
    }
    senders_ = s.chatUserList;
    if (s.resetCount != resetSeen_) {
      resetSeen_ = s.resetCount;
      tabs_->showTab(0);
      tabs_->scrollAllToTop();
    }
    // The tab of the state, shown without reporting it back: a render
    // dispatches nothing (a dispatch here once replaced the home's state
    // under the views still rendering it).
    tabs_->showTab(s.activeIndex);
    filters_->setVisible(s.activeIndex != int(RecordTab::photo));
    range_->setText(s.rangTimeStr + QStringLiteral(" ▾"));
    reset_->setVisible(!s.selectNameKey.isEmpty() || s.rangTimeStr != MhState::noRangeLabel() ||
                       !s.tabs.keyword.isEmpty());
    const QDateTime now =
        QDateTime::fromMSecsSinceEpoch(platform::async::Clock::current().wallMs());
    const bool prompt = s.showsLoadMore(now);
    loading_->setVisible(s.isloading);
    prompt_->setVisible(!s.isloading && prompt);
    tabs_->list(RecordTab::all)->setVisible(!s.isloading && !prompt);
    promptText_->setText(QStringLiteral("当前最新本地消息为") +
                         s.earliestDate.toString(QStringLiteral("yyyy年M月d日")) +
                         QStringLiteral("，是否要拉取更多数据？"));
    picker_->setLimits(now.date().addDays(-365), s.datePickMaxDate.date());
    if (s.datePickerOpen && !picker_->isVisible()) {
      pickerLayer_->setGeometry(rect());
      pickerLayer_->show();
      pickerLayer_->raise();
      picker_->show();
      picker_->raise();
    } else if (!s.datePickerOpen) {
      pickerLayer_->hide();
      picker_->hide();
    }
    if (!s.rangeChosen() && s.rangTimeStr == MhState::noRangeLabel() && s.rangDate.empty())
      picker_->clearSelection();
    close_->raise();
    tabs_->show(s.tabs, false, s.currentMsgId, messageHistoryGlobals().contextInitialIndex);
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == pickerLayer_ && e->type() == QEvent::MouseButtonPress) {
      dispatch(MessageHistoryPageActionCreator::setDatePickerOpen(false));
      return true;
    }
    return platform::pages::View<MhState>::eventFilter(o, e);
  }

 private:
  QStringList names(const QString& text) const {
    QStringList out;
    for (const CardInfo& c : MessageHistoryComponent::suggestions(senders_, text))
      out << QString::fromStdString(c.name.value_or(std::string()));
    return out;
  }

  RecordTabsWidget* tabs_ = nullptr;
  QLineEdit* search_ = nullptr;
  QWidget* filters_ = nullptr;
  QLineEdit* sender_ = nullptr;
  QStringListModel* senderModel_ = nullptr;
  QCompleter* completer_ = nullptr;
  QPushButton* range_ = nullptr;
  QPushButton* reset_ = nullptr;
  QLabel* loading_ = nullptr;
  QWidget* prompt_ = nullptr;
  QLabel* promptText_ = nullptr;
  QWidget* pickerLayer_ = nullptr;
  DateRangePicker* picker_ = nullptr;
  QPushButton* close_ = nullptr;
  std::vector<CardInfo> senders_;
  Debouncer typed_{200};
  int resetSeen_ = 0;
  bool shownOpen_ = false;
  std::size_t shownSignature_ = 0;
};

}  // namespace

std::shared_ptr<const platform::pages::Component<MhState>> MessageHistoryComponent::create() {
  auto c = std::make_shared<platform::pages::Component<MhState>>();
  c->reducers.on(MhA::setAllResults, mhSetTab(&RecordTabsState::allResults))
      .on(MhA::setPhotoResults, mhSetTab(&RecordTabsState::photoResults))
      .on(MhA::setFileResults, mhSetTab(&RecordTabsState::fileResults))
      .on(MhA::setLinkResults, mhSetTab(&RecordTabsState::linkResults))
      .on(MhA::setShowContextResults, mhSetTab(&RecordTabsState::showContextResults))
      .on(MhA::keywordChanged, mhSetTab(&RecordTabsState::keyword))
      .on(MhA::setChatUserList, mhSet(&MhState::chatUserList))
      .on(MhA::setSelectNameKey, mhSet(&MhState::selectNameKey))
      .on(MhA::setDatePickerOpen, mhSet(&MhState::datePickerOpen))
      .on(MhA::setDatePickMaxDate, mhSet(&MhState::datePickMaxDate))
      .on(MhA::setRangTimeStr, mhSet(&MhState::rangTimeStr))
      .on(MhA::setRangDate, mhSet(&MhState::rangDate))
      .on(MhA::setCurrentMsgId, mhSet(&MhState::currentMsgId))
      .on(MhA::setEarliestDate, mhSet(&MhState::earliestDate))
      .on(MhA::setIsloading, mhSet(&MhState::isloading))
      .on(MhA::setIsHashMoreMsg, mhSet(&MhState::isHashMoreMsg))
      .on(MhA::setActiveIndex, mhSet(&MhState::activeIndex))
      .on(MhA::setIsOpenPage, mhSet(&MhState::isOpenPage))
      .on(MhA::setUserName, mhSet(&MhState::userName))
      .on(MhA::setInitData,
          [](const MhState& s, const Action& a) {
            MhState n = s;
            const QVariantMap m = a.as<QVariantMap>();
            if (m.contains(QStringLiteral("loaded"))) {
              n.loadedConvId = m.value(QStringLiteral("loaded")).toString().toStdString();
              return n;
            }
            n.tabs.convId = m.value(QStringLiteral("convId")).toString().toStdString();
            n.tabs.chatType = m.value(QStringLiteral("chatType")).toLongLong();
            return n;
          })
      .on(MhA::resetAllConversationRecords, [](const MhState& s, const Action&) {
        MhState n = s;
        n.tabs.keyword.clear();
        n.tabs.showContextResults.clear();
        n.isHashMoreMsg = true;
        n.chatUserList.clear();
        n.isloading = false;
        n.activeIndex = 0;
        ++n.resetCount;
        return n;
      });
  c->effects
      .on(platform::pages::Lifecycle::initState,
          [](const Action&, const MhCtx& ctx) -> QCoro::Task<void> {
            QCoro::Task<void> load = mhLoadConversation(ctx);
            co_await std::move(load);
          })
      .on(MhA::conversationChanged,
          [](const Action&, const MhCtx& ctx) -> QCoro::Task<void> {
            if (ctx.state().loadedConvId == ctx.state().tabs.convId)
              co_return;
            QCoro::Task<void> load = mhLoadConversation(ctx);
            co_await std::move(load);
          })
      .on(MhA::reloadRecords,
          [](const Action&, const MhCtx& ctx) -> QCoro::Task<void> {
            QCoro::Task<void> load = mhQueryAll(ctx);
            co_await std::move(load);
          })
      .on(MhA::keywordChanged,
          [](const Action&, const MhCtx& ctx) -> QCoro::Task<void> {
            QCoro::Task<void> load = mhQueryAll(ctx);
            co_await std::move(load);
          })
      .on(MhA::updateSelectNameKey,
          [](const Action& a, const MhCtx& ctx) -> QCoro::Task<void> {
            ctx.dispatch(makeAction(MhA::setSelectNameKey, a.as<QString>()));
            QCoro::Task<void> load = mhQueryAll(ctx);
            co_await std::move(load);
          })
      .on(MhA::loadNextPage,
          [](const Action& a, const MhCtx& ctx) -> QCoro::Task<void> {
            QCoro::Task<void> load =
                ConversationRecordLogic::loadNextPage(messageHistoryHost(ctx), a.as<RecordTab>());
            co_await std::move(load);
          })
      .on(MhA::onChangeDatePicker,
          [](const Action& a, const MhCtx& ctx) -> QCoro::Task<void> {
            const auto sel = a.as<std::vector<QDate>>();
            if (sel.empty())
              co_return;
            const QDate start = sel.front();
            const QDate end = sel.size() > 1 ? sel[1] : QDate();
            Log::f(QStringLiteral("DateFormatStartDate=") + start.toString("dd/MM/yyyy") +
                   QStringLiteral(" DateFormatEndDate= ") +
                   (end.isValid() ? end : start).toString("dd/MM/yyyy") + QStringLiteral(" "));
            const QDate today =
                QDateTime::fromMSecsSinceEpoch(platform::async::Clock::current().wallMs()).date();
            ctx.dispatch(makeAction(
                MhA::setDatePickMaxDate,
                QDateTime(MessageHistoryComponent::datePickMaxDate(start, today), QTime(0, 0))));
            if (!end.isValid())
              co_return;
            ctx.dispatch(
                makeAction(MhA::setRangTimeStr,
                           start.toString("MM-dd") + QStringLiteral("至") + end.toString("MM-dd")));
            ctx.dispatch(
                makeAction(MhA::setRangDate, std::vector<QDateTime>{QDateTime(start, QTime(0, 0)),
                                                                    QDateTime(end, QTime(0, 0))}));
            platform::async::spawn(mhQueryAll(ctx));
            ctx.dispatch(makeAction(MhA::setDatePickerOpen, false));
          })
      .on(MhA::onChangeSelectMessage,
          [](const Action& a, const MhCtx& ctx) {
            const RecordRow row = a.as<RecordRow>();
            const QString id = row ? QString::fromStdString(row->msgid.value_or("")) : QString();
            ctx.dispatch(makeAction(MhA::setCurrentMsgId, id));
            EventBus::instance().commit(
                QStringLiteral("message_history_status"),
                QVariant(
                    QVariantMap{{"isHistoryStatus", true},
                                {"msgId", id},
                                {"lastUpdateTime",
                                 QString::number(row ? row->lastUpdateTime.value_or(0) : 0)}}));
          })
      .on(MhA::onMenuButtonViewContext,
          [](const Action& a, const MhCtx&) -> QCoro::Task<void> {
            QVariantMap map = a.as<QVariantMap>();
            const QString id = map.value(QStringLiteral("msgId")).toString();
            if (!map.contains(QStringLiteral("msgId")) || id.isEmpty())
              co_return;
            if (map.value(QStringLiteral("lastUpdateTime")).toString().isEmpty()) {
              std::vector<std::string> ids{id.toStdString()};
              QCoro::Task<std::vector<ZVMessageModel>> reading =
                  IMDbManager::instance().selectMessagesById(ids);
              const auto found = co_await std::move(reading);
              if (found.empty())
                co_return;
              map.insert(QStringLiteral("lastUpdateTime"),
                         QString::number(found.front().time.value_or(0)));
            }
            EventBus::instance().commit(
                QStringLiteral("message_history_status"),
                QVariant(QVariantMap{
                    {"isHistoryStatus", true},
                    {"msgId", id},
                    {"lastUpdateTime", map.value(QStringLiteral("lastUpdateTime")).toString()}}));
          })
      .on(MhA::resetAllSearch,
          [](const Action&, const MhCtx& ctx) {
            mhReset(ctx, false);
            ctx.dispatch(MessageHistoryPageActionCreator::keywordChanged(QString()));
          })
      .on(MhA::loadMoreMsg,
          [](const Action&, const MhCtx& ctx) -> QCoro::Task<void> {
            ctx.dispatch(makeAction(MhA::setIsloading, true));
            QCoro::Task<bool> loop = MessageHistoryComponent::getHistoryMessage(ctx);
            const bool more = co_await std::move(loop);
            if (!ctx.isAlive())
              co_return;
            ctx.dispatch(makeAction(MhA::setIsHashMoreMsg, more));
            ctx.dispatch(makeAction(MhA::setIsloading, false));
            platform::async::spawn(mhSelectMsgEarliestDate(ctx));
            platform::async::spawn(mhQueryAll(ctx));
          })
      .on(MhA::resetAllConversationRecords,
          [](const Action&, const MhCtx& ctx) { mhReset(ctx, true); })
      .on(MhA::refreshConversationData,
          [](const Action& a, const MhCtx& ctx) {
            ctx.dispatch(makeAction(MhA::setInitData, a.as<QVariantMap>()));
          })
      .on(MhA::showConversationRecordView,
          [](const Action&, const MhCtx& ctx) -> QCoro::Task<void> {
            ctx.dispatch(MessageHistoryPageActionCreator::resetAllConversationRecords());
            QCoro::Task<void> load = mhQueryAll(ctx);
            co_await std::move(load);
          });
  c->view = platform::pages::viewOf<MhState, MessageHistoryView>();
  return c;
}

void MessageHistoryComponent::installOnHome(platform::pages::Page<HomePagePcState>& home) {
  using HState = HomePagePcState;
  const auto conversationOf = [](const HState& s, RecordTabsState& t) {
    const ConversationPtr& c = s.currentDesktopConversation;
    t.convId = c ? c->id.toStdString() : std::string();
    t.chatType = c ? c->chatType.value_or(0) : 0;
    t.chatName = c ? c->title : QString();
  };
  home.addSlot<MhState>(
      "messageHistory", create(),
      {[conversationOf](const HState& s) {
         MhState m = s.messageHistoryState;
         conversationOf(s, m.tabs);
         m.listSignature =
             s.needShowRecordSearch ? listSignature(s.messageListComponentState.messages) : 0;
         return m;
       },
       [](HState& s, const MhState& m) { s.messageHistoryState = m; }});
  home.addSlot<ConversationRecordState>(
      "conversationRecord", ConversationRecordComponent::create(),
      {[conversationOf](const HState& s) {
         ConversationRecordState r = s.conversationRecordState;
         conversationOf(s, r.tabs);
         return r;
       },
       [](HState& s, const ConversationRecordState& r) { s.conversationRecordState = r; }});
  home.addSlot<ChatHistoryPcState>(
      "pcPage/chatHistoryPcPage", ChatHistoryPcPage::createComponent(),
      {[](const HState& s) { return s.chatHistoryPcState; },
       [](HState& s, const ChatHistoryPcState& c) { s.chatHistoryPcState = c; }});
  home.reducers.on(HomePagePcAction::setNeedShowRecordSearch, [](const HState& s, const Action& a) {
    HState n = s;
    n.needShowRecordSearch = a.as<bool>();
    return n;
  });
  home.effects.on(HomePagePcAction::changeRecordSearchShow,
                  [](const Action& a, const platform::pages::Context<HState>& ctx) {
                    const auto shouldShow = a.as<std::optional<bool>>();
                    const bool target =
                        shouldShow ? *shouldShow : !ctx.state().needShowRecordSearch;
                    if (!target)
                      ctx.dispatch(MessageHistoryPageActionCreator::resetAllConversationRecords());
                    ctx.dispatch(MessageHistoryPageActionCreator::setIsOpenPage(target));
                    ctx.dispatch(makeAction(HomePagePcAction::setNeedShowRecordSearch, target));
                  });
}
