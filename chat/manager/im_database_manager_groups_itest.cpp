// The group and member store on a real encrypted file.
#include "testing/store_fixture.h"

#include "models/dbmodel/group_info_db_entity.h"
#include "models/result/group_list_data_response.h"
#include "models/result/group_member.h"

#include <algorithm>

namespace {

using store_test::StoreTest;
using store_test::wait;

class GroupStoreTest : public StoreTest {
 protected:
  static GroupMember member(const std::string& group, const std::string& jid, int level) {
    GroupMember m;
    m.groupId = group;
    m.memberId = jid;
    m.affiliation = std::to_string(level);
    m.lastUpdateTime = "1000";
    return m;
  }
  static GroupData groupData(const std::string& m, const char* t, const char* f) {
    GroupData g;
    g.M = m;
    g.D = "conference.d1";
    g.T = t;
    if (f)
      g.F = f;
    return g;
  }
  std::int64_t count(const std::string& sql, platform::sql::Args args = {}) {
    return scalar(sql, std::move(args)).get<std::int64_t>();
  }
  std::vector<std::string> memberIds(const std::string& group) {
    std::vector<std::string> ids;
    for (const auto& r : query("select memberid from IM_Group_Member where groupid = ?", {group}))
      ids.push_back(r["memberid"]);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // A conversation row and a message of the group.
  void addChat(const std::string& group) {
    exec("insert into IM_SessionList (conversationid, chat_type) values (?, 1)", {group});
    exec("insert into IM_Message (msgid, xmppid, m_from) values (?, ?, 'x@d1')",
         {"m-" + group, group});
  }
};

TEST_F(GroupStoreTest, CardsAreWrittenWholeAndReadByFilteredIds) {
  GroupInfoDbEntity g;
  g.groupid = "g1@conference.d1";
  g.name = "Team";
  g.introduce = "about";
  g.headsrc = "https://img/g1";
  g.topic = "topic";
  g.lastUpdateTime = "300";
  g.incrementVersion = "4";
  exec("insert into IM_Group (groupid, name, last_update_time, topic) values (?, 'old', 100, 't')",
       {*g.groupid});
  ASSERT_TRUE(wait(db().batchInsertOrUpdateGroupInfo({g})));
  EXPECT_EQ(linesWith(QStringLiteral("更新群名片[")), 1);

  auto found = wait(db().getGroupInfos({"g1@conference.d1", "群@conference.d1", "a'b"}));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(*found[0].name, "Team");
  EXPECT_EQ(*found[0].lastUpdateTime, "300");  // the card's time replaces the list's
  EXPECT_EQ(*found[0].incrementVersion, "4");
  EXPECT_FALSE(wait(db().getGroupInfosByGrouopId("none@conference.d1")));
  EXPECT_EQ(*wait(db().getGroupInfosByGrouopId("g1@conference.d1"))->topic, "topic");
}

TEST_F(GroupStoreTest, GroupListSynchronisationKeepsPresentAndDropsGoneGroups) {
  EXPECT_EQ(wait(db().getLastGroupUpdataeTime()), 0);
  exec(
      "insert into IM_Group (groupid, name, topic, last_update_time) values "
      "('kept@conference.d1', 'Kept', 'tp', 5), ('left@conference.d1', 'Left', null, 6)");
  addChat("left@conference.d1");
  addChat("kept@conference.d1");
  wait(db().resetGroupMembers(
      {member("left@conference.d1", "me@d1", 2), member("left@conference.d1", "a@d1", 0)}));

  wait(db().updataGroupList({groupData("kept", "50", "1"), groupData("new", "60", "1")},
                            {groupData("left", "70", "0"), groupData("never", "80", nullptr)}));
  const auto kept = query("select * from IM_Group where groupid = 'kept@conference.d1'");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["last_update_time"], 50);
  EXPECT_EQ(kept[0]["name"], "Kept");  // only the time changes
  const auto fresh = query("select * from IM_Group where groupid = 'new@conference.d1'");
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0]["last_update_time"], 60);
  EXPECT_TRUE(fresh[0]["name"].is_null());
  EXPECT_EQ(wait(db().getLastGroupUpdataeTime()), 60);

  // The gone group: card, conversation, messages and members are gone, so the
  // user is no longer reported as one of its members.
  EXPECT_EQ(count("select count(*) from IM_Group where groupid = 'left@conference.d1'"), 0);
  EXPECT_EQ(
      count("select count(*) from IM_SessionList where conversationid = 'left@conference.d1'"), 0);
  EXPECT_EQ(count("select count(*) from IM_Message where xmppid = 'left@conference.d1'"), 0);
  EXPECT_FALSE(wait(db().checkIsInGroup("left@conference.d1")));
  EXPECT_TRUE(memberIds("left@conference.d1").empty());
  EXPECT_EQ(count("select count(*) from IM_Message where xmppid = 'kept@conference.d1'"), 1);
  EXPECT_EQ(linesWith(QStringLiteral("删除群组: delGroup:1 , delSes: 1 , delMsg : 1")), 1);
  EXPECT_EQ(linesWith(QStringLiteral("删除群组: delGroup:0")), 1);

  // A destroyed group goes the same way.
  wait(db().resetGroupMembers({member("kept@conference.d1", "me@d1", 0)}));
  EXPECT_TRUE(wait(db().checkIsInGroup("kept@conference.d1")));
  wait(db().deleteGroupAndSessionListByGroupId("kept@conference.d1"));
  EXPECT_FALSE(wait(db().checkIsInGroup("kept@conference.d1")));
  EXPECT_EQ(count("select count(*) from IM_Group"), 1);
  EXPECT_EQ(count("select count(*) from IM_SessionList"), 0);
  EXPECT_EQ(count("select count(*) from IM_Message"), 0);
}

