#include "page/search_page/search_page.h"

#include "chat/views/painted_icons.h"
#include "generated/l10n.h"
#include "manager/im_database_manager.h"
#include "manager/im_http_manager.h"
#include "models/dbmodel/converstation_recoder_db_entity.h"
#include "page/search_page/search_tab_component/search_tab_component.h"
#include "res/theme_manager.h"
#include "utils/log.h"
#include "utils/storage_util.h"

#include "platform/async/clock.h"
#include "platform/navigator/navigator.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>

#include <nlohmann/json.hpp>

using platform::pages::Action;
using platform::pages::makeAction;
using SPState = SearchState;
using SPCtx = platform::pages::Context<SearchState>;

int searchKindOf(SearchTabType type) {
  switch (type) {
    case SearchTabType::user:
      return 1;
    case SearchTabType::group:
      return 6;
    case SearchTabType::recoder:
      return 8;
    case SearchTabType::all:
      return 63;
  }
  return 63;
}

SearchState SearchState::initial() {
  SearchState s;
  s.controller = std::make_shared<SearchTextController>();
  s.allTabState.type = SearchTabType::all;
  s.userTabState.type = SearchTabType::user;
  s.groupTabState.type = SearchTabType::group;
  s.recoderTabState.type = SearchTabType::recoder;
  return s;
}

SearchTabState& SearchState::tab(SearchTabType type) {
  switch (type) {
    case SearchTabType::all:
      return allTabState;
    case SearchTabType::group:
      return groupTabState;
    case SearchTabType::recoder:
      return recoderTabState;
    case SearchTabType::user:
      break;
  }
  return userTabState;
}

const SearchTabState& SearchState::tab(SearchTabType type) const {
  return const_cast<SearchState*>(this)->tab(type);
}

const SearchTabState& SearchState::getCurrentSearchTabState() const {
  return tab(currentSearchType);
}

