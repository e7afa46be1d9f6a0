#include "page/conversation_page/bottom_editor_component/emotion_manager_component/emotion_manager_component.h"

#include "res/theme_manager.h"
#include "routers_config/route_config.h"
#include "utils/emotion/emotion_util.h"
#include "utils/log.h"
#include "views/custom_dialog_view.h"
#include "views/pop_view_tool.h"
#include "views/scroll_detector.h"
#include "widgets/load_image.h"

#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedWidget>

using platform::pages::Action;
using platform::pages::makeAction;
using EmState = EmotionManagerState;
using EmCtx = platform::pages::Context<EmotionManagerState>;
namespace EMA = EmotionManagerAction;

// ---- page position ----

void EmotionPageController::jumpToPage(int page) {
  const int clamped = count_ <= 0 ? 0 : std::clamp(page, 0, count_ - 1);
  if (clamped == page_)
    return;
  page_ = clamped;
  if (onPageChanged)
    onPageChanged(page_);
}

void EmotionPageController::setPageCount(int count) {
  count_ = std::max(0, count);
  if (count_ > 0 && page_ >= count_)
    jumpToPage(count_ - 1);
}

// ---- action creators ----

Action EmotionManagerActionCreator::onPageChanged(int index) {
  return makeAction(EMA::onPageChanged, index);
}
Action EmotionManagerActionCreator::setCurrentEmotionMap(std::shared_ptr<EmotionMap> package) {
  return makeAction(EMA::setCurrentEmotionMap,
                    package ? std::optional<EmotionMap>(*package) : std::optional<EmotionMap>());
}
Action EmotionManagerActionCreator::setCurrentPosition(int position) {
  return makeAction(EMA::setCurrentPosition, position);
}
Action EmotionManagerActionCreator::setPreIndex(int index) {
  return makeAction(EMA::setPreIndex, index);
}
Action EmotionManagerActionCreator::trunPage(bool forward) {
  return makeAction(EMA::trunPage, forward);
}
Action EmotionManagerActionCreator::updateCurrentPage(int page) {
  return makeAction(EMA::updateCurrentPage, page);
}
Action EmotionManagerActionCreator::updateCurrentTabPage(int page) {
  return makeAction(EMA::updateCurrentTabPage, page);
}
Action EmotionManagerActionCreator::updateEmotion(std::shared_ptr<EmotionMap> package) {
  return makeAction(EMA::updateEmotion, std::move(package));
}

QString EmotionManagerComponent::tapKindOf(const EmotionMap& package) {
  if (EmotionUtil::isFavoriteEmotion(package.pkgId))
    return QStringLiteral("favor_emotion_click");
  const auto& nd = EmotionUtil::defaultNewIPEmotion;
  if (nd && EmotionUtil::idMatches(nd->pkgId, package.pkgId))
    return QStringLiteral("big_emotion_click");
  const auto& d = EmotionUtil::defaultEmotion;
  if (d && EmotionUtil::idMatches(d->pkgId, package.pkgId))
    return QStringLiteral("small_emotion_click");
  return package.showAll == 1 ? QStringLiteral("small_emotion_click")
                              : QStringLiteral("big_emotion_click");
}

int EmotionManagerComponent::pagesOf(const EmotionMap& package) {
  const int size = std::max(1, package.columns * package.rows);
  return (std::max(0, package.count) + size - 1) / size;
}

