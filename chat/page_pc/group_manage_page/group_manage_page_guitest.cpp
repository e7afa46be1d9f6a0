// My groups against the REST peer's generated list of 250 groups: the request
// bodies per filter, 100 rows growing to 200 and 250, select all, a bulk leave
// that reloads and commits "update_my_group_count" once, and the mute switch.
#include "manager/home_peers_fixture.h"
#include "testing/item_view_scroll.h"
#include "testing/widget_app.h"

#include "page_pc/group_manage_page/group_manage_page.h"

#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>

#include <nlohmann/json.hpp>

#include <functional>
#include <initializer_list>
#include <map>
#include <set>

namespace {

const char* const kGmpSearch = "/package/newapi/mucmanage/search.belmo";
const char* const kGmpLeave = "/package/newapi/mucmanage/leave.belmo";
const char* const kGmpConfig = "/package/newapi/configuration/setclientconfig.belmo";

class MyGroupsTest : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    home_test::HomePeersTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    rest().data("my_groups", {{"count", 250}});
    markRequests({kGmpSearch, kGmpLeave, kGmpConfig});
    openRootNavigator(900, 600);
    view_ = static_cast<platform::pages::View<GroupManagePageState>*>(
        GroupManagePagePage::create()->buildWidget(QVariantMap{}, nullptr));
    route_ = std::make_unique<QCoro::Task<QVariant>>(nav->push(view_));
    nav->show();
  }
  void TearDown() override {
    closeRootNavigator();
    HomePeersTest::TearDown();
  }
  GroupManagePageState state() { return view_->context().state(); }
  nlohmann::json lastBody() {
    const auto sent = rest().requestsTo(kGmpSearch);
    return sent.empty() ? nlohmann::json()
                        : nlohmann::json::parse(sent.back().value("body", std::string("{}")));
  }
  // One load: every load replaces the list object.
  void search() {
    const MyGroupList before = state().groupList;
    view_->dispatch(platform::pages::makeAction(GroupManagePageAction::onSearchAll));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return state().groupList != before; }, 8000));
  }
  // The requests to `path` since the test began, once at least `n` arrived
  // (the event loop runs meanwhile: the client's calls go on).
  std::vector<nlohmann::json> fresh(const std::string& path, std::size_t n) {
    if (!bases_.count(path))
      bases_[path] = 0;
    const std::size_t base = bases_[path];
    testing_support::pumpUntil([&] { return rest().requestsTo(path).size() >= base + n; }, 8000);
    const auto all = rest().requestsTo(path);
    return std::vector<nlohmann::json>(all.begin() + std::ptrdiff_t(base), all.end());
  }
  void markRequests(std::initializer_list<const char*> paths) {
    for (const char* p : paths)
      bases_[p] = rest().requestsTo(p).size();
  }
  std::map<std::string, std::size_t> bases_;
  platform::pages::View<GroupManagePageState>* view_ = nullptr;
  std::unique_ptr<QCoro::Task<QVariant>> route_;
};