namespace {

// The quiet period's one timer for the whole process, on the clock it was
// scheduled on (an id means nothing to another clock).
struct SpQuietTimer {
  platform::async::Clock* clock = nullptr;
  platform::async::Clock::TimerId id = 0;
};
SpQuietTimer& spQuietTimer() {
  static SpQuietTimer t;
  return t;
}

std::int64_t spNow() {
  return platform::async::Clock::current().wallMs();
}

void spStartSearches(const SPCtx& ctx, const QString& text) {
  const SPState s = ctx.state();
  const SearchTabType type = s.getCurrentSearchTabState().type;
  const int k = searchKindOf(type);
  const std::int64_t now = spNow();
  if (type != SearchTabType::recoder)
    ctx.dispatch(
        makeAction(SearchActionType::searchAction, SearchServerQuery{text, k, now, false}));
  if (type == SearchTabType::recoder || type == SearchTabType::all)
    ctx.dispatch(makeAction(SearchActionType::searchConverstationRecoder,
                            SearchRecoderQuery{text, k, 0, now}));
}

void spTyped(const Action& a, const SPCtx& ctx) {
  ctx.dispatch(makeAction(SearchActionType::clearAllResult));
  SpQuietTimer& t = spQuietTimer();
  platform::async::Clock& clock = platform::async::Clock::current();
  if (t.id && t.clock == &clock)
    clock.cancel(t.id);
  const QString text = a.as<QString>();
  t.clock = &clock;
  t.id = clock.schedule(SearchPage::quietPeriodMs, [ctx, text] {
    spQuietTimer().id = 0;
    // The page may have closed since: its timer then does nothing.
    if (!ctx.isAlive())
      return;
    const SPState s = ctx.state();
    const QString present = s.controller ? s.controller->text : QString();
    Log::f(QStringLiteral("输入框 内容变更: val") + text);
    if (text != present || text.isEmpty())
      return;
    spStartSearches(ctx, text);
  });
}

QCoro::Task<void> spServerSearch(Action a, SPCtx ctx) {
  const SearchServerQuery q = a.as<SearchServerQuery>();
  const int k = q.action;
  const bool more = q.isLoadMore;
  int start = 0;
  const bool userKind = k == 1;
  const bool groupKind = k == 2 || k == 4 || k == 6;
  if (more && (userKind || groupKind)) {
    const SPState s = ctx.state();
    const auto& rows = (userKind ? s.userTabState : s.groupTabState).convertData;
    for (const Info& r : rows)
      if (r.resultType.value_or(0) == k)
        ++start;
  }
  Log::f(QStringLiteral("搜索开始 ") + QString::number(q.searchTime) + QLatin1Char(' ') + q.text);
  ImHttpManager::SearchInfoReply reply =
      co_await ImHttpManager::searchInfoReply(!more, start, q.text, k);
  SearchServerResult r;
  r.searchTime = q.searchTime;
  r.text = q.text;
  r.failed = reply.failed;
  if (userKind || groupKind) {
    std::vector<SearchResponseSimple> list;
    if (more) {
      const SPState s = ctx.state();
      list = (userKind ? s.userTabState : s.groupTabState).dataSource;
    }
    list.insert(list.end(), reply.sections.begin(), reply.sections.end());
    r.result = std::move(list);
    r.searchType = userKind ? SearchTabType::user : SearchTabType::group;
  } else if (k == 63) {
    Log::f(QStringLiteral("搜索结果 ") + QString::number(reply.sections.size()));
    if (!reply.sections.empty())
      Log::f(QString::fromStdString(reply.sections.front().toJson().dump()));
    r.result = std::move(reply.sections);
    const std::string label = "打开ZorviId为[" + q.text.toStdString() + "]的会话";
    Info row;
    row.groupLabel = label;
    row.label = row.name = row.zorviname = q.text.toStdString();
    row.resultType = 11;
    SearchResponseSimple open;
    open.groupLabel = label;
    open.resultType = 11;
    open.info = std::vector<Info>{row};
    r.result.push_back(std::move(open));
    r.searchType = SearchTabType::all;
  } else {
    co_return;
  }
  ctx.dispatch(makeAction(SearchTabAction::searchHandlerResult, std::move(r)));
}

QCoro::Task<void> spRecoderSearch(Action a, SPCtx ctx) {
  const SearchRecoderQuery q = a.as<SearchRecoderQuery>();
  const int k = q.action;
  const std::int64_t filter = k == 8 ? std::int64_t(ctx.state().recoderTabState.recoderType) : 0;
  const std::int64_t size = k == 63 ? 5 : 20;
  std::vector<ConverstationRecoderEntity> found;
  try {
    auto task = IMDbManager::instance().selectConverstationRecoder(q.text.toStdString(), q.start,
                                                                   filter, size);
    found = co_await std::move(task);
  } catch (const std::exception& e) {
    // The tabs keep what they show.
    Log::w(QStringLiteral("聊天记录搜索失败: ") + QString::fromUtf8(e.what()));
    co_return;
  }
  if (k != 63 && k != 8)
    co_return;
  SearchRecoderResult r;
  r.text = q.text;
  r.hasMore = std::int64_t(found.size()) >= size;
  r.refresh = q.start == 0;
  for (auto& e : found)
    r.recoderResult.push_back(std::make_shared<ConverstationRecoderEntity>(std::move(e)));
  r.searchType = k == 63 ? SearchTabType::all : SearchTabType::recoder;
  r.searchTime = q.searchTime;
  ctx.dispatch(makeAction(SearchTabAction::searchHandlerRecoderResult, std::move(r)));
}

int spTabIndexOf(int kind) {
  if (kind == 2 || kind == 4 || kind == 6)
    return 1;
  if (kind == 8)
    return 2;
  return 0;
}

class SpKeyFilter : public QObject {
 public:
  SpKeyFilter(QObject* parent, std::function<bool(int)> onKey) : QObject(parent), on_(onKey) {}

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::KeyPress)
      return on_(static_cast<QKeyEvent*>(e)->key());
    return QObject::eventFilter(o, e);
  }

 private:
  std::function<bool(int)> on_;
};