namespace {

using EmPackage = std::shared_ptr<EmotionMap>;

struct EmotionComponentHooks {
  EmotionManagerComponent::TapHandler onTap;
  std::function<void(const Action&)> broadcast;
};

int emIndexOf(const EmState& s, const EmPackage& p) {
  if (!p)
    return -1;
  for (std::size_t i = 0; i < s.emotionsList.size(); ++i)
    if (s.emotionsList[i] == p)
      return int(i);
  return -1;
}

int emIndexById(const EmState& s, const QString& pkgId) {
  for (std::size_t i = 0; i < s.emotionsList.size(); ++i)
    if (EmotionUtil::idMatches(s.emotionsList[i]->pkgId, pkgId))
      return int(i);
  return -1;
}

// The first grid page of a package: the pages of every package before it.
int emFirstPageOf(const EmState& s, int packageIndex) {
  int pages = 0;
  for (int i = 0; i < packageIndex && i < int(s.emotionsList.size()); ++i)
    pages += EmotionManagerComponent::pagesOf(*s.emotionsList[std::size_t(i)]);
  return pages;
}

void emMoveTabs(const EmCtx& ctx, int tabPage) {
  ctx.state().tabPageController->jumpToPage(tabPage);
  ctx.dispatch(EmotionManagerActionCreator::updateCurrentTabPage(tabPage));
}

void emUpdateEmotion(const EmCtx& ctx, const EmotionComponentHooks& hooks, const EmPackage& p) {
  const Action chosen = EmotionManagerActionCreator::setCurrentEmotionMap(p);
  ctx.dispatch(chosen);
  if (hooks.broadcast)
    hooks.broadcast(chosen);
  const EmState s = ctx.state();
  // The package is found by its id: the remembered one is a copy of the
  // registry's (the Part's look-up by object would find no copy).
  int a = emIndexOf(s, p);
  if (a < 0 && p)
    a = emIndexById(s, p->pkgId);
  const int start = a < 1 ? 0 : emFirstPageOf(s, a);
  ctx.dispatch(EmotionManagerActionCreator::updateCurrentPage(start));
  s.pageController->jumpToPage(start);
}

void emOnPageChanged(const EmCtx& ctx, int index) {
  const EmState s = ctx.state();
  int p = 0;
  for (const auto& [key, pkg] : s.pageSizeKey)
    if (key <= index)
      ++p;
  if (p >= int(s.pageSizeKey.size()))
    return;
  const EmPackage package = s.pageSizeKey[std::size_t(p)].second;
  const int start = p == 0 ? 0 : s.pageSizeKey[std::size_t(p - 1)].first;
  if (s.preIndex != p)
    ctx.dispatch(EmotionManagerActionCreator::setCurrentEmotionMap(package));
  ctx.dispatch(EmotionManagerActionCreator::setCurrentPosition(index - start));
  ctx.dispatch(EmotionManagerActionCreator::setPreIndex(p));
  ctx.dispatch(EmotionManagerActionCreator::updateCurrentPage(index));
  // The tab of the package, on its tab page.
  const int tab = std::max(0, emIndexOf(ctx.state(), package));
  emMoveTabs(ctx, tab / EmotionManagerComponent::kTabsPerPage);
}

QCoro::Task<void> emInit(EmCtx ctx, EmotionComponentHooks hooks) {
  auto defaultTask = EmotionUtil::getDefaultEmotion();
  EmPackage def = co_await std::move(defaultTask);
  auto newDefaultTask = EmotionUtil::getDefaultNewIPEmotion();
  EmPackage newDefault = co_await std::move(newDefaultTask);
  auto favouritesTask = EmotionUtil::getFavorEmotion(false);
  EmPackage favourites = co_await std::move(favouritesTask);
  auto extTask = EmotionUtil::getExtEmotionsMap(false);
  EmotionUtil::ExtMap ext = co_await std::move(extTask);
  if (!ctx.isAlive())
    co_return;
  std::vector<EmPackage> order;
  for (const EmPackage& p : {favourites, newDefault, def})
    if (p)
      order.push_back(p);
  for (const auto& [name, p] : ext)
    if (p)
      order.push_back(p);
  std::vector<EmotionGridPage> grid;
  std::vector<std::pair<int, EmPackage>> keys;
  for (const EmPackage& p : order) {
    const int pages = EmotionManagerComponent::pagesOf(*p);
    const QString kind = EmotionManagerComponent::tapKindOf(*p);
    for (int i = 0; i < pages; ++i)
      grid.push_back({p, i, p->columns * p->rows, p->columns, kind});
    // A package without pages gets no key: it would take the key of the
    // package before it and so hide that package from the paging.
    if (pages > 0)
      keys.emplace_back(int(grid.size()), p);
  }
  ctx.dispatch(makeAction(EMA::setGridViewList, std::move(grid)));
  ctx.dispatch(makeAction(EMA::setEmotionsList, order));
  ctx.dispatch(makeAction(EMA::setPageSizeKey, std::move(keys)));
  const EmState s = ctx.state();
  Log::f(QStringLiteral("表情面板 表情包:%1 页数:%2")
             .arg(s.emotionsList.size())
             .arg(s.gridViewList.size()));
  if (newDefault && !s.curEmotion) {
    emUpdateEmotion(ctx, hooks, newDefault);
    ctx.dispatch(EmotionManagerActionCreator::setCurrentEmotionMap(newDefault));
    co_return;
  }
  if (!s.curEmotion)
    co_return;
  emUpdateEmotion(ctx, hooks, s.curEmotion);
  const int index = emIndexById(s, s.curEmotion->pkgId);
  ctx.state().pageController->jumpToPage(ctx.state().currentPage);
  emMoveTabs(ctx, index / EmotionManagerComponent::kTabsPerPage);
}

// ---- the view ----

QColor emGrey(bool dark, bool enabled) {
  if (enabled)
    return QColor(0x99, 0x99, 0x99);
  return dark ? QColor(0x44, 0x44, 0x44) : QColor(0x55, 0x55, 0x55);
}

// A cell or a button that acts on a primary click.
class EmClickable : public QWidget {
 public:
  explicit EmClickable(QWidget* parent = nullptr) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
  }
  std::function<void()> onClick;