TEST_F(MyGroupsTest, TheFiltersGoToTheServerAndTheListGrowsByHundreds) {
  // Nothing loads before the contacts entry asks.
  testing_support::settle(100);
  EXPECT_TRUE(fresh(kGmpSearch, 0).empty());
  EventBus::instance().commit(QStringLiteral("update_my_group_list"), QString());
  ASSERT_TRUE(testing_support::pumpUntil([&] { return state().groupList->size() == 250u; }, 8000));
  EXPECT_EQ(lastBody(), (nlohmann::json{{"order", 2}}));
  EXPECT_EQ(state().currentShowList->size(), 100u);
  EXPECT_EQ(state().currentShowList->front().mucName.value_or(""), "g0@conference.test.zorvi");

  auto* list = view_->findChild<QListView*>("groupManageList");
  ASSERT_TRUE(list);
  for (std::size_t shown : {200u, 250u}) {
    ASSERT_TRUE(testing_support::scrollToEnd(list)) << shown;
    ASSERT_TRUE(
        testing_support::pumpUntil([&] { return state().currentShowList->size() == shown; }, 3000))
        << shown;
  }
  // With all 250 shown, arriving at the end again adds nothing.
  QScrollBar* bar = list->verticalScrollBar();
  bar->setValue(bar->maximum() - 100);
  ASSERT_TRUE(testing_support::scrollToEnd(list));
  testing_support::settle(50);
  EXPECT_EQ(state().currentShowList->size(), 250u);

  struct Case {
    const char* what;
    std::function<void()> set;
    nlohmann::json body;
    std::size_t groups;
  };
  const Case cases[] = {
      {"a name",
       [&] {
         view_->dispatch(
             platform::pages::makeAction(GroupManagePageAction::setKeyword, QString("群12")));
       },
       {{"order", 2}, {"showName", "群12"}},
       11},
      {"half a year inactive",
       [&] {
         view_->dispatch(platform::pages::makeAction(GroupManagePageAction::setKeyword, QString()));
         view_->dispatch(platform::pages::makeAction(GroupManagePageAction::setInactiveTime, 180));
       },
       {{"order", 2}, {"days", 180}},
       70},
      {"no limit again, oldest first",
       [&] {
         view_->dispatch(platform::pages::makeAction(GroupManagePageAction::setInactiveTime, 0));
         view_->dispatch(
             platform::pages::makeAction(GroupManagePageAction::setIsPositiveSort, true));
       },
       {{"order", 1}},
       250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.set();
    search();
    EXPECT_EQ(lastBody(), c.body);
    EXPECT_EQ(state().groupList->size(), c.groups);
  }
  EXPECT_EQ(state().groupList->front().mucName.value_or(""), "g249@conference.test.zorvi");
}

TEST_F(MyGroupsTest, SelectAllThenABulkLeaveReloadsAndCountsOnce) {
  std::vector<std::any> counted;
  const auto h = EventBus::instance().addEvent(
      QStringLiteral("update_my_group_count"),
      [&](const QString&, const std::any& p, const std::any&) { counted.push_back(p); });
  search();
  ASSERT_EQ(state().currentShowList->size(), 100u);
  const auto step = [&](platform::pages::Action a) {
    view_->dispatch(std::move(a));
    testing_support::settle(30);
  };
  step(platform::pages::makeAction(GroupManagePageAction::onUpdateAllSelect, true));
  EXPECT_EQ(state().selectGroupList.size(), 100u);
  EXPECT_EQ(view_->findChild<QLabel*>("groupManageCount")->text(), "已选 100/250 ");
  step(platform::pages::makeAction(GroupManagePageAction::onloadMore));
  EXPECT_FALSE(state().isAllSelect) << "more rows clear the box";
  EXPECT_EQ(state().selectGroupList.size(), 100u) << "the new rows are not selected";
  step(platform::pages::makeAction(GroupManagePageAction::onUpdateAllSelect, true));
  EXPECT_EQ(state().selectGroupList.size(), 200u) << "no duplicates";
  step(platform::pages::makeAction(GroupManagePageAction::onUpdateAllSelect, false));
  ASSERT_TRUE(state().selectGroupList.empty());
  // Two picks, then the bulk leave after its dialog.
  for (int i : {3, 5})
    step(platform::pages::makeAction(GroupManagePageAction::onUpdateSelectGroupList,
                                     (*state().currentShowList)[std::size_t(i)]));
  const MyGroupList loaded = state().groupList;
  view_->findChild<QPushButton*>("groupManageBulkLeave")->click();
  QPushButton* ok = nullptr;
  ASSERT_TRUE(testing_support::pumpUntil([&] {
    ok = nav->findChild<QPushButton*>("groupManageConfirmOk");
    return ok && ok->isVisible();
  }));
  ok->click();
  const auto left = fresh(kGmpLeave, 1);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(left[0].value("body", std::string("null"))),
            (nlohmann::json{"g3@conference.test.zorvi", "g5@conference.test.zorvi"}));
  // The list is loaded again after the leave.
  ASSERT_TRUE(testing_support::pumpUntil([&] { return state().groupList != loaded; }, 8000));
  testing_support::settle(200);
  EXPECT_EQ(counted.size(), 1u);
  EXPECT_TRUE(state().selectGroupList.empty());
  EventBus::instance().removeEvent(QStringLiteral("update_my_group_count"), h);
}

TEST_F(MyGroupsTest, TheMuteSwitchSendsTheWantedState) {
  search();
  const std::size_t before = 0;
  // Not muted: the switch mutes (type 1, "1"); muted: it unmutes (type 2, "0").
  std::size_t n = before;
  for (const bool muted : {false, true}) {
    view_->dispatch(platform::pages::makeAction(
        GroupManagePageAction::onSetNotificationOpen,
        QVariantMap{{"conversationId", "g1@conference.test.zorvi"}, {"isOn", muted}}));
    ASSERT_EQ(fresh(kGmpConfig, ++n).size(), n);
    testing_support::settle(100);
  }
  const auto sent = fresh(kGmpConfig, 2);
  const auto first = nlohmann::json::parse(sent[before].value("body", std::string("{}")));
  const auto second = nlohmann::json::parse(sent[before + 1].value("body", std::string("{}")));
  EXPECT_EQ(first.value("value", ""), "1");
  EXPECT_EQ(first.value("type", 0), 1);
  EXPECT_EQ(second.value("value", ""), "0");
  EXPECT_EQ(second.value("type", 0), 2);
  EXPECT_EQ(first.value("key", ""), "kNoticeStickJidDic");
}

}  // namespace
