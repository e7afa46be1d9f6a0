#include "page_pc/home_page_pc/status_bar/status_bar_component.h"

#include "common/zorvi_nav_config.h"
#include "generated/l10n.h"
#include "manager/im_database_manager.h"
#include "manager/im_usercard_manager.h"
#include "manager/update_manager.h"
#include "models/client_config_entity.h"
#include "models/zorvi_base_info.h"
#include "page/conversation_list_page/conversation_list_component/conversation_list_state.h"
#include "page_pc/home_page_pc/home_page_pc_action.h"
#include "page_pc/home_page_pc/top_title_bar_action.h"
#include "tools/scheme_utils.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/multiple_windows.h"
#include "utils/pc_webview_control.h"
#include "utils/storage_util.h"
#include "views/custom_popup_menu.h"
#include "widgets/load_image.h"
#include "window/about_window.h"
#include "window/desktop_window.h"
#include "window/user_card_window.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>

using platform::pages::Action;
using platform::pages::makeAction;
using SbState = StatusBarState;
using SbCtx = platform::pages::Context<StatusBarState>;

Action StatusBarActionCreator::setCard(std::optional<CardInfo> card) {
  return makeAction(StatusBarAction::setCard, std::move(card));
}
Action StatusBarActionCreator::setCurrentTabIndex(int index) {
  return makeAction(StatusBarAction::setCurrentTabIndex, index);
}
Action StatusBarActionCreator::setCalendarID(int id) {
  return makeAction(StatusBarAction::setCalendarID, id);
}
Action StatusBarActionCreator::setScheduleId(int id) {
  return makeAction(StatusBarAction::setScheduleId, id);
}
Action StatusBarActionCreator::updateUnreadCount(int count) {
  return makeAction(StatusBarAction::updateUnreadCount, count);
}
Action StatusBarActionCreator::updateAllTodoCount(int count) {
  return makeAction(StatusBarAction::updateAllTodoCount, count);
}
Action StatusBarActionCreator::setUpdateRedPoint(bool on) {
  return makeAction(StatusBarAction::setUpdateRedPoint, on);
}
Action StatusBarActionCreator::setStructureVisible(bool on) {
  return makeAction(StatusBarAction::setStructureVisible, on);
}
Action StatusBarActionCreator::toTodoTab() {
  return makeAction(StatusBarAction::toTodoTab);
}
Action StatusBarActionCreator::toCalendarTab() {
  return makeAction(StatusBarAction::toCalendarTab);
}

std::optional<StatusBarBadge> StatusBarComponent::unreadBadge(int count) {
  if (count < 1)
    return std::nullopt;
  return StatusBarBadge{count > 999 ? QStringLiteral("...") : QString::number(count),
                        count > 99 ? 28 : 22};
}

std::optional<StatusBarBadge> StatusBarComponent::todoBadge(int count) {
  if (count == 0)
    return std::nullopt;
  return StatusBarBadge{count >= 100 ? QStringLiteral("...") : QString::number(count), 22};
}

QString StatusBarComponent::calendarUrl() {
  // The address the company set, else the one the client configuration names.
  const QString set =
      StorageUtil::_ins().getString(QStringLiteral("staff_calendar_url"), true).value_or(QString());
  if (!set.isEmpty())
    return set;
  if (const auto& config = ZorviNavConfig::clientConfig(); config && config->calendarUrl)
    return QString::fromStdString(*config->calendarUrl);
  return QString();
}

void commonStatusBarTapAction(const std::function<void(const Action&)>& dispatch) {
  dispatch(HomePagePcActionCreator::changeRecordSearchShow(false));
  dispatch(HomePagePcActionCreator::reduceTranspondViewContent("ALL"));
  platform::async::spawn(WebviewMac::hideAllWebView());
  dispatch(TopTitleBarComponentActionCreator::setCurrentMucPlugin(std::nullopt));
}

