#include "page_pc/home_page_pc/stuff_structure_component/stuff_structure_component.h"

#include "manager/stuff_struct_manager.h"
#include "models/dbmodel/user_info_db_entity.h"
#include "models/stuff_struct_info.h"
#include "page/user_card_page/user_card_page.h"
#include "page_pc/home_page_pc/status_bar/status_bar_component.h"
#include "page_pc/home_page_pc/stuff_structure_component/stuff_structure_model.h"
#include "res/theme_manager.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "views/split_view.h"

#include "platform/async/clock.h"

#include <QApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTreeView>

using platform::pages::Action;
using platform::pages::makeAction;
using SscState = StuffStructureState;
using SscCtx = platform::pages::Context<StuffStructureState>;
using SscNode = std::shared_ptr<StuffStructInfo>;
using SscUser = std::shared_ptr<UserInfoDbEntity>;

Action StuffStructureActionCreator::action() {
  return makeAction(StuffStructureAction::action);
}
Action StuffStructureActionCreator::setRootStruct(SscNode root) {
  return makeAction(StuffStructureAction::setRootStruct, std::move(root));
}
Action StuffStructureActionCreator::switchDepartmentOpened(SscNode node) {
  return makeAction(StuffStructureAction::switchDepartmentOpened, std::move(node));
}
Action StuffStructureActionCreator::setCurrentSelectedItem(SscNode node) {
  return makeAction(StuffStructureAction::setCurrentSelectedItem, std::move(node));
}
Action StuffStructureActionCreator::setCurrentSelectedItem(SscUser user) {
  return makeAction(StuffStructureAction::setCurrentSelectedItem, std::move(user));
}
Action StuffStructureActionCreator::openUserPath(std::string userId) {
  return makeAction(StuffStructureAction::openUserPath, std::move(userId));
}
Action StuffStructureActionCreator::openStructPath(std::string path) {
  return makeAction(StuffStructureAction::openStructPath, std::move(path));
}

QCoro::Task<SscNode> StuffStructureComponent::openRoot() {
  std::unique_ptr<StuffStructInfo> tree;
  try {
    tree = co_await StuffStructManager::getRootStuffStruct();
  } catch (const std::exception& e) {
    // The panel keeps the tree it has.
    Log::w(QStringLiteral("组织架构 ") + QString::fromUtf8(e.what()));
    co_return SscNode();
  }
  tree->open = true;
  co_return SscNode(std::move(tree));
}