 protected:
  // Taken here: a press that went on up would reach the pop-up around the
  // panel, which closes on a press outside its content.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick)
      onClick();
  }
};

// One emoticon of a grid page.
QWidget* emItemView(const EmotionGridPage& page,
                    int index,
                    double side,
                    const EmotionManagerComponent::TapHandler& onTap,
                    QWidget* host) {
  auto* cell = new EmClickable();
  cell->setFixedSize(int(side), int(side));
  const auto entity = page.package->getEntityByIndex(index);
  if (!entity)
    return cell;
  cell->setObjectName(QStringLiteral("emotionItem"));
  cell->setProperty("shortcut", entity->shortcut);
  cell->setToolTip(entity->shortcut);
  LoadImage::Options o;
  o.url = entity->fileFixed;
  const double inner = std::max(8.0, side - 12);
  o.width = inner;
  o.height = inner;
  o.fit = BoxFit::cover;
  o.defaultImage = QStringLiteral("link_default");
  o.memCacheWidth = entity->isSmall ? 64 : 32;
  // Favourites load by address; every other package's pictures are files,
  // then application assets.
  o.isLocalFile =
      !EmotionUtil::isFavoriteEmotion(page.package->pkgId) && QFileInfo(entity->fileFixed).isFile();
  auto* image = new LoadImage(o, cell);
  image->setAttribute(Qt::WA_TransparentForMouseEvents);
  image->setGeometry(6, 6, int(inner), int(inner));
  const auto package = page.package;
  const QString kind = page.tapKind;
  QPointer<QWidget> context(host);
  cell->onClick = [package, index, kind, onTap, context] {
    // Looked up again: the package may have changed since the page was built.
    const auto now = package->getEntityByIndex(index);
    if (now && onTap)
      onTap(context.data(), EmotionTap{now, package->pkgId, kind});
  };
  return cell;
}

QWidget* emGridView(const EmotionGridPage& page,
                    QSize area,
                    const EmotionManagerComponent::TapHandler& onTap,
                    QWidget* host) {
  auto* w = new QWidget();
  w->setObjectName(QStringLiteral("emotionGridPage"));
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, ZVColors::getConvListBgColor(host));
  w->setPalette(pal);
  auto* grid = new QGridLayout(w);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  const int columns = std::max(1, page.columns);
  const int rows = std::max(1, (page.pageSize + columns - 1) / columns);
  const double side =
      std::max(16.0, std::min(double(area.width()) / columns, double(area.height()) / rows));
  const int first = page.page * page.pageSize;
  const int count = std::min(page.pageSize, page.package->count - first);
  for (int i = 0; i < count; ++i)
    grid->addWidget(emItemView(page, first + i, side, onTap, host), i / columns, i % columns,
                    Qt::AlignCenter);
  grid->setRowStretch(rows, 1);
  grid->setColumnStretch(columns, 1);
  return w;
}

