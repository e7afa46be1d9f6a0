#include "page/home_page/home_page_view.h"

#include "generated/l10n.h"

#include "page/account_common/account_page_support.h"
#include "page/conversation_list_page/conversation_list_component/conversation_widget.h"
#include "page/home_page/home_page.h"
#include "page/home_page/home_page_icons.h"
#include "res/theme_manager.h"
#include "routers_config/route_config.h"
#include "tools/scheme_utils.h"
#include "utils/log.h"
#include "utils/screen_util.h"
#include "views/common_appbar.h"
#include "views/custom_popup_menu.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/errorreport/error_report.h"
#include "platform/navigator/navigator.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

using platform::pages::Action;
using HvCtx = platform::pages::Context<HomeState>;

namespace {

constexpr QRgb kHvMenuGreen = 0xFF67B576;
constexpr QRgb kHvGrey = 0xFF999999;
constexpr int kHvBarHeight = 56;
constexpr int kHvButtonSide = 46;
constexpr int kHvBedSide = 60;
constexpr std::int64_t kHvFrameMs = 16;

void hvCommit(const char* name, const std::any& payload = QString()) {
  EventBus::instance().commit(QString::fromLatin1(name), payload);
}

void hvTrace(const QString& name) {
  platform::async::spawn([name]() -> QCoro::Task<void> {
    auto t = platform::errorreport::ErrorReport::startTransaction(name, QStringLiteral("click"));
    co_await t->finish();
  });
}

// Opens the scanner and hands what it read to the one dispatcher.
QCoro::Task<void> hvScan(QPointer<QWidget> from) {
  const QVariant text =
      co_await account_ui::pushRouteForResult(from, QStringLiteral("page/qrScanPage"), {});
  if (!text.toString().isEmpty())
    SchemeUtils::sendScheme(text.toString());
}

// A widget that reports a tap (press and release inside it).
class HvTap : public QWidget {
 public:
  using QWidget::QWidget;
  std::function<void(QPointF global)> onPress;
  std::function<void()> onTap;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton && onPress)
      onPress(e->globalPosition());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap)
      onTap();
  }
};

// A glyph button of the title bar.
class HvIconButton : public HvTap {
 public:
  HvIconButton(const char* name, HomeIcon icon, int size, QColor color) : icon_(icon), size_(size) {
    setObjectName(QString::fromLatin1(name));
    color_ = color;
    setFixedSize(std::max(size, 36), kHvBarHeight);
    setCursor(Qt::PointingHandCursor);
  }
  QSize sizeHint() const override { return size(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawPixmap((width() - size_) / 2, (height() - size_) / 2, homeIcon(icon_, size_, color_));
  }

 private:
  HomeIcon icon_;
  int size_;
  QColor color_;
};

// The black cover of the title bar while the access card is out, with its line.
class HvBarCover : public QWidget {
 public:
  explicit HvBarCover(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("homeBarCover"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 128));
  }
};

// One item of the bottom bar: the icon over the label, with the badge or dot.
class HvTabItem : public HvTap {
 public:
  HvTabItem(int index, QWidget* parent) : HvTap(parent), index_(index) {
    setObjectName(QStringLiteral("homeTab%1").arg(index));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 4);
    column->setSpacing(2);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("homeTabIcon%1").arg(index));
    icon_->setFixedSize(24, 24);
    column->addWidget(icon_, 0, Qt::AlignHCenter);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("homeTabLabel%1").arg(index));
    label_->setAlignment(Qt::AlignCenter);
    column->addWidget(label_, 0, Qt::AlignHCenter);
    badge_ = new QLabel(this);
    badge_->setObjectName(QStringLiteral("homeTabBadge%1").arg(index));
    badge_->setAlignment(Qt::AlignCenter);
    badge_->setFixedHeight(14);
    badge_->setStyleSheet(
        QStringLiteral("QLabel{background:#EB524A;color:white;font-size:10px;border-radius:7px;"
                       "padding:0 4px}"));
    badge_->hide();
    dot_ = new QWidget(this);
    dot_->setObjectName(QStringLiteral("homeTabDot%1").arg(index));
    dot_->setFixedSize(8, 8);
    dot_->setStyleSheet(QStringLiteral("background:#EB524A;border-radius:4px"));
    dot_->hide();
  }
  int index() const { return index_; }
  void present(std::optional<HomeIcon> icon,
               const QString& label,
               bool selected,
               const QString& badge,
               bool dot) {
    const QColor c = selected ? ZVColors::getPrimaryColor() : QColor::fromRgba(kHvGrey);
    if (icon)
      icon_->setPixmap(homeIcon(*icon, 24, c));
    else
      icon_->clear();
    label_->setText(label);
    label_->setStyleSheet(QStringLiteral("color:%1;font-size:11px").arg(c.name()));
    badge_->setText(badge);
    badge_->setVisible(!badge.isEmpty());
    badge_->adjustSize();
    dot_->setVisible(dot);
    placeMarks();
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    HvTap::resizeEvent(e);
    placeMarks();
  }

 private:
  void placeMarks() {
    const int right = width() / 2 + 12;
    badge_->move(right - 6, 2);
    dot_->move(right - 2, 4);
    badge_->raise();
    dot_->raise();
  }
  int index_;
  QLabel* icon_;
  QLabel* label_;
  QLabel* badge_;
  QWidget* dot_;
};

