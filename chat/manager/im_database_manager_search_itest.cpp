// The local user and group search on a real encrypted file.
#include "testing/store_fixture.h"

#include "models/dbmodel/user_info_db_entity.h"
#include "models/search_response_simple/info.h"

namespace {

using store_test::StoreTest;
using store_test::wait;

class SearchStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    exec(
        "insert into IM_User (userid, xmppid, name, descinfo, headsrc, search_index) values "
        "('carl', 'carl@d1', 'Carl', 'Co/Dev', 'https://c', 'ka'), "
        "('anna', 'anna@d1', 'Anna O''Neil', 'Co/Ops', null, 'anna'), "
        "('bert', 'bert@d1', 'Bert', null, null, 'zhongwen')");
    exec(
        "insert into IM_Group (groupid, name, headsrc) values ('g1@conference.d1', 'Devs', "
        "'https://g1'), ('g2@conference.d1', 'Ops team', null), ('g3@conference.d1', 'Quiet', "
        "null)");
    exec(
        "insert into IM_Group_Member (groupid, memberid, affiliation) values ('g1@conference.d1', "
        "'carl@d1', '0'), ('g1@conference.d1', 'anna@d1', '2'), ('g2@conference.d1', 'anna@d1', "
        "'2'), ('g3@conference.d1', 'carl@d1', '2'), ('g3@conference.d1', 'dora@d1', '2')");
    exec(
        "insert into IM_SessionList (conversationid, chat_type, last_update_time) values "
        "('g1@conference.d1', 1, 100), ('g2@conference.d1', 1, 200)");
  }
  static std::vector<std::string> uris(const std::vector<Info>& infos) {
    std::vector<std::string> out;
    for (const auto& i : infos)
      out.push_back(*i.uri);
    return out;
  }
};

TEST_F(SearchStoreTest, UsersFirstByUserIdThenGroupsByActivity) {
  const auto found = wait(db().searchUserAndGroupByKeyword("an"));
  // The user anna; the groups with anna as a member, the most recently
  // active first; g3 matches neither by name nor by member.
  EXPECT_EQ(uris(found),
            (std::vector<std::string>{"anna@d1", "g2@conference.d1", "g1@conference.d1"}));
  const Info& anna = found[0];
  EXPECT_EQ(*anna.name, "Anna O'Neil");
  EXPECT_EQ(*anna.content, "Co/Ops");
  EXPECT_EQ(*anna.groupId, "Q01");
  EXPECT_EQ(*anna.groupLabel, "联系人");
  EXPECT_EQ(*anna.resultType, 1);
  EXPECT_EQ(*anna.zorviname, "anna@d1");
  const Info& g2 = found[1];
  EXPECT_EQ(*g2.label, "Ops team");
  EXPECT_EQ(*g2.content, "Anna O'Neil(anna)");
  EXPECT_EQ(*g2.hit, std::vector<std::string>{"Anna O'Neil(anna)"});
  EXPECT_EQ(*g2.groupId, "Q02");
  EXPECT_EQ(*g2.groupLabel, "群组");
  EXPECT_EQ(*g2.resultType, 6);
  EXPECT_EQ(*g2.zorviname, "g2@conference.d1");

  // A group that matches by name alone carries no member text and no hit.
  const auto byName = wait(db().searchUserAndGroupByKeyword("quiet"));
  ASSERT_EQ(uris(byName), std::vector<std::string>{"g3@conference.d1"});
  EXPECT_FALSE(byName[0].content);
  EXPECT_FALSE(byName[0].hit);

  // A member without a user row still finds its group, with no member text.
  const auto byMember = wait(db().searchUserAndGroupByKeyword("dora"));
  ASSERT_EQ(uris(byMember), std::vector<std::string>{"g3@conference.d1"});
  EXPECT_FALSE(byMember[0].content);
  EXPECT_FALSE(byMember[0].hit);

  // Search text alone finds a user; groups without a conversation come last.
  const auto byIndex = wait(db().searchUserAndGroupByKeyword("zhong"));
  EXPECT_EQ(uris(byIndex), std::vector<std::string>{"bert@d1"});
  const auto carl = wait(db().searchUserAndGroupByKeyword("carl"));
  EXPECT_EQ(uris(carl),
            (std::vector<std::string>{"carl@d1", "g1@conference.d1", "g3@conference.d1"}));

  // The keyword is bound: a quote is literal, "%" matches everything.
  EXPECT_EQ(uris(wait(db().searchUserAndGroupByKeyword("O'N"))),
            (std::vector<std::string>{"anna@d1", "g2@conference.d1", "g1@conference.d1"}));
  EXPECT_EQ(wait(db().searchUserAndGroupByKeyword("%")).size(), 6u);
  EXPECT_TRUE(wait(db().searchUserAndGroupByKeyword("x' or '1'='1")).empty());
}

TEST_F(SearchStoreTest, MemberPickerMarksMembersAndStopsAtOneHundred) {
  auto body = [&](platform::sql::Transaction txn) -> QCoro::Task<void> {
    for (int i = 0; i < 150; ++i) {
      std::string sql = "insert into IM_User (userid, xmppid, name) values (?, ?, ?)";
      const std::string id = "pick" + std::to_string(1000 + i);
      platform::sql::Args args{id, id + "@d1", "Picker"};
      co_await txn.rawInsert(std::move(sql), std::move(args));
    }
  };
  const std::function<QCoro::Task<void>(platform::sql::Transaction)> fn = body;
  wait(raw().transaction(fn));
  exec(
      "insert into IM_Group_Member (groupid, memberid) values ('g2@conference.d1', "
      "'pick1001@d1')");
  const auto users = wait(db().selectUserListBySearchText("g2@conference.d1", "pick"));
  ASSERT_EQ(users.size(), 100u);
  EXPECT_EQ(*users[0].userid, "pick1000");
  EXPECT_EQ(*users[99].userid, "pick1099");
  EXPECT_EQ(users[0].isInGroup, 0);
  EXPECT_EQ(users[1].isInGroup, 1);

  const auto mixed = wait(db().selectUserListBySearchText("g1@conference.d1", "a"));
  std::vector<std::pair<std::string, std::int64_t>> marks;
  for (const auto& u : mixed)
    marks.emplace_back(*u.userid, *u.isInGroup);
  EXPECT_EQ(marks, (std::vector<std::pair<std::string, std::int64_t>>{{"anna", 1}, {"carl", 1}}));
}

}  // namespace