namespace {

// Actions of panes that are reached by name only (built elsewhere).
constexpr const char* kSbCollectionSearch = "collection/searchMessage";
constexpr const char* kSbWorkbenchShowSelected = "workbench/setSelectedWebViewShow";

std::map<const void*, std::vector<std::pair<QString, EventBus::Handle>>>& sbHandles() {
  static std::map<const void*, std::vector<std::pair<QString, EventBus::Handle>>> m;
  return m;
}

std::function<void(const Action&)> sbDispatcher(const SbCtx& ctx) {
  return [ctx](const Action& a) { ctx.dispatch(a); };
}

// The performance transactions go to the error-reporting client once it takes them.
void sbTransaction(const char* name, const char* operation) {
  Log::f(QStringLiteral("transaction ") + QString::fromLatin1(name) + QLatin1Char(' ') +
         QString::fromLatin1(operation));
}

void sbToSessions(const SbCtx& ctx) {
  if (ctx.state().index == 0)
    return;
  ctx.dispatch(StatusBarActionCreator::setCurrentTabIndex(0));
  commonStatusBarTapAction(sbDispatcher(ctx));
  for (int id : PCWebViewControl::inConversationIds())
    platform::async::spawn(WebviewMac::showViewWithIdentifier(id));
}

// A tap on the rail entry of `tab`; `twice` for a double tap.
void sbTapEntry(const SbCtx& ctx, int tab) {
  const int current = ctx.state().index;
  if (tab == 0) {
    if (current == 0)
      ctx.dispatch(makeAction(ConversationListAction::scrollToUnread, QString()));
    else
      sbToSessions(ctx);
    return;
  }
  if (tab == current)
    return;
  const auto common = [&ctx] { commonStatusBarTapAction(sbDispatcher(ctx)); };
  switch (tab) {
    case 3:
      ctx.dispatch(StatusBarActionCreator::setCurrentTabIndex(3));
      ctx.dispatch(makeAction(kSbCollectionSearch));
      sbTransaction("MessageCollection-Enter", "click");
      common();
      break;
    case 1:
      common();
      ctx.dispatch(StatusBarActionCreator::toTodoTab());
      sbTransaction("ToDo-PC-Entry", "Click");
      break;
    case 2:
      ctx.dispatch(StatusBarActionCreator::setCurrentTabIndex(2));
      for (const char* e :
           {"update_my_group_list", "update_my_group_count", "update_star_mark_user"})
        EventBus::instance().commit(QString::fromLatin1(e), QString());
      common();
      break;
    case 6:
      ctx.dispatch(StatusBarActionCreator::setCurrentTabIndex(6));
      common();
      ctx.dispatch(makeAction(kSbWorkbenchShowSelected));
      break;
    case 5:
    case 8:
      ctx.dispatch(StatusBarActionCreator::setCurrentTabIndex(tab));
      common();
      break;
    default:
      break;
  }
}

// The own card: 400 x 600 in the middle of the main window's screen, and that
// size at the origin when the shell reports no screen.
QCoro::Task<void> sbOpenProfile(std::optional<CardInfo> card) {
  const QString xmppId = QString::fromStdString(card ? card->xmppId.value_or("") : "");
  co_await user_card_window::open(xmppId, [](std::optional<QRectF> area) {
    return area ? user_card_window::centred(area) : QRectF(0, 0, 400, 600);
  });
}

// One 44-high line of the header menu.
class SbMenuRow : public QWidget {
 public:
  SbMenuRow(const QString& text, bool red, bool dot) : text_(text), red_(red), dot_(dot) {
    setFixedHeight(44);
    QFont f = font();
    f.setPointSize(14);
    setFont(f);
    setMinimumWidth(fontMetrics().horizontalAdvance(text) + (dot ? 20 : 0) + 16);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(0, height() - 1, width(), 1), QColor(0xF2, 0xF2, 0xF2));
    p.setPen(red_ ? QColor(0xEB, 0x52, 0x4A) : QColor(0x3D, 0x7C, 0xF5));
    const int w = fontMetrics().horizontalAdvance(text_);
    p.drawText(QRect(0, 0, width(), height() - 1), Qt::AlignVCenter | Qt::AlignLeft, text_);
    if (dot_) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xEB, 0x52, 0x4A));
      p.drawEllipse(QRectF(w + 8, (height() - 12) / 2.0, 12, 12));
    }
  }

 private:
  QString text_;
  bool red_;
  bool dot_;
};