class EmDots : public QWidget {
 public:
  int count = 0;
  int current = 0;
  std::function<void(int)> onDot;
  static constexpr int kDot = 8;
  static constexpr int kGap = 6;
  QSize sizeHint() const override {
    const int n = std::min(count, 30);
    return {n * kDot + std::max(0, n - 1) * kGap + 8, kDot + 8};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < std::min(count, 30); ++i) {
      p.setBrush(i == current ? QColor(0x8C, 0xC8, 0xFF) : QColor(0xBB, 0xBB, 0xBB));
      p.drawEllipse(QRect(4 + i * (kDot + kGap), 4, kDot, kDot));
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const int i = (int(e->position().x()) - 4) / (kDot + kGap);
    if (i >= 0 && i < std::min(count, 30) && onDot)
      onDot(i);
  }
};

class EmArrow : public EmClickable {
 public:
  EmArrow(bool forward, QWidget* parent) : EmClickable(parent), forward_(forward) {
    setFixedSize(20, EmotionManagerComponent::kTabBarHeight);
  }
  bool enabled = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(emGrey(ZVColors::isDark(this), enabled), 1.6));
    const double cx = width() / 2.0, cy = height() / 2.0, d = forward_ ? 3 : -3;
    p.drawPolyline(
        QPolygonF({QPointF(cx - d, cy - 6), QPointF(cx + d, cy), QPointF(cx - d, cy + 6)}));
  }

 private:
  bool forward_;
};

// A tab: the favourites' heart, or the package's first emoticon.
class EmTab : public EmClickable {
 public:
  EmTab(const std::shared_ptr<EmotionMap>& package, QWidget* parent) : EmClickable(parent) {
    setFixedSize(EmotionManagerComponent::kTabBarHeight, EmotionManagerComponent::kTabBarHeight);
    favourite_ = EmotionUtil::isFavoriteEmotion(package->pkgId);
    setObjectName(QStringLiteral("emotionTab"));
    setProperty("pkgId", package->pkgId);
    if (!favourite_) {
      LoadImage::Options o;
      const auto first = package->getEntityByIndex(0);
      o.url = first ? first->fileFixed : QString();
      o.isLocalFile = first && QFileInfo(first->fileFixed).isFile();
      o.width = o.height = 24;
      o.defaultImage = QStringLiteral("none");
      auto* image = new LoadImage(o, this);
      image->setAttribute(Qt::WA_TransparentForMouseEvents);
      image->setGeometry(4, 4, 24, 24);
    }
  }
  bool current = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (current)
      p.fillRect(rect(),
                 ZVColors::isDark(this) ? QColor(0x3A, 0x3A, 0x3A) : QColor(0xE5, 0xE5, 0xE5));
    if (favourite_) {
      // A heart in red.
      QPainterPath heart;
      const double cx = width() / 2.0, top = 10;
      heart.moveTo(cx, top + 3);
      heart.cubicTo(cx - 2, top - 3, cx - 9, top - 1, cx - 8, top + 5);
      heart.cubicTo(cx - 7, top + 9, cx, top + 13, cx, top + 14);
      heart.cubicTo(cx, top + 13, cx + 7, top + 9, cx + 8, top + 5);
      heart.cubicTo(cx + 9, top - 1, cx + 2, top - 3, cx, top + 3);
      p.fillPath(heart, QColor(0xF0, 0x3E, 0x3E));
    }
  }

 private:
  bool favourite_ = false;
};

class EmSettingsButton : public EmClickable {
 public:
  explicit EmSettingsButton(QWidget* parent) : EmClickable(parent) {
    setObjectName(QStringLiteral("emotionSettings"));
    setFixedSize(EmotionManagerComponent::kTabBarHeight, EmotionManagerComponent::kTabBarHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x88, 0x88, 0x88), 1.6));
    const QPointF c(width() / 2.0, height() / 2.0);
    p.drawEllipse(c, 3.0, 3.0);
    for (int i = 0; i < 6; ++i) {
      p.save();
      p.translate(c);
      p.rotate(60.0 * i);
      p.drawLine(QPointF(0, -5), QPointF(0, -8));
      p.restore();
    }
    p.drawEllipse(c, 6.0, 6.0);
  }
};

class EmView : public platform::pages::View<EmState> {
 public:
  explicit EmView(EmotionManagerComponent::TapHandler onTap) : onTap_(std::move(onTap)) {}

