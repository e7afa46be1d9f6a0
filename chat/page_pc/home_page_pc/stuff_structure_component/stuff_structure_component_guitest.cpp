// The organisation tree offscreen, fed with trees built from department paths: which rows it
// shows, that a closed department holds no rows and a new tree comes in by key, and the taps (a
// tap on the arrow, a tap and a double tap on the row, a person's tap and the card pane).
#include "page_pc/home_page_pc/stuff_structure_component/stuff_structure_component.h"

#include "manager/stuff_struct_manager.h"
#include "models/dbmodel/user_info_db_entity.h"
#include "models/stuff_struct_info.h"
#include "page_pc/home_page_pc/stuff_structure_component/stuff_structure_model.h"
#include "testing/qt_test_support.h"

#include "platform/async/clock.h"

#include <gtest/gtest.h>

#include "testing/widget_app.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

namespace {

struct SsgHost {
  StuffStructureState sst;
};

class SsgHostView : public platform::pages::View<SsgHost> {
 public:
  void build() override {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(slot("SLOT_STUFF_STRUCTURE_COMPONENT"));
  }
  void render(const SsgHost&) override {}
};

struct SsgPerson {
  const char* id;
  const char* path;  // null: no department path at all
  const char* gender;
};

std::shared_ptr<StuffStructInfo> ssgTree(const std::vector<SsgPerson>& people) {
  std::vector<UserInfoDbEntity> users;
  for (const SsgPerson& p : people) {
    UserInfoDbEntity u;
    u.userid = p.id;
    u.xmppid = std::string(p.id) + "@zorvi.local";
    u.name = std::string("N-") + p.id;
    if (p.path)
      u.descinfo = p.path;
    if (p.gender)
      u.gender = p.gender;
    users.push_back(u);
  }
  std::shared_ptr<StuffStructInfo> root = StuffStructManager::buildTree(std::move(users));
  root->open = true;
  return root;
}

void ssgOpenAll(StuffStructInfo& node) {
  node.open = true;
  for (auto& [name, child] : node.children)
    ssgOpenAll(*child);
}

class StuffStructureViewTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { testing_support::widgetApp(); }
  static void TearDownTestSuite() {}

 protected:
  void SetUp() override {
    platform::async::Clock::setCurrent(&clock);
    page = std::make_shared<platform::pages::Page<SsgHost>>();
    page->addSlot<StuffStructureState>(
        "SLOT_STUFF_STRUCTURE_COMPONENT", StuffStructureComponent::create(),
        {[](const SsgHost& h) { return h.sst; },
         [](SsgHost& h, const StuffStructureState& s) { h.sst = s; }});
    page->effects.on(
        StuffStructureComponent::kCardShowUser,
        [this](const platform::pages::Action& a, const platform::pages::Context<SsgHost>&) {
          cards.push_back(a.as<QString>());
        });
    page->view = platform::pages::viewOf<SsgHost, SsgHostView>();
    root.reset(page->build());
    root->resize(900, 700);
    root->show();
    testing_support::settle(5);
    tree = root->findChild<QTreeView*>("stuffStructureTree");
    ASSERT_NE(tree, nullptr);
    model = static_cast<StuffStructureModel*>(tree->model());
  }
  void TearDown() override {
    root.reset();
    testing_support::settle(5);
    platform::async::Clock::setCurrent(nullptr);
  }
  void dispatch(const platform::pages::Action& a) {
    static_cast<platform::pages::View<SsgHost>*>(root.get())->dispatch(a);
    testing_support::settle(1);
  }
  StuffStructureState state() {
    return static_cast<platform::pages::View<SsgHost>*>(root.get())->context().state().sst;
  }
  // The rows held, one a line: the indentation says the level, "+"/"-" a closed or open
  // department, "*" the selected row, "!" a row the view does not show.
  std::vector<std::string> dump(const QModelIndex& parent = {}, int level = 0) {
    std::vector<std::string> out;
    for (int r = 0; r < model->rowCount(parent); ++r) {
      const QModelIndex i = model->index(r, 0, parent);
      std::string line(std::size_t(level) * 2, ' ');
      if (i.data(StuffStructureModel::IsDepartmentRole).toBool())
        line += i.data(StuffStructureModel::OpenRole).toBool() ? "- " : "+ ";
      line += i.data().toString().toStdString();
      if (i.data(StuffStructureModel::SelectedRole).toBool())
        line += " *";
      if (!tree->visualRect(i).isValid())
        line += " !";
      out.push_back(line);
      for (auto& l : dump(i, level + 1))
        out.push_back(l);
    }
    return out;
  }
  QModelIndex rowNamed(const QString& name, const QModelIndex& parent = {}) {
    for (int r = 0; r < model->rowCount(parent); ++r) {
      const QModelIndex i = model->index(r, 0, parent);
      if (i.data().toString() == name)
        return i;
      if (QModelIndex found = rowNamed(name, i); found.isValid())
        return found;
    }
    return {};
  }
  QPoint textOf(const QModelIndex& i) { return tree->visualRect(i).center() + QPoint(60, 0); }
  QPoint arrowOf(const QModelIndex& i) {
    return StuffStructureRowGeometry::arrow(tree->visualRect(i),
                                            i.data(StuffStructureModel::DepthRole).toInt())
        .center();
  }
  bool cardShown() {
    QWidget* box = root->findChild<QWidget*>("stuffStructureCardBox");
    return box && box->isVisible() && box->height() == 700;
  }

