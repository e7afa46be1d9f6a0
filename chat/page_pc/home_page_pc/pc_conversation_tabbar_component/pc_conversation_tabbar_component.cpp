#include "page_pc/home_page_pc/pc_conversation_tabbar_component/pc_conversation_tabbar_component.h"

#include "generated/l10n.h"
#include "manager/conversation_list_data_manager.h"
#include "models/conversation.h"
#include "page/conversation_list_page/conversation_list_component/conversation_list_component.h"
#include "res/theme_manager.h"
#include "utils/event_bus.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::makeAction;
using TState = PcConversationTabbarState;
using TCtx = platform::pages::Context<TState>;

int PcConversationTabbarComponent::reloadDelayMs = 100;

std::int64_t PcConversationTabbarComponent::mentionCount() {
  std::int64_t n = 0;
  for (const auto& c : ConversationListDataManager::instance().conversationListAt)
    n += std::int64_t(c->atMeMsgIds.size() + c->atAllMsgIds.size());
  return n;
}

std::int64_t PcConversationTabbarComponent::unreadCount() {
  std::int64_t n = 0;
  for (const auto& c : ConversationListDataManager::instance().conversationListUnread)
    n += c->unreadCount.value_or(0);
  return n;
}

QString PcConversationTabbarComponent::unreadText(std::int64_t count) {
  return count > 99 ? QStringLiteral("...") : QString::number(count);
}

namespace {

std::map<const void*, std::vector<std::pair<QString, EventBus::Handle>>>& tbHandles() {
  static std::map<const void*, std::vector<std::pair<QString, EventBus::Handle>>> m;
  return m;
}

class TabButton : public QPushButton {
 public:
  using QPushButton::QPushButton;
  bool selected = false;
  QColor primary;

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPushButton::paintEvent(e);
    if (!selected)
      return;
    QPainter p(this);
    const int w = fontMetrics().horizontalAdvance(text());
    p.fillRect(QRect((width() - w) / 2, height() - 11, w, 3), primary);
  }
};

class TabbarView : public platform::pages::View<TState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("conversationTabbar"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setFixedHeight(40);
    bar->setAutoFillBackground(true);
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    for (int i = 0; i < 4; ++i) {
      auto* b = new TabButton(bar);
      b->setObjectName(QStringLiteral("tab%1").arg(i));
      b->setFlat(true);
      b->setCursor(Qt::PointingHandCursor);
      b->setMinimumHeight(40);
      connect(b, &QPushButton::clicked, this,
              [this, i] { dispatch(makeAction(PcConversationTabbarAction::tapTab, i)); });
      h->addWidget(b, 1);
      tabs_[i] = b;
    }
    v->addWidget(bar);
    stack_ = new QStackedWidget(this);
    for (const char* name : {"conversationListAll", "conversationListAt", "conversationListUnread",
                             "conversationListUndisturb"})
      if (QWidget* w = slot(name))
        stack_->addWidget(w);
    v->addWidget(stack_, 1);
    bar_ = bar;
  }

  void render(const TState& s) override {
    const bool dark = ZVColors::isDark(this);
    const QColor primary = ZVColors::getPrimaryColor(dark);
    QPalette bp = bar_->palette();
    bp.setColor(QPalette::Window, dark ? QColor(Qt::transparent) : QColor(Qt::white));
    bar_->setPalette(bp);
    const S str = S::current();
    auto& m = ConversationListDataManager::instance();
    QString at = str.tab_atme();
    if (!m.conversationListAt.empty())
      at += QStringLiteral("  ") + QString::number(PcConversationTabbarComponent::mentionCount());
    QString unread = str.tab_unread();
    if (!m.conversationListUnread.empty())
      unread += QStringLiteral("  ") + PcConversationTabbarComponent::unreadText(
                                           PcConversationTabbarComponent::unreadCount());
    const QString labels[4] = {str.tab_all(), at, unread, QStringLiteral("免打扰")};
    for (int i = 0; i < 4; ++i) {
      TabButton* b = tabs_[i];
      b->setText(labels[i]);
      b->selected = i == s.tabIndex;
      b->primary = primary;
      b->setStyleSheet(QStringLiteral("QPushButton{border:none;font-size:12pt;color:%1}")
                           .arg(i == s.tabIndex ? primary.name()
                                                : (dark ? QStringLiteral("#636363")
                                                        : QStringLiteral("#212121"))));
      b->update();
    }
    if (stack_->currentIndex() != s.tabIndex && s.tabIndex < stack_->count())
      stack_->setCurrentIndex(s.tabIndex);
  }

 private:
  TabButton* tabs_[4] = {};
  QStackedWidget* stack_ = nullptr;
  QWidget* bar_ = nullptr;
};