namespace {

std::map<const void*, EventBus::Handle>& sscHandles() {
  static std::map<const void*, EventBus::Handle> m;
  return m;
}

void sscShowCard(const SscCtx& ctx, const SscUser& user) {
  ctx.dispatch(makeAction(StuffStructureComponent::kCardShowUser,
                          QString::fromStdString(user->xmppid.value_or(std::string()))));
}

QCoro::Task<void> sscOpenStructPath(Action a, SscCtx ctx) {
  const std::string* path = std::any_cast<std::string>(&a.payload);
  const std::string wanted = path ? *path : std::string();
  SscNode root = co_await StuffStructureComponent::openRoot();
  if (!root || !ctx.isAlive())
    co_return;
  StuffStructInfo* found = StuffStructManager::findStructByName(*root, wanted);
  if (!found)
    co_return;
  ctx.dispatch(StuffStructureActionCreator::setRootStruct(root));
  ctx.dispatch(StuffStructureActionCreator::setCurrentSelectedItem(SscNode(root, found)));
}

QCoro::Task<void> sscOpenUserPath(Action a, SscCtx ctx) {
  const std::string* id = std::any_cast<std::string>(&a.payload);
  const std::string wanted = id ? *id : std::string();
  SscNode root = co_await StuffStructureComponent::openRoot();
  if (!root || !ctx.isAlive())
    co_return;
  SscUser user = root->openUserPathById(wanted);
  if (!user)
    co_return;
  ctx.dispatch(StuffStructureActionCreator::setRootStruct(root));
  ctx.dispatch(StuffStructureActionCreator::setCurrentSelectedItem(user));
  sscShowCard(ctx, user);
}

QCoro::Task<void> sscBuildAtStart(SscCtx ctx) {
  SscNode root = co_await StuffStructureComponent::openRoot();
  if (root && ctx.isAlive())
    ctx.dispatch(StuffStructureActionCreator::setRootStruct(root));
}

void sscStart(const Action&, const SscCtx& ctx) {
  sscHandles()[ctx.widget()] = EventBus::instance().addEvent(
      QStringLiteral("OPEN_DEPARTMENT"),
      [ctx](const QString& name, const std::any& payload, const std::any&) {
        // While the structure is hidden from this user the panel is not there to listen.
        if (name != QLatin1String("OPEN_DEPARTMENT") || !ctx.state().shown)
          return;
        const QString* path = std::any_cast<QString>(&payload);
        ctx.dispatch(StatusBarActionCreator::setCurrentTabIndex(5));
        commonStatusBarTapAction([ctx](const Action& a) { ctx.dispatch(a); });
        ctx.dispatch(StuffStructureActionCreator::openStructPath(path ? path->toStdString()
                                                                      : std::string()));
      },
      ctx.widget());
  if (ctx.state().shown)
    platform::async::spawn(sscBuildAtStart(ctx));
}

void sscEnd(const Action&, const SscCtx& ctx) {
  auto it = sscHandles().find(ctx.widget());
  if (it == sscHandles().end())
    return;
  EventBus::instance().removeEvent(QStringLiteral("OPEN_DEPARTMENT"), it->second);
  sscHandles().erase(it);
}

// The tree pane's list. It takes the taps itself: a tap on a department's arrow opens or closes
// it at once; a tap on the rest of the row selects it once the double-tap interval has passed
// without a second tap, and a double tap opens or closes it instead; a person's row selects at
// once.
class SscTree : public QTreeView {
 public:
  explicit SscTree(QWidget* parent) : QTreeView(parent) {
    setObjectName(QStringLiteral("stuffStructureTree"));
    setHeaderHidden(true);
    setIndentation(0);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    viewport()->setCursor(Qt::PointingHandCursor);
  }
  std::function<void(const QModelIndex&)> onArrow, onRowTap, onRowDoubleTap, onPersonTap;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    swallowRelease_ = false;
    e->accept();
  }
  void mouseMoveEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() != Qt::LeftButton || swallowRelease_) {
      swallowRelease_ = false;
      return;
    }
    const QPoint at = e->position().toPoint();
    const QModelIndex i = indexAt(at);
    if (!i.isValid())
      return;
    if (!isDepartment(i)) {
      if (onPersonTap)
        onPersonTap(i);
      return;
    }
    if (onArrow && onArrowAt(i, at)) {
      onArrow(i);
      return;
    }
    const QPersistentModelIndex held(i);
    pending_.start(QApplication::doubleClickInterval(), [this, held] {
      if (held.isValid() && onRowTap)
        onRowTap(held);
    });
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    e->accept();
    swallowRelease_ = true;
    if (e->button() != Qt::LeftButton)
      return;
    const QPoint at = e->position().toPoint();
    const QModelIndex i = indexAt(at);
    if (!i.isValid())
      return;
    if (!isDepartment(i)) {
      // A person's row knows single taps only: the second one is a tap as well.
      if (onPersonTap)
        onPersonTap(i);
      return;
    }
    if (onArrowAt(i, at)) {
      if (onArrow)
        onArrow(i);
      return;
    }
    pending_.stop();
    if (onRowDoubleTap)
      onRowDoubleTap(i);
  }

 private:
  static bool isDepartment(const QModelIndex& i) {
    return i.data(StuffStructureModel::IsDepartmentRole).toBool();
  }
  bool onArrowAt(const QModelIndex& i, const QPoint& at) const {
    return StuffStructureRowGeometry::arrow(visualRect(i),
                                            i.data(StuffStructureModel::DepthRole).toInt())
        .contains(at);
  }
  platform::async::Timer pending_;
  bool swallowRelease_ = false;
};