  platform::async::ManualClock clock;
  std::shared_ptr<platform::pages::Page<SsgHost>> page;
  std::unique_ptr<QWidget> root;
  QTreeView* tree = nullptr;
  StuffStructureModel* model = nullptr;
  std::vector<QString> cards;
};

TEST_F(StuffStructureViewTest, RowsOfTheDepartmentPaths) {
  struct Case {
    const char* name;
    std::vector<SsgPerson> people;
    std::vector<std::string> rows;  // every department open
  };
  const Case cases[] = {
      {"no users: the root alone, open", {}, {"- 组织架构"}},
      {"/A/B and /A/C, each person in their own leaf",
       {{"ann", "/A/B", "2"}, {"bob", "/A/C", "1"}, {"cat", "/A/B", nullptr}},
       {"- 组织架构", "  - A", "    - B", "      N-ann", "      N-cat", "    - C", "      N-bob"}},
      {"the first person met decides the order of the departments",
       {{"bob", "/A/C", "1"}, {"ann", "/A/B", "2"}},
       {"- 组织架构", "  - A", "    - C", "      N-bob", "    - B", "      N-ann"}},
      {"a final slash, an empty path and no path place the person nowhere",
       {{"dan", "/A/B/", "1"}, {"eve", "", "2"}, {"fay", nullptr, nullptr}},
       {"- 组织架构", "  - A", "    - B"}},
      {"a department's people come after its sub-departments",
       {{"gus", "/A", "1"}, {"hal", "/A/B", "1"}},
       {"- 组织架构", "  - A", "    - B", "      N-hal", "    N-gus"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = ssgTree(c.people);
    ssgOpenAll(*t);
    dispatch(StuffStructureActionCreator::setRootStruct(t));
    EXPECT_EQ(dump(), c.rows);
  }
}

TEST_F(StuffStructureViewTest, AClosedDepartmentHoldsNoRowsAndANewTreeComesInByKey) {
  std::vector<SsgPerson> people;
  std::vector<std::string> ids;
  for (int i = 0; i < 3000; ++i)
    ids.push_back("p" + std::to_string(100000 + i));
  for (const auto& id : ids)
    people.push_back({id.c_str(), "/Big/Team", "1"});
  auto first = ssgTree(people);
  QSignalSpy resets(model, &QAbstractItemModel::modelAboutToBeReset);
  QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
  dispatch(StuffStructureActionCreator::setRootStruct(first));
  EXPECT_EQ(dump(), (std::vector<std::string>{"- 组织架构", "  + Big"}));
  EXPECT_EQ(model->heldRows(), 2);

  // Opening Big and Team by their arrows fills their rows, all at once.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, arrowOf(rowNamed("Big")));
  testing_support::settle(1);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, arrowOf(rowNamed("Team")));
  testing_support::settle(1);
  EXPECT_EQ(model->heldRows(), 3 + 3000);
  const QModelIndex team = rowNamed("Team");
  ASSERT_TRUE(team.isValid());
  EXPECT_TRUE(tree->isExpanded(team));
  const QPersistentModelIndex kept = model->index(1, 0, team);
  ASSERT_EQ(kept.data().toString(), "N-p100001");

  // The same people again with one new person and one gone: one row in, one row out.
  inserted.clear();
  removed.clear();
  people.erase(people.begin());
  people.push_back({"zed", "/Big/Team", "2"});
  auto second = ssgTree(people);
  ssgOpenAll(*second);
  dispatch(StuffStructureActionCreator::setRootStruct(second));
  EXPECT_EQ(model->heldRows(), 3 + 3000);
  ASSERT_EQ(inserted.size(), 1);
  EXPECT_EQ(inserted[0][1].toInt(), inserted[0][2].toInt());
  ASSERT_EQ(removed.size(), 1);
  EXPECT_EQ(removed[0][1].toInt(), removed[0][2].toInt());
  EXPECT_TRUE(kept.isValid());
  EXPECT_EQ(kept.data().toString(), "N-p100001");
  EXPECT_EQ(kept.row(), 0);
  EXPECT_EQ(model->index(2999, 0, rowNamed("Team")).data().toString(), "N-zed");
  // The rows now stand for the new tree's nodes and people.
  EXPECT_EQ(model->nodeAt(rowNamed("Team")), second->child("Big")->child("Team"));
  EXPECT_EQ(model->userAt(kept).get(), second->child("Big")->child("Team")->users.front().get());

  // Closing Big lets its rows go.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, arrowOf(rowNamed("Big")));
  testing_support::settle(1);
  EXPECT_EQ(model->heldRows(), 2);
  EXPECT_FALSE(kept.isValid());
  EXPECT_EQ(resets.size(), 0);
}

// Opening a department long enough for a scroll bar keeps the tree's column where it was:
// its pane keeps its place and size, and the rows fill the viewport's width before and after.
TEST_F(StuffStructureViewTest, TheTreeKeepsItsWidthWhenADepartmentOpensPastTheWindow) {
  std::vector<SsgPerson> people;
  std::vector<std::string> ids;
  for (int i = 0; i < 60; ++i)
    ids.push_back("w" + std::to_string(100 + i));
  for (const auto& id : ids)
    people.push_back({id.c_str(), "/Wide/Team", "1"});
  dispatch(StuffStructureActionCreator::setRootStruct(ssgTree(people)));
  QWidget* pane = root->findChild<QWidget*>("stuffStructureTreePane");
  ASSERT_NE(pane, nullptr);
  const QRect paneBefore = pane->geometry();
  const QRect treeBefore = tree->geometry();
  EXPECT_FALSE(tree->verticalScrollBar()->isVisible());
  EXPECT_EQ(tree->visualRect(rowNamed("Wide")).width(), tree->viewport()->width());
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, arrowOf(rowNamed("Wide")));
  testing_support::settle(1);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, arrowOf(rowNamed("Team")));
  testing_support::settle(5);
  ASSERT_TRUE(tree->verticalScrollBar()->isVisible());
  EXPECT_EQ(pane->geometry(), paneBefore);
  EXPECT_EQ(tree->geometry(), treeBefore);
  EXPECT_EQ(tree->visualRect(rowNamed("Wide")).width(), tree->viewport()->width());
}