// The round access-card button of the five-tab layout on its bed.
class HvAccessButton : public HvTap {
 public:
  explicit HvAccessButton(QWidget* parent) : HvTap(parent) {
    setObjectName(QStringLiteral("homeAccessButton"));
    setFixedSize(kHvBedSide, kHvBedSide);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeExtension::backgroundColor(this));
    p.drawEllipse(rect());
    const QRectF disc((kHvBedSide - kHvButtonSide) / 2.0, (kHvBedSide - kHvButtonSide) / 2.0,
                      kHvButtonSide, kHvButtonSide);
    p.setBrush(ZVColors::getPrimaryColor());
    p.drawEllipse(disc);
    p.drawPixmap(QPointF(disc.center().x() - 15, disc.center().y() - 15),
                 homeIcon(HomeIcon::accessCard, 30, Qt::white));
  }
};

// The card of the overlay: the door-card page in a frame with round corners,
// dragged vertically by any of its parts.
class HvCard : public QWidget {
 public:
  explicit HvCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("homeAccessCard"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(
        QStringLiteral("#homeAccessCard{background:white;border-top-left-radius:17px;"
                       "border-top-right-radius:17px}"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    page_ = RouteConfig::buildPage(QString::fromLatin1(HomePage::kAccessCodeRoute),
                                   QVariantMap{{"isPopBox", true}});
    if (page_) {
      page_->setParent(this);
      column->addWidget(page_, 1);
      watch(page_);
    }
    installEventFilter(this);
  }
  std::function<void()> onDragStart;
  std::function<void(double dy)> onDragUpdate;
  std::function<void(QPointF drop)> onDragEnd;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton)
          return false;
        pressY_ = lastY_ = e->globalPosition().y();
        startTop_ = mapTo(window(), QPoint(0, 0));
        pressed_ = true;
        dragging_ = false;
        // The card takes presses its parts leave, so that a drag can start anywhere.
        if (watched == this)
          e->accept();
        return watched == this;
      }
      case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!pressed_)
          return false;
        const double y = e->globalPosition().y();
        if (!dragging_) {
          if (std::abs(y - pressY_) < QApplication::startDragDistance())
            return false;
          dragging_ = true;
          lastY_ = pressY_;
          if (onDragStart)
            onDragStart();
        }
        if (onDragUpdate)
          onDragUpdate(y - lastY_);
        lastY_ = y;
        return true;
      }
      case QEvent::MouseButtonRelease: {
        if (!pressed_)
          return false;
        pressed_ = false;
        if (!dragging_)
          return false;
        dragging_ = false;
        // The drop is where the card's top-left corner would be had it
        // followed the pointer: vertical moves only.
        if (onDragEnd)
          onDragEnd(QPointF(startTop_.x(), startTop_.y() + (lastY_ - pressY_)));
        return true;
      }
      default:
        return false;
    }
  }
  void childEvent(QChildEvent* e) override {
    QWidget::childEvent(e);
    if (e->added() && e->child()->isWidgetType())
      watch(static_cast<QWidget*>(e->child()));
  }

 private:
  void watch(QWidget* w) {
    w->installEventFilter(this);
    for (QWidget* c : w->findChildren<QWidget*>())
      c->installEventFilter(this);
  }
  QWidget* page_ = nullptr;
  bool pressed_ = false;
  bool dragging_ = false;
  double pressY_ = 0;
  double lastY_ = 0;
  QPoint startTop_;
};

