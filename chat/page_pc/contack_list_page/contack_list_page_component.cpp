#include "page_pc/contack_list_page/contack_list_page_component.h"

#include "generated/l10n.h"
#include "manager/im_http_manager.h"
#include "models/contack_list/MyGroupManageData.h"
#include "res/theme_manager.h"
#include "routers_config/route_config.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "views/split_view.h"

#include "platform/async/spawn.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QVBoxLayout>

#include <cmath>

using platform::pages::Action;
using platform::pages::makeAction;
using ClpState = ContackListPageState;
using ClpCtx = platform::pages::Context<ContackListPageState>;

Action ContackListPageActionCreator::setIsOpenGroupManageList(bool open) {
  return makeAction(ContackListPageAction::setIsOpenGroupManageList, open);
}
Action ContackListPageActionCreator::setCurrentTab(ContackListPage tab) {
  return makeAction(ContackListPageAction::setCurrentTab, tab);
}
Action ContackListPageActionCreator::setCurrentGrouping(std::string grouping) {
  return makeAction(ContackListPageAction::setCurrentGrouping, std::move(grouping));
}
Action ContackListPageActionCreator::setMyGroupChatGroupingList(
    std::vector<MyGroupChatGroupingData> list) {
  return makeAction(ContackListPageAction::setMyGroupChatGroupingList, std::move(list));
}
Action ContackListPageActionCreator::onChangeGrouping() {
  return makeAction(ContackListPageAction::onChangeGrouping);
}
Action ContackListPageActionCreator::onSearchMyGroupCount() {
  return makeAction(ContackListPageAction::onSearchMyGroupCount);
}

QString ContackListPageComponent::groupingText(const MyGroupChatGroupingData& row) {
  return QString::fromStdString(row.label.value_or(std::string())) + QLatin1Char('(') +
         QString::number(row.count.value_or(0)) + QLatin1Char(')');
}

namespace {

// The performance transactions go to the error-reporting client once it takes them.
void clpTransaction(const char* name) {
  Log::f(QStringLiteral("transaction ") + QString::fromLatin1(name) + QStringLiteral(" click"));
}

std::map<const void*, EventBus::Handle>& clpHandles() {
  static std::map<const void*, EventBus::Handle> m;
  return m;
}

void clpStart(const Action&, const ClpCtx& ctx) {
  clpHandles()[ctx.widget()] = EventBus::instance().addEvent(
      QStringLiteral("update_my_group_count"),
      [ctx](const QString&, const std::any&, const std::any&) {
        ctx.dispatch(ContackListPageActionCreator::onSearchMyGroupCount());
      });
}

void clpEnd(const Action&, const ClpCtx& ctx) {
  auto it = clpHandles().find(ctx.widget());
  if (it == clpHandles().end())
    return;
  EventBus::instance().removeEvent(QStringLiteral("update_my_group_count"), it->second);
  clpHandles().erase(it);
}

QCoro::Task<void> clpSearchMyGroupCount(Action, ClpCtx ctx) {
  // A failed query counts as no groups.
  std::vector<MyGroupManageData> groups;
  try {
    groups = co_await ImHttpManager::getMyGroupList(QString(), 0, QString(), 1);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("我的群组 ") + QString::fromUtf8(e.what()));
  }
  MyGroupChatGroupingData row;
  row.label = "我的群组";
  row.count = std::int64_t(groups.size());
  row.value = "myAll";
  ctx.dispatch(ContackListPageActionCreator::setMyGroupChatGroupingList({row}));
}

void clpChangeGrouping(const Action&, const ClpCtx& ctx) {
  const bool open = ctx.state().isOpenGroupManageList;
  ctx.dispatch(ContackListPageActionCreator::setCurrentTab(ContackListPage::GROUP_MANAGE));
  ctx.dispatch(ContackListPageActionCreator::setCurrentGrouping(std::string()));
  ctx.dispatch(ContackListPageActionCreator::setIsOpenGroupManageList(!open));
}

// The icon in front of an entry, painted (the platform's fonts need not have such symbols).
enum class ClpIconKind { none, star, groupBadge };