  void build() override {
    setObjectName(QStringLiteral("emotionPanel"));
    // Opaque over the message list it opens on.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ZVColors::getConvListBgColor(this));
    setPalette(pal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    gridArea_ = new QWidget(this);
    gridArea_->setObjectName(QStringLiteral("emotionGridArea"));
    stack_ = new QStackedWidget();
    stack_->setObjectName(QStringLiteral("emotionGrids"));
    auto* detector = new ScrollDetector(
        stack_,
        [this](ScrollDirection d) {
          dispatch(EmotionManagerActionCreator::trunPage(d == ScrollDirection::up));
        },
        gridArea_);
    auto* gridLayout = new QVBoxLayout(gridArea_);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->addWidget(detector);
    dots_ = new EmDots();
    dots_->setParent(gridArea_);
    dots_->setObjectName(QStringLiteral("emotionDots"));
    column->addWidget(gridArea_);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("color:#E0E0E0"));
    column->addWidget(divider);
    auto* tabBar = new QWidget(this);
    tabBar->setObjectName(QStringLiteral("emotionTabBar"));
    tabBar->setFixedHeight(EmotionManagerComponent::kTabBarHeight);
    tabRow_ = new QHBoxLayout(tabBar);
    tabRow_->setContentsMargins(8, 0, 8, 0);
    tabRow_->setSpacing(4);
    prev_ = new EmArrow(false, tabBar);
    prev_->setObjectName(QStringLiteral("emotionTabsPrevious"));
    next_ = new EmArrow(true, tabBar);
    next_->setObjectName(QStringLiteral("emotionTabsNext"));
    tabs_ = new QWidget(tabBar);
    tabs_->setObjectName(QStringLiteral("emotionTabs"));
    tabsRow_ = new QHBoxLayout(tabs_);
    tabsRow_->setContentsMargins(0, 0, 0, 0);
    tabsRow_->setSpacing(4);
    auto* settings = new EmSettingsButton(tabBar);
    tabRow_->addWidget(prev_);
    tabRow_->addWidget(tabs_, 1);
    tabRow_->addWidget(next_);
    tabRow_->addWidget(settings);
    column->addWidget(tabBar);
    bottom_ = new QWidget(this);
    column->addWidget(bottom_);
    // A box taller than the panel keeps the room below it.
    column->addStretch(1);
    prev_->onClick = [this] {
      if (!prev_->enabled)
        return;
      const EmState& s = state_;
      const int to = s.tabPageController->page() - 1;
      s.tabPageController->jumpToPage(to);
      dispatch(EmotionManagerActionCreator::updateCurrentTabPage(s.tabPageController->page()));
    };
    next_->onClick = [this] {
      if (!next_->enabled)
        return;
      const EmState& s = state_;
      s.tabPageController->jumpToPage(s.currentTabPage + 1);
      dispatch(EmotionManagerActionCreator::updateCurrentTabPage(s.tabPageController->page()));
    };
    settings->onClick = [this] {
      QWidget* context = window();
      PopViewTool::dismissMenu(this);
      QWidget* page = RouteConfig::buildPage(QStringLiteral("page/emotionSettingManagePage"), {});
      if (!page)
        return;
      page->setFixedSize(540, 540);
      CustomDialogViewUtils::showCustomDialogView(context, 0, page, 0, 0, true);
    };
    dots_->onDot = [this](int i) {
      const EmState& s = state_;
      dispatch(EmotionManagerActionCreator::setCurrentPosition(i));
      if (!s.curEmotion || s.preIndex >= int(s.pageSizeKey.size()))
        return;
      const int end = s.pageSizeKey[std::size_t(s.preIndex)].first;
      s.pageController->animateToPage(end - EmotionManagerComponent::pagesOf(*s.curEmotion) + i);
    };
  }

  void render(const EmState& s) override {
    state_ = s;
    const int gridHeight =
        std::max(0, int(s.height) - EmotionManagerComponent::kTabBarHeight - 3 - s.bottomSafeInset);
    gridArea_->setFixedHeight(gridHeight);
    bottom_->setFixedHeight(s.bottomSafeInset);
    if (s.pageController.get() != attachedPages_) {
      attachedPages_ = s.pageController.get();
      QPointer<EmView> self(this);
      s.pageController->onPageChanged = [self](int page) {
        if (!self)
          return;
        self->showPage(page);
        self->dispatch(EmotionManagerActionCreator::onPageChanged(page));
      };
    }
    if (s.tabPageController.get() != attachedTabs_) {
      attachedTabs_ = s.tabPageController.get();
      QPointer<EmView> self(this);
      s.tabPageController->onPageChanged = [self](int) {
        if (self)
          self->renderTabs();
      };
    }
    if (s.gridViewList.size() != builtFor_) {
      builtFor_ = s.gridViewList.size();
      while (stack_->count() > 0) {
        QWidget* w = stack_->widget(0);
        stack_->removeWidget(w);
        w->deleteLater();
      }
      // Placeholders: a page's cells are made when it is first shown.
      for (std::size_t i = 0; i < s.gridViewList.size(); ++i)
        stack_->addWidget(new QWidget());
      built_.assign(s.gridViewList.size(), false);
      s.pageController->setPageCount(int(s.gridViewList.size()));
    }
    s.tabPageController->setPageCount(tabPages(s));
    showPage(s.pageController->page());
    renderTabs();
    renderDots();
  }

