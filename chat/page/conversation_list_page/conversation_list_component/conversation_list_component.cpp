#include "page/conversation_list_page/conversation_list_component/conversation_list_component.h"
#include "window/user_card_window.h"

#include "cache/cache_data.h"
#include "generated/l10n.h"
#include "manager/conversation_list_data_manager.h"
#include "manager/im_database_manager.h"
#include "manager/im_http_manager.h"
#include "manager/im_message_manager.h"
#include "models/client_config_data.h"
#include "models/client_config_result.h"
#include "models/conversation.h"
#include "models/zorvi_base_info.h"
#include "page/conversation_list_page/conversation_list_component/conversation_widget.h"
#include "page_pc/home_page_pc/home_page_pc_action.h"
#include "res/theme_manager.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/toast_utils.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVariantAnimation>

#include <cmath>

using platform::pages::Action;
using platform::pages::Context;
using platform::pages::makeAction;
using CLState = ConversationListComponentState;
using CLCtx = Context<CLState>;

int ConversationListComponent::removeUnreadDelayMs = 5000;

QString stickTopSubkey(const QString& conversationId, const QString& realJid) {
  return conversationId + QStringLiteral("<>") + (realJid.isEmpty() ? conversationId : realJid);
}

// ---------------------------------------------------------------- model

namespace {

QString clmSignature(const Conversation& c) {
  return c.lastMsg + QLatin1Char('\x1f') + c.lastMsgTimeStr + QLatin1Char('\x1f') + c.title +
         QLatin1Char('\x1f') + c.headsrc + QLatin1Char('\x1f') +
         QString::number(c.unreadCount.value_or(0)) + QLatin1Char('\x1f') +
         QString::number(c.lastMsgStatus) + QString::number(int(c.isTop)) +
         QString::number(int(c.isStar)) + QString::number(int(c.isUndisturb)) +
         QString::number(int(c.isAtMe)) + QString::number(int(c.isTodo));
}

}  // namespace

int ConversationListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows_.size());
}

QVariant ConversationListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(rows_.size()))
    return {};
  const ConversationPtr& c = rows_[std::size_t(index.row())];
  if (role == ConversationRole)
    return QVariant::fromValue(c);
  if (role == Qt::DisplayRole)
    return c->title.isEmpty() ? c->id : c->title;
  if (role == Qt::AccessibleTextRole)
    return c->id;
  return {};
}

int ConversationListModel::indexOf(const QString& id) const {
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i]->id == id)
      return int(i);
  return -1;
}

void ConversationListModel::setConversations(const std::vector<ConversationPtr>& list) {
  stats_ = {};
  // Rows whose id has gone.
  QSet<QString> wanted;
  for (const auto& c : list)
    wanted.insert(c->id);
  for (int i = int(rows_.size()) - 1; i >= 0; --i)
    if (!wanted.contains(rows_[std::size_t(i)]->id)) {
      beginRemoveRows({}, i, i);
      rows_.erase(rows_.begin() + i);
      signatures_.erase(signatures_.begin() + i);
      endRemoveRows();
      ++stats_.removes;
    }
  for (int i = 0; i < int(list.size()); ++i) {
    const ConversationPtr& c = list[std::size_t(i)];
    const int at = [&] {
      for (int j = i; j < int(rows_.size()); ++j)
        if (rows_[std::size_t(j)]->id == c->id)
          return j;
      return -1;
    }();
    if (at < 0) {
      beginInsertRows({}, i, i);
      rows_.insert(rows_.begin() + i, c);
      signatures_.insert(signatures_.begin() + i, clmSignature(*c));
      endInsertRows();
      ++stats_.inserts;
      continue;
    }
    if (at != i) {
      beginMoveRows({}, at, at, {}, i);
      auto row = rows_[std::size_t(at)];
      auto sig = signatures_[std::size_t(at)];
      rows_.erase(rows_.begin() + at);
      signatures_.erase(signatures_.begin() + at);
      rows_.insert(rows_.begin() + i, row);
      signatures_.insert(signatures_.begin() + i, sig);
      endMoveRows();
      ++stats_.moves;
    }
    const QString sig = clmSignature(*c);
    if (rows_[std::size_t(i)] != c || signatures_[std::size_t(i)] != sig) {
      rows_[std::size_t(i)] = c;
      signatures_[std::size_t(i)] = sig;
      emit dataChanged(index(i), index(i));
      ++stats_.changes;
    }
  }
}