class ClpIcon : public QWidget {
 public:
  explicit ClpIcon(QWidget* parent) : QWidget(parent) { setFixedSize(24, 24); }
  void setKind(ClpIconKind kind) {
    if (kind == kind_)
      return;
    kind_ = kind;
    setVisible(kind != ClpIconKind::none);
    update();
  }
  ClpIconKind kind() const { return kind_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QColor accent = ZVColors::getPrimaryColor(ZVColors::isDark(this));
    const QPointF c = QRectF(rect()).center();
    if (kind_ == ClpIconKind::star) {
      QPolygonF star;
      for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? 3.6 : 8.5;
        const double a = -M_PI / 2 + i * M_PI / 5;
        star << c + QPointF(r * std::cos(a), r * std::sin(a));
      }
      p.setBrush(accent);
      p.drawPolygon(star);
    } else if (kind_ == ClpIconKind::groupBadge) {
      p.setBrush(accent);
      p.drawEllipse(c, 11, 11);
      // Two people, the one behind a little smaller and paler.
      p.setBrush(QColor(255, 255, 255, 170));
      p.drawEllipse(QPointF(c.x() + 3.5, c.y() - 3), 2.6, 2.6);
      p.drawPie(QRectF(c.x() - 1, c.y() + 0.5, 9, 8), 0, 180 * 16);
      p.setBrush(Qt::white);
      p.drawEllipse(QPointF(c.x() - 2.5, c.y() - 2.5), 3.2, 3.2);
      p.drawPie(QRectF(c.x() - 8, c.y() + 1.5, 11, 9), 0, 180 * 16);
    }
  }

 private:
  ClpIconKind kind_ = ClpIconKind::none;
};

// A tappable line of the navigation list with the selected background when asked.
class ClpEntry : public QWidget {
 public:
  explicit ClpEntry(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(8);
    icon_ = new ClpIcon(this);
    icon_->setObjectName(QStringLiteral("contackEntryIcon"));
    icon_->hide();
    text_ = new QLabel(this);
    tail_ = new QLabel(this);
    row->addWidget(icon_);
    row->addWidget(text_, 1);
    row->addWidget(tail_);
  }
  std::function<void()> onTap;
  void set(ClpIconKind icon, const QString& text, const QString& tail, bool selected) {
    icon_->setKind(icon);
    text_->setText(fontMetrics().elidedText(text, Qt::ElideRight, 220));
    tail_->setText(tail);
    QPalette p = palette();
    p.setColor(QPalette::Window, selected ? ZVColors::getConvListBgColorSelected(this)
                                          : ZVColors::getConvListBgColor(this));
    setPalette(p);
    selected_ = selected;
  }
  QString text() const { return text_->text(); }
  QString tail() const { return tail_->text(); }
  bool selected() const { return selected_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap)
      onTap();
  }

 private:
  ClpIcon* icon_ = nullptr;
  QLabel* text_ = nullptr;
  QLabel* tail_ = nullptr;
  bool selected_ = false;
};

