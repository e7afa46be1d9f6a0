// Creating a group and inviting through the main window's window methods,
// against the IM peer (create, invite, destroy) and the REST peer (the card):
// the whole card first, then one invitation, a refused card destroys the new
// group, a refused invitation opens nothing, a repeated confirmation does
// nothing; the server's member list and card follow what the client did.
#include "manager/home_peers_fixture.h"
#include "testing/widget_app.h"

#include "manager/group_manager.h"
#include "manager/im_database_manager.h"
#include "manager/im_http_manager.h"
#include "manager/im_message_manager.h"
#include "manager/im_usercard_manager.h"
#include "models/card_model.h"
#include "models/conversation.h"
#include "network/im_signal.h"
#include "network/pb_iqmessage_parser.h"
#include "utils/event_bus.h"
#include "utils/toast_utils.h"
#include "window/main_window_methods.h"

#include <nlohmann/json.hpp>

#include <any>

namespace {

using home_test::HomePeersTest;

const char* const kGmVcardPath = "/package/newapi/muc/set_muc_vcard.belmo";
const char* const kGmGroup = "newgroup01@conference.zorvi.local";

class GroupCreationTest : public HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    home_test::HomePeersTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    peer().set({{"groups", nlohmann::json::object()}, {"muc_fail", nlohmann::json::object()}});
    GroupManager::instance().resetForTest();
    GroupManager::instance().newGroupId = [] { return QStringLiteral("newgroup01"); };
    PBIQMessageParser::resetInvitationsForTest();
    openRootNavigator(600, 600);
    nav->show();
    opened_ = &listen("create_temp_and_scrollto_session");
    loginDemo();
    base_ = peer().received().size();
    cardsBase_ = rest().requestsTo(kGmVcardPath).size();
  }
  void TearDown() override {
    for (const auto& [name, h] : gmHandles_)
      EventBus::instance().removeEvent(name, h);
    GroupManager::instance().resetForTest();
    closeRootNavigator();
    HomePeersTest::TearDown();
  }
  std::vector<std::any>& listen(const QString& name) {
    auto& list = gmEvents_[name];
    gmHandles_.push_back({name, EventBus::instance().addEvent(
                                    name, [&list](const QString&, const std::any& p,
                                                  const std::any&) { list.push_back(p); })});
    return list;
  }
  void create(const QString& customName = QString()) {
    auto handler = main_window_methods::onMethodCall("createGroupFromPC");
    ASSERT_TRUE(handler);
    const QVariantMap arg{
        {"inviteList", QVariantList{"chen.hao@zorvi.local", "wang.fang@zorvi.local"}},
        {"memberNames", "陈浩,王芳"},
        {"customGroupName", customName}};
    testing_support::wait(handler(arg));
  }
  // The group IQs of `key` the IM peer received in this test.
  std::vector<nlohmann::json> iqs(const std::string& key) {
    std::vector<nlohmann::json> out;
    const auto all = peer().received();
    for (std::size_t i = base_; i < all.size(); ++i)
      if (all[i].value("signal", 0) == im_signal::iqRequest &&
          all[i]["inner"].value("definedKey", "") == key)
        out.push_back(all[i]);
    return out;
  }
  int toastsSaying(const QString& text) {
    int n = 0;
    for (QWidget* t : ToastUtils::visibleToasts())
      if (ToastUtils::textOf(t) == text)
        ++n;
    return n;
  }

  // The card writes of this test.
  std::vector<nlohmann::json> cards() {
    auto all = rest().requestsTo(kGmVcardPath);
    return std::vector<nlohmann::json>(all.begin() + std::ptrdiff_t(cardsBase_), all.end());
  }
  std::vector<std::any>* opened_ = nullptr;
  std::size_t base_ = 0;
  std::size_t cardsBase_ = 0;
  std::map<QString, std::vector<std::any>> gmEvents_;
  std::vector<std::pair<QString, EventBus::Handle>> gmHandles_;
};