class SscView : public platform::pages::View<SscState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("stuffStructure"));
    auto* treePane = new QWidget;
    treePane->setObjectName(QStringLiteral("stuffStructureTreePane"));
    auto* tv = new QVBoxLayout(treePane);
    tv->setContentsMargins(0, 10, 0, 0);
    tv->setSpacing(0);
    model_ = new StuffStructureModel(this);
    tree_ = new SscTree(treePane);
    tree_->setModel(model_);
    tree_->setItemDelegate(new StuffStructureDelegate(tree_->viewport()));
    model_->onFilled = [this](const QModelIndex& i) { tree_->expand(i); };
    tree_->onArrow = [this](const QModelIndex& i) {
      if (SscNode n = nodeOf(i))
        dispatch(StuffStructureActionCreator::switchDepartmentOpened(n));
    };
    tree_->onRowDoubleTap = tree_->onArrow;
    tree_->onRowTap = [this](const QModelIndex& i) {
      if (SscNode n = nodeOf(i))
        dispatch(StuffStructureActionCreator::setCurrentSelectedItem(n));
    };
    tree_->onPersonTap = [this](const QModelIndex& i) {
      SscUser u = model_->userAt(i);
      if (!u)
        return;
      dispatch(StuffStructureActionCreator::setCurrentSelectedItem(u));
      sscShowCard(context(), u);
    };
    tv->addWidget(tree_, 1);

    auto* cardPane = new QWidget;
    cardPane->setObjectName(QStringLiteral("stuffStructureCardPane"));
    auto* grid = new QGridLayout(cardPane);
    grid->setContentsMargins(0, 0, 0, 0);
    cardBox_ = new QWidget(cardPane);
    cardBox_->setObjectName(QStringLiteral("stuffStructureCardBox"));
    cardBox_->setFixedWidth(500);
    auto* cardLayout = new QVBoxLayout(cardBox_);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    QWidget* card = slot("cardInfoPage");
    card->setObjectName(QStringLiteral("cardInfoPage"));
    card->setParent(cardBox_);
    cardLayout->addWidget(card);
    grid->addWidget(cardBox_, 0, 0, Qt::AlignCenter);

    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(
        new SplitView(treePane, 1, 320, 320, cardPane, SplitViewMode::Horizontal, {}, this));
  }

  void render(const SscState& s) override {
    if (s.rootStruct != shownRoot_ || s.treeRevision != shownRevision_) {
      shownRoot_ = s.rootStruct;
      shownRevision_ = s.treeRevision;
      model_->setRoot(s.rootStruct);
    }
    model_->setSelected(s.currentStruct.get(), s.currentUser.get());
    const bool card = s.currentUser != nullptr;
    cardBox_->setFixedHeight(card ? 700 : 0);
    cardBox_->setVisible(card);
    QPalette p = tree_->palette();
    p.setColor(QPalette::Base, ThemeExtension::backgroundColor(this));
    tree_->setPalette(p);
  }

 private:
  SscNode nodeOf(const QModelIndex& i) const {
    StuffStructInfo* n = model_->nodeAt(i);
    return n ? SscNode(model_->root(), n) : nullptr;
  }

  StuffStructureModel* model_ = nullptr;
  SscTree* tree_ = nullptr;
  QWidget* cardBox_ = nullptr;
  SscNode shownRoot_;
  std::uint64_t shownRevision_ = 0;
};

SscState sscSetRoot(const SscState& s, const Action& a) {
  SscState n = s;
  n.rootStruct = a.as<SscNode>();
  ++n.treeRevision;
  return n;
}

SscState sscSwitchOpened(const SscState& s, const Action& a) {
  SscState n = s;
  if (const SscNode& node = a.as<SscNode>()) {
    node->open = !node->open;
    ++n.treeRevision;
  }
  return n;
}

SscState sscSelect(const SscState& s, const Action& a) {
  SscState n = s;
  const SscNode* node = std::any_cast<SscNode>(&a.payload);
  const SscUser* user = std::any_cast<SscUser>(&a.payload);
  n.currentStruct = node ? *node : nullptr;
  n.currentUser = user ? *user : nullptr;
  return n;
}

}  // namespace

std::shared_ptr<platform::pages::Component<SscState>> StuffStructureComponent::create() {
  auto c = std::make_shared<platform::pages::Component<SscState>>();
  c->reducers.on(StuffStructureAction::action, [](const SscState& s, const Action&) { return s; })
      .on(StuffStructureAction::setRootStruct, sscSetRoot)
      .on(StuffStructureAction::switchDepartmentOpened, sscSwitchOpened)
      .on(StuffStructureAction::setCurrentSelectedItem, sscSelect);
  c->effects.on(platform::pages::Lifecycle::initState, sscStart)
      .on(platform::pages::Lifecycle::dispose, sscEnd)
      .on(StuffStructureAction::openStructPath, sscOpenStructPath)
      .on(StuffStructureAction::openUserPath, sscOpenUserPath);
  // The chosen person's card, which reads for itself once embedded here.
  c->addSlot<UserCardState>(
      "cardInfoPage", UserCardPage::create(),
      {[](const SscState& s) { return s.cardState ? *s.cardState : UserCardState{}; },
       [](SscState& s, const UserCardState& card) {
         s.cardState = std::make_shared<const UserCardState>(card);
       }});
  c->view = platform::pages::viewOf<SscState, SscView>();
  return c;
}