template <ConversationListComponentState TState::*F>
platform::pages::Connector<TState, ConversationListComponentState> tbConnector() {
  return {[](const TState& s) { return s.*F; },
          [](TState& s, const ConversationListComponentState& c) { s.*F = c; }};
}

}  // namespace

std::shared_ptr<platform::pages::Component<TState>> PcConversationTabbarComponent::create() {
  using namespace PcConversationTabbarAction;
  auto c = std::make_shared<platform::pages::Component<TState>>();
  // One list component serves the four slots; each instance keeps the list of its type.
  auto list = ConversationListComponent::create();
  c->addSlot<ConversationListComponentState>("conversationListAll", list,
                                             tbConnector<&TState::allListState>());
  c->addSlot<ConversationListComponentState>("conversationListAt", list,
                                             tbConnector<&TState::atListState>());
  c->addSlot<ConversationListComponentState>("conversationListUnread", list,
                                             tbConnector<&TState::unreadListState>());
  c->addSlot<ConversationListComponentState>("conversationListUndisturb", list,
                                             tbConnector<&TState::undisturbListState>());
  c->reducers
      .on(updatePcIsOnline,
          [](const TState& s, const Action& a) {
            TState n = s;
            n.pcIsOnline = a.as<bool>();
            return n;
          })
      .on(atAndUnreadChange,
          [](const TState& s, const Action&) {
            TState n = s;
            n.atAndUnreadToggle = !n.atAndUnreadToggle;
            return n;
          })
      .on(changeTabIndex, [](const TState& s, const Action& a) {
        TState n = s;
        n.tabIndex = a.hasPayload() ? a.as<int>() : 0;
        return n;
      });
  c->effects
      .on(platform::pages::Lifecycle::initState,
          [](const Action&, const TCtx& ctx) {
            auto& handles = tbHandles()[ctx.widget()];
            for (const char* n : {"pc_online_changed", "CONVERSATION_UPDATED"}) {
              const QString name = QString::fromLatin1(n);
              handles.emplace_back(
                  name,
                  EventBus::instance().addEvent(
                      name,
                      [ctx](const QString& e, const std::any& payload, const std::any&) {
                        if (!ctx.isAlive())
                          return;
                        if (e == QLatin1String("pc_online_changed")) {
                          if (const bool* b = std::any_cast<bool>(&payload))
                            ctx.dispatch(
                                makeAction(PcConversationTabbarAction::updatePcIsOnline, *b));
                        } else if (const int* f = std::any_cast<int>(&payload); f && *f == 1) {
                          ctx.dispatch(makeAction(PcConversationTabbarAction::atAndUnreadChange));
                        }
                      },
                      ctx.widget()));
            }
          })
      .on(platform::pages::Lifecycle::dispose,
          [](const Action&, const TCtx& ctx) {
            auto it = tbHandles().find(ctx.widget());
            if (it == tbHandles().end())
              return;
            for (const auto& [name, h] : it->second)
              EventBus::instance().removeEvent(name, h);
            tbHandles().erase(it);
          })
      .on(tapTab, [](const Action& a, const TCtx& ctx) -> QCoro::Task<void> {
        const int i = a.as<int>();
        ctx.dispatch(makeAction(PcConversationTabbarAction::changeTabIndex, i));
        co_await platform::async::sleepFor(PcConversationTabbarComponent::reloadDelayMs);
        EventBus::instance().commit(QStringLiteral("CONVERSATION_UPDATED"), i == 0 ? 0 : 1);
      });
  c->view = platform::pages::viewOf<TState, TabbarView>();
  return c;
}
