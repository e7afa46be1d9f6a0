// The member picker in the main window (its window methods answered in place)
// over the demo user's database: the batch text's ids, the pre-picked peer
// that stays, the tick and lock rules, and "确定" only with picks.
#include "manager/home_peers_fixture.h"
#include "testing/widget_app.h"

#include "page/group_member_manage_page/group_member_manage_page.h"

#include "generated/l10n.h"
#include "platform/windows/window_shell.h"
#include "window/desktop_window.h"

#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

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

// Opened by route over another page (the moments mention): 取消 ends the
// route with nothing picked and leaves the window open; 确定 ends it with the
// picked cards.
TEST_F(GroupMemberPickerTest, ARoutedMentionPickerEndsItsRouteNotTheWindow) {
  auto shell = std::make_unique<platform::windows::WidgetWindowShell>(nav.get());
  desktop_window::setShellForTest(shell.get());
  nav->show();
  auto below = nav->push(new QWidget());
  auto open = [&] {
    auto* v = static_cast<platform::pages::View<GroupMemberManageState>*>(
        GroupMemberManagePage::create()->buildWidget(
            QVariantMap{{"memberOperationType", "mention"}}, nullptr));
    return std::make_pair(v, nav->push(v));
  };
  {
    auto [v, route] = open();
    testing_support::settle(50);
    ASSERT_EQ(nav->depth(), 2);
    QTest::mouseClick(v->findChild<QPushButton*>("groupMemberCancel"), Qt::LeftButton);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return route.isReady(); }, 3000));
    EXPECT_FALSE(testing_support::wait(std::move(route)).isValid());
    EXPECT_EQ(nav->depth(), 1);
    EXPECT_TRUE(nav->isVisible()) << "the window stays";
  }
  {
    auto [v, route] = open();
    EXPECT_EQ(v->context().state().title, S::current().mention_someone());
    v->findChild<QLineEdit*>("groupMemberSearch")->setText("王芳");
    auto* candidates = v->findChild<QListView*>("groupMemberCandidates");
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return v->context().state().searchList.size() == 1; }, 8000));
    emit candidates->clicked(candidates->model()->index(0, 0));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return picks(v).size() == 1; }, 3000));
    QTest::mouseClick(v->findChild<QPushButton*>("groupMemberOk"), Qt::LeftButton);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return route.isReady(); }, 3000));
    const QVariant picked = testing_support::wait(std::move(route));
    ASSERT_TRUE(picked.canConvert<std::vector<CardInfo>>());
    const auto cards = picked.value<std::vector<CardInfo>>();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].xmppId.value_or(""), "wang.fang@zorvi.local");
    EXPECT_TRUE(nav->isVisible());
  }
  desktop_window::setShellForTest(nullptr);
}

// A search whose answer comes after the field was emptied, or after a newer
// search began, leaves the list alone: the conversations come back, and the
// rows shown are the last search's.
TEST_F(GroupMemberPickerTest, AStaleSearchAnswerDoesNotReplaceTheList) {
  auto* v = static_cast<platform::pages::View<GroupMemberManageState>*>(
      GroupMemberManagePage::create()->buildWidget(QVariantMap{{"memberOperationType", "mention"}},
                                                   nullptr));
  auto route = nav->push(v);
  nav->show();
  auto* field = v->findChild<QLineEdit*>("groupMemberSearch");
  field->setText("王芳");
  field->clear();
  testing_support::settle(300);
  EXPECT_TRUE(v->context().state().searchList.empty());
  field->setText("王芳");
  field->setText("李娜");
  ASSERT_TRUE(testing_support::pumpUntil(
      [&] { return v->context().state().searchList.size() == 1; }, 8000));
  testing_support::settle(300);
  ASSERT_EQ(v->context().state().searchList.size(), 1u);
  EXPECT_EQ(v->context().state().searchList[0].xmppId.value_or(""), "li.na@zorvi.local");
}

// Rows show the member's picture, round, and the default head for a member
// without one (never a letter on a coloured disc).
TEST_F(GroupMemberPickerTest, RowsPaintTheMembersPictureOrTheDefaultHead) {
  QTemporaryDir pictures;
  QImage red(80, 80, QImage::Format_RGB32);
  red.fill(QColor(220, 20, 20));
  const QString file = pictures.filePath("red.png");
  ASSERT_TRUE(red.save(file));
  exec("update IM_User set headsrc = ? where xmppid = 'wang.fang@zorvi.local'",
       {file.toStdString()});
  const QString fileUrl = ZorviNavConfig::fileurl;
  ZorviNavConfig::fileurl.clear();  // the stored address is the local file itself
  auto* v = static_cast<platform::pages::View<GroupMemberManageState>*>(
      GroupMemberManagePage::create()->buildWidget(QVariantMap{{"memberOperationType", "mention"}},
                                                   nullptr));
  auto route = nav->push(v);
  nav->show();
  auto* list = v->findChild<QListView*>("groupMemberCandidates");
  const QPoint centre(16 + 18, 8 + 18);
  auto pixelOfFirstRow = [&] { return list->viewport()->grab().toImage().pixelColor(centre); };
  auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
           std::abs(a.blue() - b.blue()) < 24;
  };
  auto* field = v->findChild<QLineEdit*>("groupMemberSearch");
  field->setText("王芳");
  ASSERT_TRUE(testing_support::pumpUntil(
      [&] { return near(pixelOfFirstRow(), QColor(220, 20, 20)); }, 8000))
      << pixelOfFirstRow().name().toStdString();

  const QImage head = QImage(":/assets/images/singleHeaderDefault.png")
                          .convertToFormat(QImage::Format_RGB32)
                          .scaled(36, 36, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  ASSERT_FALSE(head.isNull());
  field->setText("李娜");
  ASSERT_TRUE(testing_support::pumpUntil([&] {
    const auto& found = v->context().state().searchList;
    return found.size() == 1 && found[0].xmppId.value_or("") == "li.na@zorvi.local";
  }));
  testing_support::settle(50);
  const QColor shown = pixelOfFirstRow();
  EXPECT_TRUE(near(shown, head.pixelColor(18, 18))) << shown.name().toStdString();
  EXPECT_FALSE(near(shown, QColor(0x5B, 0x8F, 0xF9)));
  ZorviNavConfig::fileurl = fileUrl;
}