TEST_F(StuffStructureViewTest, ATapSelectsADoubleTapTogglesAndThePersonShowsTheCard) {
  auto t = ssgTree({{"ann", "/A/B", "2"}, {"bob", "/A/C", "1"}});
  t->child("A")->open = true;
  dispatch(StuffStructureActionCreator::setRootStruct(t));
  ASSERT_EQ(dump(), (std::vector<std::string>{"- 组织架构", "  - A", "    + B", "    + C"}));
  const int wait = QApplication::doubleClickInterval();

  // A single tap on the row selects it once the double-tap interval is over, and only selects.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, textOf(rowNamed("B")));
  testing_support::settle(1);
  EXPECT_EQ(state().currentStruct, nullptr) << "a second tap may still come";
  clock.advance(wait);
  testing_support::settle(1);
  EXPECT_EQ(state().currentStruct.get(), t->child("A")->child("B"));
  EXPECT_EQ(dump(), (std::vector<std::string>{"- 组织架构", "  - A", "    + B *", "    + C"}));

  // A double tap on the row toggles it and leaves the selection alone.
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, textOf(rowNamed("C")));
  testing_support::settle(1);
  clock.advance(wait);
  testing_support::settle(1);
  EXPECT_EQ(dump(), (std::vector<std::string>{"- 组织架构", "  - A", "    + B *", "    - C",
                                              "      N-bob"}));
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, textOf(rowNamed("C")));
  testing_support::settle(1);
  clock.advance(wait);
  testing_support::settle(1);
  EXPECT_EQ(dump(), (std::vector<std::string>{"- 组织架构", "  - A", "    + B *", "    + C"}));

  // The arrow toggles at once and selects nothing.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, arrowOf(rowNamed("B")));
  testing_support::settle(1);
  EXPECT_EQ(dump(), (std::vector<std::string>{"- 组织架构", "  - A", "    - B *", "      N-ann",
                                              "    + C"}));
  EXPECT_FALSE(cardShown());

  // A person's tap selects them at once and has the card show them.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, textOf(rowNamed("N-ann")));
  testing_support::settle(1);
  EXPECT_EQ(state().currentStruct, nullptr);
  ASSERT_NE(state().currentUser, nullptr);
  EXPECT_EQ(state().currentUser->userid, "ann");
  EXPECT_EQ(cards, std::vector<QString>{"ann@zorvi.local"});
  EXPECT_TRUE(cardShown());
  EXPECT_EQ(dump(), (std::vector<std::string>{"- 组织架构", "  - A", "    - B", "      N-ann *",
                                              "    + C"}));

  // Choosing a department hides the card again.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, textOf(rowNamed("A")));
  clock.advance(wait);
  testing_support::settle(1);
  EXPECT_EQ(state().currentUser, nullptr);
  EXPECT_FALSE(cardShown());
  EXPECT_EQ(cards.size(), 1u);
}

TEST_F(StuffStructureViewTest, ASelectionFromBeforeARebuildHighlightsNothing) {
  auto t = ssgTree({{"ann", "/A/B", "2"}});
  dispatch(StuffStructureActionCreator::setRootStruct(t));
  dispatch(StuffStructureActionCreator::setCurrentSelectedItem(
      std::shared_ptr<StuffStructInfo>(t, t.get())));
  EXPECT_EQ(dump(), (std::vector<std::string>{"- 组织架构 *", "  + A"}));
  dispatch(StuffStructureActionCreator::setRootStruct(ssgTree({{"ann", "/A/B", "2"}})));
  EXPECT_EQ(dump(), (std::vector<std::string>{"- 组织架构", "  + A"}));
}

}  // namespace
