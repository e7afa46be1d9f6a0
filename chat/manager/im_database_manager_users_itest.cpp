// The user store on a real encrypted file.
#include "testing/store_fixture.h"

#include "models/card_model.h"
#include "models/dbmodel/user_info_db_entity.h"
#include "models/result/increment_user_entity.h"

#include <map>

namespace {

using store_test::StoreTest;
using store_test::wait;

class UserStoreTest : public StoreTest {
 protected:
  IncrementUserEntity reply(const char* json) {
    return fromJsonAsT<IncrementUserEntity>(Json::parse(json));
  }
  // Column -> value of the user's row (null values included).
  Json row(const std::string& jid) {
    auto rows = query("select * from IM_User where xmppid = ?", {jid});
    return rows.empty() ? Json() : rows.front();
  }
  static UserInfoDbEntity card(const std::string& jid, const std::string& name) {
    UserInfoDbEntity u;
    u.userid = jid.substr(0, jid.find('@'));
    u.xmppid = jid;
    u.name = name;
    u.headsrc = "https://img/" + name;
    u.mood = "mood of " + name;
    u.gender = "1";
    u.type = "0";
    u.incrementVersion = "7";
    return u;
  }
};

TEST_F(UserStoreTest, IdListsAreFilteredBoundAndReadInParts) {
  exec("insert into IM_User (userid, xmppid, name) values ('a', 'a@d1', 'A'), ('b', 'b@d1', 'B')");
  // A quote in an id neither breaks the statement nor widens it.
  auto found = wait(db().getUserInfos({"a@d1", "张三@d1", "x' or '1'='1", "b@d1", "c@d1"}));
  std::vector<std::string> jids;
  for (const auto& u : found)
    jids.push_back(*u.xmppid);
  std::sort(jids.begin(), jids.end());
  EXPECT_EQ(jids, (std::vector<std::string>{"a@d1", "b@d1"}));
  EXPECT_EQ(found.front().isInGroup, 0);
  EXPECT_FALSE(found.front().type);

  EXPECT_FALSE(wait(db().getUserInfosByUserId("nobody@d1")));
  EXPECT_EQ(*wait(db().getUserInfosByUserId("b@d1"))->name, "B");

  // More ids than one statement may bind: every part is read.
  std::vector<std::string> many;
  for (int i = 0; i < 2500; ++i)
    many.push_back("u" + std::to_string(i) + "@d1");
  auto body = [&](platform::sql::Transaction txn) -> QCoro::Task<void> {
    for (const auto& jid : many) {
      std::string sql = "insert into IM_User (userid, xmppid) values (?, ?)";
      platform::sql::Args args{jid.substr(0, jid.find('@')), jid};
      co_await txn.rawInsert(std::move(sql), std::move(args));
    }
  };
  const std::function<QCoro::Task<void>(platform::sql::Transaction)> fn = body;
  wait(raw().transaction(fn));
  many.push_back("a@d1");
  EXPECT_EQ(wait(db().getUserInfos(many)).size(), 2501u);

  // Only filtered ids: no statement, so not even a database is needed.
  wait(db().closeDB());
  EXPECT_TRUE(wait(db().getUserInfos({"李@d1", "a;b"})).empty());
  EXPECT_THROW(wait(db().getUserInfos({"a@d1"})), DbNotInitError);
}

TEST_F(UserStoreTest, CardWritesKeepTheOrganisationFieldsOfAKnownUser) {
  exec(
      "insert into IM_User (userid, xmppid, name, descinfo, search_index, increment_version, "
      "isvisible) values ('old', 'k@d1', 'Kay', 'Co/Dev', 'kay', 42, 0)");
  wait(db().batchInsertUserInfo({card("k@d1", "Kim"), card("n@d1", "Ned")}));

  const Json known = row("k@d1");
  EXPECT_EQ(known["name"], "Kim");
  EXPECT_EQ(known["headsrc"], "https://img/Kim");
  EXPECT_EQ(known["mood"], "mood of Kim");
  EXPECT_EQ(known["gender"], "1");
  EXPECT_EQ(known["type"], "0");
  EXPECT_EQ(known["userid"], "old");
  EXPECT_EQ(known["descinfo"], "Co/Dev");
  EXPECT_EQ(known["search_index"], "kay");
  EXPECT_EQ(known["increment_version"], 42);
  EXPECT_EQ(known["isvisible"], 0);

  const Json fresh = row("n@d1");
  EXPECT_EQ(fresh["userid"], "n");
  EXPECT_EQ(fresh["name"], "Ned");
  EXPECT_EQ(fresh["increment_version"], 7);
  EXPECT_TRUE(fresh["descinfo"].is_null());
  EXPECT_EQ(fresh["isvisible"], 1);
}

TEST_F(UserStoreTest, AFullLoadUpdatesInPlaceAndDeletesNothing) {
  exec(
      "insert into IM_User (userid, xmppid, name, headsrc, mood, increment_version, isvisible) "
      "values ('k', 'k@d1', 'Kay', 'https://img/k', 'hi', 5, 1)");
  EXPECT_EQ(wait(db().getLastestIncrementUserVersion()), 0);
  ASSERT_TRUE(wait(db().insertIncrementUserInfo(reply(R"({
    "version": 100,
    "update": [
      {"U": "k", "N": "Kay K", "D": "Co/Dev", "pinyin": "kayk", "visibleFlag": false},
      {"U": "m@other", "N": "Em", "D": "Co/Ops", "pinyin": "em", "visibleFlag": true},
      {"N": "no name"}
    ],
    "delete": [{"U": "k"}]
  })"),
                                                0)));
  const Json k = row("k@d1");
  EXPECT_EQ(k["name"], "Kay K");
  EXPECT_EQ(k["descinfo"], "Co/Dev");
  EXPECT_EQ(k["search_index"], "kayk");
  EXPECT_EQ(k["isvisible"], 0);
  EXPECT_EQ(k["headsrc"], "https://img/k");  // the card data stays
  EXPECT_EQ(k["mood"], "hi");
  EXPECT_EQ(k["increment_version"], 5);
  const Json m = row("m@other");  // a whole JID is used as it is
  EXPECT_EQ(m["userid"], "m@other");
  EXPECT_EQ(m["increment_version"], 100);
  EXPECT_EQ(m["isvisible"], 1);
  EXPECT_EQ(row("")["name"], "no name");  // no "U": the empty JID
  EXPECT_EQ(wait(db().getLastestIncrementUserVersion()), 100);
  EXPECT_EQ(linesWith(QStringLiteral("更新组织架构update:3")), 1);
  EXPECT_EQ(linesWith(QStringLiteral("更新组织架构delete:")), 0);
  EXPECT_EQ(linesWith(QStringLiteral("更新组织架构耗时:")), 1);
}