// ---------------------------------------------------------------- pure parts

bool ConversationListComponent::takeRows(ConversationListType type,
                                         int filter,
                                         std::vector<ConversationPtr>& out) {
  auto& m = ConversationListDataManager::instance();
  if (type == ConversationListType::all) {
    if (filter != -1 && filter != 0)
      return false;
    out = m.conversationList;
    return true;
  }
  if (filter != -1 && filter != 1)
    return false;
  out = type == ConversationListType::at       ? m.conversationListAt
        : type == ConversationListType::unread ? m.conversationListUnread
                                               : m.conversationListUndisturb;
  return true;
}

double ConversationListComponent::unreadTarget(const std::vector<ConversationPtr>& list, double p) {
  const double pitch = kConversationRowPitch;
  const int top = p > 10 ? int(std::lround((p - 10) / pitch)) : 0;
  int found = -1;
  for (int i = top + 1; i < int(list.size()); ++i)
    if (list[std::size_t(i)]->unreadCount.value_or(0) > 0) {
      found = i;
      break;
    }
  if (found < 0)
    for (int i = 0; i < int(list.size()); ++i)
      if (list[std::size_t(i)]->unreadCount.value_or(0) > 0) {
        found = i;
        break;
      }
  if (found < 0)
    found = 0;
  return 10 + found * pitch;
}

double ConversationListComponent::bringIntoView(int t,
                                                double offset,
                                                double extent,
                                                bool movingUp) {
  const double top = t * kConversationRowPitch;
  const double bottom = top + kConversationRowPitch;
  const double end = offset + extent;
  if (top > end)
    return bottom - extent;
  if (bottom < offset)
    return top;
  if (movingUp && top < offset)
    return top;
  if (!movingUp && bottom > end)
    return bottom - extent;
  return offset;
}

std::vector<std::pair<ConversationMenuItems, QString>>
ConversationListComponent::menuEntries(const Conversation& c, bool isOwner, bool) {
  const S s = S::current();
  using M = ConversationMenuItems;
  std::vector<std::pair<M, QString>> out;
  out.emplace_back(M::MENU_STICKER,
                   c.isTop ? s.session_stick_top_cancel() : s.session_stick_top_on());
  out.emplace_back(M::MENU_SET_NOTICE_SWITCH, c.isUndisturb ? s.cancel_undisturb() : s.undisturb());
  const std::int64_t type = c.chatType.value_or(1);
  if (type == 0)
    out.emplace_back(M::MENU_STAR_MARK_USER, c.isStar ? QStringLiteral("取消星标") : s.star_man());
  out.emplace_back(M::MENU_SET_READ, QStringLiteral("设置已读"));
  out.emplace_back(M::MENU_DELETE, QStringLiteral("删除会话"));
  out.emplace_back(M::MENU_REMOVE_UNREAD, QStringLiteral("一键清除未读"));
  out.emplace_back(M::MENU_PROFILE_CARD, QStringLiteral("资料卡片"));
  if (type == 1) {
    out.emplace_back(M::MENU_EXIT_GROUP, QStringLiteral("退出群聊"));
    if (isOwner)
      out.emplace_back(M::MENU_DESTROY_CARD, QStringLiteral("销毁群聊"));
  }
  return out;
}

// ---------------------------------------------------------------- effects

