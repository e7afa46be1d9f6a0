// The desktop contact panel against the REST peer: what it shows first, the group header tapped
// twice, the "我的群组" row and its count as the peer answers (a failure counts as none), and the
// switch between that row and the star list.
#include "manager/home_peers_fixture.h"

#include "page_pc/contack_list_page/contack_list_page_component.h"
#include "page_pc/star_mark_user_page/star_mark_user_page.h"
#include "routers_config/route_config.h"
#include "utils/event_bus.h"

#include "platform/pages/page.h"
#include "testing/widget_app.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

namespace {

struct ClpgHost {
  ContackListPageState contacts;
};

class ClpgHostView : public platform::pages::View<ClpgHost> {
 public:
  void build() override {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(slot("contackListPage"));
  }
  void render(const ClpgHost&) override {}
};

class ContackListPageTest : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    if (!RouteConfig::isBuilt(QStringLiteral("pcPage/starMarkUserPage")))
      registerContactPages();
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    page = std::make_shared<platform::pages::Page<ClpgHost>>();
    page->initState = [](const QVariantMap&) { return ClpgHost{}; };
    page->addSlot<ContackListPageState>(
        "contackListPage", ContackListPageComponent::create(),
        {[](const ClpgHost& h) { return h.contacts; },
         [](ClpgHost& h, const ContackListPageState& c) { h.contacts = c; }});
    page->view = platform::pages::viewOf<ClpgHost, ClpgHostView>();
    root.reset(page->build());
    root->resize(900, 600);
    root->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    root.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    HomePeersTest::TearDown();
  }

  ContackListPageState state() {
    return static_cast<platform::pages::View<ClpgHost>*>(root.get())->context().state().contacts;
  }
  QWidget* find(const char* name) { return root->findChild<QWidget*>(QString::fromLatin1(name)); }
  void tap(QWidget* w) {
    ASSERT_TRUE(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    QApplication::processEvents();
  }
  QWidget* starPage() { return find("starMarkUserPage"); }
  // The "我的群组" rows shown under the group entry, by their texts.
  QStringList groupingRows() {
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>("contackGroupingRow"))
      if (w->isVisibleTo(root.get()))
        for (QLabel* l : w->findChildren<QLabel*>())
          if (!l->text().isEmpty())
            out << l->text();
    return out;
  }
  // Asks for the count as the rail does and waits for the answer.
  void recount(std::size_t requestsBefore) {
    EventBus::instance().commit("update_my_group_count", QString());
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return rest().requestsTo(groupsPath).size() > requestsBefore; }, 5000));
    ASSERT_TRUE(
        testing_support::pumpUntil([&] { return !state().myGroupChatGroupingList.empty(); }, 5000));
  }

  std::shared_ptr<platform::pages::Page<ClpgHost>> page;
  std::unique_ptr<QWidget> root;
  const std::string groupsPath = "/package/newapi/mucmanage/search.belmo";
};

TEST_F(ContackListPageTest, FirstShowAndTheGroupHeaderTappedTwice) {
  ASSERT_TRUE(starPage());
  EXPECT_TRUE(starPage()->isVisible());
  EXPECT_EQ(state().currentTab, ContackListPage::STAR_MARK);
  EXPECT_FALSE(state().isOpenGroupManageList);
  EXPECT_TRUE(groupingRows().isEmpty());
  EXPECT_TRUE(rest().requestsTo(groupsPath).empty()) << "no count before the rail asks";

  // Open: no rows yet (nothing counted), and the right pane is empty.
  tap(find("contackGroupEntry"));
  EXPECT_TRUE(state().isOpenGroupManageList);
  EXPECT_EQ(state().currentTab, ContackListPage::GROUP_MANAGE);
  EXPECT_EQ(state().currentGrouping, "");
  EXPECT_TRUE(groupingRows().isEmpty());
  EXPECT_FALSE(starPage()->isVisible());
  // Closed again: still nothing on the right.
  tap(find("contackGroupEntry"));
  EXPECT_FALSE(state().isOpenGroupManageList);
  EXPECT_EQ(state().currentTab, ContackListPage::GROUP_MANAGE);
  EXPECT_FALSE(starPage()->isVisible());
  EXPECT_TRUE(groupingRows().isEmpty());
}

TEST_F(ContackListPageTest, TheMyGroupsRowCountsWhatThePeerAnswers) {
  tap(find("contackGroupEntry"));
  struct Case {
    const char* what;
    nlohmann::json route;  // null: the peer's own answer
    const char* row;
  };
  const auto groups = [](int n) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < n; ++i)
      list.push_back({{"mucName", "g" + std::to_string(i) + "@conference.zorvi.local"},
                      {"showName", "G"},
                      {"mucPic", ""},
                      {"content", ""},
                      {"time", 1}});
    return nlohmann::json{
        {"json", {{"ret", true}, {"errcode", 0}, {"errmsg", ""}, {"data", list}}}};
  };
  const std::vector<Case> cases = {
      {"the demo user is in the three groups of the demo", nullptr, "我的群组(3)"},
      {"three groups", groups(3), "我的群组(3)"},
      {"after leaving all", groups(0), "我的群组(0)"},
      {"a refused query counts as none", {{"fail", 1}}, "我的群组(0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.route.is_null())
      rest().clearRoutes();
    else
      rest().route(groupsPath, c.route);
    const std::size_t before = rest().requestsTo(groupsPath).size();
    recount(before);
    ASSERT_TRUE(
        testing_support::pumpUntil([&] { return groupingRows() == QStringList{c.row}; }, 5000))
        << groupingRows().join(',').toStdString();
    const auto body =
        nlohmann::json::parse(rest().requestsTo(groupsPath).back().value("body", "{}"));
    EXPECT_EQ(body.value("order", 0), 1);
    EXPECT_EQ(state().myGroupChatGroupingList.front().value.value_or(""), "myAll");
  }
}

TEST_F(ContackListPageTest, TheMyGroupsRowAndTheStarEntrySwitchThePanes) {
  tap(find("contackGroupEntry"));
  recount(0);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return groupingRows().size() == 1; }, 5000));
  tap(root->findChild<QWidget*>("contackGroupingRow"));
  EXPECT_EQ(state().currentTab, ContackListPage::NORMAL);
  EXPECT_EQ(state().currentGrouping, "myAll");
  EXPECT_FALSE(starPage()->isVisible()) << "the star entry is unselected";

  int reloads = 0;
  const auto h = EventBus::instance().addEvent(
      "update_star_mark_user",
      [&](const QString&, const std::any&, const std::any&) { ++reloads; });
  tap(find("contackStarEntry"));
  EventBus::instance().removeEvent("update_star_mark_user", h);
  EXPECT_EQ(state().currentTab, ContackListPage::STAR_MARK);
  EXPECT_EQ(state().currentGrouping, "");
  EXPECT_TRUE(state().isOpenGroupManageList) << "the entry stays open";
  EXPECT_TRUE(starPage()->isVisible());
  EXPECT_EQ(reloads, 1);
}

}  // namespace