// The dimmed layer over the body with the card on it.
class HvOverlay : public HvTap {
 public:
  explicit HvOverlay(QWidget* parent) : HvTap(parent) {
    setObjectName(QStringLiteral("homeAccessOverlay"));
    card_ = new HvCard(this);
  }
  HvCard* card() const { return card_; }

  // Moves the card to (top, height): at once during a drag, else over 300 ms.
  void place(double top, double height, bool animate) {
    targetTop_ = top;
    targetHeight_ = height;
    if (!animate || !placed_) {
      frames_.stop();
      placed_ = true;
      setCard(top, height);
      return;
    }
    if (std::abs(top - shownTop_) < 0.5 && std::abs(height - shownHeight_) < 0.5)
      return;
    fromTop_ = shownTop_;
    fromHeight_ = shownHeight_;
    startMs_ = platform::async::Clock::current().nowMs();
    if (!frames_.isActive())
      frames_.startPeriodic(kHvFrameMs, [this] { step(); });
  }
  double shownTop() const { return shownTop_; }
  bool sliding() const { return frames_.isActive(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 128));
  }
  void resizeEvent(QResizeEvent* e) override {
    HvTap::resizeEvent(e);
    setCard(shownTop_, shownHeight_);
  }

 private:
  void step() {
    const double t = std::min(1.0, double(platform::async::Clock::current().nowMs() - startMs_) /
                                       HomePage::kOverlaySlideMs);
    const double eased = 1 - (1 - t) * (1 - t);
    setCard(fromTop_ + (targetTop_ - fromTop_) * eased,
            fromHeight_ + (targetHeight_ - fromHeight_) * eased);
    if (t >= 1)
      frames_.stop();
  }
  void setCard(double top, double height) {
    shownTop_ = top;
    shownHeight_ = height;
    card_->setGeometry(0, static_cast<int>(std::lround(top)), width(),
                       std::max(0, static_cast<int>(std::lround(height))));
  }
  HvCard* card_;
  bool placed_ = false;
  double shownTop_ = 0, shownHeight_ = 0;
  double fromTop_ = 0, fromHeight_ = 0;
  double targetTop_ = 0, targetHeight_ = 0;
  std::int64_t startMs_ = 0;
  platform::async::Timer frames_;
};

// The body: the page view, the overlay over it.
class HvBody : public QWidget {
 public:
  explicit HvBody(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("homeBody"));
    stack_ = new QStackedWidget(this);
    stack_->setObjectName(QStringLiteral("homePageView"));
  }
  QStackedWidget* stack() const { return stack_; }
  QPointer<HvOverlay> overlay;

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    stack_->setGeometry(rect());
    if (overlay)
      overlay->setGeometry(rect());
  }

 private:
  QStackedWidget* stack_;
};

