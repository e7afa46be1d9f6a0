// The desktop star list against the REST peer and the user's real database: the rows it reads
// and sorts, the unstar from its menu (the body the peer received, the selection cleared at
// once, the list reloaded from the table), a failed reply that keeps the list, the reload on its
// events and the double tap that opens the chat.
#include "manager/home_peers_fixture.h"

#include "models/conversation.h"
#include "page_pc/star_mark_user_page/star_mark_user_page.h"
#include "utils/event_bus.h"
#include "utils/toast_utils.h"
#include "views/custom_popup_menu.h"

#include "platform/navigator/navigator.h"
#include "platform/pages/page.h"

#include "testing/widget_app.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QTest>

namespace {

class StarMarkUserPageTest : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    for (const char* jid :
         {"zhang.san@zorvi.local", "bob@zorvi.local", "alice@zorvi.local", "ghost@zorvi.local"})
      exec(
          "insert or replace into IM_USER_CONFIG (pkey, subkey, value, version, isdel) "
          "values ('kStarContact', ?, '1', 0, 0)",
          {jid});
    // A removed star stays out of the list.
    exec(
        "insert or replace into IM_USER_CONFIG (pkey, subkey, value, version, isdel) "
        "values ('kStarContact', 'old@zorvi.local', '1', 0, 1)");
    const std::vector<std::vector<std::string>> users = {
        {"zhang.san", "zhang.san@zorvi.local", "张三", "/Zorvi/研发部/客户端"},
        {"bob", "bob@zorvi.local", "Bob", "/Zorvi/Sales"},
        {"alice", "alice@zorvi.local", "alice", ""}};
    for (const auto& u : users)
      exec(
          "insert or replace into IM_User (userid, xmppid, name, descinfo, headsrc) "
          "values (?, ?, ?, ?, '')",
          {u[0], u[1], u[2], u[3]});
    openRootNavigator(800, 600);
    page = StarMarkUserPagePage::create();
    root = page->build();
    rootTask = std::make_unique<QCoro::Task<QVariant>>(nav->push(root));
    nav->show();
  }
  void TearDown() override {
    closeRootNavigator();
    rootTask.reset();
    HomePeersTest::TearDown();
  }

  platform::pages::View<StarMarkUserPageState>* view() {
    return static_cast<platform::pages::View<StarMarkUserPageState>*>(root);
  }
  StarMarkUserPageState state() { return view()->context().state(); }
  std::vector<std::string> shownJids() {
    std::vector<std::string> out;
    for (const auto& c : state().userInfoList)
      out.push_back(c.xmppId.value_or(""));
    return out;
  }
  // The star changes the peer received, once `n` are there (the client runs meanwhile).
  std::vector<nlohmann::json> sentChanges(std::size_t n) {
    testing_support::pumpUntil([&] { return rest().requestsTo(configPath).size() >= n; }, 5000);
    return rest().requestsTo(configPath);
  }
  QListView* list() { return root->findChild<QListView*>("starMarkList"); }
  QPoint rowCentre(int row) { return list()->visualRect(list()->model()->index(row, 0)).center(); }
  bool waitRows(std::size_t n) {
    return testing_support::pumpUntil([&] { return state().userInfoList.size() == n; }, 5000);
  }
  // The entries of the open menu (the class has no meta-object of its own).
  std::vector<PopupCustomMenuItem*> menuItems() {
    std::vector<PopupCustomMenuItem*> out;
    for (QWidget* w : nav->findChildren<QWidget*>())
      if (auto* item = dynamic_cast<PopupCustomMenuItem*>(w))
        out.push_back(item);
    return out;
  }
  // Opens the row's menu and taps the entry with `text`.
  void chooseFromMenu(int row, const QString& text) {
    QTest::mouseClick(list()->viewport(), Qt::RightButton, {}, rowCentre(row));
    PopupCustomMenuItem* found = nullptr;
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] {
          for (auto* item : menuItems())
            if (auto* label = item->findChild<QLabel*>(); label && label->text() == text)
              found = item;
          return found != nullptr;
        },
        3000));
    ASSERT_EQ(menuItems().size(), 2u);
    found->handleTap();
    QApplication::processEvents();
  }

  std::shared_ptr<platform::pages::Page<StarMarkUserPageState>> page;
  QWidget* root = nullptr;
  std::unique_ptr<QCoro::Task<QVariant>> rootTask;
  const std::string configPath = "/package/newapi/configuration/setclientconfig.belmo";
};