TEST_F(GroupStoreTest, ResettingTwoThousandMembersReplacesTheListInOneTransaction) {
  const std::string g = "big@conference.d1";
  std::vector<GroupMember> first;
  for (int i = 0; i < 2000; ++i)
    first.push_back(member(g, "u" + std::to_string(i) + "@d1", i == 0 ? 0 : 2));
  wait(db().resetGroupMembers(first));
  EXPECT_EQ(memberIds(g).size(), 2000u);
  wait(db().resetGroupMembers({member("other@conference.d1", "u5@d1", 2)}));

  // Half of them stay (one promoted), 1,500 newcomers, 1,000 leave.
  std::vector<GroupMember> second;
  for (int i = 1000; i < 3500; ++i)
    second.push_back(member(g, "u" + std::to_string(i) + "@d1", i == 1000 ? 1 : 2));
  wait(db().resetGroupMembers(second));
  const auto ids = memberIds(g);
  EXPECT_EQ(ids.size(), 2500u);
  EXPECT_FALSE(std::binary_search(ids.begin(), ids.end(), std::string("u999@d1")));
  EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), std::string("u3499@d1")));
  EXPECT_EQ(wait(db().queryGroupMemberPermissionsByGroupIdAndMemberId(g, "u1000@d1")), 1);
  EXPECT_EQ(memberIds("other@conference.d1"), std::vector<std::string>{"u5@d1"});

  wait(db().resetGroupMembers({}));  // nothing written, nothing deleted
  EXPECT_EQ(memberIds(g).size(), 2500u);

  // A failure anywhere keeps the old list whole.
  exec(
      "create trigger refuse before insert on IM_Group_Member when new.memberid = 'boom@d1' "
      "begin select raise(abort, 'refused'); end");
  EXPECT_THROW(wait(db().resetGroupMembers({member(g, "u1000@d1", 2), member(g, "boom@d1", 2)})),
               platform::sql::DatabaseException);
  EXPECT_EQ(memberIds(g).size(), 2500u);
  EXPECT_EQ(wait(db().queryGroupMemberPermissionsByGroupIdAndMemberId(g, "u1000@d1")), 1);
}

