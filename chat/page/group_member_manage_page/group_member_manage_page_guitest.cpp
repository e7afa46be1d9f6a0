// The member picker in the main window (its window methods answered in place)
// over the demo user's database: the batch text's ids, the pre-picked peer
// that stays, the tick and lock rules, and "确定" only with picks.
#include "manager/home_peers_fixture.h"
#include "testing/widget_app.h"

#include "page/group_member_manage_page/group_member_manage_page.h"

#include <QListView>
#include <QPushButton>

namespace {

CardInfo gmmtCard(const std::string& jid, bool inGroup = false) {
  CardInfo c;
  c.xmppId = jid;
  c.name = jid.substr(0, jid.find('@'));
  c.isInGroup = inGroup;
  return c;
}

TEST(GroupMemberPickerRules, BatchIdsKeepThePicksAndTakeEachTypedIdOnce) {
  const std::vector<CardInfo> picked{gmmtCard("chen.hao@zorvi.local")};
  struct Case {
    const char* text;
    QStringList ids;
  };
  const Case cases[] = {
      {" wang.fang ;\nli.na;; wang.fang;x@other ",
       {"chen.hao@zorvi.local", "wang.fang@zorvi.local", "li.na@zorvi.local", "x@other"}},
      {"chen.hao", {"chen.hao@zorvi.local"}},
      {" \n\t ", {}},
      {";;", {"chen.hao@zorvi.local"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GroupMemberManagePage::batchIds(c.text, picked, "zorvi.local"), c.ids) << c.text;
}

TEST(GroupMemberPickerRules, TicksAndLocksFollowTheirRules) {
  GroupMemberManageState s;
  s.userId = "peer@d";
  s.selfId = "me@d";
  s.selectList = {gmmtCard("peer@d"), gmmtCard("picked@d")};
  s.conversationInGroupList = {"member@d"};
  Conversation member;
  member.id = "member@d";
  Conversation other;
  other.id = "other@d";
  Conversation peer;
  peer.id = "peer@d";
  struct Case {
    const char* what;
    GroupMemberCandidate c;
    bool ticked, locked;
  };
  const Case cases[] = {
      {"a picked card", {std::nullopt, gmmtCard("picked@d")}, true, false},
      {"the pre-picked peer's conversation", {peer, std::nullopt}, true, true},
      {"a member by search", {std::nullopt, gmmtCard("m@d", true)}, true, true},
      {"the signed-in user", {std::nullopt, gmmtCard("me@d")}, true, true},
      {"a member's conversation", {member, std::nullopt}, true, true},
      {"anyone else", {other, std::nullopt}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GroupMemberManagePage::isTicked(s, c.c), c.ticked) << c.what;
    EXPECT_EQ(GroupMemberManagePage::isLocked(s, c.c), c.locked) << c.what;
  }
}

class GroupMemberPickerTest : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    home_test::HomePeersTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    ZorviBaseInfo::_instance().domain = "zorvi.local";
    ZorviNavConfig::domain = "zorvi.local";
    for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
             {"chen.hao", "陈浩"}, {"wang.fang", "王芳"}, {"li.na", "李娜"}})
      exec(
          "insert or replace into IM_User (userid, xmppid, name, descinfo, headsrc) values "
          "(?, ?, ?, '/Zorvi', '')",
          {id, id + "@zorvi.local", name});
    openRootNavigator(720, 520);
  }
  void TearDown() override {
    closeRootNavigator();
    HomePeersTest::TearDown();
  }
  QStringList picks(platform::pages::View<GroupMemberManageState>* v) {
    QStringList out;
    for (const CardInfo& c : v->context().state().selectList)
      out << QString::fromStdString(c.xmppId.value_or(""));
    return out;
  }
};

TEST_F(GroupMemberPickerTest, TheBatchAddsToThePicksAndThePeerStays) {
  auto* v = static_cast<platform::pages::View<GroupMemberManageState>*>(
      GroupMemberManagePage::create()->buildWidget(
          QVariantMap{{"memberOperationType", "create_group"},
                      {"userId", "chen.hao@zorvi.local"},
                      {"selfId", "demo@zorvi.local"}},
          nullptr));
  auto route = nav->push(v);
  nav->show();
  auto* ok = v->findChild<QPushButton*>("groupMemberOk");
  ASSERT_TRUE(ok);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return picks(v).size() == 1; }, 8000));
  EXPECT_EQ(picks(v), QStringList({"chen.hao@zorvi.local"}));
  EXPECT_TRUE(ok->isEnabled());
  // The peer's picked row does not come off.
  auto* picked = v->findChild<QListView*>("groupMemberPicked");
  emit picked->clicked(picked->model()->index(0, 0));
  testing_support::settle(50);
  EXPECT_EQ(picks(v).size(), 1);

  v->dispatch(platform::pages::makeAction(GroupMemberManageAction::setBatchUser,
                                          QString(" wang.fang;li.na ;; nobody; wang.fang")));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return picks(v).size() == 3; }, 8000));
  EXPECT_EQ(picks(v),
            QStringList({"chen.hao@zorvi.local", "wang.fang@zorvi.local", "li.na@zorvi.local"}));
  // Another pick off again: "确定" stays while one is left, goes without.
  emit picked->clicked(picked->model()->index(2, 0));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return picks(v).size() == 2; }));
  EXPECT_TRUE(ok->isEnabled());
}

TEST_F(GroupMemberPickerTest, NothingPickedLeavesOkDisabled) {
  auto* v = static_cast<platform::pages::View<GroupMemberManageState>*>(
      GroupMemberManagePage::create()->buildWidget(
          QVariantMap{{"memberOperationType", "add_member"},
                      {"groupId", "aurora@conference.zorvi.local"}},
          nullptr));
  auto route = nav->push(v);
  nav->show();
  testing_support::settle(100);
  EXPECT_EQ(v->context().state().title, "选择联系人");
  EXPECT_FALSE(v->findChild<QPushButton*>("groupMemberOk")->isEnabled());
}

}  // namespace