QCoro::Task<void> sbHeaderMenu(SbCtx ctx, QPoint global) {
  QWidget* anchor = ctx.widget();
  if (!anchor)
    co_return;
  QWidget* overlay = anchor->window();
  const QPoint at = overlay->mapFromGlobal(global);
  const S& s = S::current();
  const bool dot = ctx.state().updateRedPoint;
  const QMargins pad(8, 0, 8, 0);
  std::vector<PopupCustomMenuEntry*> items{
      new PopupCustomMenuItem(int(StatusMenuItems::MY_PROFILE),
                              new SbMenuRow(s.my_profile(), false, false), pad),
      new PopupCustomMenuItem(int(StatusMenuItems::CHECK_UPDATE),
                              new SbMenuRow(s.check_update(), false, dot), pad),
      new PopupCustomMenuItem(int(StatusMenuItems::COMMON_LOGOUT),
                              new SbMenuRow(s.common_logout(), true, false), pad),
      new PopupCustomMenuItem(int(StatusMenuItems::ABOUT), new SbMenuRow(s.about(), false, false),
                              pad)};
  const RelativeRect rect{double(at.x()), double(at.y()), double(overlay->width() - at.x()),
                          double(overlay->height() - at.y())};
  const QVariant chosen = co_await showCustomMenu(anchor, std::move(items), rect, MenuShape{10});
  if (chosen.isNull())
    co_return;
  switch (StatusMenuItems(chosen.toInt())) {
    case StatusMenuItems::MY_PROFILE:
      co_await sbOpenProfile(ctx.state().card);
      break;
    case StatusMenuItems::CHECK_UPDATE:
      co_await UpdateManager::instance().checkUpdate(true, true);
      break;
    case StatusMenuItems::COMMON_LOGOUT:
      co_await ZorviBaseInfo::_instance().logout(MultipleWindowUtils::getMainWindow());
      break;
    case StatusMenuItems::ABOUT:
      co_await AboutWindowWindow::open();
      break;
  }
}

void sbTapAvatar(const SbCtx& ctx, QPoint global) {
  if (ctx.state().index == 1) {
    sbToSessions(ctx);
    // The menu waits for the panes to have switched back.
    platform::async::spawn([ctx, global]() -> QCoro::Task<void> {
      co_await platform::async::sleepFor(30);
      if (!ctx.isAlive())
        co_return;
      platform::async::spawn(sbHeaderMenu(ctx, global));
      commonStatusBarTapAction(sbDispatcher(ctx));
    });
    return;
  }
  platform::async::spawn(sbHeaderMenu(ctx, global));
  commonStatusBarTapAction(sbDispatcher(ctx));
}

// The rail's round avatar with the update dot.
class SbAvatar : public QWidget {
 public:
  explicit SbAvatar(QWidget* parent) : QWidget(parent) {
    setFixedSize(40, 40);
    setCursor(Qt::PointingHandCursor);
  }
  std::function<void(QPoint)> onTap;
  bool dot() const { return dot_; }

  void show(const std::optional<CardInfo>& card, bool dot) {
    dot_ = dot;
    const QString src = QString::fromStdString(card ? card->headsrc.value_or("") : "");
    const QString name = QString::fromStdString(card ? card->name.value_or("") : "");
    if (src != src_ || name != name_) {
      src_ = src;
      name_ = name;
      pixmap_ = QPixmap();
      setToolTip(name_);
      if (src_.startsWith(QLatin1String("http"))) {
        QPointer<SbAvatar> self(this);
        platform::async::spawn([self, url = src_]() -> QCoro::Task<void> {
          const QString file = co_await ImageCacheManager::defaultManager().getFile(url, {});
          if (self && self->src_ == url && !file.isEmpty()) {
            self->pixmap_.load(file);
            self->update();
          }
        });
      }
    }
    update();
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    pressed_ = e->globalPosition().toPoint();
    e->accept();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap)
      onTap(pressed_);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    {
      QPainterPath clip;
      clip.addEllipse(rect());
      p.setClipPath(clip);
      if (!pixmap_.isNull()) {
        p.drawPixmap(rect(), pixmap_.scaled(size(), Qt::KeepAspectRatioByExpanding,
                                            Qt::SmoothTransformation));
      } else {
        // The placeholder head.
        p.fillRect(rect(), QColor(0x5B, 0x8D, 0xEF));
        p.setPen(Qt::white);
        QFont f = font();
        f.setPixelSize(18);
        f.setBold(true);
        p.setFont(f);
        p.drawText(rect(), Qt::AlignCenter, name_.left(1).toUpper());
      }
    }
    if (dot_) {
      p.setClipping(false);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xEB, 0x52, 0x4A));
      p.drawEllipse(QRectF(width() - 8, height() - 8, 8, 8));
    }
  }

 private:
  QString src_;
  QString name_;
  QPixmap pixmap_;
  QPoint pressed_;
  bool dot_ = false;
};