TEST_F(GroupCreationTest, TheCardIsWrittenWholeThenOneInvitationOpensTheConversation) {
  create();
  ASSERT_TRUE(waitFor([&] { return !opened_->empty(); }));
  const auto created = iqs("IQKeyMucCreate");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["inner"].value("value", ""), kGmGroup);
  // The whole card, named after the creator and the invitees.
  const auto written = cards();
  ASSERT_EQ(written.size(), 1u);
  const auto body = nlohmann::json::parse(written[0].value("body", std::string("[]")));
  ASSERT_TRUE(body.is_array() && body.size() == 1u);
  EXPECT_EQ(body[0].value("muc_name", ""), kGmGroup);
  EXPECT_EQ(body[0].value("nick", ""), "演示用户,陈浩,王芳");
  EXPECT_EQ(body[0].value("title", ""), "欢迎加入");
  EXPECT_EQ(body[0].value("desc", ""), "没有公告");
  EXPECT_NE(
      body[0].value("pic", "").find("/file/v2/download/perm/2227ff2e304cb44a1980e9c1a3d78164.png"),
      std::string::npos);
  const auto invites = iqs("IQKeyMucInviteV2");
  ASSERT_EQ(invites.size(), 1u);
  EXPECT_EQ(invites[0]["to"], kGmGroup);
  std::vector<std::string> invited;
  for (const auto& b : invites[0]["inner"]["bodys"])
    for (const auto& h : b["headers"])
      invited.push_back(h.value("value", ""));
  EXPECT_EQ(invited, (std::vector<std::string>{"chen.hao@zorvi.local", "wang.fang@zorvi.local"}));
  EXPECT_EQ(toastsSaying("加入群成功"), 1);
  const auto c = std::any_cast<std::shared_ptr<Conversation>>(opened_->front());
  EXPECT_EQ(c->id, kGmGroup);
  EXPECT_EQ(c->realJid, kGmGroup);
  EXPECT_EQ(c->chatType.value_or(-1), 1);
  // The server tells the members; the invitees are members now.
  EXPECT_TRUE(waitFor([&] { return peer().linesOf("GROUP ").size() >= 2; }));
  EXPECT_TRUE(GroupManager::instance().pendingGroupCards().empty());

  // A repeated confirmation of the same group writes and invites nothing.
  peer().command({{"cmd", "push"},
                  {"user", "demo@zorvi.local"},
                  {"signal", im_signal::iqResult},
                  {"kind", "IQMessage"},
                  {"from", kGmGroup},
                  {"inner",
                   {{"definedKey", "IQKeyResult"},
                    {"value", "create_muc"},
                    {"body", {{"value", "success"}}}}}});
  testing_support::settle(300);
  EXPECT_EQ(cards().size(), 1u);
  EXPECT_EQ(iqs("IQKeyMucInviteV2").size(), 1u);
  EXPECT_EQ(opened_->size(), 1u);
}

TEST_F(GroupCreationTest, TheServersMemberListAndCardFollowTheCreationTheRenameAndARemoval) {
  create();
  ASSERT_TRUE(waitFor([&] { return !opened_->empty(); }));
  using Row = std::pair<std::string, std::string>;
  auto members = [&] {
    std::vector<Row> out;
    for (const auto& m :
         testing_support::wait(ImUsercardManager::instance().getGroupMembers(kGmGroup)))
      out.emplace_back(m.memberId.value_or(""), m.affiliation.value_or(""));
    return out;
  };
  // The creator owns the group; the invitees joined over IM are members.
  EXPECT_EQ(members(), (std::vector<Row>{{"demo@zorvi.local", "0"},
                                         {"chen.hao@zorvi.local", "2"},
                                         {"wang.fang@zorvi.local", "2"}}));
  auto name = [&] {
    return testing_support::wait(
               ImUsercardManager::instance().getGroupInfoByGroupId(kGmGroup, true))
        .name.value_or("");
  };
  EXPECT_EQ(name(), "演示用户,陈浩,王芳");
  ASSERT_TRUE(testing_support::wait(
      ImHttpManager::setSingleGroupCard(kGmGroup, QString(), "周会", "欢迎加入", "没有公告")));
  EXPECT_EQ(name(), "周会");
  // A removal over IM leaves the server's list.
  testing_support::wait(
      ImMessageManager::sendKickMemberMessage(kGmGroup, "王芳", "wang.fang@zorvi.local"));
  ASSERT_TRUE(waitFor([&] { return members().size() == 2u; }));
  EXPECT_EQ(members(),
            (std::vector<Row>{{"demo@zorvi.local", "0"}, {"chen.hao@zorvi.local", "2"}}));
}