// Inviting into a group: the recent chats of its members show ticked and stay so (a tap on
// one is refused), another chat is picked by a tap, and "确定" invites only that one; the
// server's answer adds the new member to the group's list.
TEST_F(GroupMemberPickerTest, InvitingShowsTheMembersTickedAndFixedAndAsksOnlyForTheNewOnes) {
  const std::string group = "team@conference.zorvi.local";
  peer().set({{"groups", {{group, {"demo@zorvi.local", "chen.hao@zorvi.local"}}}}});
  loginDemo();
  for (const char* id : {"chen.hao@zorvi.local", "wang.fang@zorvi.local"})
    exec(
        "insert or replace into IM_SessionList (conversationid, realjid, chat_type, "
        "last_update_time) values (?, ?, 0, 1000)",
        {std::string(id), std::string(id)});
  exec("delete from IM_Group_Member where groupid = ?", {group});
  for (const char* id : {"demo@zorvi.local", "chen.hao@zorvi.local"})
    exec("insert into IM_Group_Member (groupid, memberid, affiliation) values (?, ?, '2')",
         {group, std::string(id)});
  const std::size_t heard = peer().received().size();

  auto* v = static_cast<platform::pages::View<GroupMemberManageState>*>(
      GroupMemberManagePage::create()->buildWidget(
          QVariantMap{{"memberOperationType", "add_member"},
                      {"groupId", QString::fromStdString(group)},
                      {"selfId", "demo@zorvi.local"}},
          nullptr));
  auto route = nav->push(v);
  nav->show();
  ASSERT_TRUE(testing_support::pumpUntil(
      [&] {
        const auto& st = v->context().state();
        return st.conversationList.size() >= 2 && !st.conversationInGroupList.isEmpty();
      },
      8000));
  const GroupMemberManageState st = v->context().state();
  EXPECT_EQ(st.conversationInGroupList, QStringList{"chen.hao@zorvi.local"});
  auto rowOf = [&](const QString& id) {
    for (std::size_t i = 0; i < st.conversationList.size(); ++i)
      if (st.conversationList[i].id == id)
        return int(i);
    return -1;
  };
  const int member = rowOf("chen.hao@zorvi.local"), other = rowOf("wang.fang@zorvi.local");
  ASSERT_GE(member, 0);
  ASSERT_GE(other, 0);
  const GroupMemberCandidate memberRow{st.conversationList[std::size_t(member)], std::nullopt};
  EXPECT_TRUE(GroupMemberManagePage::isTicked(st, memberRow));
  EXPECT_TRUE(GroupMemberManagePage::isLocked(st, memberRow));

  auto* candidates = v->findChild<QListView*>("groupMemberCandidates");
  emit candidates->clicked(candidates->model()->index(member, 0));
  testing_support::settle(100);
  EXPECT_TRUE(picks(v).isEmpty()) << "a member cannot be picked or unticked";
  emit candidates->clicked(candidates->model()->index(other, 0));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return picks(v).size() == 1; }, 5000));
  EXPECT_EQ(picks(v), QStringList{"wang.fang@zorvi.local"});

  QTest::mouseClick(v->findChild<QPushButton*>("groupMemberOk"), Qt::LeftButton);
  std::vector<std::string> invited;
  ASSERT_TRUE(testing_support::pumpUntil(
      [&] {
        const auto all = peer().received();
        for (std::size_t i = heard; i < all.size(); ++i)
          if (all[i]["inner"].value("definedKey", "") == "IQKeyMucInviteV2") {
            for (const auto& b : all[i]["inner"]["bodys"])
              for (const auto& h : b["headers"])
                invited.push_back(h.value("value", ""));
            return true;
          }
        return false;
      },
      8000));
  EXPECT_EQ(invited, std::vector<std::string>{"wang.fang@zorvi.local"});
  // The server's notice brings the group's members, the new one among them.
  ASSERT_TRUE(testing_support::pumpUntil(
      [&] {
        return !rows("select memberid from IM_Group_Member where groupid = ? and memberid = ?",
                     {group, std::string("wang.fang@zorvi.local")})
                    .empty();
      },
      8000));
  EXPECT_EQ(rows("select memberid from IM_Group_Member where groupid = ?", {group}).size(), 3u);
}

}  // namespace
