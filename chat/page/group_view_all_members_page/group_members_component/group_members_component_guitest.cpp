// The member list of a 2,000-member group over the demo user's database, the
// REST peer's role names and the IM peer: order, role tags and badges, the
// menu by own level and row level, removal after a confirmation (the IQ, the
// server's notices, the reload), a quick switch between groups, and the
// composer's @-list reading the same members.
#include "manager/home_peers_fixture.h"
#include "testing/widget_app.h"

#include "models/conversation.h"
#include "page/group_view_all_members_page/group_members_component/group_members_component.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_component.h"

#include "network/im_signal.h"

#include <QListView>
#include <QPushButton>

#include <nlohmann/json.hpp>

namespace {

using GMM = GroupMemberMenu;

const char* const kGmcBig = "big@conference.zorvi.local";
const char* const kGmcSmall = "small@conference.zorvi.local";

GroupMember gmcTestMember(const std::string& id,
                          const std::string& level,
                          const std::string& name = "",
                          const std::string& fuzzy = "") {
  GroupMember m;
  m.memberId = id;
  m.affiliation = level;
  if (!name.empty())
    m.name = name;
  if (!fuzzy.empty())
    m.fuzzy = fuzzy;
  return m;
}

TEST(GroupMembersRules, TheMenuFollowsOwnLevelAndRowLevel) {
  const auto card = GMM::MENU_CARD_INFO;
  struct Case {
    std::int64_t own;
    const char* row;
    bool ownRow;
    std::vector<GMM> menu;
  };
  const Case cases[] = {
      {0, "0", true, {card}},
      {0, "1", false, {card, GMM::MENU_REMOVE_MANAGER}},
      {0, "2", false, {card, GMM::MENU_APPOINT_AS_MANAGER, GMM::MENU_REMOVE_MEMBER}},
      {1, "0", false, {card}},
      {1, "1", false, {card}},
      {1, "2", false, {card, GMM::MENU_REMOVE_MEMBER}},
      {1, "2", true, {card}},  // the own row is never offered for removal
      {2, "2", false, {card}},
      {-1, "2", false, {card}},
      {4, "2", false, {card}},
      {0, "", false, {card}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GroupMembersComponent::menuFor(c.own, c.row, c.ownRow), c.menu)
        << c.own << " on " << c.row << (c.ownRow ? " (own row)" : "");
}

TEST(GroupMembersRules, TheFilterMatchesNameIdAndSearchIndexCaseSensitively) {
  const std::vector<GroupMember> all{
      gmcTestMember("chen.hao@zorvi.local", "2", "陈浩", "chenhao ch"),
      gmcTestMember("wang.fang@zorvi.local", "2", "王芳"), gmcTestMember("li.na@zorvi.local", "1")};
  struct Case {
    const char* text;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"", {"chen.hao@zorvi.local", "wang.fang@zorvi.local", "li.na@zorvi.local"}},
      {"陈", {"chen.hao@zorvi.local"}},
      {"fang", {"wang.fang@zorvi.local"}},
      {"zorvi", {}},  // the domain is not searched
      {"chenhao", {"chen.hao@zorvi.local"}},
      {"CHEN", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const GroupMember& m : GroupMembersComponent::filter(all, c.text))
      got.push_back(*m.memberId);
    EXPECT_EQ(got, c.ids) << c.text;
  }
}

TEST(GroupMembersRules, AChangedMemberIsAChangeEvenAtTheSameLevels) {
  const std::vector<GroupMember> shown{gmcTestMember("a@d", "0"), gmcTestMember("b@d", "2")};
  EXPECT_FALSE(GroupMembersComponent::isMembersChanged(
      {gmcTestMember("b@d", "2"), gmcTestMember("a@d", "0")}, shown));
  EXPECT_TRUE(GroupMembersComponent::isMembersChanged(
      {gmcTestMember("a@d", "0"), gmcTestMember("c@d", "2")}, shown));
  EXPECT_TRUE(GroupMembersComponent::isMembersChanged(
      {gmcTestMember("a@d", "0"), gmcTestMember("b@d", "1")}, shown));
  EXPECT_TRUE(GroupMembersComponent::isMembersChanged({}, shown));
  EXPECT_TRUE(GroupMembersComponent::isMembersChanged({gmcTestMember("a@d", "0")}, shown));
}

TEST(GroupMembersRules, TheComposersAtListReadsTheColumnsMembers) {
  HomePagePcState h;
  h.pcBottomEditorComponentState.conversation =
      std::make_shared<Conversation>(Conversation::temporary(kGmcBig, 1));
  h.groupMembersState.groupId = kGmcBig;
  h.groupMembersState.members = std::make_shared<const std::vector<GroupMember>>(
      std::vector<GroupMember>{gmcTestMember("a@d", "0", "A")});
  EXPECT_EQ(PcBottomEditorConnector().get(h).groupMembers, h.groupMembersState.members);
  h.groupMembersState.groupId = kGmcSmall;  // another group's members are not offered
  EXPECT_NE(PcBottomEditorConnector().get(h).groupMembers, h.groupMembersState.members);
}

class GroupMembersListTest : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    home_test::HomePeersTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    ZorviBaseInfo::_instance().domain = "zorvi.local";
    peer().set({{"groups", nlohmann::json::object()}, {"muc_fail", nlohmann::json::object()}});
    // 2,000 members of one group, stored in shuffled level order; two of a small one.
    auto db = platform::async::testing::wait(IMDbManager::instance().getDatabase());
    platform::async::testing::wait(db.execute("begin"));
    for (int i = 0; i < 2000; ++i) {
      const std::string id = i == 0 ? "demo" : "user" + std::to_string(i);
      const std::string level = i == 0 ? "0" : (i % 400 == 7 ? "1" : "2");
      platform::async::testing::wait(db.execute(
          "insert or replace into IM_Group_Member (memberid, groupid, name, affiliation) values "
          "(?, ?, ?, ?)",
          {id + "@zorvi.local", std::string(kGmcBig), "成员" + std::to_string(i), level}));
      platform::async::testing::wait(db.execute(
          "insert or replace into IM_User (userid, xmppid, name, headsrc, search_index) values "
          "(?, ?, ?, 'x.png', ?)",
          {id, id + "@zorvi.local", "成员" + std::to_string(i), "py" + std::to_string(i)}));
    }
    for (const char* id : {"demo@zorvi.local", "lin.xiaoyu@zorvi.local"})
      platform::async::testing::wait(db.execute(
          "insert or replace into IM_Group_Member (memberid, groupid, name, affiliation) values "
          "(?, ?, 'x', '2')",
          {std::string(id), std::string(kGmcSmall)}));
    platform::async::testing::wait(db.execute("commit"));
    exec(
        "insert or replace into IM_Group (groupid, name, topic) values (?, 'Big', '大群公告'), "
        "(?, 'Small', '小群公告')",
        {std::string(kGmcBig), std::string(kGmcSmall)});
    rest().route("/package/newapi/muc/muc_member_role.belmo", {{"json",
                                                                {{"ret", true},
                                                                 {"errcode", 0},
                                                                 {"errmsg", ""},
                                                                 {"data",
                                                                  {{{"zorviId", "user7"},
                                                                    {"zorviName", "成员7"},
                                                                    {"roleName", "管理员"},
                                                                    {"leaveInfo", ""}}}}}}});
    openRootNavigator(300, 700);
  }
  void TearDown() override {
    closeRootNavigator();
    HomePeersTest::TearDown();
  }
  platform::pages::View<GroupViewAllMembersState>* open(const char* group) {
    auto* v = static_cast<platform::pages::View<GroupViewAllMembersState>*>(
        GroupViewAllMembersPage::create()->buildWidget(QVariantMap{{"groupId", group}}, nullptr));
    route_ = std::make_unique<QCoro::Task<QVariant>>(nav->push(v));
    nav->show();
    return v;
  }
  static const GroupMembersComponentState& members(
      platform::pages::View<GroupViewAllMembersState>* v) {
    state_ = v->context().state().membersState;
    return state_;
  }
  std::unique_ptr<QCoro::Task<QVariant>> route_;
  static inline GroupMembersComponentState state_;
};