// One rail entry: a painted glyph, white while selected, with its badge.
class SbEntry : public QWidget {
 public:
  SbEntry(int tab, int glyph, QWidget* parent) : QWidget(parent), tab_(tab) {
    setFixedSize(66, 50);
    glyph_ = glyph;
    setCursor(Qt::PointingHandCursor);
    badge_ = new QLabel(this);
    badge_->setObjectName(QStringLiteral("badge"));
    badge_->setAlignment(Qt::AlignCenter);
    badge_->setMaximumHeight(15);
    badge_->setStyleSheet(QStringLiteral(
        "background:#EB524A;color:white;border-radius:7px;font-size:10pt;padding:0 3px"));
    badge_->hide();
  }
  std::function<void(int)> onTap;
  int tab() const { return tab_; }
  QLabel* badge() const { return badge_; }

  void show(bool selected, const std::optional<StatusBarBadge>& badge) {
    selected_ = selected;
    badge_->setVisible(badge.has_value());
    if (badge) {
      badge_->setText(badge->text);
      badge_->setMaximumWidth(badge->maxWidth);
      badge_->adjustSize();
      badge_->resize(std::min(badge_->sizeHint().width(), badge->maxWidth), 15);
      badge_->move(40, 4);
    }
    update();
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap)
      onTap(tab_);
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    // Only the sessions entry acts on the second tap (it jumps on to the next unread).
    if (e->button() == Qt::LeftButton && tab_ == 0 && onTap)
      onTap(tab_);
    e->accept();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = selected_ ? QColor(Qt::white) : QColor(0x9F, 0xAE, 0xC2);
    p.setPen(QPen(c, 2));
    p.setBrush(Qt::NoBrush);
    const QRectF b(width() / 2.0 - 13, height() / 2.0 - 13, 26, 26);
    switch (glyph_) {
      case 0: {  // a speech bubble
        p.drawRoundedRect(b.adjusted(1, 2, -1, -6), 6, 6);
        p.drawLine(QPointF(b.left() + 7, b.bottom() - 6), QPointF(b.left() + 4, b.bottom()));
        break;
      }
      case 3: {  // a star
        QPolygonF star;
        for (int i = 0; i < 10; ++i) {
          const double r = i % 2 ? 5.5 : 12;
          const double a = -M_PI / 2 + i * M_PI / 5;
          star << b.center() + QPointF(r * std::cos(a), r * std::sin(a));
        }
        p.drawPolygon(star);
        break;
      }
      case 1:  // a checked box
        p.drawRoundedRect(b.adjusted(2, 2, -2, -2), 4, 4);
        p.drawPolyline(QPolygonF({b.center() + QPointF(-6, 0), b.center() + QPointF(-1, 5),
                                  b.center() + QPointF(7, -5)}));
        break;
      case 5:  // a tree
        p.drawRect(QRectF(b.center().x() - 4, b.top() + 2, 8, 6));
        p.drawRect(QRectF(b.left() + 2, b.bottom() - 8, 8, 6));
        p.drawRect(QRectF(b.right() - 10, b.bottom() - 8, 8, 6));
        p.drawLine(QPointF(b.center().x(), b.top() + 8), QPointF(b.center().x(), b.center().y()));
        p.drawLine(QPointF(b.left() + 6, b.center().y()), QPointF(b.right() - 6, b.center().y()));
        p.drawLine(QPointF(b.left() + 6, b.center().y()), QPointF(b.left() + 6, b.bottom() - 8));
        p.drawLine(QPointF(b.right() - 6, b.center().y()), QPointF(b.right() - 6, b.bottom() - 8));
        break;
      case 2:  // a person
        p.drawEllipse(QRectF(b.center().x() - 5, b.top() + 2, 10, 10));
        p.drawArc(QRectF(b.left() + 3, b.top() + 14, 20, 18), 0, 180 * 16);
        break;
      case 6:  // a grid
        for (int i = 0; i < 2; ++i)
          for (int j = 0; j < 2; ++j)
            p.drawRoundedRect(QRectF(b.left() + 2 + i * 12, b.top() + 2 + j * 12, 9, 9), 2, 2);
        break;
      default:  // a cog
        p.drawEllipse(b.center(), 9, 9);
        p.drawEllipse(b.center(), 3.5, 3.5);
        for (int i = 0; i < 8; ++i) {
          const double a = i * M_PI / 4;
          p.drawLine(b.center() + QPointF(9 * std::cos(a), 9 * std::sin(a)),
                     b.center() + QPointF(12 * std::cos(a), 12 * std::sin(a)));
        }
        break;
    }
  }

 private:
  int tab_;
  int glyph_ = 0;
  bool selected_ = false;
  QLabel* badge_;
};

