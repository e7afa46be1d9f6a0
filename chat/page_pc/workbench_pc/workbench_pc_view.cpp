// The workbench's screen: the tab strip (only while pages are open), the group bar and the grid
// of the selected group's entries.
#include "page_pc/workbench_pc/workbench_pc_component.h"

#include "res/theme_manager.h"
#include "widgets/load_image.h"

#include "platform/async/spawn.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

using WbState = WorkbenchPcState;

// A box that reports a left click released inside it.
class WbTap : public QWidget {
 public:
  using QWidget::QWidget;
  std::function<void()> onTap;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap)
      onTap();
  }
};

// A horizontally scrolling row without a visible bar.
QScrollArea* wbRow(QWidget* parent, const QString& name, int height) {
  auto* area = new QScrollArea(parent);
  area->setObjectName(name);
  area->setFixedHeight(height);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidgetResizable(true);
  return area;
}

QString wbText(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

LoadImage* wbIcon(const std::optional<std::string>& icon, int side, QWidget* parent) {
  LoadImage::Options o;
  o.url = wbText(icon);
  o.width = side;
  o.height = side;
  o.fit = BoxFit::contain;
  o.defaultImage = QStringLiteral("none");
  auto* image = new LoadImage(o, parent);
  image->setFixedSize(side, side);
  return image;
}

class WorkbenchPcView : public platform::pages::View<WbState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("workbench"));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    tabs_ = wbRow(this, QStringLiteral("workbenchTabs"), 40);
    column->addWidget(tabs_);
    groups_ = wbRow(this, QStringLiteral("workbenchGroups"), 48);
    column->addWidget(groups_);
    grid_ = new QScrollArea(this);
    grid_->setObjectName(QStringLiteral("workbenchGrid"));
    grid_->setFrameShape(QFrame::NoFrame);
    grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->setWidgetResizable(true);
    // The cell count of a row follows the viewport's own width: the panel is laid out hidden,
    // and its viewport takes its width only once the panel shows.
    grid_->viewport()->installEventFilter(this);
    column->addWidget(grid_, 1);
    connect(tabs_->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int v) { context().state().titleScrollController->offset = v; });
  }

  void render(const WbState& s) override {
    const AppTheme theme = ThemeManager::getTheme(ZVColors::isDark(this));
    primary_ = theme.primary;
    QPalette p = palette();
    p.setColor(QPalette::Window, ThemeExtension::backgroundColor(this));
    setPalette(p);
    // Each part is built again only when what it shows changed.
    const std::string tabsKey = tabsSignature(s);
    if (tabsKey != tabsKey_) {
      tabsKey_ = tabsKey;
      buildTabs(s);
    }
    tabs_->setVisible(!s.titleTabs.empty());
    const std::string groupsKey = groupsSignature(s);
    if (groupsKey != groupsKey_) {
      groupsKey_ = groupsKey;
      buildGroups(s);
      buildGrid(s);
      gridWidth_ = grid_->viewport()->width();
    }
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (grid_ && watched == grid_->viewport() && e->type() == QEvent::Resize &&
        grid_->viewport()->width() != gridWidth_) {
      gridWidth_ = grid_->viewport()->width();
      buildGrid(context().state());
    }
    return View::eventFilter(watched, e);
  }

 private:
  static std::string tabsSignature(const WbState& s) {
    Json j = Json::array();
    for (const WorkBenchTitleData& t : s.titleTabs)
      j.push_back(t.toJson());
    return j.dump() + "#" + std::to_string(s.titleTabIndex);
  }
  static std::string groupsSignature(const WbState& s) {
    Json j = Json::array();
    for (const WorkBenchData& g : s.sideBarList)
      j.push_back(g.toJson());
    return j.dump() + "#" + std::to_string(s.sideBarIndex);
  }

  void buildTabs(const WbState& s) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    for (int i = 0; i < int(s.titleTabs.size()); ++i) {
      const WorkBenchTitleData& t = s.titleTabs[std::size_t(i)];
      const bool selected = i == s.titleTabIndex;
      auto* tab = new WbTap(row);
      tab->setObjectName(QStringLiteral("workbenchTab%1").arg(i));
      tab->setFixedHeight(40);
      tab->setMinimumWidth(120);
      tab->setMaximumWidth(200);
      tab->setCursor(Qt::PointingHandCursor);
      tab->setAttribute(Qt::WA_StyledBackground, true);
      tab->setStyleSheet(selected
                             ? QStringLiteral("background:#F2F2F2;")
                             : QStringLiteral("background:white;border-bottom:1px solid #E5E5E5;"));
      auto* th = new QHBoxLayout(tab);
      th->setContentsMargins(12, 0, 6, 0);
      auto* label = new QLabel(tab);
      QFont f = label->font();
      f.setBold(selected);
      label->setFont(f);
      QPalette lp = label->palette();
      lp.setColor(QPalette::WindowText, selected ? primary_ : QColor(0x33, 0x33, 0x33));
      label->setPalette(lp);
      const QString title = wbText(t.title);
      label->setText(label->fontMetrics().elidedText(title, Qt::ElideRight, 140));
      label->setToolTip(title);
      th->addWidget(label, 1);
      if (t.canClose.value_or(false)) {
        auto* close = new QToolButton(tab);
        close->setObjectName(QStringLiteral("workbenchTabClose%1").arg(i));
        close->setText(QStringLiteral("✕"));
        close->setAutoRaise(true);
        close->setFixedSize(20, 20);
        connect(close, &QToolButton::clicked, this,
                [this, i] { platform::async::spawn(WorkBenchComponent::closeTab(context(), i)); });
        th->addWidget(close);
      }
      tab->onTap = [this, i] {
        const WbState now = context().state();
        dispatch(WorkbenchPcActionCreator::setTopTitlesAndIndexEffect(now.titleTabs, i));
      };
      h->addWidget(tab);
    }
    h->addStretch(1);
    tabs_->setWidget(row);
    tabs_->horizontalScrollBar()->setValue(s.titleScrollController->offset);
  }

  void buildGroups(const WbState& s) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("workbenchGroupRow"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(12, 0, 12, 0);
    h->setSpacing(24);
    const WorkBenchData* shown = WorkBenchComponent::shownGroup(s);
    for (int i = 0; i < int(s.sideBarList.size()); ++i) {
      const WorkBenchData& g = s.sideBarList[std::size_t(i)];
      const bool selected = shown == &g;
      auto* item = new WbTap(row);
      item->setObjectName(QStringLiteral("workbenchGroup%1").arg(i));
      item->setCursor(Qt::PointingHandCursor);
      auto* v = new QVBoxLayout(item);
      v->setContentsMargins(0, 8, 0, 0);
      v->setSpacing(6);
      auto* line = new QHBoxLayout;
      line->setSpacing(6);
      line->addWidget(wbIcon(g.groupIcon, 20, item));
      auto* name = new QLabel(wbText(g.groupName), item);
      QFont f = name->font();
      f.setBold(selected);
      name->setFont(f);
      QPalette np = name->palette();
      np.setColor(QPalette::WindowText, selected ? primary_ : QColor(0x33, 0x33, 0x33));
      name->setPalette(np);
      line->addWidget(name);
      v->addLayout(line);
      auto* bar = new QWidget(item);
      bar->setFixedHeight(3);
      bar->setAutoFillBackground(true);
      QPalette bp = bar->palette();
      bp.setColor(QPalette::Window, selected ? primary_ : Qt::transparent);
      bar->setPalette(bp);
      v->addWidget(bar);
      item->onTap = [this, i] { dispatch(WorkbenchPcActionCreator::setSideBarIndex(i)); };
      h->addWidget(item);
    }
    h->addStretch(1);
    groups_->setWidget(row);
  }

  void buildGrid(const WbState& s) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("workbenchCells"));
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    const WorkBenchData* group = WorkBenchComponent::shownGroup(s);
    const int width = std::max(1, grid_->viewport()->width());
    // Square cells at most 120 wide, as many as fill the row.
    const int columns = std::max(1, (width + 119) / 120);
    const int side = width / columns;
    int n = 0;
    if (group && group->members) {
      for (const Member& m : *group->members) {
        auto* cell = new WbTap(box);
        cell->setObjectName(QStringLiteral("workbenchEntry%1").arg(n));
        cell->setFixedSize(side, side);
        cell->setCursor(Qt::PointingHandCursor);
        auto* v = new QVBoxLayout(cell);
        v->setContentsMargins(4, 0, 4, 0);
        v->setSpacing(8);
        v->addStretch(1);
        v->addWidget(wbIcon(m.memberIcon, 35, cell), 0, Qt::AlignHCenter);
        auto* name = new QLabel(cell);
        name->setAlignment(Qt::AlignHCenter);
        const QString text = wbText(m.memberName);
        name->setText(name->fontMetrics().elidedText(text, Qt::ElideRight, side - 8));
        name->setToolTip(text);
        v->addWidget(name);
        v->addStretch(1);
        cell->onTap = [this, m] {
          platform::async::spawn(WorkBenchComponent::onOpenPressed(context(), m));
        };
        grid->addWidget(cell, n / columns, n % columns, Qt::AlignLeft | Qt::AlignTop);
        ++n;
      }
    }
    grid->setRowStretch(n / columns + 1, 1);
    grid->setColumnStretch(columns, 1);
    grid_->setWidget(box);
  }

  QScrollArea* tabs_ = nullptr;
  QScrollArea* groups_ = nullptr;
  QScrollArea* grid_ = nullptr;
  QColor primary_;
  std::string tabsKey_, groupsKey_;
  int gridWidth_ = -1;
};

}  // namespace

std::function<platform::pages::View<WorkbenchPcState>*()> workbenchPcView() {
  return platform::pages::viewOf<WorkbenchPcState, WorkbenchPcView>();
}