class SearchPageView : public platform::pages::View<SPState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("searchPage"));
    setAutoFillBackground(true);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    header_ = new QWidget(this);
    header_->setFixedHeight(110);
    auto* hv = new QVBoxLayout(header_);
    hv->setContentsMargins(12, 12, 12, 0);
    hv->setSpacing(0);
    auto* bar = new QWidget(header_);
    bar->setFixedHeight(50);
    auto* bh = new QHBoxLayout(bar);
    bh->setContentsMargins(0, 0, 0, 0);
    field_ = new QLineEdit(bar);
    field_->setObjectName(QStringLiteral("searchField"));
    field_->setPlaceholderText(S::current().search());
    field_->setClearButtonEnabled(true);
    field_->setMinimumHeight(34);
    field_->setStyleSheet(
        QStringLiteral("QLineEdit{border:none;border-radius:6px;padding:0 "
                       "8px;background:#F2F2F2;font-size:14px}"));
    field_->addAction(painted_icons::magnifier(), QLineEdit::LeadingPosition);
    bh->addWidget(field_, 1);
    auto* cancel = new QPushButton(QStringLiteral("取消"), bar);
    cancel->setObjectName(QStringLiteral("searchCancel"));
    cancel->setFlat(true);
    cancel->setCursor(Qt::PointingHandCursor);
    bh->addWidget(cancel);
    hv->addWidget(bar);
    tabs_ = new QTabBar(header_);
    tabs_->setObjectName(QStringLiteral("searchTabBar"));
    for (const char* l : {"联系人", "群组", "聊天记录", "全部"})
      tabs_->addTab(QString::fromUtf8(l));
    tabs_->setExpanding(true);
    tabs_->setDrawBase(false);
    hv->addWidget(tabs_);
    col->addWidget(header_);
    line_ = new QWidget(this);
    line_->setFixedHeight(1);
    line_->setAutoFillBackground(true);
    col->addWidget(line_);
    stack_ = new QStackedWidget(this);
    for (const char* name : {"search_tab_user", "search_tab_group",
                             "search_tab_conversation_recoder", "search_tab_all"}) {
      QWidget* w = slot(name);
      if (!w)
        w = new QWidget;
      stack_->addWidget(w);
    }
    col->addWidget(stack_, 1);

    QObject::connect(field_, &QLineEdit::textChanged, this, [this](const QString& t) {
      const SPState s = context().state();
      if (s.controller)
        s.controller->text = t;
      dispatch(makeAction(SearchActionType::textChanged, t));
    });
    QObject::connect(tabs_, &QTabBar::currentChanged, this, [this](int i) {
      if (i >= 0 && i != context().state().tabController)
        dispatch(makeAction(SearchActionType::setTabControl, i));
    });
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { SearchPage::close(this); });
    // The keys typed into the field move the highlight and open.
    field_->installEventFilter(new SpKeyFilter(field_, [this](int key) {
      switch (key) {
        case Qt::Key_Down:
          dispatch(makeAction(SearchTabAction::onKeyboardDown, SearchActionKeyEvent::DOWN));
          return true;
        case Qt::Key_Up:
          dispatch(makeAction(SearchTabAction::onKeyboardDown, SearchActionKeyEvent::UP));
          return true;
        case Qt::Key_Return:
        case Qt::Key_Enter: {
          const SPState s = context().state();
          const bool rows = !SearchTabComponent::shownRows(s.getCurrentSearchTabState()).empty();
          QPointer<QWidget> self(this);
          const QString text = field_->text();
          dispatch(makeAction(SearchTabAction::onKeyboardDown, SearchActionKeyEvent::ENTER));
          // Without rows to open, Enter submits the field.
          if (self && !rows)
            dispatch(makeAction(SearchActionType::submitted, text));
          return true;
        }
        default:
          return false;
      }
    }));
    field_->setFocus();
  }

 protected:
  // The field takes the cursor each time the overlay shows, so the first
  // typing lands in it.
  void showEvent(QShowEvent* e) override {
    platform::pages::View<SPState>::showEvent(e);
    QTimer::singleShot(0, field_, [f = QPointer<QWidget>(field_)] {
      if (f && f->isVisible()) {
        f->activateWindow();
        f->setFocus(Qt::OtherFocusReason);
      }
    });
  }

 public:
  void render(const SPState& s) override {
    const bool ready = s.tabController >= 0;
    header_->setVisible(ready);
    line_->setVisible(ready);
    stack_->setVisible(ready);
    const bool dark = ZVColors::isDark(this);
    QPalette p = palette();
    p.setColor(QPalette::Window, ThemeExtension::backgroundColor(this));
    setPalette(p);
    QPalette lp = line_->palette();
    lp.setColor(QPalette::Window, dark ? QColor(0x33, 0x33, 0x33) : QColor(0xE5, 0xE5, 0xE5));
    line_->setPalette(lp);
    tabs_->setStyleSheet(QStringLiteral("QTabBar::tab{padding:8px 0;border:none;color:#757575;"
                                        "font-size:14px}QTabBar::tab:selected{color:%1;"
                                        "border-bottom:3px solid %1}")
                             .arg(ZVColors::getPrimaryColor(dark).name()));
    if (!ready)
      return;
    if (tabs_->currentIndex() != s.tabController) {
      const QSignalBlocker block(tabs_);
      tabs_->setCurrentIndex(s.tabController);
    }
    stack_->setCurrentIndex(s.tabController);
    if (field_->text() != (s.controller ? s.controller->text : QString())) {
      const QSignalBlocker block(field_);
      field_->setText(s.controller ? s.controller->text : QString());
    }
  }

 private:
  QWidget* header_ = nullptr;
  QWidget* line_ = nullptr;
  QLineEdit* field_ = nullptr;
  QTabBar* tabs_ = nullptr;
  QStackedWidget* stack_ = nullptr;
};