class StatusBarView : public platform::pages::View<SbState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("statusBar"));
    setFixedWidth(66);
    // A drag on it moves the window; a double tap maximises or restores it.
    desktop_window::dragsWindow(this);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x40, 0x55, 0x6E));
    setPalette(pal);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 50, 0, 16);
    col->setSpacing(0);
    avatar_ = new SbAvatar(this);
    avatar_->setObjectName(QStringLiteral("statusBarAvatar"));
    avatar_->onTap = [this](QPoint global) { sbTapAvatar(context(), global); };
    col->addWidget(avatar_, 0, Qt::AlignHCenter);
    col->addSpacing(20);
    const std::pair<int, const char*> entries[] = {
        {0, "statusBarSessions"},  {3, "statusBarFavourites"}, {1, "statusBarTodo"},
        {5, "statusBarStructure"}, {2, "statusBarContacts"},   {6, "statusBarWorkbench"}};
    for (const auto& [tab, name] : entries) {
      auto* e = new SbEntry(tab, tab, this);
      e->setObjectName(QString::fromLatin1(name));
      e->onTap = [this](int t) { sbTapEntry(context(), t); };
      col->addWidget(e, 0, Qt::AlignHCenter);
      entries_.push_back(e);
    }
    col->addStretch(1);
    auto* settings = new SbEntry(8, 8, this);
    settings->setObjectName(QStringLiteral("statusBarSettings"));
    settings->onTap = [this](int t) { sbTapEntry(context(), t); };
    col->addWidget(settings, 0, Qt::AlignHCenter);
    entries_.push_back(settings);
  }

  void render(const SbState& s) override {
    avatar_->show(s.card, s.updateRedPoint);
    for (SbEntry* e : entries_) {
      std::optional<StatusBarBadge> badge;
      if (e->tab() == 0)
        badge = StatusBarComponent::unreadBadge(s.unreadCount);
      else if (e->tab() == 1)
        badge = StatusBarComponent::todoBadge(s.allTodoCount);
      e->show(s.index == e->tab(), badge);
      if (e->tab() == 5)
        e->setVisible(s.structureVisible);
    }
  }

 private:
  SbAvatar* avatar_ = nullptr;
  std::vector<SbEntry*> entries_;
};

template <class T>
platform::pages::ReducerTable<SbState>::Reducer sbSet(T SbState::*field, T fallback) {
  return [field, fallback](const SbState& s, const Action& a) {
    SbState n = s;
    const T* v = std::any_cast<T>(&a.payload);
    n.*field = v ? *v : fallback;
    return n;
  };
}

void sbStart(const Action&, const SbCtx& ctx) {
  auto& handles = sbHandles()[ctx.widget()];
  for (const char* n : {"SELFCARD_READY", "REFRESH_PERSONAL_INFO", "show_hide_update_redpoint"}) {
    const QString name = QString::fromLatin1(n);
    handles.emplace_back(
        name, EventBus::instance().addEvent(
                  name,
                  [ctx](const QString& e, const std::any& payload, const std::any&) {
                    if (!ctx.isAlive())
                      return;
                    if (e == QLatin1String("show_hide_update_redpoint")) {
                      const bool* on = std::any_cast<bool>(&payload);
                      ctx.dispatch(StatusBarActionCreator::setUpdateRedPoint(on && *on));
                      return;
                    }
                    std::optional<CardInfo> card;
                    if (const auto* c = std::any_cast<CardInfo>(&payload))
                      card = *c;
                    else if (const auto* oc = std::any_cast<std::optional<CardInfo>>(&payload))
                      card = *oc;
                    ctx.dispatch(StatusBarActionCreator::setCard(card));
                  },
                  ctx.widget()));
  }
  platform::async::spawn([ctx]() -> QCoro::Task<void> {
    try {
      const std::int64_t total = co_await IMDbManager::instance().searchUnreadTotal();
      if (!ctx.isAlive())
        co_return;
      ctx.dispatch(StatusBarActionCreator::updateUnreadCount(int(total)));
      Log::d(QStringLiteral("unread total ") + QString::number(total));
      EventBus::instance().commit(QStringLiteral("update_unread_total"), int(total));
    } catch (const std::exception& e) {
      Log::w(QStringLiteral("unread total not read: ") + QString::fromUtf8(e.what()));
    }
    try {
      const QString self = ZorviBaseInfo::_instance().getFullJid();
      CardInfo card = co_await ImUsercardManager::instance().getUserInfoByUserId(self, true);
      if (ctx.isAlive())
        ctx.dispatch(StatusBarActionCreator::setCard(card));
    } catch (const std::exception& e) {
      Log::w(QStringLiteral("own card not read: ") + QString::fromUtf8(e.what()));
    }
  });
}

