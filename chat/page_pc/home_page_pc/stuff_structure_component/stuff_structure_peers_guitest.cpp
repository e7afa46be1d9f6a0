// The organisation tab of the signed-in home against both peers: the REST peer's organisation
// synchronisation fills the demo user's database, the home shows the tree with its root open,
// and departments are opened by path (the "OPEN_DEPARTMENT" event) and people located by id.
#include "manager/home_peers_fixture.h"

#include "manager/im_http_manager.h"
#include "models/dbmodel/user_info_db_entity.h"
#include "models/stuff_struct_info.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "page_pc/home_page_pc/stuff_structure_component/stuff_structure_component.h"
#include "page_pc/home_page_pc/stuff_structure_component/stuff_structure_model.h"
#include "tools/notification_service.h"
#include "utils/event_bus.h"
#include "utils/storage_util.h"

#include "platform/pages/page.h"

#include "testing/widget_app.h"

#include <QApplication>
#include <QTreeView>

namespace {

constexpr const char* kSspUsers = "/package/newapi/update/getUpdateUsers.belmo";

nlohmann::json sspUsersReply(bool invisible) {
  nlohmann::json users = nlohmann::json::array();
  const char* const people[][2] = {
      {"ann", "/A/B"}, {"bob", "/A/C"}, {"cat", "/A/B"}, {"dan", "/A/B/"}, {"eve", ""}};
  for (const auto& p : people)
    users.push_back({{"U", p[0]},
                     {"N", std::string("N-") + p[0]},
                     {"D", p[1]},
                     {"pinyin", p[0]},
                     {"sex", 1},
                     {"uType", "U"},
                     {"S", ""},
                     {"hire_flag", 1},
                     {"visibleFlag", true}});
  return {{"ret", true},
          {"errcode", 0},
          {"errmsg", ""},
          {"data",
           {{"update", users},
            {"delete", nlohmann::json::array()},
            {"version", 7},
            {"invisible", invisible}}}};
}

class StuffStructurePeersTest : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void TearDown() override {
    widget.reset();
    testing_support::settle(10);
    NotificationService::reset();
    StorageUtil::_ins().removeValue(QStringLiteral("str_invisible"));
    HomePeersTest::TearDown();
  }
  // The home, with the tree's own results recorded as they are dispatched.
  void openHome() {
    auto page = HomePagePc::create();
    for (const char* t :
         {StuffStructureAction::setRootStruct, StuffStructureAction::setCurrentSelectedItem,
          StuffStructureComponent::kCardShowUser})
      page->effects.on(t, [this](const platform::pages::Action& a,
                                 const platform::pages::Context<HomePagePcState>&) {
        std::string line = a.type;
        if (const auto* n = std::any_cast<std::shared_ptr<StuffStructInfo>>(&a.payload))
          line += " " + (*n)->name;
        if (const auto* u = std::any_cast<std::shared_ptr<UserInfoDbEntity>>(&a.payload))
          line += " " + (*u)->userid.value_or("");
        if (const auto* j = std::any_cast<QString>(&a.payload))
          line += " " + j->toStdString();
        results.push_back(line);
      });
    widget.reset(page->build());
    widget->resize(1200, 800);
    widget->show();
    testing_support::settle(10);
  }
  HomePagePcState state() {
    return static_cast<platform::pages::View<HomePagePcState>*>(widget.get())->context().state();
  }
  void dispatch(const platform::pages::Action& a) {
    static_cast<platform::pages::View<HomePagePcState>*>(widget.get())->dispatch(a);
  }
  // The tree's rows as the view shows them ("+"/"-" closed or open, "*" selected).
  std::vector<std::string> rows(const QModelIndex& parent = {}, int level = 0) {
    auto* tree = widget->findChild<QTreeView*>("stuffStructureTree");
    std::vector<std::string> out;
    if (!tree)
      return out;
    QAbstractItemModel* m = tree->model();
    for (int r = 0; r < m->rowCount(parent); ++r) {
      const QModelIndex i = m->index(r, 0, parent);
      std::string line(std::size_t(level) * 2, ' ');
      if (i.data(StuffStructureModel::IsDepartmentRole).toBool())
        line += i.data(StuffStructureModel::OpenRole).toBool() ? "- " : "+ ";
      line += i.data().toString().toStdString();
      if (i.data(StuffStructureModel::SelectedRole).toBool())
        line += " *";
      out.push_back(line);
      for (auto& l : rows(i, level + 1))
        out.push_back(l);
    }
    return out;
  }
  bool cardShown() {
    QWidget* box = widget->findChild<QWidget*>("stuffStructureCardBox");
    return box && box->isVisibleTo(widget.get()) && box->height() == 700;
  }
  // Opens /A as a marker and waits for it: the database answers in the order asked, so what an
  // earlier request would have dispatched is in by then.
  void settleRequests() {
    const std::size_t before = results.size();
    dispatch(StuffStructureActionCreator::openStructPath("/A"));
    ASSERT_TRUE(waitFor([&] { return results.size() >= before + 2; }));
  }