namespace {

// Scroll requests the view resolves with its own offset and extent.
constexpr double clcBringUp = -2.0;
constexpr double clcBringDown = -3.0;
constexpr double clcScrollToUnread = -4.0;

struct ClcInstance {
  std::vector<std::pair<QString, EventBus::Handle>> handles;
};
std::map<const void*, ClcInstance>& clcInstances() {
  static std::map<const void*, ClcInstance> m;
  return m;
}

void clcTake(const CLCtx& ctx, int filter) {
  std::vector<ConversationPtr> rows;
  const ConversationListType type = ctx.state().listType;
  if (!ConversationListComponent::takeRows(type, filter, rows))
    return;
  ctx.dispatch(makeAction(ConversationListAction::setConversationList,
                          ConversationListPayload{std::move(rows), type}));
}

void clcScroll(const CLCtx& ctx, double offset, bool animated) {
  ctx.dispatch(makeAction(ConversationListAction::scrollRequest,
                          ConversationScrollPayload{ctx.state().listType, offset, animated}));
}

void clcInit(const Action&, const CLCtx& ctx) {
  auto& inst = clcInstances()[ctx.widget()];
  for (const char* n : {"clear_chat_record_by_xmppid", "scroll_to_unread", "scroll_to_top",
                        "CONVERSATION_UPDATED"}) {
    const QString name = QString::fromLatin1(n);
    inst.handles.emplace_back(
        name, EventBus::instance().addEvent(
                  name,
                  [ctx](const QString& e, const std::any& payload, const std::any&) {
                    if (!ctx.isAlive())
                      return;
                    if (e == QLatin1String("clear_chat_record_by_xmppid")) {
                      ctx.dispatch(HomePagePcActionCreator::setDialogueDataInitSource());
                    } else if (e == QLatin1String("scroll_to_unread")) {
                      ctx.dispatch(makeAction(ConversationListAction::scrollToUnread, payload));
                    } else if (e == QLatin1String("scroll_to_top")) {
                      ctx.dispatch(makeAction(ConversationListAction::scrollToTop));
                    } else {
                      const int* f = std::any_cast<int>(&payload);
                      clcTake(ctx, f ? *f : -1);
                    }
                  },
                  ctx.widget()));
  }
  if (ctx.state().listType == ConversationListType::all)
    platform::async::spawn(ConversationListDataManager::instance().updateConversationList());
  else
    clcTake(ctx, -1);
}

void clcDispose(const Action&, const CLCtx& ctx) {
  auto it = clcInstances().find(ctx.widget());
  if (it == clcInstances().end())
    return;
  for (const auto& [name, handle] : it->second.handles)
    EventBus::instance().removeEvent(name, handle);
  clcInstances().erase(it);
}

ClientConfigData clcConfig(const char* key, const QString& subkey, const QString& value, int type) {
  const auto& info = ZorviBaseInfo::_instance();
  ClientConfigData d;
  d.username = info.userName.toStdString();
  d.host = info.domain.toStdString();
  d.operatePlat = "Mac";
  d.resource = info.jidModel.resource.value_or(QString()).toStdString();
  d.key = key;
  d.subkey = subkey.toStdString();
  d.value = value.toStdString();
  d.type = type;
  return d;
}

QCoro::Task<void> clcSendConfig(ClientConfigData data, QString failToast, QString doneEvent) {
  auto answer = co_await ImHttpManager::setClientConfig(std::move(data));
  if (!answer) {
    ToastUtils::show(failToast);
    co_return;
  }
  EventBus::instance().commit(doneEvent, true);
}

QCoro::Task<void> clcRemoveSession(const Action& a, CLCtx ctx) {
  const auto p = a.as<ConversationSwitchPayload>();
  if (p.origin != ctx.state().listType)
    co_return;
  const ConversationPtr c = p.conversation;
  co_await IMDbManager::instance().deleteSessionByConversationIdAndRealjid(
      c->id.toStdString(), c->realJid.toStdString());
  CacheData::tempConversationCache.erase(c->id);
  // The session is gone as when the server removes it: a home showing it closes it.
  EventBus::instance().commit(QStringLiteral("remove_session"), c->id);
  EventBus::instance().commit(QStringLiteral("RELOAD_CONVERSATION_LIST"), true);
}

void clcMarkRead(const ConversationPtr& c) {
  if (c->chatType.value_or(1) == 1)
    platform::async::spawn(ImMessageManager::sendGroupAllRead(c->id));
  else
    platform::async::spawn(ImMessageManager::sendSingleChatAllRead(c->id, QStringLiteral("4")));
}

void clcKeyboard(const Action& a, const CLCtx& ctx) {
  const CLState s = ctx.state();
  if (!s.selectedConversation)
    return;
  int i = -1;
  for (int k = 0; k < int(s.conversationList.size()); ++k)
    if (s.conversationList[std::size_t(k)]->id == s.selectedConversation->id)
      i = k;
  if (i < 0)
    return;
  const auto ev = a.as<ConversationListKeyboardEvent>();
  const int last = int(s.conversationList.size()) - 1;
  if (ev == ConversationListKeyboardEvent::UP && i == 0) {
    clcScroll(ctx, 0, false);
    return;
  }
  if (ev == ConversationListKeyboardEvent::DOWN && i == last) {
    // The view clamps to its own extent.
    clcScroll(ctx, (last + 1) * kConversationRowPitch, false);
    return;
  }
  const ConversationPtr target =
      s.conversationList[std::size_t(ev == ConversationListKeyboardEvent::UP ? i - 1 : i + 1)];
  ctx.dispatch(HomePagePcActionCreator::openConversation(target));
  // The view brings the selected row into view with the shared pitch.
  ctx.dispatch(makeAction(
      ConversationListAction::scrollRequest,
      ConversationScrollPayload{
          s.listType, ev == ConversationListKeyboardEvent::UP ? clcBringUp : clcBringDown, false}));
}

// ---------------------------------------------------------------- view

class ConversationListView : public platform::pages::View<CLState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("conversationList"));
    stack_ = new QStackedLayout(this);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("conversationListView"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setMouseTracking(true);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    model_ = new ConversationListModel(list_);
    delegate_ = new ConversationWidget(list_);
    list_->setModel(model_);
    list_->setItemDelegate(delegate_);
    empty_ = new QLabel(QStringLiteral("暂无数据"), this);
    empty_->setAlignment(Qt::AlignCenter);
    stack_->addWidget(list_);
    stack_->addWidget(empty_);
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& i) { onTap(i.row()); });
    connect(list_, &QListView::customContextMenuRequested, this,
            [this](const QPoint& pos) { openMenu(list_->indexAt(pos).row(), pos); });
  }

  void render(const CLState& s) override {
    // Below the rows (and under the selected row's faint tint) the list shows
    // the rows' own background of the theme.
    const QColor base = ZVColors::getConvListBgColor(this);
    if (list_->palette().color(QPalette::Base) != base) {
      QPalette p = list_->palette();
      p.setColor(QPalette::Base, base);
      list_->setPalette(p);
    }
    model_->setConversations(s.conversationList);
    const QString sel = s.selectedConversation ? s.selectedConversation->id : QString();
    if (sel != shownSelection_) {
      shownSelection_ = sel;
      delegate_->setSelectedId(sel);
      list_->viewport()->update();
    }
    stack_->setCurrentWidget(s.conversationList.empty() && s.listType != ConversationListType::all
                                 ? static_cast<QWidget*>(empty_)
                                 : list_);
    if (s.scrollRequest != appliedScroll_) {
      appliedScroll_ = s.scrollRequest;
      applyScroll(s);
    }
  }

 private:
  // List units (rows of kConversationRowPitch) to the view's pixels.
  double pixelsPerUnit() const {
    return double(ConversationWidget::kRowHeight) / kConversationRowPitch;
  }
  double offsetUnits() const { return list_->verticalScrollBar()->value() / pixelsPerUnit(); }
  double extentUnits() const { return list_->viewport()->height() / pixelsPerUnit(); }

  void applyScroll(const CLState& s) {
    double target = s.scrollTo;
    if (target == clcScrollToUnread)
      target = ConversationListComponent::unreadTarget(s.conversationList, offsetUnits());
    if (target == clcBringUp || target == clcBringDown) {
      const int t = s.selectedConversation ? model_->indexOf(s.selectedConversation->id) : -1;
      if (t < 0)
        return;
      target = ConversationListComponent::bringIntoView(t, offsetUnits(), extentUnits(),
                                                        target == clcBringUp);
    }
    if (target < 0)
      return;
    QScrollBar* bar = list_->verticalScrollBar();
    const int px = std::clamp(int(std::lround(target * pixelsPerUnit())), 0, bar->maximum());
    if (!s.scrollAnimated) {
      bar->setValue(px);
      return;
    }
    auto* anim = new QVariantAnimation(this);
    anim->setStartValue(bar->value());
    anim->setEndValue(px);
    anim->setDuration(200);
    anim->setEasingCurve(QEasingCurve::InOutQuad);
    connect(anim, &QVariantAnimation::valueChanged, bar,
            [bar](const QVariant& v) { bar->setValue(v.toInt()); });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
  }

  void onTap(int row) {
    if (row < 0 || row >= model_->rowCount())
      return;
    const ConversationPtr c = model_->at(row);
    Log::d(QStringLiteral("点击进入会话 conversationid:") + c->id + QStringLiteral(", title:") +
           c->title + QStringLiteral(", conversation:") + c->toString());
    const CLState s = context().state();
    if (s.selectedConversation && s.selectedConversation.get() == c.get())
      return;
    dispatch(HomePagePcActionCreator::openConversation(c));
  }

  void openMenu(int row, const QPoint& pos) {
    if (row < 0 || row >= model_->rowCount())
      return;
    const ConversationPtr c = model_->at(row);
    const QPoint global = list_->viewport()->mapToGlobal(pos);
    platform::async::spawn(
        [this, c, global, self = QPointer<QWidget>(this)]() -> QCoro::Task<void> {
          bool owner = false;
          if (c->chatType.value_or(1) == 1) {
            const auto level =
                co_await IMDbManager::instance().queryGroupMemberPermissionsByGroupIdAndMemberId(
                    c->id.toStdString(), ZorviBaseInfo::_instance().getFullJid().toStdString());
            owner = level == 0;
          }
          if (!self)
            co_return;
          showMenu(c, owner, global);
        });
  }

  void showMenu(const ConversationPtr& c, bool owner, const QPoint& global) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("conversationMenu"));
    const bool dark = ZVColors::isDark(this);
    menu->setStyleSheet(
        QStringLiteral("QMenu::item{height:48px;font-size:14px;color:%1;padding:0 16px}")
            .arg(dark ? QStringLiteral("white") : QStringLiteral("#4F4F4F")));
    for (const auto& [item, text] : ConversationListComponent::menuEntries(*c, owner, dark)) {
      QAction* act = menu->addAction(text);
      act->setData(int(item));
      connect(act, &QAction::triggered, this, [this, c, item = item] { choose(c, item); });
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Inside the window: a menu that would run off its bottom or right edge
    // opens above or left of the pointer.
    const QRect area = window()->geometry();
    const QSize size = menu->sizeHint();
    QPoint at = global;
    if (at.y() + size.height() > area.bottom())
      at.setY(std::max(area.top(), global.y() - size.height()));
    if (at.x() + size.width() > area.right())
      at.setX(std::max(area.left(), global.x() - size.width()));
    menu->popup(at);
  }

  void choose(const ConversationPtr& c, ConversationMenuItems item) {
    using M = ConversationMenuItems;
    namespace A = ConversationListAction;
    const ConversationListType type = context().state().listType;
    switch (item) {
      case M::MENU_STICKER:
        dispatch(makeAction(A::setStickTop, ConversationSwitchPayload{c, !c->isTop, type}));
        break;
      case M::MENU_SET_NOTICE_SWITCH:
        dispatch(
            makeAction(A::setNotificationOpen, ConversationSwitchPayload{c, c->isUndisturb, type}));
        break;
      case M::MENU_STAR_MARK_USER:
        dispatch(makeAction(A::setStartMark, ConversationSwitchPayload{c, !c->isStar, type}));
        break;
      case M::MENU_SET_READ:
        dispatch(makeAction(A::markChatReaded, ConversationSwitchPayload{c, false, type}));
        break;
      case M::MENU_DELETE:
        dispatch(makeAction(A::removeSession, ConversationSwitchPayload{c, false, type}));
        break;
      case M::MENU_REMOVE_UNREAD: {
        for (const auto& u :
             ConversationListDataManager::instance().conversationListUnreadIncludeUndisturb)
          dispatch(makeAction(A::markChatReaded, ConversationSwitchPayload{u, false, type}));
        platform::async::spawn([]() -> QCoro::Task<void> {
          co_await platform::async::sleepFor(ConversationListComponent::removeUnreadDelayMs);
          co_await IMDbManager::instance().updateAllRead();
          EventBus::instance().commit(QStringLiteral("one_key_all_read"), true);
        });
        break;
      }
      case M::MENU_PROFILE_CARD:
        platform::async::spawn(user_card_window::openProfileCard(c->id, c->chatType.value_or(0)));
        break;
      case M::MENU_EXIT_GROUP:
        platform::async::spawn(ImMessageManager::sendLeaveGroupMessage(c->id));
        break;
      case M::MENU_DESTROY_CARD:
        platform::async::spawn(ImMessageManager::sendDestroyGroupMessage(c->id));
        break;
    }
  }

  QStackedLayout* stack_ = nullptr;
  QListView* list_ = nullptr;
  QLabel* empty_ = nullptr;
  ConversationListModel* model_ = nullptr;
  ConversationWidget* delegate_ = nullptr;
  QString shownSelection_;
  int appliedScroll_ = 0;
};

}  // namespace