class ClpView : public platform::pages::View<ClpState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("contackListPage"));
    auto* nav = new QWidget;
    nav->setObjectName(QStringLiteral("contackNav"));
    navLayout_ = new QVBoxLayout(nav);
    navLayout_->setContentsMargins(0, 10, 0, 0);
    navLayout_->setSpacing(5);
    star_ = new ClpEntry(nav);
    star_->setObjectName(QStringLiteral("contackStarEntry"));
    star_->setFixedHeight(48);
    star_->onTap = [this] {
      clpTransaction("StarMark-User-Enter");
      dispatch(ContackListPageActionCreator::setCurrentTab(ContackListPage::STAR_MARK));
      dispatch(ContackListPageActionCreator::setCurrentGrouping(std::string()));
      EventBus::instance().commit(QStringLiteral("update_star_mark_user"), QString());
    };
    navLayout_->addWidget(star_);
    group_ = new ClpEntry(nav);
    group_->setObjectName(QStringLiteral("contackGroupEntry"));
    group_->setFixedHeight(48);
    group_->onTap = [this] { dispatch(ContackListPageActionCreator::onChangeGrouping()); };
    navLayout_->addWidget(group_);
    rowsBox_ = new QWidget(nav);
    rowsLayout_ = new QVBoxLayout(rowsBox_);
    rowsLayout_->setContentsMargins(24, 0, 0, 0);
    rowsLayout_->setSpacing(5);
    navLayout_->addWidget(rowsBox_);
    navLayout_->addStretch(1);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("contackContent"));
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    // Both pages stay in place while hidden, so their state survives switching.
    starPage_ = RouteConfig::buildPage(QStringLiteral("pcPage/starMarkUserPage"), {});
    groupPage_ = RouteConfig::buildPage(QStringLiteral("pcPage/groupManagePage"), {});
    for (QWidget* p : {starPage_.data(), groupPage_.data()})
      if (p)
        grid->addWidget(p, 0, 0);

    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(new SplitView(nav, 1, 300, 300, content, SplitViewMode::Horizontal, {}, this));
  }

  void render(const ClpState& s) override {
    star_->set(ClpIconKind::star, S::current().star_man(), QString(),
               s.currentTab == ContackListPage::STAR_MARK);
    group_->set(ClpIconKind::groupBadge, QStringLiteral("群组"),
                s.isOpenGroupManageList ? QStringLiteral("▲") : QStringLiteral("▼"),
                s.currentTab == ContackListPage::GROUP_MANAGE);
    const std::size_t wanted = s.isOpenGroupManageList ? s.myGroupChatGroupingList.size() : 0;
    while (rows_.size() > wanted) {
      delete rows_.back();
      rows_.pop_back();
    }
    while (rows_.size() < wanted) {
      auto* row = new ClpEntry(rowsBox_);
      row->setObjectName(QStringLiteral("contackGroupingRow"));
      row->setFixedHeight(40);
      row->onTap = [this] {
        dispatch(ContackListPageActionCreator::setCurrentTab(ContackListPage::NORMAL));
        dispatch(ContackListPageActionCreator::setCurrentGrouping("myAll"));
        clpTransaction("GroupManage-Enter");
      };
      rowsLayout_->addWidget(row);
      rows_.push_back(row);
    }
    for (std::size_t i = 0; i < wanted; ++i)
      rows_[i]->set(ClpIconKind::none,
                    ContackListPageComponent::groupingText(s.myGroupChatGroupingList[i]), QString(),
                    s.currentGrouping == "myAll");
    rowsBox_->setVisible(wanted > 0);
    if (starPage_)
      starPage_->setVisible(s.currentTab == ContackListPage::STAR_MARK);
    if (groupPage_)
      groupPage_->setVisible(s.currentGrouping == "myAll");
  }

 private:
  QVBoxLayout* navLayout_ = nullptr;
  ClpEntry* star_ = nullptr;
  ClpEntry* group_ = nullptr;
  QWidget* rowsBox_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  std::vector<ClpEntry*> rows_;
  QPointer<QWidget> starPage_;
  QPointer<QWidget> groupPage_;
};

template <class T>
platform::pages::ReducerTable<ClpState>::Reducer clpSet(T ClpState::*field) {
  return [field](const ClpState& s, const Action& a) {
    ClpState n = s;
    n.*field = a.as<T>();
    return n;
  };
}

}  // namespace

std::shared_ptr<platform::pages::Component<ClpState>> ContackListPageComponent::create() {
  auto c = std::make_shared<platform::pages::Component<ClpState>>();
  c->reducers
      .on(ContackListPageAction::setIsOpenGroupManageList, clpSet(&ClpState::isOpenGroupManageList))
      .on(ContackListPageAction::setCurrentTab, clpSet(&ClpState::currentTab))
      .on(ContackListPageAction::setCurrentGrouping, clpSet(&ClpState::currentGrouping))
      .on(ContackListPageAction::setMyGroupChatGroupingList,
          clpSet(&ClpState::myGroupChatGroupingList));
  c->effects.on(platform::pages::Lifecycle::initState, clpStart)
      .on(platform::pages::Lifecycle::dispose, clpEnd)
      .on(ContackListPageAction::onChangeGrouping, clpChangeGrouping)
      .on(ContackListPageAction::onSearchMyGroupCount, clpSearchMyGroupCount);
  c->view = platform::pages::viewOf<ClpState, ClpView>();
  return c;
}