  // As the title bar's organisation button does: the tab, then the person.
  void locate(const std::string& userId) {
    dispatch(StatusBarActionCreator::setCurrentTabIndex(5));
    dispatch(StuffStructureActionCreator::openUserPath(userId));
  }
  // As a card window's department line does, from another tab.
  void openDepartment(const char* path) {
    dispatch(StatusBarActionCreator::setCurrentTabIndex(0));
    EventBus::instance().commit("OPEN_DEPARTMENT", QString(path));
  }
  // Signs in and runs the organisation synchronisation against the peer.
  void signInAndSynchronise() {
    loginDemo();
    platform::async::spawn(ImHttpManager::getIncrementUsers(0));
  }

  std::unique_ptr<QWidget> widget;
  std::vector<std::string> results;
};

TEST_F(StuffStructurePeersTest, DepartmentsOpenByPathAndPeopleAreLocatedInTheSynchronisedTree) {
  rest().route(kSspUsers, {{"json", sspUsersReply(true)}});
  openHome();
  signInAndSynchronise();
  ASSERT_TRUE(waitFor([&] {
    const HomePagePcState s = state();
    return s.structureVisible && s.stuffStructureState.rootStruct;
  }));
  EXPECT_TRUE(state().statusBarState.structureVisible);
  EXPECT_EQ(rows(), (std::vector<std::string>{"- 组织架构", "  + A"}));

  const std::vector<std::string> located{"- 组织架构",  "  - A",         "    - B",
                                         "      N-ann", "      N-cat *", "    + C"};
  const std::vector<std::string> opened{"- 组织架构", "  - A", "    + B *", "    + C"};
  struct Step {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> results;  // dispatched by the tree for this step
    std::vector<std::string> rows;
    bool card;
    int tab;
  };
  const Step steps[] = {
      {"locating a user opens every department down to theirs and shows the card",
       [&] { locate("cat"); },
       {"stuffStructure/setRootStruct ", "stuffStructure/setCurrentSelectedItem cat",
        "userCard/changeShowingUserFromStructure cat@zorvi.local"},
       located,
       true,
       5},
      {"a user whose path ends with a slash is in no department",
       [&] { locate("dan"); },
       {},
       located,
       true,
       5},
      {"a user without a path is in no department", [&] { locate("eve"); }, {}, located, true, 5},
      {"an unknown id changes nothing", [&] { locate("nobody"); }, {}, located, true, 5},
      {"OPEN_DEPARTMENT /A/B brings the tab, opens the root and A and selects B still closed",
       [&] { openDepartment("/A/B"); },
       {"stuffStructure/setRootStruct ", "stuffStructure/setCurrentSelectedItem B"},
       opened,
       false,
       5},
      {"/A/X, where A has no X, changes nothing",
       [&] { openDepartment("/A/X"); },
       {},
       opened,
       false,
       5},
      {"/A/B/ matches no department",
       [&] { dispatch(StuffStructureActionCreator::openStructPath("/A/B/")); },
       {},
       opened,
       false,
       5},
  };
  // A step that changes nothing is followed by the marker (which does change the picture) and
  // then by the last step that did, to come back to its picture.
  std::function<void()> again;
  std::size_t againResults = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::size_t before = results.size();
    step.act();
    if (step.results.empty()) {
      settleRequests();
      EXPECT_EQ(std::vector<std::string>(results.begin() + std::ptrdiff_t(before), results.end()),
                (std::vector<std::string>{"stuffStructure/setRootStruct ",
                                          "stuffStructure/setCurrentSelectedItem A"}));
      const std::size_t mark = results.size();
      ASSERT_TRUE(again);
      again();
      ASSERT_TRUE(waitFor([&] { return results.size() >= mark + againResults; }));
    } else {
      ASSERT_TRUE(waitFor([&] { return results.size() >= before + step.results.size(); }));
      EXPECT_EQ(std::vector<std::string>(results.begin() + std::ptrdiff_t(before), results.end()),
                step.results);
      again = step.act;
      againResults = step.results.size();
    }
    testing_support::settle(1);
    EXPECT_EQ(rows(), step.rows);
    EXPECT_EQ(cardShown(), step.card);
    EXPECT_EQ(state().statusBarState.index, step.tab);
  }
}

TEST_F(StuffStructurePeersTest, AStructureHiddenFromTheUserNeverOpens) {
  rest().route(kSspUsers, {{"json", sspUsersReply(false)}});
  openHome();
  signInAndSynchronise();
  ASSERT_TRUE(waitFor([&] {
    return StorageUtil::_ins().containsKey(QStringLiteral("str_invisible")) &&
           !rest().requestsTo(kSspUsers).empty();
  }));
  testing_support::settle(20);
  EXPECT_FALSE(state().structureVisible);
  EXPECT_FALSE(state().statusBarState.structureVisible);
  EXPECT_EQ(state().stuffStructureState.rootStruct, nullptr);
  EventBus::instance().commit("OPEN_DEPARTMENT", QString("/A/B"));
  testing_support::settle(20);
  EXPECT_EQ(state().statusBarState.index, 0);
  EXPECT_TRUE(results.empty());
  dispatch(StatusBarActionCreator::setCurrentTabIndex(5));
  testing_support::settle(1);
  QWidget* panel = widget->findChild<QWidget*>("stuffStructure");
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->isVisibleTo(widget.get()));
}

}  // namespace