std::shared_ptr<platform::pages::Component<CLState>> ConversationListComponent::create() {
  using namespace ConversationListAction;
  auto c = std::make_shared<platform::pages::Component<CLState>>();
  c->reducers
      .on(setConversationList,
          [](const CLState& s, const Action& a) {
            if (!a.hasPayload())
              return s;
            const auto& p = a.as<ConversationListPayload>();
            if (p.type != s.listType)
              return s;
            CLState n = s;
            n.conversationList = p.list;
            return n;
          })
      .on(setConversation,
          [](const CLState& s, const Action& a) {
            const auto& c = a.as<ConversationPtr>();
            if (s.selectedConversation && c && s.selectedConversation->id == c->id)
              return s;
            CLState n = s;
            n.selectedConversation = c;
            return n;
          })
      .on(scrollRequest, [](const CLState& s, const Action& a) {
        const auto& p = a.as<ConversationScrollPayload>();
        if (p.type != s.listType)
          return s;
        CLState n = s;
        n.scrollTo = p.offset;
        n.scrollAnimated = p.animated;
        ++n.scrollRequest;
        return n;
      });
  c->effects.on(platform::pages::Lifecycle::initState, clcInit)
      .on(platform::pages::Lifecycle::dispose, clcDispose)
      .on(setStickTop,
          [](const Action& a, const CLCtx& ctx) {
            const auto& p = a.as<ConversationSwitchPayload>();
            if (p.origin != ctx.state().listType)
              return;
            TopInfo top;
            top.topType = p.isOn ? "1" : "0";
            top.chatType = std::to_string(p.conversation->chatType.value_or(1));
            platform::async::spawn(clcSendConfig(
                clcConfig("kStickJidDic",
                          stickTopSubkey(p.conversation->id, p.conversation->realJid),
                          QString::fromStdString(top.toJson().dump()), p.isOn ? 1 : 2),
                QStringLiteral("操作失败,请重试"), QStringLiteral("one_key_all_read")));
          })
      .on(setNotificationOpen,
          [](const Action& a, const CLCtx& ctx) {
            const auto& p = a.as<ConversationSwitchPayload>();
            if (p.origin != ctx.state().listType)
              return;
            platform::async::spawn(clcSendConfig(
                clcConfig("kNoticeStickJidDic", p.conversation->id,
                          p.isOn ? QStringLiteral("0") : QStringLiteral("1"), p.isOn ? 2 : 1),
                QStringLiteral("操作免打扰失败,请重试"), QStringLiteral("one_key_all_read")));
          })
      .on(setStartMark,
          [](const Action& a, const CLCtx& ctx) {
            const auto& p = a.as<ConversationSwitchPayload>();
            if (p.origin != ctx.state().listType)
              return;
            platform::async::spawn(clcSendConfig(
                clcConfig("kStarContact", p.conversation->id,
                          p.isOn ? QStringLiteral("1") : QStringLiteral("0"), p.isOn ? 1 : 2),
                QStringLiteral("操作失败,请重试"), QStringLiteral("update_session")));
          })
      .on(removeSession, clcRemoveSession)
      .on(markChatReaded,
          [](const Action& a, const CLCtx& ctx) {
            const auto& p = a.as<ConversationSwitchPayload>();
            if (p.origin == ctx.state().listType)
              clcMarkRead(p.conversation);
          })
      .on(scrollToTop, [](const Action&, const CLCtx& ctx) { clcScroll(ctx, 0, true); })
      .on(scrollToUnread,
          // The view knows its offset: it works out the target itself.
          [](const Action&, const CLCtx& ctx) { clcScroll(ctx, clcScrollToUnread, true); })
      .on(onKeyboardEvent, clcKeyboard);
  c->view = platform::pages::viewOf<CLState, ConversationListView>();
  return c;
}