TEST_F(UserStoreTest, AnIncrementChangesWhatTheServerSentAndDeletes) {
  exec(
      "insert into IM_User (userid, xmppid, name, descinfo, search_index, headsrc, mood, gender, "
      "increment_version) values ('k', 'k@d1', 'Kay', 'Co/Dev', 'kay', 'https://img/k', 'hi', "
      "'2', 5), ('gone', 'gone@d1', 'G', null, null, null, null, null, 5)");
  ASSERT_TRUE(wait(db().insertIncrementUserInfo(reply(R"({
    "version": 101,
    "update": [{"U": "k", "D": "Co/Research", "visibleFlag": true},
               {"U": "new", "N": "Nu", "D": "Co", "pinyin": "nu"}],
    "delete": [{"U": "gone"}, {"U": "never"}]
  })"),
                                                100)));
  const Json k = row("k@d1");
  EXPECT_EQ(k["descinfo"], "Co/Research");
  EXPECT_EQ(k["increment_version"], 101);
  EXPECT_EQ(k["isvisible"], 1);
  // Not blanked: the reply carries no avatar, signature or gender, and this
  // entry no name or search text.
  EXPECT_EQ(k["name"], "Kay");
  EXPECT_EQ(k["search_index"], "kay");
  EXPECT_EQ(k["headsrc"], "https://img/k");
  EXPECT_EQ(k["mood"], "hi");
  EXPECT_EQ(k["gender"], "2");
  EXPECT_EQ(row("new@d1")["isvisible"], 0);
  EXPECT_TRUE(row("gone@d1").is_null());
  EXPECT_EQ(wait(db().getLastestIncrementUserVersion()), 101);

  // No version, no lists: the version row still becomes 0, new rows get "0".
  ASSERT_TRUE(wait(db().insertIncrementUserInfo(reply(R"({})"), 101)));
  EXPECT_EQ(wait(db().getLastestIncrementUserVersion()), 0);
  ASSERT_TRUE(wait(db().insertIncrementUserInfo(reply(R"({"update":[{"U":"z"}]})"), 5)));
  EXPECT_EQ(row("z@d1")["increment_version"], 0);
}

TEST_F(UserStoreTest, AFailingSynchronisationLeavesNeitherRowsNorVersion) {
  ASSERT_TRUE(wait(db().insertIncrementUserInfo(reply(R"({"version": 9})"), 0)));
  exec(
      "create trigger refuse before insert on IM_User when new.xmppid = 'boom@d1' "
      "begin select raise(abort, 'refused'); end");
  EXPECT_THROW(wait(db().insertIncrementUserInfo(
                   reply(R"({"version": 10, "update": [{"U": "ok"}, {"U": "boom"}]})"), 9)),
               platform::sql::DatabaseException);
  EXPECT_TRUE(row("ok@d1").is_null());
  EXPECT_EQ(wait(db().getLastestIncrementUserVersion()), 9);
}