void sbEnd(const Action&, const SbCtx& ctx) {
  auto it = sbHandles().find(ctx.widget());
  if (it == sbHandles().end())
    return;
  for (const auto& [name, h] : it->second)
    EventBus::instance().removeEvent(name, h);
  sbHandles().erase(it);
}

QCoro::Task<void> sbToTodo(Action, SbCtx ctx) {
  ctx.dispatch(StatusBarActionCreator::setCurrentTabIndex(1));
  const int existing = ctx.state().scheduleId;
  if (existing != -1) {
    co_await PCWebViewControl::showViewWithIdentifier(existing);
    co_return;
  }
  QString url;
  if (const auto& config = ZorviNavConfig::clientConfig(); config && config->todoListUrl)
    url = QString::fromStdString(*config->todoListUrl);
  const int id = co_await PCWebViewControl::openUrlInWebview(url, {66, 20, 0, -40, {}, {}});
  ctx.dispatch(StatusBarActionCreator::setScheduleId(id));
}

QCoro::Task<void> sbToCalendar(Action, SbCtx ctx) {
  const QString url = StatusBarComponent::calendarUrl();
  if (StorageUtil::_ins().getBool(QStringLiteral("open_oa_within_app")) != true) {
    // The calendar's address comes from the navigation answer: an outside link.
    SchemeUtils::sendScheme(url, false, false, SchemeOrigin::remote);
    co_return;
  }
  ctx.dispatch(StatusBarActionCreator::setCurrentTabIndex(4));
  const int existing = ctx.state().calendarId;
  if (existing != -1) {
    co_await PCWebViewControl::showViewWithIdentifier(existing);
    co_return;
  }
  const int id = co_await PCWebViewControl::openUrlInWebview(url, {66, 0, 0, -50, {}, {}});
  ctx.dispatch(StatusBarActionCreator::setCalendarID(id));
}

}  // namespace

std::shared_ptr<platform::pages::Component<SbState>> StatusBarComponent::create() {
  auto c = std::make_shared<platform::pages::Component<SbState>>();
  c->reducers.on(StatusBarAction::setCard, sbSet(&SbState::card, std::optional<CardInfo>()))
      .on(StatusBarAction::setCurrentTabIndex, sbSet(&SbState::index, 0))
      .on(StatusBarAction::setCalendarID, sbSet(&SbState::calendarId, -1))
      .on(StatusBarAction::setScheduleId, sbSet(&SbState::scheduleId, -1))
      .on(StatusBarAction::updateUnreadCount, sbSet(&SbState::unreadCount, 0))
      .on(StatusBarAction::updateAllTodoCount, sbSet(&SbState::allTodoCount, 0))
      .on(StatusBarAction::setUpdateRedPoint, sbSet(&SbState::updateRedPoint, false))
      .on(StatusBarAction::setStructureVisible, sbSet(&SbState::structureVisible, false));
  c->effects.on(platform::pages::Lifecycle::initState, sbStart)
      .on(platform::pages::Lifecycle::dispose, sbEnd)
      .on(StatusBarAction::toTodoTab, sbToTodo)
      .on(StatusBarAction::toCalendarTab, sbToCalendar);
  c->view = platform::pages::viewOf<SbState, StatusBarView>();
  return c;
}