TEST_F(GroupStoreTest, MembersAreListedByLevelWithTheirUserData) {
  const std::string g = "g@conference.d1";
  exec(
      "insert into IM_User (userid, xmppid, name, search_index, headsrc) values "
      "('o', 'o@d1', 'Owner', 'own', 'https://o'), ('a', 'a@d1', 'Admin', 'adm', null), "
      "('m', 'm@d1', 'Mem', 'mem', null)");
  wait(db().resetGroupMembers({member(g, "m@d1", 2), member(g, "x@d1", 4), member(g, "a@d1", 1),
                               member(g, "o@d1", 0), member(g, "bad@d1", -1)}));
  auto members = wait(db().selectGroupMemberByGroupId(g));
  std::vector<std::string> order;
  for (const auto& m : members)
    order.push_back(*m.memberId);
  EXPECT_EQ(order, (std::vector<std::string>{"bad@d1", "o@d1", "a@d1", "m@d1", "x@d1"}));
  EXPECT_EQ(*members[1].name, "Owner");
  EXPECT_EQ(*members[1].fuzzy, "own");
  EXPECT_EQ(*members[1].headsrc, "https://o");
  EXPECT_EQ(*members[1].groupId, g);
  EXPECT_EQ(*members[1].lastUpdateTime, "1000");
  EXPECT_FALSE(members[4].name);  // no user row

  // Senders only, each once, and only with a user row.
  exec(
      "insert into IM_Message (msgid, xmppid, m_from) values ('1', ?, 'a@d1'), ('2', ?, 'a@d1'), "
      "('3', ?, 'x@d1'), ('4', 'elsewhere', 'm@d1')",
      {g, g, g});
  auto senders = wait(db().selectGroupMemberByGroupIdForm(g));
  ASSERT_EQ(senders.size(), 1u);
  EXPECT_EQ(*senders[0].memberId, "a@d1");

  // Permission levels.
  struct Case {
    std::string group, member;
    std::int64_t level;
  };
  exec("insert into IM_Group_Member (groupid, memberid) values (?, 'nolevel@d1')", {g});
  for (const Case& c : std::vector<Case>{{g, "o@d1", 0},
                                         {g, "a@d1", 1},
                                         {g, "bad@d1", -1},
                                         {g, "nobody@d1", -1},
                                         {g, "", -1},
                                         {"", "o@d1", -1},
                                         {g, "nolevel@d1", -1}}) {
    SCOPED_TRACE(c.member);
    EXPECT_EQ(wait(db().queryGroupMemberPermissionsByGroupIdAndMemberId(c.group, c.member)),
              c.level);
  }
}

TEST_F(GroupStoreTest, SingleMemberChangesRunInIssueOrderWithoutBeingAwaited) {
  const std::string g = "g@conference.d1";
  wait(db().resetGroupMembers({member(g, "a@d1", 2)}));
  // Issued back to back, the way the presence handlers do; a read issued
  // afterwards sees all of them.
  auto join = db().insertOrUpdateGroupMember(member(g, "me@d1", 2));
  auto leave = db().deleteGroupMember(member(g, "a@d1", 2));
  wait(std::move(join));
  wait(std::move(leave));
  EXPECT_TRUE(wait(db().checkIsInGroup(g)));
  EXPECT_EQ(memberIds(g), std::vector<std::string>{"me@d1"});
  // Another user's row is not the signed-in user's membership.
  EXPECT_FALSE(wait(db().checkIsInGroup("other@conference.d1")));

  // A failing statement nobody waits for still reaches the log.
  exec(
      "create trigger refuse before insert on IM_Group_Member when new.memberid = 'boom@d1' "
      "begin select raise(abort, 'refused'); end");
  wait(db().insertOrUpdateGroupMember(member(g, "boom@d1", 2)));
  settle();
  EXPECT_EQ(linesWith(QStringLiteral("insertOrUpdateGroupMember failed: ")), 1);
}

TEST_F(GroupStoreTest, DoNotDisturbGroupsAndOneToOneChatsWithMembers) {
  exec("insert into IM_Group (groupid) values ('g1@conference.d1'), ('g2@conference.d1')");
  exec(
      "insert into IM_USER_CONFIG (pkey, subkey) values ('kNoticeStickJidDic', "
      "'g1@conference.d1'), ('kNoticeStickJidDic', 'unknown@conference.d1'), ('kStarContact', "
      "'g2@conference.d1')");
  EXPECT_EQ(wait(db().selectAllIsUndisturbGroupId()), std::vector<std::string>{"g1@conference.d1"});

  const std::string g = "g1@conference.d1";
  wait(db().resetGroupMembers({member(g, "a@d1", 2), member(g, "b@d1", 2)}));
  exec(
      "insert into IM_SessionList (conversationid, chat_type) values ('a@d1', 0), ('b@d1', 1), "
      "('c@d1', 0), (?, 1)",
      {g});
  EXPECT_EQ(wait(db().selectChatInGroupListByGroupid(g)), std::vector<std::string>{"a@d1"});
}

}  // namespace