class HomeView : public platform::pages::View<HomeState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("homePage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The home page is never popped by the system's back gesture.
    scope_ = new platform::navigator::WillPopScope([] { return false; }, this);
    scope_->setObjectName(QStringLiteral("homeScope"));
    outer->addWidget(scope_);
    auto* column = new QVBoxLayout(scope_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    barHost_ = new QWidget(scope_);
    barHost_->setObjectName(QStringLiteral("homeBarHost"));
    auto* barColumn = new QVBoxLayout(barHost_);
    barColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(barHost_);
    cover_ = new HvBarCover(barHost_);
    cover_->hide();
    body_ = new HvBody(scope_);
    column->addWidget(body_, 1);
    tabBar_ = new QWidget(scope_);
    tabBar_->setObjectName(QStringLiteral("homeTabBar"));
    tabBar_->setAttribute(Qt::WA_StyledBackground, true);
    auto* items = new QHBoxLayout(tabBar_);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(0);
    column->addWidget(tabBar_);
    accessButton_ = new HvAccessButton(scope_);
    accessButton_->onTap = [this] { accessButtonTapped(); };
    accessButton_->hide();
    controller_ = context().state().pageController;
    if (controller_) {
      QPointer<HomeView> self(this);
      controller_->onJump = [self](int page) {
        if (self)
          self->showPage(page);
      };
    }
  }

  void render(const HomeState& s) override {
    if (!layoutBuilt_ || five_ != s.momentPermission)
      rebuildLayout(s);
    renderBar(s);
    renderTabs(s);
    renderOverlay(s);
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    platform::pages::View<HomeState>::resizeEvent(e);
    placeButton();
    cover_->setGeometry(barHost_->rect());
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::LayoutRequest || e->type() == QEvent::Show)
      placeButton();
    return platform::pages::View<HomeState>::event(e);
  }

 private:
  // ---- the page view ----

  void rebuildLayout(const HomeState& s) {
    five_ = s.momentPermission;
    layoutBuilt_ = true;
    tabs_ = HomePage::tabs(five_);
    QStackedWidget* stack = body_->stack();
    // The messages and workbench pages stay; the others follow the layout.
    while (static_cast<int>(pages_.size()) > 2) {
      QWidget* holder = pages_.back();
      pages_.pop_back();
      stack->removeWidget(holder);
      delete holder;
    }
    for (std::size_t i = pages_.size(); i < tabs_.size(); ++i) {
      auto* holder = new QWidget();
      holder->setObjectName(QStringLiteral("homePageHolder%1").arg(i));
      auto* l = new QVBoxLayout(holder);
      l->setContentsMargins(0, 0, 0, 0);
      pages_.push_back(holder);
      stack->addWidget(holder);
    }
    // The bar's items, one per tab.
    auto* row = static_cast<QHBoxLayout*>(tabBar_->layout());
    for (HvTabItem* item : items_)
      delete item;
    items_.clear();
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
      auto* item = new HvTabItem(static_cast<int>(i), tabBar_);
      item->onTap = [this, i] { tabTapped(static_cast<int>(i)); };
      row->addWidget(item, 1);
      items_.push_back(item);
    }
    accessButton_->setVisible(five_);
    const int page = controller_ ? controller_->page() : 0;
    showPage(std::min(page, static_cast<int>(tabs_.size()) - 1));
    placeButton();
  }

  // Shows the tab's page, built from its route on first use; the access-card
  // tab's page is built again each time it shows.
  void showPage(int index) {
    if (index < 0 || index >= static_cast<int>(pages_.size()))
      return;
    QStackedWidget* stack = body_->stack();
    const int before = stack->currentIndex();
    if (before >= 0 && before != index && before < static_cast<int>(tabs_.size()) &&
        !tabs_[static_cast<std::size_t>(before)].keepAlive)
      clearHolder(pages_[static_cast<std::size_t>(before)]);
    QWidget* holder = pages_[static_cast<std::size_t>(index)];
    const HomeTab& tab = tabs_[static_cast<std::size_t>(index)];
    if (!tab.route.isEmpty() && holder->layout()->count() == 0) {
      QWidget* page = RouteConfig::buildPage(tab.route, {});
      if (!page) {
        // The route said why in the log; the tab says it to the user.
        auto* note = new QLabel(QStringLiteral("此页面暂不可用"), holder);
        note->setObjectName(QStringLiteral("homePageMissing"));
        note->setAlignment(Qt::AlignCenter);
        page = note;
      }
      page->setParent(holder);
      holder->layout()->addWidget(page);
    }
    stack->setCurrentIndex(index);
    if (index != context().state().tabIndex)
      dispatch(HomeActionCreator::setTabIndex(index));
  }
  static void clearHolder(QWidget* holder) {
    while (QLayoutItem* item = holder->layout()->takeAt(0)) {
      delete item->widget();
      delete item;
    }
  }

  // ---- the title bar ----

  void renderBar(const HomeState& s) {
    const QString title = HomePage::title(s);
    const QString key =
        QStringLiteral("%1|%2|%3|%4").arg(title).arg(s.tabIndex).arg(s.todoReorderable).arg(five_);
    if (key != barKey_) {
      barKey_ = key;
      delete bar_;
      CommonAppBarOptions o;
      o.showBack = false;
      o.onTap = [this] { titleTapped(); };
      o.onDoubleTap = [this] { titleDoubleTapped(); };
      o.leading = leading(s);
      o.actions = actions(s);
      bar_ = getCommonAppBar(this, title, std::move(o));
      barHost_->layout()->addWidget(bar_);
    }
    cover_->setGeometry(barHost_->rect());
    cover_->setVisible(s.showAccessOverLay);
    cover_->raise();
  }
  QWidget* leading(const HomeState& s) {
    if (s.tabIndex != 1 || !s.todoReorderable)
      return nullptr;
    auto* cancel = new HvTap();
    cancel->setObjectName(QStringLiteral("homeReorderCancel"));
    auto* l = new QHBoxLayout(cancel);
    l->setContentsMargins(8, 0, 8, 0);
    auto* text = new QLabel(S::current().common_cancel(), cancel);
    text->setStyleSheet(QStringLiteral("color:#00CABE;font-size:14pt"));
    l->addWidget(text);
    cancel->onTap = [] { hvCommit("save_todo_reorderable", TodoHeaderItems::CANCEl); };
    return cancel;
  }
  std::vector<QWidget*> actions(const HomeState& s) {
    const QColor ink = ZVColors::adjustToThemeColor(this, QColor::fromRgba(0xFFE9E9E9),
                                                    QColor::fromRgba(0xFF4F4F4F));
    std::vector<QWidget*> out;
    QPointer<HomeView> self(this);
    if (s.tabIndex == 0) {
      auto* search = new HvIconButton("homeSearch", HomeIcon::search, 24, ink);
      search->onTap = [self] {
        if (!self)
          return;
        if (self->context().state().showAccessOverLay)
          hvCommit("dismiss_access_overlay");
        else
          account_ui::pushRoute(self, QStringLiteral("page/searchPage"));
      };
      auto* more = new HvIconButton("homeMore", HomeIcon::more, 24, ink);
      more->onPress = [self](QPointF global) {
        if (self)
          self->tapDown_ = global;
      };
      more->onTap = [self] {
        if (!self)
          return;
        if (self->context().state().showAccessOverLay)
          hvCommit("dismiss_access_overlay");
        else
          platform::async::spawn(self->showPopupMenu());
      };
      out = {search, more};
    } else if (s.tabIndex == 1) {
      if (s.todoReorderable) {
        auto* save = new HvTap();
        save->setObjectName(QStringLiteral("homeReorderSave"));
        save->setFixedSize(64, kHvBarHeight);
        auto* text = new QLabel(S::current().common_save(), save);
        text->setAlignment(Qt::AlignCenter);
        text->setGeometry(8, (kHvBarHeight - 28) / 2, 48, 28);
        text->setStyleSheet(
            QStringLiteral("color:white;background:#00CABE;border-radius:4px;font-size:14px"));
        save->onTap = [] { hvCommit("save_todo_reorderable", TodoHeaderItems::SAVE); };
        out = {save};
      } else {
        auto* scan = new HvIconButton("homeScan", HomeIcon::scan, 26, ink);
        scan->onTap = [self] {
          if (self)
            platform::async::spawn(hvScan(self.data()));
        };
        out = {scan};
      }
    } else if (s.tabIndex == 3 && five_) {
      auto* search = new HvIconButton("homeMomentSearch", HomeIcon::search, 22, ink);
      search->onTap = [self] {
        if (self)
          account_ui::pushRoute(self, QStringLiteral("page/momentCircleSearchPage"));
      };
      auto* mine = new HvIconButton("homeMyMoments", HomeIcon::myMoments, 28, ink);
      mine->onTap = [self] {
        if (self)
          account_ui::pushRoute(self, QStringLiteral("page/momentMinePage"));
      };
      out = {search, mine};
    }
    return out;
  }
  void titleTapped() {
    const HomeState s = context().state();
    if (five_ && s.tabIndex == 3)
      hvCommit("MOMENT_CIRCLE_SCROLL_TOP");
  }
  void titleDoubleTapped() {
    const HomeState s = context().state();
    if (s.showAccessOverLay)
      hvCommit("dismiss_access_overlay");
    else if (s.tabIndex == 0)
      hvCommit("scroll_to_top");
    else if (five_ && s.tabIndex == 3)
      hvCommit("MOMENT_CIRCLE_SCROLL_TOP");
  }

  // ---- the more menu ----

  QCoro::Task<void> showPopupMenu() {
    QPointer<HomeView> self(this);
    auto* nav = platform::navigator::Navigator::of(this);
    if (!nav)
      co_return;
    const QPointF at = nav->mapFromGlobal(tapDown_);
    struct Entry {
      home_page::ActionItems value;
      HomeIcon icon;
      bool image;
      QString label;
      const char* suffix;
    };
    const S& t = S::current();
    const Entry entries[] = {
        {home_page::ActionItems::QR_SCAN, HomeIcon::scan, false, t.tab_qrcode(), "Qrscan"},
        {home_page::ActionItems::CREATE_GROUP, HomeIcon::group, false, t.create_group(),
         "CreateGroup"},
        {home_page::ActionItems::ONE_KEY_READ, HomeIcon::read, false, t.tab_onekeyread(),
         "OneKeyRead"},
        {home_page::ActionItems::SEND_LOG, HomeIcon::sendLog, true, QStringLiteral("发送日志"),
         "SendLog"},
        {home_page::ActionItems::STAR_MAN, HomeIcon::starMan, true, QStringLiteral("星标联系人"),
         "StarMan"},
    };
    std::vector<PopupCustomMenuEntry*> items;
    for (const Entry& e : entries) {
      auto* row = new QWidget();
      row->setFixedHeight(48);
      auto* l = new QHBoxLayout(row);
      l->setContentsMargins(12, 0, 16, 0);
      l->setSpacing(12);
      auto* icon = new QLabel(row);
      icon->setPixmap(homeIcon(e.icon, 22, QColor::fromRgba(kHvMenuGreen)));
      l->addWidget(icon);
      auto* label = new QLabel(e.label, row);
      label->setStyleSheet(QStringLiteral("color:#010101;font-size:14pt"));
      l->addWidget(label, 1);
      items.push_back(
          new PopupCustomMenuItem(static_cast<int>(e.value), row, QMargins(), true, 48));
    }
    const QVariant chosen = co_await showCustomMenu(
        this, std::move(items), RelativeRect{at.x(), at.y(), 999999, 999999}, MenuShape{6});
    if (!chosen.isValid() || chosen.isNull()) {
      hvTrace(QStringLiteral("FRONT-ADD-"));
      co_return;
    }
    const auto value = static_cast<home_page::ActionItems>(chosen.toInt());
    for (const Entry& e : entries)
      if (e.value == value)
        hvTrace(QStringLiteral("FRONT-ADD-") + QString::fromLatin1(e.suffix));
    if (!self)
      co_return;
    switch (value) {
      case home_page::ActionItems::QR_SCAN:
        co_await hvScan(self.data());
        break;
      case home_page::ActionItems::CREATE_GROUP:
        account_ui::pushRoute(self, QStringLiteral("page/groupMember"),
                              {{"memberOperationType", "create_group"}});
        break;
      case home_page::ActionItems::ONE_KEY_READ:
        self->dispatch(HomeActionCreator::allRead());
        break;
      case home_page::ActionItems::SEND_LOG:
        self->dispatch(HomeActionCreator::sendLogFile());
        break;
      case home_page::ActionItems::STAR_MAN:
        account_ui::pushRoute(self, QStringLiteral("page/StarManPage"));
        break;
    }
  }

  // ---- the bottom bar ----

  void tabTapped(int index) {
    // The five-tab layout's middle item is only room for the round button.
    if (five_ && index == 2)
      return;
    dispatch(HomeActionCreator::jumpToPage(index));
  }
  void renderTabs(const HomeState& s) {
    tabBar_->setStyleSheet(QStringLiteral("#homeTabBar{background:%1}")
                               .arg(ThemeExtension::backgroundColor(this).name()));
    for (HvTabItem* item : items_) {
      const int i = item->index();
      const bool selected = i == s.tabIndex;
      const HomeTab& tab = tabs_[static_cast<std::size_t>(i)];
      std::optional<HomeIcon> icon;
      QString label = tab.label;
      QString badge;
      bool dot = false;
      if (i == 0) {
        icon = HomeIcon::message;
        badge = ConversationWidget::badgeText(s.unreadCount);
      } else if (i == 1) {
        icon = HomeIcon::workbench;
        dot = s.discoverUnreadCount > 0;
      } else if (i == 2 && !five_) {
        icon = HomeIcon::accessCard;
      } else if (i == 3 && five_) {
        const bool top = selected && s.momentShowTop;
        icon = top ? HomeIcon::backToTop : HomeIcon::moment;
        if (top)
          label = S::current().moment_top();
        dot = s.momentNotice && s.circleUnreadCount > 0;
      } else if (i == static_cast<int>(tabs_.size()) - 1) {
        icon = HomeIcon::me;
      }
      item->present(icon, label, selected, badge, dot);
    }
  }
  void placeButton() {
    if (!accessButton_ || !tabBar_)
      return;
    const QPoint barTop = tabBar_->mapTo(scope_, QPoint(0, 0));
    const int inset = (kHvBedSide - kHvButtonSide) / 2;
    accessButton_->move((scope_->width() - kHvBedSide) / 2, barTop.y() - 8 - inset);
    accessButton_->raise();
  }

  // ---- the access card ----

  void accessButtonTapped() {
    const HomeState s = context().state();
    if (!s.showAccessOverLay) {
      dispatch(HomeActionCreator::setShowAccessOverLay(true));
      // Slid in once the card has been laid out below the screen.
      if (auto life = s.lifecycle) {
        const HvCtx ctx = context();
        life->slideIn.start(kHvFrameMs, [ctx] {
          ctx.dispatch(HomeActionCreator::setAccessAnimationInOrOut(true));
        });
      }
    } else if (s.accessAnimationInOrOut) {
      hvCommit("dismiss_access_overlay");
    }
  }
  void renderOverlay(const HomeState& s) {
    if (!s.showAccessOverLay) {
      delete body_->overlay.data();
      return;
    }
    if (!body_->overlay) {
      auto* overlay = new HvOverlay(body_);
      overlay->setGeometry(body_->rect());
      overlay->onTap = [] { hvCommit("dismiss_access_overlay"); };
      HvCard* card = overlay->card();
      const HvCtx ctx = context();
      card->onDragStart = [ctx] {
        ctx.dispatch(HomeActionCreator::setDragPosition(HomePage::kDragStart));
      };
      card->onDragUpdate = [ctx](double dy) {
        ctx.dispatch(HomeActionCreator::setDragPosition(dy));
        Log::f(QStringLiteral("onDragUpdate ") + QString::number(dy));
      };
      card->onDragEnd = [ctx](QPointF drop) {
        ctx.dispatch(HomeActionCreator::setDragPosition(HomePage::kNoDrag));
        Log::f(QStringLiteral("onDragEnd Offset(%1, %2)").arg(drop.x()).arg(drop.y()));
        if (drop.y() > HomePage::kDismissDropY)
          hvCommit("dismiss_access_overlay");
      };
      body_->overlay = overlay;
      overlay->show();
    }
    body_->overlay->raise();
    if (!cardHeight_)
      cardHeight_ = HomePage::accessCardHeight(ScreenUtil::getScreenW(this));
    const auto [top, height] =
        HomePage::cardPlacement(s, ScreenUtil::getScreenH(this), *cardHeight_);
    body_->overlay->place(top, height, s.dragPosition == HomePage::kNoDrag);
  }

  platform::navigator::WillPopScope* scope_ = nullptr;
  QWidget* barHost_ = nullptr;
  HvBarCover* cover_ = nullptr;
  QPointer<CommonAppBar> bar_;
  QString barKey_;
  HvBody* body_ = nullptr;
  QWidget* tabBar_ = nullptr;
  HvAccessButton* accessButton_ = nullptr;
  std::vector<HvTabItem*> items_;
  std::vector<QWidget*> pages_;
  std::vector<HomeTab> tabs_;
  std::shared_ptr<HomePageController> controller_;
  bool five_ = true;
  bool layoutBuilt_ = false;
  std::optional<double> cardHeight_;
  QPointF tapDown_;
};

}  // namespace

platform::pages::View<HomeState>* makeHomeView() {
  return new HomeView();
}