TEST_F(StarMarkUserPageTest, ShowsTheLiveStarsSortedWithStrangersNamedByJid) {
  ASSERT_TRUE(waitRows(4));
  EXPECT_EQ(shownJids(), (std::vector<std::string>{"bob@zorvi.local", "alice@zorvi.local",
                                                   "ghost@zorvi.local", "zhang.san@zorvi.local"}));
  const auto rows = state().userInfoList;
  EXPECT_EQ(rows[2].name.value_or(""), "ghost@zorvi.local") << "not in the user table";
  EXPECT_EQ(list()->model()->rowCount(), 4);
  EXPECT_EQ(list()->model()->index(3, 0).data(Qt::UserRole + 3).toString(), "研发部/客户端");
  EXPECT_TRUE(list()->isVisible());

  // A tap selects; the event reloads after a change made elsewhere.
  QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowCentre(1));
  EXPECT_EQ(state().currentUserInfo.xmppId.value_or(""), "alice@zorvi.local");
  exec("update IM_USER_CONFIG set isdel = 1 where subkey = 'ghost@zorvi.local'");
  EventBus::instance().commit("update_star_mark_user", QString());
  ASSERT_TRUE(waitRows(3));
  EXPECT_EQ(state().currentUserInfo.xmppId.value_or(""), "alice@zorvi.local");

  // With no stars left the empty text shows and the selection goes.
  exec("update IM_USER_CONFIG set isdel = 1");
  EventBus::instance().commit("pc_refresh_main_page", QString());
  ASSERT_TRUE(waitRows(0));
  EXPECT_FALSE(state().currentUserInfo.xmppId.has_value());
  EXPECT_TRUE(root->findChild<QLabel*>("starMarkEmpty")->isVisible());
}

TEST_F(StarMarkUserPageTest, UnstarringFromTheMenuSendsTheChangeAndReloadsFromTheTable) {
  ASSERT_TRUE(waitRows(4));
  int sessionUpdates = 0;
  const auto h = EventBus::instance().addEvent(
      "update_session",
      [&](const QString&, const std::any&, const std::any&) { ++sessionUpdates; });
  chooseFromMenu(0, "取消星标");
  EXPECT_FALSE(state().currentUserInfo.xmppId.has_value()) << "the selection clears at once";
  const auto sent = sentChanges(1);
  ASSERT_EQ(sent.size(), 1u);
  const auto body = nlohmann::json::parse(sent[0].value("body", std::string("{}")));
  EXPECT_EQ(body.value("key", ""), "kStarContact");
  EXPECT_EQ(body.value("subkey", ""), "bob@zorvi.local");
  EXPECT_EQ(body.value("value", ""), "0");
  EXPECT_EQ(body.value("type", 0), 2);
  EXPECT_EQ(body.value("operate_plat", ""), "Mac");
  EXPECT_EQ(body.value("username", ""), "demo");
  EXPECT_FALSE(body.contains("batchProcess"));
  EXPECT_FALSE(body.contains("topInfo"));
  // The peer's answer marks the row deleted: the reload leaves it out.
  ASSERT_TRUE(waitRows(3));
  EXPECT_EQ(shownJids().front(), "alice@zorvi.local");
  EXPECT_EQ(sessionUpdates, 1);
  EXPECT_TRUE(rows("select * from IM_USER_CONFIG where subkey = 'bob@zorvi.local'").empty());
  EventBus::instance().removeEvent("update_session", h);
}

TEST_F(StarMarkUserPageTest, AFailedReplyKeepsTheListAndSaysSo) {
  ASSERT_TRUE(waitRows(4));
  rest().route(configPath, {{"fail", 1}});
  chooseFromMenu(1, "取消星标");
  ASSERT_EQ(sentChanges(1).size(), 1u);
  ASSERT_TRUE(testing_support::pumpUntil(
      [] {
        for (QWidget* t : ToastUtils::visibleToasts())
          if (ToastUtils::textOf(t) == "操作失败,请重试")
            return true;
        return false;
      },
      5000));
  EXPECT_EQ(state().userInfoList.size(), 4u);
  EXPECT_EQ(
      rows("select * from IM_USER_CONFIG where subkey = 'alice@zorvi.local' and isdel = 0").size(),
      1u);
}

TEST_F(StarMarkUserPageTest, ADoubleTapOpensTheChatOfTheRow) {
  ASSERT_TRUE(waitRows(4));
  std::shared_ptr<Conversation> opened;
  const auto h = EventBus::instance().addEvent(
      "create_temp_and_scrollto_session", [&](const QString&, const std::any& p, const std::any&) {
        if (const auto* c = std::any_cast<std::shared_ptr<Conversation>>(&p))
          opened = *c;
      });
  QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowCentre(3));
  QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, rowCentre(3));
  EventBus::instance().removeEvent("create_temp_and_scrollto_session", h);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->id, "zhang.san@zorvi.local");
  EXPECT_EQ(opened->realJid, "zhang.san@zorvi.local");
  EXPECT_EQ(opened->chatType.value_or(-1), 0);
  EXPECT_EQ(opened->unreadCount.value_or(-1), 0);
  EXPECT_TRUE(opened->title.isEmpty());
}

}  // namespace