TEST_F(GroupMembersListTest, TwoThousandMembersInLevelOrderWithRoleTagsAndTheNotice) {
  auto* v = open(kGmcBig);
  ASSERT_TRUE(
      testing_support::pumpUntil([&] { return members(v).members->size() == 2000u; }, 15000));
  const auto& s = members(v);
  EXPECT_EQ(s.affiliation, 0);
  EXPECT_EQ(s.notice.value_or(""), "大群公告");
  const auto& list = *s.members;
  EXPECT_EQ(list.front().memberId.value_or(""), "demo@zorvi.local");
  int admins = 0;
  for (std::size_t i = 1; i < list.size(); ++i) {
    EXPECT_LE(list[i - 1].affiliation.value_or(""), list[i].affiliation.value_or("")) << i;
    admins += list[i].affiliation == "1";
  }
  EXPECT_EQ(admins, 5);
  ASSERT_TRUE(
      testing_support::pumpUntil([&] { return members(v).groupRoles->count("user7") == 1; }));
  EXPECT_EQ(members(v).groupRoles->at("user7").roleName.value_or(""), "管理员");
  // The filter on the search index; a reload shows the whole list again.
  v->dispatch(GroupMembersComponentActionCreator::filterMembers("py19"));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return members(v).showMembers->size() == 111u; }));
  EXPECT_EQ(members(v).members->size(), 2000u);
}