// An organisation larger than one write batch: the rows keep the reply's order
// across batches, the deletes follow every update, and a failure late in the
// reply takes back what the earlier batches stored.
TEST_F(UserStoreTest, ALargeDirectoryIsStoredWhollyOrNotAtAll) {
  constexpr int kUsers = 2500;
  auto directory = [](int version, int users, int deletes) {
    Json r{{"version", version}, {"update", Json::array()}, {"delete", Json::array()}};
    for (int i = 0; i < users; ++i)
      r["update"].push_back({{"U", "u" + std::to_string(i)},
                             {"N", "User " + std::to_string(i) + " v" + std::to_string(version)}});
    // The first user again at the end: the later entry wins.
    r["update"].push_back({{"U", "u0"}, {"N", "last word"}});
    for (int i = 0; i < deletes; ++i)
      r["delete"].push_back({{"U", "u" + std::to_string(i * 2)}});
    return fromJsonAsT<IncrementUserEntity>(r);
  };
  auto count = [&] { return query("select count(*) as n from IM_User").front()["n"].get<int>(); };

  ASSERT_TRUE(wait(db().insertIncrementUserInfo(directory(1, kUsers, kUsers / 2), 0)));
  EXPECT_EQ(count(), kUsers);  // a first load deletes nothing
  EXPECT_EQ(row("u0@d1")["name"], "last word");
  EXPECT_EQ(row("u2499@d1")["name"], "User 2499 v1");
  EXPECT_EQ(wait(db().getLastestIncrementUserVersion()), 1);

  ASSERT_TRUE(wait(db().insertIncrementUserInfo(directory(2, kUsers, kUsers / 2), 1)));
  EXPECT_EQ(count(), kUsers / 2);  // every even user, u0 too though updated last
  EXPECT_TRUE(row("u0@d1").is_null());
  EXPECT_TRUE(row("u2498@d1").is_null());
  EXPECT_EQ(row("u2499@d1")["name"], "User 2499 v2");
  EXPECT_EQ(wait(db().getLastestIncrementUserVersion()), 2);

  exec(
      "create trigger refuse before update on IM_User when new.name = 'User 2401 v3' "
      "begin select raise(abort, 'refused'); end");
  EXPECT_THROW(wait(db().insertIncrementUserInfo(directory(3, kUsers, 0), 2)),
               platform::sql::DatabaseException);
  EXPECT_EQ(count(), kUsers / 2);
  EXPECT_TRUE(row("u0@d1").is_null());
  EXPECT_EQ(row("u1@d1")["name"], "User 1 v2");
  EXPECT_EQ(wait(db().getLastestIncrementUserVersion()), 2);
}

TEST_F(UserStoreTest, AllUsersByUserIdAndStarContactsAsCards) {
  exec(
      "insert into IM_User (userid, xmppid, name, descinfo, headsrc, gender, mood) values "
      "('b', 'b@d1', 'Bee', 'Co/A', 'https://img/b', '1', 'x'), ('a', 'a@d1', 'Ay', null, null, "
      "null, null)");
  auto all = wait(db().getAllUser());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(*all[0].userid, "a");
  EXPECT_EQ(*all[1].descinfo, "Co/A");
  EXPECT_FALSE(all[1].gender);  // not read by this query
  EXPECT_FALSE(all[1].mood);

  exec(
      "insert into IM_USER_CONFIG (pkey, subkey, isdel) values ('kStarContact', 'b@d1', 0), "
      "('kStarContact', 'stranger@d1', 0), ('kStarContact', 'a@d1', 1), ('other', 'a@d1', 0)");
  auto cards = wait(db().selectStarContractAsCard());
  std::map<std::string, CardInfo> byJid;
  for (auto& c : cards)
    byJid[*c.xmppId] = c;
  ASSERT_EQ(byJid.size(), 2u);
  EXPECT_EQ(*byJid["b@d1"].name, "Bee");
  EXPECT_EQ(*byJid["b@d1"].userId, "b");
  EXPECT_EQ(*byJid["b@d1"].descinfo, "Co/A");
  EXPECT_EQ(*byJid["b@d1"].headsrc, "https://img/b");
  EXPECT_EQ(*byJid["stranger@d1"].name, "stranger@d1");
  EXPECT_EQ(*byJid["stranger@d1"].userId, "");
  EXPECT_EQ(*byJid["stranger@d1"].headsrc, "");
  EXPECT_FALSE(byJid["stranger@d1"].isInGroup);
}

}  // namespace
