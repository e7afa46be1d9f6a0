// The mobile star pages, offscreen, on the user's real database: the star list and its reload on
// "update_config", the way to the picker, and the picker's search and picks (the signed-in user
// cannot be picked; a second tap on a pick removes it; one character does not search).
#include "manager/home_peers_fixture.h"

#include "page/set_star_man_page/set_star_man_page.h"
#include "page/star_man_page/star_man_page.h"
#include "page_pc/star_mark_user_page/star_mark_user_page.h"
#include "routers_config/route_config.h"
#include "utils/event_bus.h"
#include "utils/toast_utils.h"

#include "platform/navigator/navigator.h"
#include "platform/pages/page.h"

#include "testing/widget_app.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

namespace {

class StarManPagesTest : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    if (!RouteConfig::isBuilt(QStringLiteral("page/SetStarManPage")))
      registerContactPages();
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    ZorviBaseInfo::_instance().domain = "zorvi.local";
    const std::vector<std::vector<std::string>> users = {
        {"demo", "demo@zorvi.local", "Demo Me", "demo"},
        {"zhang.san", "zhang.san@zorvi.local", "张三", "zhangsan"},
        {"zhao.liu", "zhao.liu@zorvi.local", "赵六", "zhaoliu"}};
    for (const auto& u : users)
      exec(
          "insert or replace into IM_User (userid, xmppid, name, descinfo, headsrc, search_index) "
          "values (?, ?, ?, '/Zorvi/Team', '', ?)",
          {u[0], u[1], u[2], u[3]});
    exec(
        "insert or replace into IM_USER_CONFIG (pkey, subkey, value, version, isdel) "
        "values ('kStarContact', 'zhang.san@zorvi.local', '1', 0, 0)");
    openRootNavigator(400, 700);
    nav->show();
  }
  void TearDown() override {
    closeRootNavigator();
    tasks.clear();
    HomePeersTest::TearDown();
  }
  template <class S>
  platform::pages::View<S>* open(std::shared_ptr<platform::pages::Page<S>> p) {
    QWidget* w = p->build();
    tasks.push_back(std::make_unique<QCoro::Task<QVariant>>(nav->push(w)));
    pages.push_back(p);
    QApplication::processEvents();
    return static_cast<platform::pages::View<S>*>(w);
  }
  QStringList texts(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
      out << list->item(i)->text();
    return out;
  }

  std::vector<std::unique_ptr<QCoro::Task<QVariant>>> tasks;
  std::vector<std::shared_ptr<void>> pages;
};

TEST_F(StarManPagesTest, TheStarListReloadsOnAConfigChangeAndLeadsToThePicker) {
  auto* view = open(StarManPage::create());
  auto* list = view->findChild<QListWidget*>("starManList");
  ASSERT_TRUE(testing_support::pumpUntil([&] { return list->count() == 1; }, 5000));
  EXPECT_EQ(texts(list), QStringList{"张三"});
  EXPECT_EQ(list->item(0)->sizeHint().height(), 60);

  // A star of someone not in the user table shows the JID.
  exec(
      "insert or replace into IM_USER_CONFIG (pkey, subkey, value, version, isdel) "
      "values ('kStarContact', 'ghost@zorvi.local', '1', 0, 0)");
  EventBus::instance().commit("update_config", QString());
  ASSERT_TRUE(testing_support::pumpUntil([&] { return list->count() == 2; }, 5000));
  QStringList shown = texts(list);
  shown.sort();
  EXPECT_EQ(shown, (QStringList{"ghost@zorvi.local", "张三"}));
  // Another event does not reload.
  exec("update IM_USER_CONFIG set isdel = 1");
  EventBus::instance().commit("update_session", QString());
  testing_support::settle(50);
  EXPECT_EQ(list->count(), 2);

  view->dispatch(StarManActionCreator::toSetStarMan());
  ASSERT_TRUE(testing_support::pumpUntil(
      [&] { return nav->findChild<QWidget*>("setStarManPage") != nullptr; }, 3000));
  EXPECT_EQ(nav->currentName(), "page/SetStarManPage");
}

TEST_F(StarManPagesTest, ThePickerSearchesFromTwoCharactersAndTogglesPicks) {
  auto* view = open(SetStarManPage::create());
  auto* search = view->findChild<QLineEdit*>("setStarManSearch");
  auto* results = view->findChild<QListWidget*>("setStarManResults");
  const auto state = [&] { return view->context().state(); };
  EXPECT_EQ(state().title, "添加星标联系人");

  QTest::keyClicks(search, "z");
  testing_support::settle(50);
  EXPECT_TRUE(state().searchList.empty()) << "one character does not search";
  QTest::keyClick(search, Qt::Key_Return);
  ASSERT_TRUE(testing_support::pumpUntil(
      [] {
        for (QWidget* t : ToastUtils::visibleToasts())
          if (ToastUtils::textOf(t) == "请至少输入两个字符进行搜索")
            return true;
        return false;
      },
      3000));
  EXPECT_TRUE(state().searchList.empty());

  search->setText("zh");
  ASSERT_TRUE(testing_support::pumpUntil([&] { return results->count() == 2; }, 5000));
  search->setText("de");
  ASSERT_TRUE(testing_support::pumpUntil([&] { return results->count() == 1; }, 5000));
  // The signed-in user is ticked and cannot be picked.
  EXPECT_EQ(results->item(0)->checkState(), Qt::Checked);
  SetStarManPage::onSearchListItemClick(view->context(), 0);
  EXPECT_TRUE(state().selectedList.empty());

  search->setText("zh");
  ASSERT_TRUE(testing_support::pumpUntil([&] { return results->count() == 2; }, 5000));
  const auto tiles = [&] { return view->findChildren<QLabel*>("setStarManTile").size(); };
  QTest::mouseClick(results->viewport(), Qt::LeftButton, {},
                    results->visualItemRect(results->item(0)).center());
  QTest::mouseClick(results->viewport(), Qt::LeftButton, {},
                    results->visualItemRect(results->item(1)).center());
  ASSERT_EQ(state().selectedList.size(), 2u);
  EXPECT_EQ(state().selectedList[0].xmppId.value_or(""), "zhang.san@zorvi.local");
  EXPECT_EQ(tiles(), 2);
  EXPECT_EQ(results->item(0)->checkState(), Qt::Checked);
  // A second tap on a pick removes it from the strip and unticks it.
  QTest::mouseClick(results->viewport(), Qt::LeftButton, {},
                    results->visualItemRect(results->item(0)).center());
  ASSERT_EQ(state().selectedList.size(), 1u);
  EXPECT_EQ(state().selectedList[0].xmppId.value_or(""), "zhao.liu@zorvi.local");
  EXPECT_EQ(state().selectedMap.count("zhang.san@zorvi.local"), 0u);
  EXPECT_EQ(results->item(0)->checkState(), Qt::Unchecked);
  EXPECT_EQ(tiles(), 1);
  // A tap on the tile removes that pick too; removing an unknown card changes nothing.
  CardInfo stranger;
  stranger.xmppId = "nobody@zorvi.local";
  view->dispatch(SetStarManActionCreator::removeUser(stranger));
  EXPECT_EQ(state().selectedList.size(), 1u);
  QLabel* tile = view->findChild<QLabel*>("setStarManTile");
  QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
  EXPECT_TRUE(state().selectedList.empty());
  EXPECT_TRUE(state().selectedMap.empty());
}

}  // namespace