TEST_F(GroupMembersListTest, TheDemoGroupsRoleNamesComeFromTheServer) {
  rest().clearRoutes();  // the demo data's owner and administrators
  for (const char* id : {"demo@zorvi.local", "chen.hao@zorvi.local", "wu.tao@zorvi.local"})
    exec(
        "insert or replace into IM_Group_Member (memberid, groupid, name, affiliation) values "
        "(?, 'aurora@conference.zorvi.local', 'x', '2')",
        {std::string(id)});
  auto* v = open("aurora@conference.zorvi.local");
  ASSERT_TRUE(
      testing_support::pumpUntil([&] { return members(v).groupRoles->size() == 2u; }, 8000));
  EXPECT_EQ(members(v).groupRoles->at("demo").roleName.value_or(""), "群主");
  EXPECT_EQ(members(v).groupRoles->at("chen.hao").roleName.value_or(""), "管理员");
  // The rows carry the tags.
  auto* list = v->findChild<QListView*>("groupMembersList");
  ASSERT_TRUE(list);
  QStringList tags;
  for (int i = 0; i < list->model()->rowCount(); ++i)
    tags << list->model()->index(i, 0).data(Qt::UserRole).toString();
  tags.sort();
  EXPECT_EQ(tags, QStringList({"", "管理员", "群主"}));
  // A reload keeps them: the member load takes the roles the server gave.
  v->dispatch(GroupMembersComponentActionCreator::pcUpdateMembersByGroupId(
      "aurora@conference.zorvi.local"));
  testing_support::settle(500);
  EXPECT_EQ(members(v).groupRoles->size(), 2u);
}

TEST_F(GroupMembersListTest, AQuickSwitchShowsOnlyTheLastGroup) {
  auto* v = open(kGmcBig);
  v->dispatch(GroupMembersComponentActionCreator::pcUpdateMembersByGroupId(kGmcSmall));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return members(v).members->size() == 2u; }, 15000));
  testing_support::settle(500);
  EXPECT_EQ(members(v).groupId, kGmcSmall);
  EXPECT_EQ(members(v).members->size(), 2u);
  EXPECT_EQ(members(v).notice.value_or(""), "小群公告");
}

TEST_F(GroupMembersListTest, RemovalAsksFirstThenTheServersNoticesReload) {
  loginDemo();
  peer().set({{"groups", {{kGmcSmall, {"demo@zorvi.local", "lin.xiaoyu@zorvi.local"}}}}});
  exec("update IM_Group_Member set affiliation = '0' where groupid = ? and memberid = ?",
       {std::string(kGmcSmall), std::string("demo@zorvi.local")});
  auto* v = open(kGmcSmall);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return members(v).affiliation == 0; }, 15000));
  const std::size_t before = peer().received().size();
  v->dispatch(GroupMembersComponentActionCreator::pcKickMember(
      gmcTestMember("lin.xiaoyu@zorvi.local", "2", "林晓雨")));
  QPushButton* ok = nullptr;
  ASSERT_TRUE(testing_support::pumpUntil([&] {
    ok = nav->findChild<QPushButton*>("groupMembersRemoveOk");
    return ok && ok->isVisible();
  }));
  // Nothing goes before the confirmation.
  testing_support::settle(100);
  auto kicks = [&] {
    int n = 0;
    const auto all = peer().received();
    for (std::size_t i = before; i < all.size(); ++i)
      n += all[i].value("signal", 0) == im_signal::iqRequest &&
           all[i]["inner"].value("definedKey", "") == "IQKeyCancelMember";
    return n;
  };
  EXPECT_EQ(kicks(), 0);
  ok->click();
  ASSERT_TRUE(testing_support::pumpUntil([&] { return kicks() == 1; }));
  // The server's removal notice reloads the list without her.
  ASSERT_TRUE(testing_support::pumpUntil([&] { return members(v).members->size() == 1u; }, 15000));
  EXPECT_EQ(members(v).members->front().memberId.value_or(""), "demo@zorvi.local");
}

}  // namespace