platform::pages::Connector<SPState, SearchTabState> spTabConnector(SearchTabType type) {
  return {[type](const SPState& s) {
            SearchTabState t = s.tab(type);
            t.controller = s.controller ? s.controller : std::make_shared<SearchTextController>();
            t.mounted = s.tabController == int(type);
            return t;
          },
          [type](SPState& s, const SearchTabState& t) { s.tab(type) = t; }};
}

}  // namespace

bool SearchPage::quietTimerPending() {
  return spQuietTimer().id != 0 && spQuietTimer().clock == &platform::async::Clock::current();
}

QString SearchPage::defaultPortrait() {
  return StorageUtil::_ins()
      .getString(QStringLiteral("search_default_portrait"), true)
      .value_or(QString());
}

void SearchPage::close(QWidget* widget) {
  if (!widget)
    return;
  QWidget* root = widget;
  while (root && root->objectName() != QLatin1String("searchPage"))
    root = root->parentWidget();
  if (!root)
    return;
  if (auto* nav = platform::navigator::Navigator::of(root)) {
    // The overlay holds the page inside its box; a route holds it directly.
    for (QWidget* w = root; w && w != nav; w = w->parentWidget())
      if (nav->popRoute(w))
        return;
  }
}

std::shared_ptr<platform::pages::Page<SPState>> SearchPage::create() {
  auto page = std::make_shared<platform::pages::Page<SPState>>();
  page->initState = [](const QVariantMap&) { return SearchState::initial(); };
  const std::pair<const char*, SearchTabType> tabs[] = {
      {"search_tab_all", SearchTabType::all},
      {"search_tab_user", SearchTabType::user},
      {"search_tab_group", SearchTabType::group},
      {"search_tab_conversation_recoder", SearchTabType::recoder}};
  auto tab = SearchTabComponent::create();
  for (const auto& [name, type] : tabs)
    page->addSlot<SearchTabState>(name, tab, spTabConnector(type));
  page->reducers
      .on(SearchActionType::setTabControl,
          [](const SPState& s, const Action& a) {
            SPState n = s;
            n.tabController = a.as<int>();
            return n;
          })
      .on(SearchActionType::clearAllResult,
          [](const SPState& s, const Action&) {
            SPState n = s;
            for (SearchTabState* t :
                 {&n.allTabState, &n.userTabState, &n.groupTabState, &n.recoderTabState})
              t->clearAllDate();
            return n;
          })
      .on(SearchActionType::setCurrentSearchType, [](const SPState& s, const Action& a) {
        SPState n = s;
        n.currentSearchType = a.hasPayload() ? a.as<SearchTabType>() : SearchTabType::all;
        return n;
      });
  page->effects
      .on(platform::pages::Lifecycle::initState,
          [](const Action&, const SPCtx& ctx) {
            ctx.dispatch(makeAction(SearchActionType::setTabControl, 0));
          })
      .on(SearchActionType::setTabControl,
          [](const Action& a, const SPCtx& ctx) {
            ctx.dispatch(makeAction(SearchActionType::tabShown, a.as<int>()));
          })
      .on(SearchActionType::changeSearchTab,
          [](const Action& a, const SPCtx& ctx) {
            const int kind = a.hasPayload() ? a.as<int>() : 1;
            if (ctx.state().tabController >= 0)
              ctx.dispatch(makeAction(SearchActionType::setTabControl, spTabIndexOf(kind)));
          })
      .on(SearchActionType::textChanged, spTyped)
      .on(SearchActionType::submitted,
          [](const Action& a, const SPCtx& ctx) {
            ctx.dispatch(makeAction(SearchActionType::clearAllResult));
            const QString text = a.as<QString>();
            if (!text.isEmpty())
              spStartSearches(ctx, text);
          })
      .on(SearchActionType::searchAction,
          [](const Action& a, const SPCtx& ctx) { return spServerSearch(a, ctx); })
      .on(SearchActionType::searchConverstationRecoder,
          [](const Action& a, const SPCtx& ctx) { return spRecoderSearch(a, ctx); });
  page->view = platform::pages::viewOf<SPState, SearchPageView>();
  return page;
}