TEST_F(GroupCreationTest, AMalformedMemberListIsRefusedWholeAndTheStoredMembersStay) {
  using J = nlohmann::json;
  const std::string group = "aurora@conference.zorvi.local";
  auto stored = [&] {
    return platform::async::testing::wait(IMDbManager::instance().selectGroupMemberByGroupId(group))
        .size();
  };
  ASSERT_EQ(testing_support::wait(
                ImUsercardManager::instance().getGroupMembers(testing_support::q(group)))
                .size(),
            6u);
  ASSERT_TRUE(waitFor([&] { return stored() == 6u; }));
  struct Case {
    const char* name;
    J data;
    std::size_t members;  // what the download gives
  };
  const std::vector<Case> cases = {
      {"users as a map", {{"muc_id", "aurora"}, {"users", {{"user", "a"}}}}, 0},
      {"a member that is no map", {{"users", J::array({"chen.hao@zorvi.local"})}}, 0},
      {"a number for a role",
       {{"users", J::array({J{{"user", "a"}, {"host", "d"}, {"role", 1}}})}},
       0},
      {"a list for the record", J::array({J{{"user", "a"}}}), 0},
      {"no users", {{"muc_id", "aurora"}}, 0},
      {"members without a name or domain only",
       {{"users", J::array({J{{"user", "a"}}, J{{"host", "d"}}})}},
       0},
      {"one whole member beside one without a domain",
       {{"users", J::array({J{{"user", "a"}, {"host", "zorvi.local"}, {"role", "owner"}},
                            J{{"user", "b"}}})}},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rest().route("/package/newapi/muc/get_muc_users.belmo",
                 {{"json", {{"ret", true}, {"errcode", 0}, {"data", c.data}}}});
    const auto got = testing_support::wait(
        ImUsercardManager::instance().getGroupMembers(testing_support::q(group)));
    ASSERT_EQ(got.size(), c.members);
    if (c.members == 0) {
      EXPECT_EQ(stored(), 6u) << "nothing replaced";
    } else {
      EXPECT_EQ(got[0].memberId.value_or(""), "a@zorvi.local");
      EXPECT_EQ(got[0].affiliation.value_or(""), "0");
    }
  }
}

TEST_F(GroupCreationTest, ACustomNameIsTakenAsTyped) {
  create("  周会 ");
  ASSERT_TRUE(waitFor([&] { return !opened_->empty(); }));
  const auto body = nlohmann::json::parse(cards().at(0).value("body", std::string()));
  EXPECT_EQ(body[0].value("nick", ""), "  周会 ");
}

TEST_F(GroupCreationTest, ARefusedCardDestroysTheNewGroupAndInvitesNobody) {
  rest().route(kGmVcardPath, {{"fail", 1}});
  create();
  ASSERT_TRUE(waitFor([&] { return iqs("IQKeyDestroyMuc").size() == 1u; }));
  EXPECT_EQ(iqs("IQKeyDestroyMuc")[0]["inner"].value("value", ""), kGmGroup);
  EXPECT_TRUE(iqs("IQKeyMucInviteV2").empty());
  EXPECT_EQ(toastsSaying("创建群失败，请重试"), 1);
  EXPECT_TRUE(opened_->empty());
}

TEST_F(GroupCreationTest, ARefusedInvitationOpensNothing) {
  for (const char* mode : {"body", "error"}) {
    SCOPED_TRACE(mode);
    auto& refused = listen("group_invite_v2_failed");
    refused.clear();
    peer().set({{"muc_fail", {{"invite", mode}}}});
    auto handler = main_window_methods::onMethodCall("addGroupMemberFromPC");
    testing_support::wait(handler(QVariantMap{{"inviteList", QVariantList{"li.na@zorvi.local"}},
                                              {"groupId", "aurora@conference.zorvi.local"}}));
    ASSERT_TRUE(waitFor([&] { return !refused.empty(); }));
    EXPECT_EQ(std::any_cast<QString>(refused.front()), "aurora@conference.zorvi.local");
    EXPECT_TRUE(opened_->empty());
    EXPECT_EQ(toastsSaying("加入群成功"), 0);
    EXPECT_GE(toastsSaying("邀请入群失败，请重试"), 1);
  }
  EXPECT_EQ(iqs("IQKeyMucInviteV2").size(), 2u);
}

}  // namespace
