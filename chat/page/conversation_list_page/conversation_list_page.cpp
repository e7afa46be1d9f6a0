#include "page/conversation_list_page/conversation_list_page.h"

#include "common/zorvi_nav_config.h"
#include "manager/web_socket_manager.h"
#include "models/client_config_entity.h"
#include "models/conversation.h"
#include "page/conversation_list_page/conversation_list_component/conversation_widget.h"
#include "page_pc/home_page_pc/home_page_pc_action.h"
#include "page_pc/home_page_pc/home_page_pc_events.h"
#include "page_pc/home_page_pc/status_bar/status_bar_component.h"
#include "routers_config/route_config.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "views/custom_popup_menu.h"

#include "generated/l10n.h"

#include "platform/async/spawn.h"
#include "platform/errorreport/error_report.h"
#include "platform/navigator/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <map>
#include <utility>
#include <vector>

using platform::pages::Action;
using platform::pages::makeAction;
using ClpState = ConversationListPageState;
using ClpCtx = platform::pages::Context<ConversationListPageState>;
using ClpItem = ConversationListPage::ActionItems;

namespace {

// The listeners of one page instance, by its root widget.
std::map<const void*, std::vector<std::pair<QString, EventBus::Handle>>>& clpHandles() {
  static std::map<const void*, std::vector<std::pair<QString, EventBus::Handle>>> m;
  return m;
}

const char* const kClpEvents[] = {"network_status_change", "todo_enter_event_notice",
                                  "schedule_changed_event_notice", "get_todo_update_item_num"};

void clpTransaction(const QString& name) {
  auto t = platform::errorreport::ErrorReport::startTransaction(name, QStringLiteral("Click"));
  platform::async::spawn(t->finish());
}

void clpReducerLog(const char* action) {
  Log::f(QStringLiteral("ConversationListPageState ") +
         QString::number(platform::async::Clock::current().wallMs()) +
         QStringLiteral(" dispatch ") + QString::fromLatin1(action));
}

template <class T, class F>
void clpOn(platform::pages::Page<ClpState>& page, const char* type, const char* logged, F write) {
  page.reducers.on(type, [logged, write](const ClpState& s, const Action& a) {
    if (logged)
      clpReducerLog(logged);
    ClpState next = s.clone();
    write(next, a.as<T>());
    return next;
  });
}

// The entries' fixed parts: label, count, transaction suffix.
QString clpLabel(ClpItem item) {
  const S& t = S::current();
  switch (item) {
    case ClpItem::APPROVAL:
      return t.mobile_approve();
    case ClpItem::DAILY:
      return t.daily_todo();
    case ClpItem::PROJECT:
      return t.poject_todo();
  }
  return QString();
}

std::int64_t clpCount(ClpItem item, const DailyTodoNum& n) {
  switch (item) {
    case ClpItem::APPROVAL:
      return n.approval;
    case ClpItem::DAILY:
      return n.daily;
    case ClpItem::PROJECT:
      return n.project;
  }
  return 0;
}

const char* clpSuffix(ClpItem item) {
  switch (item) {
    case ClpItem::APPROVAL:
      return "ApproveEntry";
    case ClpItem::DAILY:
      return "DailyEntry";
    case ClpItem::PROJECT:
      return "ProjectEntry";
  }
  return "";
}

const char* clpObjectName(ClpItem item) {
  switch (item) {
    case ClpItem::APPROVAL:
      return "todoMenuApprove";
    case ClpItem::DAILY:
      return "todoMenuDaily";
    case ClpItem::PROJECT:
      return "todoMenuProject";
  }
  return "";
}

// The page's small icons, drawn at `size` logical pixels.
enum class ClpGlyph { todo, collection, approve, note, ballot, warning };

QPixmap clpIcon(ClpGlyph glyph, int size, QColor color, qreal dpr) {
  QPixmap pm(QSize(size, size) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal u = size / 16.0;
  QPen pen(color, 1.4 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  switch (glyph) {
    case ClpGlyph::todo:
    case ClpGlyph::ballot: {
      p.drawRoundedRect(QRectF(2.5 * u, 2 * u, 11 * u, 12.5 * u), 1.5 * u, 1.5 * u);
      p.drawPolyline(
          QPolygonF({QPointF(5 * u, 8 * u), QPointF(7.2 * u, 10.2 * u), QPointF(11 * u, 6 * u)}));
      break;
    }
    case ClpGlyph::note: {
      p.drawRoundedRect(QRectF(2.5 * u, 1.5 * u, 11 * u, 13 * u), 1.5 * u, 1.5 * u);
      for (qreal y : {5.0, 8.0, 11.0})
        p.drawLine(QPointF(5 * u, y * u), QPointF(11 * u, y * u));
      break;
    }
    case ClpGlyph::approve: {
      p.setBrush(color);
      p.setPen(Qt::NoPen);
      p.drawRoundedRect(QRectF(1 * u, 1 * u, 14 * u, 14 * u), 3 * u, 3 * u);
      p.setPen(QPen(Qt::white, 1.6 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF(
          {QPointF(4.5 * u, 8 * u), QPointF(7 * u, 10.5 * u), QPointF(11.5 * u, 5.5 * u)}));
      break;
    }
    case ClpGlyph::collection: {
      QPainterPath star;
      for (int i = 0; i < 10; ++i) {
        const qreal r = (i % 2 ? 3.2 : 7.0) * u;
        const qreal a = M_PI / 2 + i * M_PI / 5;
        const QPointF pt(8 * u + r * std::cos(a), 8.5 * u - r * std::sin(a));
        i ? star.lineTo(pt) : star.moveTo(pt);
      }
      star.closeSubpath();
      p.drawPath(star);
      break;
    }
    case ClpGlyph::warning: {
      p.setBrush(color);
      p.setPen(Qt::NoPen);
      p.drawEllipse(QRectF(0.5 * u, 0.5 * u, 15 * u, 15 * u));
      p.setPen(QPen(Qt::white, 1.8 * u, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(8 * u, 4 * u), QPointF(8 * u, 9 * u));
      p.drawPoint(QPointF(8 * u, 12 * u));
      break;
    }
  }
  return pm;
}

QLabel* clpIconLabel(ClpGlyph glyph, int size, QColor color, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setFixedSize(size, size);
  l->setPixmap(clpIcon(glyph, size, color, parent ? parent->devicePixelRatioF() : 2.0));
  return l;
}

// One row of the to-do menu: icon, label, and the count at the right end.
QWidget* clpMenuRow(ClpItem item, std::int64_t count) {
  auto* row = new QWidget();
  row->setFixedHeight(48);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(16, 0, 16, 0);
  h->setSpacing(10);
  const QColor green(0x67, 0xB5, 0x76);
  const ClpGlyph glyph = item == ClpItem::APPROVAL ? ClpGlyph::approve
                         : item == ClpItem::DAILY  ? ClpGlyph::note
                                                   : ClpGlyph::ballot;
  h->addWidget(
      clpIconLabel(glyph, 22, item == ClpItem::APPROVAL ? QColor(0xF5, 0x9A, 0x23) : green, row));
  auto* label = new QLabel(clpLabel(item), row);
  label->setStyleSheet(QStringLiteral("color:#1A1A1A;font-size:14px"));
  h->addWidget(label);
  h->addStretch(1);
  auto* n = new QLabel(QString::number(count), row);
  n->setObjectName(QStringLiteral("todoMenuCount"));
  n->setStyleSheet(QStringLiteral("color:#999999;font-size:14px"));
  h->addWidget(n);
  return row;
}

QCoro::Task<void> clpOpenWebPage(QPointer<QWidget> from, QString url) {
  if (url.isEmpty()) {
    Log::w(QStringLiteral("待办页面地址未配置，不打开"));
    co_return;
  }
  platform::navigator::Navigator* nav = from ? platform::navigator::Navigator::of(from) : nullptr;
  if (!nav)
    co_return;
  QVariantMap args;
  args.insert(QStringLiteral("url"), url);
  co_await nav->pushNamed(QString::fromLatin1(ConversationListPage::kWebPageRoute), args);
  // The desktop home fetches the to-do counts again on it.
  EventBus::instance().commit(QStringLiteral("get_todo_update_from_socket"), QVariantMap());
}

// A widget that reports a press and a tap inside it.
class ClpTapArea : public QWidget {
 public:
  using QWidget::QWidget;
  std::function<void(QPoint)> onPress;
  std::function<void()> onTap;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (onPress)
      onPress(e->globalPosition().toPoint());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (rect().contains(e->position().toPoint()) && onTap)
      onTap();
  }
};

class ClpView : public platform::pages::View<ClpState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("conversationListPage"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    banner_ = new ClpTapArea(this);
    banner_->setObjectName(QStringLiteral("networkBanner"));
    banner_->setFixedHeight(36);
    banner_->setAttribute(Qt::WA_StyledBackground);
    banner_->setStyleSheet(QStringLiteral("#networkBanner{background:#FAE4E3}"));
    banner_->setCursor(Qt::PointingHandCursor);
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(10, 0, 10, 0);
    bannerRow->setSpacing(8);
    bannerRow->addWidget(clpIconLabel(ClpGlyph::warning, 16, QColor(0xEB, 0x52, 0x4A), banner_));
    auto* bannerText = new QLabel(QStringLiteral("当前无网络连接，请检查网络后点击重试"), banner_);
    bannerText->setObjectName(QStringLiteral("networkBannerText"));
    bannerText->setStyleSheet(QStringLiteral("color:#666666;font-size:13px"));
    bannerRow->addWidget(bannerText, 1);
    banner_->onTap = [] { ConversationListPage::reconnectTapped(); };
    column->addWidget(banner_);

    bar_ = new QWidget(this);
    bar_->setObjectName(QStringLiteral("todoBar"));
    bar_->setFixedHeight(36);
    auto* barRow = new QHBoxLayout(bar_);
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->setSpacing(0);
    const S& t = S::current();
    auto* todo = new ClpTapArea(bar_);
    todo->setObjectName(QStringLiteral("todoEntry"));
    todo->setCursor(Qt::PointingHandCursor);
    auto* todoRow = new QHBoxLayout(todo);
    todoRow->setContentsMargins(0, 0, 0, 0);
    todoRow->setSpacing(0);
    todoRow->addStretch(1);
    todoRow->addWidget(clpIconLabel(ClpGlyph::todo, 15, QColor(0x2F, 0x7B, 0xF6), todo));
    todoRow->addSpacing(5);
    auto* todoText = new QLabel(t.todo_tome(), todo);
    todoText->setObjectName(QStringLiteral("todoEntryText"));
    todoText->setStyleSheet(QStringLiteral("color:#333333;font-size:14px"));
    todoRow->addWidget(todoText);
    badgeGap_ = new QWidget(todo);
    badgeGap_->setFixedWidth(6);
    todoRow->addWidget(badgeGap_);
    badge_ = new QLabel(todo);
    badge_->setObjectName(QStringLiteral("todoBadge"));
    badge_->setFixedHeight(18);
    badge_->setAlignment(Qt::AlignCenter);
    badge_->setStyleSheet(
        QStringLiteral("background:#EB524A;color:white;font-size:12px;border-radius:9px;"
                       "padding:0 5px"));
    todoRow->addWidget(badge_);
    todoRow->addStretch(1);
    todo->onPress = [this](QPoint global) { tapDown_ = global; };
    todo->onTap = [this] { platform::async::spawn(showTodoMenu(tapDown_)); };
    barRow->addWidget(todo, 1);

    auto* divider = new QWidget(bar_);
    divider->setFixedSize(1, 12);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QStringLiteral("background:#DDDDDD"));
    barRow->addWidget(divider, 0, Qt::AlignVCenter);

    auto* collection = new ClpTapArea(bar_);
    collection->setObjectName(QStringLiteral("collectionEntry"));
    collection->setCursor(Qt::PointingHandCursor);
    auto* collectionRow = new QHBoxLayout(collection);
    collectionRow->setContentsMargins(0, 0, 0, 0);
    collectionRow->setSpacing(0);
    collectionRow->addStretch(1);
    collectionRow->addWidget(
        clpIconLabel(ClpGlyph::collection, 15, QColor(0xF5, 0x9A, 0x23), collection));
    collectionRow->addSpacing(5);
    auto* collectionText = new QLabel(t.message_Collection(), collection);
    collectionText->setStyleSheet(QStringLiteral("color:#333333;font-size:14px"));
    collectionRow->addWidget(collectionText);
    collectionRow->addStretch(1);
    collection->onTap = [this] {
      QPointer<QWidget> self(this);
      if (auto* nav = platform::navigator::Navigator::of(self))
        platform::async::spawn(
            nav->pushNamed(QString::fromLatin1(ConversationListPage::kCollectionRoute)));
    };
    barRow->addWidget(collection, 1);
    column->addWidget(bar_);

    todayTodo_ = slot("todayTodo");
    if (todayTodo_)
      column->addWidget(todayTodo_);
    if (QWidget* tabbar = slot("conversationTabbar"))
      column->addWidget(tabbar, 1);
  }

  void render(const ClpState& s) override {
    banner_->setVisible(!s.networkStatus);
    badge_->setVisible(s.allTodoCount != 0);
    badgeGap_->setVisible(s.allTodoCount != 0);
    badge_->setText(ConversationWidget::badgeText(s.allTodoCount));
    if (todayTodo_)
      todayTodo_->setVisible(s.todayTodoState.todayTodoCount != 0);
  }

  // The to-do menu, opened from a tap at `tapGlobal`.
  QCoro::Task<void> showTodoMenu(QPoint tapGlobal) {
    QPointer<ClpView> self(this);
    clpTransaction(QStringLiteral("ToDo-MobileTome"));
    const DailyTodoNum counts = context().state().dailyTodoNum;
    std::vector<PopupCustomMenuEntry*> items;
    for (ClpItem item : {ClpItem::APPROVAL, ClpItem::DAILY, ClpItem::PROJECT}) {
      auto* entry = new PopupCustomMenuItem(int(item), clpMenuRow(item, clpCount(item, counts)),
                                            QMargins(), true, 48);
      entry->setObjectName(QString::fromLatin1(clpObjectName(item)));
      items.push_back(entry);
    }
    QWidget* win = window();
    const QPoint tap = win->mapFromGlobal(tapGlobal);
    const int top = bar_->mapTo(win, QPoint(0, 0)).y() + bar_->height() + 5;
    const RelativeRect at{20, double(top), double(tap.x()), double(tap.y())};
    const QVariant chosen = co_await showCustomMenu(this, std::move(items), at, MenuShape{6});
    if (!chosen.isValid() || chosen.isNull()) {
      clpTransaction(QStringLiteral("ToDo-MobileTome-"));
      co_return;
    }
    const auto item = ClpItem(chosen.toInt());
    if (self)
      platform::async::spawn(clpOpenWebPage(self.data(), ConversationListPage::entryUrl(item)));
    clpTransaction(QStringLiteral("ToDo-MobileTome-") + QString::fromLatin1(clpSuffix(item)));
  }
  // The menu anchored under the middle of the to-do entry (today's banner leads here).
  void showTodoMenuAtEntry() {
    QWidget* todo = bar_->findChild<QWidget*>(QStringLiteral("todoEntry"));
    platform::async::spawn(showTodoMenu(todo->mapToGlobal(todo->rect().center())));
  }

 private:
  ClpTapArea* banner_ = nullptr;
  QWidget* bar_ = nullptr;
  QWidget* badgeGap_ = nullptr;
  QLabel* badge_ = nullptr;
  QWidget* todayTodo_ = nullptr;
  QPoint tapDown_;
};

void clpOnEvent(const ClpCtx& ctx, const QString& e, const std::any& payload) {
  if (!ctx.isAlive())
    return;
  if (e == QLatin1String("network_status_change")) {
    if (const bool* b = std::any_cast<bool>(&payload))
      ctx.dispatch(ConversationListActionCreator::updateNetworkStatus(*b));
  } else if (e == QLatin1String("todo_enter_event_notice")) {
    if (const auto* n = std::any_cast<std::int64_t>(&payload))
      ctx.dispatch(ConversationListActionCreator::updateAllTodoCount(*n));
    else if (const auto* i = std::any_cast<int>(&payload))
      ctx.dispatch(ConversationListActionCreator::updateAllTodoCount(*i));
  } else if (e == QLatin1String("schedule_changed_event_notice")) {
    Log::d("收到日程通知");
    platform::async::spawn(ConversationListPage::updateSchedule(ctx));
  } else if (e == QLatin1String("get_todo_update_item_num")) {
    if (const auto* n = std::any_cast<DailyTodoNum>(&payload))
      ctx.dispatch(ConversationListActionCreator::setDailyTodoNum(*n));
  }
}

void clpStart(const ClpCtx& ctx) {
  auto& handles = clpHandles()[ctx.widget()];
  for (const char* n : kClpEvents) {
    const QString name = QString::fromLatin1(n);
    handles.emplace_back(name, EventBus::instance().addEvent(
                                   name,
                                   [ctx](const QString& e, const std::any& payload,
                                         const std::any&) { clpOnEvent(ctx, e, payload); },
                                   ctx.widget()));
  }
  platform::async::spawn(ConversationListPage::updateSchedule(ctx));
}

void clpEnd(const ClpCtx& ctx) {
  auto it = clpHandles().find(ctx.widget());
  if (it != clpHandles().end()) {
    for (const auto& [name, h] : it->second)
      EventBus::instance().removeEvent(name, h);
    clpHandles().erase(it);
  }
  // The timer goes with the page: its tick holds the page's context.
  ctx.state().scheduleTimer->timer.reset();
}

// After the counts are in: keeps, starts or stops the minute timer.
void clpUpdateTimer(const ClpCtx& ctx) {
  const ClpState s = ctx.state();
  ConversationListScheduleTimer& holder = *s.scheduleTimer;
  if (s.scheduleCount > 0 && s.scheduleTime > 0) {
    if (holder.active())
      return;
    holder.timer = std::make_unique<platform::async::Timer>();
    holder.timer->startPeriodic(60000, [ctx] {
      Log::f(QStringLiteral("_updateSchedule  ") + QString::number(ctx.state().scheduleTime));
      platform::async::spawn(ConversationListPage::updateSchedule(ctx));
    });
  } else {
    holder.cancel();
  }
}

}  // namespace

Action ConversationListActionCreator::updateNetworkStatus(bool online) {
  return makeAction(ConversationListAction::updateNetworkStatus, online);
}
Action ConversationListActionCreator::updateAllTodoCount(std::int64_t count) {
  return makeAction(ConversationListAction::updateAllTodoCount, count);
}
Action ConversationListActionCreator::updateScheduleCount(std::int64_t count) {
  return makeAction(ConversationListAction::updateScheduleCount, count);
}
Action ConversationListActionCreator::updateScheduleTime(std::int64_t minutes) {
  return makeAction(ConversationListAction::updateScheduleTime, minutes);
}
Action ConversationListActionCreator::setDailyTodoNum(const DailyTodoNum& counts) {
  return makeAction(ConversationListAction::setDailyTodoNum, counts);
}
Action ConversationListActionCreator::updateTodayTodoCount(std::int64_t count) {
  return makeAction(ConversationListAction::updateTodayTodoCount, count);
}

QString ConversationListPage::entryUrl(ActionItems item) {
  const auto& config = ZorviNavConfig::clientConfig();
  if (!config)
    return QString();
  const std::optional<std::string>* field = nullptr;
  switch (item) {
    case ActionItems::APPROVAL:
      field = &config->mobileApproveListUrl;
      break;
    case ActionItems::DAILY:
      field = &config->notepadListUrl;
      break;
    case ActionItems::PROJECT:
      field = &config->mobileTodoProjectUrl;
      break;
  }
  return field ? QString::fromStdString(field->value_or(std::string())) : QString();
}

void ConversationListPage::reconnectTapped() {
  WebSocketManager& socket = WebSocketManager::instance();
  if (socket.isSocketConnected == SocketConnectStatus::ing) {
    Log::d("会话列表页 连接进行中，不再重连");
    return;
  }
  platform::async::spawn(socket.reconnectScocket(true, true));
}

QCoro::Task<void> ConversationListPage::updateSchedule(ClpCtx ctx) {
  const std::vector<std::string> times = co_await HomePagePcEvents::readScheduleTimes();
  if (!ctx.isAlive())
    co_return;
  if (times.empty()) {
    ctx.dispatch(ConversationListActionCreator::updateScheduleCount(0));
    ctx.dispatch(ConversationListActionCreator::updateScheduleTime(0));
    co_return;
  }
  const HomeScheduleFigures f =
      HomePagePcEvents::nextSchedule(times, platform::async::Clock::current().wallMs());
  ctx.dispatch(ConversationListActionCreator::updateScheduleCount(f.count));
  ctx.dispatch(ConversationListActionCreator::updateScheduleTime(f.minutes));
  clpUpdateTimer(ctx);
}

platform::pages::Connector<ClpState, PcConversationTabbarState>
MobileConversationTabbarConnector() {
  return {[](const ClpState& s) { return s.tabbarState; },
          [](ClpState& s, const PcConversationTabbarState& t) {
            // No row stays selected here: a row opens its own page, and the
            // same row opens it again after going back.
            s.tabbarState = t;
            for (ConversationListComponentState* l :
                 {&s.tabbarState.allListState, &s.tabbarState.atListState,
                  &s.tabbarState.unreadListState, &s.tabbarState.undisturbListState})
              l->selectedConversation = nullptr;
          }};
}

platform::pages::Connector<ClpState, TodayTodoState> TodayTodoComponentConnector() {
  return {[](const ClpState& s) { return s.todayTodoState; },
          [](ClpState& s, const TodayTodoState& t) { s.todayTodoState = t; }};
}

std::shared_ptr<platform::pages::Page<ClpState>> ConversationListPage::create() {
  auto page = std::make_shared<platform::pages::Page<ClpState>>();
  // The route's arguments are not used.
  page->initState = [](const QVariantMap&) { return ClpState{}; };
  page->addSlot<TodayTodoState>("todayTodo", TodayTodoComponent::create(),
                                TodayTodoComponentConnector());
  page->addSlot<PcConversationTabbarState>("conversationTabbar",
                                           PcConversationTabbarComponent::create(),
                                           MobileConversationTabbarConnector());
  namespace A = ConversationListAction;
  clpOn<bool>(*page, A::updateNetworkStatus, "_updateNetworkStatus",
              [](ClpState& s, bool v) { s.networkStatus = v; });
  clpOn<std::int64_t>(*page, A::updateAllTodoCount, "_updateAllTodoCount",
                      [](ClpState& s, std::int64_t v) { s.allTodoCount = v; });
  clpOn<std::int64_t>(*page, A::updateScheduleCount, "_updateScheduleCount",
                      [](ClpState& s, std::int64_t v) { s.scheduleCount = v; });
  clpOn<std::int64_t>(*page, A::updateScheduleTime, "_updateScheduleTime",
                      [](ClpState& s, std::int64_t v) { s.scheduleTime = v; });
  clpOn<DailyTodoNum>(*page, A::setDailyTodoNum, nullptr,
                      [](ClpState& s, const DailyTodoNum& v) { s.dailyTodoNum = v; });
  clpOn<std::int64_t>(*page, A::updateTodayTodoCount, nullptr,
                      [](ClpState& s, std::int64_t v) { s.todayTodoState.todayTodoCount = v; });
  page->effects.on(platform::pages::Lifecycle::initState,
                   [](const Action&, const ClpCtx& ctx) { clpStart(ctx); });
  page->effects.on(platform::pages::Lifecycle::dispose,
                   [](const Action&, const ClpCtx& ctx) { clpEnd(ctx); });
  // Today's banner leads to the to-do tab on the desktop; this screen's to-do
  // entry is its menu.
  page->effects.on(StatusBarAction::toTodoTab, [](const Action&, const ClpCtx& ctx) {
    if (auto* v = dynamic_cast<ClpView*>(ctx.widget()))
      v->showTodoMenuAtEntry();
  });
  // A row's tap opens its conversation's page over this one.
  page->effects.on(HomePagePcAction::refreshConversation, [](const Action& a, const ClpCtx& ctx) {
    const auto c = a.as<std::shared_ptr<Conversation>>();
    auto* nav = platform::navigator::Navigator::of(ctx.widget());
    if (!c || !nav)
      return;
    platform::async::spawn(nav->pushNamed(QStringLiteral("page/conversationPage"),
                                          {{"conversation", QVariant::fromValue(*c)}}));
  });
  page->view = platform::pages::viewOf<ClpState, ClpView>();
  return page;
}

void registerConversationListPage() {
  RouteConfig::attach(QString::fromLatin1(ConversationListPage::kRoute),
                      ConversationListPage::create());
}