  QSize sizeHint() const override { return {500, int(state_.height)}; }

 private:
  static int tabPages(const EmState& s) {
    const int n = int(s.emotionsList.size());
    return (n + EmotionManagerComponent::kTabsPerPage - 1) / EmotionManagerComponent::kTabsPerPage;
  }

  void showPage(int page) {
    if (page < 0 || page >= stack_->count())
      return;
    if (!built_[std::size_t(page)]) {
      built_[std::size_t(page)] = true;
      QWidget* old = stack_->widget(page);
      QWidget* grid = emGridView(state_.gridViewList[std::size_t(page)],
                                 QSize(std::max(width(), 500), gridArea_->height()), onTap_, this);
      stack_->insertWidget(page, grid);
      stack_->removeWidget(old);
      old->deleteLater();
    }
    stack_->setCurrentIndex(page);
    const EmPackage& shown = state_.gridViewList[std::size_t(page)].package;
    Log::f(QStringLiteral("表情面板 页:%1 %2").arg(page).arg(shown ? shown->pkgId : QString()));
  }

  void renderTabs() {
    const EmState& s = state_;
    const int tabPage = s.tabPageController->page();
    QStringList sig;
    const int first = tabPage * EmotionManagerComponent::kTabsPerPage;
    const int last =
        std::min(int(s.emotionsList.size()), first + EmotionManagerComponent::kTabsPerPage);
    for (int i = first; i < last; ++i)
      sig << s.emotionsList[std::size_t(i)]->pkgId;
    sig << (s.curEmotion ? s.curEmotion->pkgId : QString());
    if (sig != tabSignature_) {
      tabSignature_ = sig;
      while (QLayoutItem* it = tabsRow_->takeAt(0)) {
        if (QWidget* w = it->widget()) {
          // Out of sight at once; freed once the event that got here is over.
          w->hide();
          w->deleteLater();
        }
        delete it;
      }
      for (int i = first; i < last; ++i) {
        const auto package = s.emotionsList[std::size_t(i)];
        auto* tab = new EmTab(package, tabs_);
        tab->current = s.curEmotion && s.curEmotion->pkgId == package->pkgId;
        tab->onClick = [this, package] {
          if (state_.curEmotion && state_.curEmotion->pkgId == package->pkgId)
            return;
          dispatch(EmotionManagerActionCreator::updateEmotion(package));
        };
        tabsRow_->addWidget(tab);
      }
      tabsRow_->addStretch(1);
    }
    const bool arrows = tabPages(s) >= 2;
    prev_->setVisible(arrows);
    next_->setVisible(arrows);
    prev_->enabled = s.currentTabPage >= 1;
    next_->enabled =
        (s.currentTabPage + 1) * EmotionManagerComponent::kTabsPerPage < int(s.emotionsList.size());
    prev_->update();
    next_->update();
  }

  void renderDots() {
    const EmState& s = state_;
    const int pages = s.curEmotion ? EmotionManagerComponent::pagesOf(*s.curEmotion) : 0;
    dots_->count = pages;
    dots_->current = s.currentPosition;
    dots_->setVisible(pages > 1);
    const QSize hint = dots_->sizeHint();
    dots_->setGeometry(gridArea_->width() - hint.width() - 8,
                       gridArea_->height() - hint.height() - 4, hint.width(), hint.height());
    dots_->raise();
    dots_->update();
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    View::resizeEvent(e);
    renderDots();
  }
  // A press on the panel's own room stays in the panel.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void showEvent(QShowEvent* e) override {
    View::showEvent(e);
    Log::f(QStringLiteral("表情面板 显示 ") +
           (state_.curEmotion ? state_.curEmotion->pkgId : QString()));
  }
  void paintEvent(QPaintEvent* e) override {
    View::paintEvent(e);
    QPainter p(this);
    p.setPen(ZVColors::isDark(this) ? QColor(0x44, 0x44, 0x44) : QColor(0xD9, 0xD9, 0xD9));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }

 private:
  EmotionManagerComponent::TapHandler onTap_;
  EmState state_;
  QWidget* gridArea_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  EmDots* dots_ = nullptr;
  EmArrow* prev_ = nullptr;
  EmArrow* next_ = nullptr;
  QWidget* tabs_ = nullptr;
  QHBoxLayout* tabRow_ = nullptr;
  QHBoxLayout* tabsRow_ = nullptr;
  QWidget* bottom_ = nullptr;
  std::size_t builtFor_ = std::size_t(-1);
  std::vector<bool> built_;
  QStringList tabSignature_;
  EmotionPageController* attachedPages_ = nullptr;
  EmotionPageController* attachedTabs_ = nullptr;
};

template <class T>
platform::pages::ReducerTable<EmState>::Reducer emSet(T EmState::*field) {
  return [field](const EmState& s, const Action& a) {
    EmState n = s;
    n.*field = a.as<T>();
    return n;
  };
}

// The chosen package as the panel's own object when it has it.
EmState emSetCurrent(const EmState& s, const Action& a) {
  EmState n = s;
  const auto& chosen = a.as<std::optional<EmotionMap>>();
  n.curEmotion = nullptr;
  if (chosen) {
    const int i = emIndexById(s, chosen->pkgId);
    n.curEmotion = i >= 0 ? s.emotionsList[std::size_t(i)] : std::make_shared<EmotionMap>(*chosen);
  }
  return n;
}

}  // namespace

platform::pages::Connector<EmState, EmotionSettingManageState> EmotionSettingManageConnector() {
  return {[](const EmState& s) { return s.settingManageState; },
          [](EmState& s, const EmotionSettingManageState& m) { s.settingManageState = m; }};
}

std::shared_ptr<const platform::pages::Component<EmState>> EmotionManagerComponent::create(
    TapHandler onTap,
    std::function<void(const Action&)> broadcast) {
  auto c = std::make_shared<platform::pages::Component<EmState>>();
  const EmotionComponentHooks hooks{onTap, std::move(broadcast)};
  c->reducers.on(EMA::action, [](const EmState& s, const Action&) { return s; })
      .on(EMA::setCurrentEmotionMap, emSetCurrent)
      .on(EMA::setDefaultShowEmotion, emSetCurrent)
      .on(EMA::setCurrentPosition, emSet(&EmState::currentPosition))
      .on(EMA::setEmotionsList, emSet(&EmState::emotionsList))
      .on(EMA::setGridViewList, emSet(&EmState::gridViewList))
      .on(EMA::setPageSizeKey, emSet(&EmState::pageSizeKey))
      .on(EMA::setPreIndex, emSet(&EmState::preIndex))
      .on(EMA::updateCurrentPage, emSet(&EmState::currentPage))
      .on(EMA::updateCurrentTabPage, emSet(&EmState::currentTabPage));
  c->effects
      .on(platform::pages::Lifecycle::initState,
          [hooks](const Action&, const EmCtx& ctx) { return emInit(ctx, hooks); })
      .on(EMA::onPageChanged,
          [](const Action& a, const EmCtx& ctx) { emOnPageChanged(ctx, a.as<int>()); })
      .on(EMA::trunPage,
          [](const Action& a, const EmCtx& ctx) {
            const EmState s = ctx.state();
            s.pageController->animateToPage(s.currentPage + (a.as<bool>() ? 1 : -1));
          })
      .on(EMA::updateEmotion, [hooks](const Action& a, const EmCtx& ctx) {
        emUpdateEmotion(ctx, hooks, a.as<std::shared_ptr<EmotionMap>>());
      });
  c->addSlot<EmotionSettingManageState>("emotion_setting_manage",
                                        EmotionSettingManagePage::stateOnly(),
                                        EmotionSettingManageConnector());
  c->view = [onTap] { return new EmView(onTap); };
  return c;
}
