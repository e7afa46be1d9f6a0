// The schema of a new file, its triggers, and upgrades of older files, on real
// SQLCipher files.
#include "database/database_schema.h"

#include "platform/async/spawn.h"
#include "platform/async/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QTemporaryDir>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using platform::async::testing::wait;
using platform::sql::Args;
using platform::sql::Database;
using platform::sql::OpenOptions;
using platform::sql::Transaction;

constexpr const char* kKey = "big windowsill";

std::set<std::string> names(Database& db, const char* type) {
  std::set<std::string> out;
  const Args args{std::string(type)};
  for (const auto& row : wait(db.rawQuery(
           "select name from sqlite_master where type = ? and name not like 'sqlite_%'", args)))
    out.insert(row["name"].get<std::string>());
  return out;
}

// Every table a current file holds: the schema's own and those of its full-text index.
std::set<std::string> currentTables() {
  std::set<std::string> out(db_schema::tableNames().begin(), db_schema::tableNames().end());
  out.insert(db_schema::searchIndexTables().begin(), db_schema::searchIndexTables().end());
  return out;
}

std::int64_t scalar(Database& db, const std::string& sql, const Args& args = {}) {
  const auto rows = wait(db.rawQuery(sql, args));
  return rows.empty() || rows.front().begin()->is_null()
             ? -1
             : rows.front().begin()->get<std::int64_t>();
}

OpenOptions current() {
  OpenOptions o;
  o.version = db_schema::kVersion;
  o.password = kKey;
  o.singleInstance = false;
  o.onCreate = [](Transaction txn, int) { return db_schema::createSchema(txn, {}); };
  o.onUpgrade = [](Transaction txn, int from, int to) {
    return db_schema::upgradeSchema(txn, from, to, {});
  };
  return o;
}

class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::async::testing::app();
    ASSERT_TRUE(dir_.isValid());
    path_ = dir_.filePath("u1_d1_x_sqlcipher.db").toStdString();
    platform::async::setUnhandledHandler([this](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        reported_.push_back(ex.what());
      }
    });
  }
  void TearDown() override { platform::async::setUnhandledHandler(nullptr); }

  QTemporaryDir dir_;
  std::string path_;
  std::vector<std::string> reported_;
};

TEST_F(SchemaTest, NewFileHoldsExactlyTheSchemaAndTheSeedRow) {
  Database db = wait(platform::sql::openDatabase(path_, current()));
  const auto& t = db_schema::tableNames();
  const auto& i = db_schema::indexNames();
  const auto& g = db_schema::triggerNames();
  EXPECT_EQ(t.size(), 14u);
  EXPECT_EQ(i.size(), 21u);
  EXPECT_EQ(g.size(), 8u);
  EXPECT_EQ(names(db, "table"), currentTables());
  EXPECT_EQ(names(db, "index"), std::set<std::string>(i.begin(), i.end()));
  EXPECT_EQ(names(db, "trigger"), std::set<std::string>(g.begin(), g.end()));
  const auto rows = wait(db.rawQuery("select * from IM_Cache_Data"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0],
            nlohmann::ordered_json::parse(
                R"({"cache_key":"lastMessageTime","type":3,"cache_value":null,"valueInt":0})"));
  EXPECT_EQ(scalar(db, "PRAGMA user_version"), 15);
  // The moments content column is declared INTEGER yet keeps JSON text.
  wait(db.rawInsert("insert into IM_Belmo_Moment (uuid, content) values ('p', '{\"a\":1}')"));
  EXPECT_EQ(wait(db.rawQuery("select content from IM_Belmo_Moment")).front()["content"],
            "{\"a\":1}");
  wait(db.close());
  EXPECT_TRUE(reported_.empty());
}

TEST_F(SchemaTest, UnreadAndLastTimeTriggersFollowTheirRules) {
  Database db = wait(platform::sql::openDatabase(path_, current()));
  auto unread = [&](const char* conv) {
    const Args args{std::string(conv)};
    return scalar(db, "select unread_count from IM_SessionList where conversationid = ?", args);
  };
  auto session = [&](const char* conv, const char* realjid, int count) {
    const Args args{std::string(conv), std::string(realjid), count};
    wait(
        db.rawInsert("insert or replace into IM_SessionList (conversationid, realjid, "
                     "unread_count) values (?, ?, ?)",
                     args));
  };
  auto message = [&](const char* id, const char* conv, const char* realjid, const char* from,
                     int direction, int readFlag, const char* verb = "insert") {
    const Args args{std::string(id),   std::string(conv), std::string(realjid),
                    std::string(from), direction,         readFlag};
    wait(db.rawInsert(std::string(verb) +
                          " into IM_Message (msgid, xmppid, realjid, m_from, direction, "
                          "read_flag, status, last_update_time) values (?, ?, ?, ?, ?, ?, 2, 1)",
                      args));
  };
  auto setRead = [&](const char* id, int readFlag) {
    const Args args{readFlag, std::string(id)};
    wait(db.rawUpdate("update IM_Message set read_flag = ? where msgid = ?", args));
  };

  session("a@d", "a@d", 0);
  // Without the own-JID row the test has no truth value: nothing counts.
  message("m0", "a@d", "a@d", "a@d", 0, 0);
  EXPECT_EQ(unread("a@d"), 0);
  wait(db.rawInsert(
      "insert into IM_Cache_Data (cache_key, type, cache_value) values ('USER_ID', 1, 'me@d')"));

  struct Step {
    const char* what;
    std::function<void()> act;
    std::int64_t expected;  // unread_count of a@d afterwards
  };
  const std::vector<Step> steps = {
      {"someone else's unread message counts", [&] { message("m1", "a@d", "a@d", "a@d", 0, 0); },
       1},
      {"delivered-unread (1) counts too", [&] { message("m2", "a@d", "a@d", "a@d", 0, 1); }, 2},
      {"a read message does not count", [&] { message("m3", "a@d", "a@d", "a@d", 0, 2); }, 2},
      {"own message never counts", [&] { message("m4", "a@d", "a@d", "me@d", 0, 0); }, 2},
      {"direction 1 never counts", [&] { message("m5", "a@d", "a@d", "a@d", 1, 0); }, 2},
      {"another realjid is another row", [&] { message("m6", "a@d", "b@d", "a@d", 0, 0); }, 2},
      {"an ignored duplicate fires nothing",
       [&] { message("m1", "a@d", "a@d", "a@d", 0, 0, "insert or ignore"); }, 2},
      {"a replaced row fires again",
       [&] { message("m1", "a@d", "a@d", "a@d", 0, 0, "insert or replace"); }, 3},
      {"unread to read lowers by one", [&] { setRead("m2", 2); }, 2},
      {"read to read changes nothing", [&] { setRead("m2", 2); }, 2},
      {"read back to unread raises by one", [&] { setRead("m3", 1); }, 3},
      {"unread to another unread changes nothing", [&] { setRead("m1", 1); }, 3},
      {"own message turning read changes nothing", [&] { setRead("m4", 2); }, 3},
      {"the count never goes below 0",
       [&] {
         session("a@d", "a@d", 0);
         setRead("m1", 2);
       },
       0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(unread("a@d"), s.expected);
  }
  // A message whose conversation has no row yet changes nothing and fails nothing.
  message("m7", "z@d", "z@d", "z@d", 0, 0);
  EXPECT_EQ(unread("z@d"), -1);

  // lastMessageTime moves only with messages reaching status 2 at a later time.
  auto last = [&] {
    return scalar(db,
                  "select valueInt from IM_Cache_Data where cache_key = 'lastMessageTime' and "
                  "type = 3");
  };
  wait(db.rawUpdate("update IM_Cache_Data set valueInt = 100 where cache_key = 'lastMessageTime'"));
  const Args sending{std::string("s1"), 500};
  wait(db.rawInsert("insert into IM_Message (msgid, status, last_update_time) values (?, 1, ?)",
                    sending));
  EXPECT_EQ(last(), 100);
  wait(db.rawUpdate("update IM_Message set status = 2 where msgid = 's1'"));
  EXPECT_EQ(last(), 500);
  const Args older{std::string("s2"), 300};
  wait(db.rawInsert("insert into IM_Message (msgid, status, last_update_time) values (?, 1, ?)",
                    older));
  wait(db.rawUpdate("update IM_Message set status = 2 where msgid = 's2'"));
  EXPECT_EQ(last(), 500);
  const Args newer{std::string("s3"), 900};
  wait(db.rawInsert("insert into IM_Message (msgid, status, last_update_time) values (?, 2, ?)",
                    newer));
  EXPECT_EQ(last(), 900);
  wait(db.close());
}

// ---- upgrades ----

// A plausible file of an older version: the base tables with their indexes,
// plus the objects that the upgrade steps drop or alter as that version had them.
struct Fixture {
  int version;
  bool momentHasChannelId = false;   // a file whose moments table already has channelId
  bool messageLacksRealjid = false;  // makes a later step fail for a reason nobody expects
};

QCoro::Task<void> buildOld(Transaction txn, Fixture f) {
  std::vector<std::string> sql = {
      "CREATE TABLE IM_User (userid TEXT, xmppid TEXT PRIMARY KEY, name TEXT, gender TEXT, "
      "descinfo TEXT, headsrc TEXT, search_index TEXT, mood TEXT, type TEXT, user_info BLOB, "
      "last_update_time INTEGER, increment_version INTEGER, extended_flag BLOB, isvisible "
      "INTEGER DEFAULT 1)",
      "CREATE TABLE IM_Cache_Data (cache_key TEXT, type int, cache_value TEXT, valueInt INTEGER "
      "DEFAULT 0, primary key(cache_key, type))",
      "CREATE TABLE IM_Group (groupid TEXT PRIMARY KEY, name TEXT, introduce TEXT, headsrc TEXT, "
      "topic TEXT, increment_version INTEGER, last_update_time INTEGER, extended_flag BLOB)",
      "CREATE TABLE IM_Group_Member (memberid TEXT, groupid TEXT, name TEXT, affiliation TEXT, "
      "last_update_time INTEGER, extended_flag BLOB, primary key(memberid, groupid))",
      std::string("CREATE TABLE IM_Message (msgid TEXT PRIMARY KEY, xmppid TEXT, platform "
                  "INTEGER, m_from TEXT, m_to TEXT, content TEXT, type INTEGER, status INTEGER, "
                  "direction INTEGER, read_flag INTEGER DEFAULT 0, last_update_time INTEGER, "
                  "messasge_raw TEXT, ") +
          (f.messageLacksRealjid ? "" : "realjid TEXT, ") +
          "backup_info TEXT, extend_info TEXT, extend_flag BLOB)",
      "CREATE TABLE IM_SessionList (conversationid TEXT, realjid TEXT, last_message_id TEXT, "
      "chat_type INTEGER, last_update_time INTEGER, unread_count INTEGER DEFAULT 0, primary "
      "key(conversationid))",
      "CREATE TABLE IM_USER_CONFIG (pkey text, subkey text, value text, version INTEGER default "
      "0, isdel INTEGER default 0, primary key (pkey, subkey))",
      "CREATE INDEX IX_IM_USER_USERID_NAME_SEARCH_INDEX ON IM_User (userid, name, search_index)",
      "CREATE INDEX IX_IM_USER_XMPPID ON IM_User (xmppid)",
      "CREATE INDEX IX_IM_CACHE_DATA_CACHE_KEY_TYPE ON IM_Cache_Data (cache_key, type)",
      "CREATE INDEX IX_IM_GROUP_GROUPID ON IM_Group (groupid)",
      "CREATE INDEX IX_IM_GROUP_MEMBER_MEMBERID ON IM_Group_Member (memberid)",
      "CREATE INDEX IX_IM_GROUP_MEMBER_GROUPID ON IM_Group_Member (groupid)",
      "CREATE INDEX IX_IM_GROUP_MEMBER_GROUPID_MEMBERID ON IM_Group_Member (groupid, memberid)",
      "CREATE INDEX IX_IM_MESSAGE_XMPPID_REALJID ON IM_Message (xmppid, m_from)",
      "CREATE INDEX IX_IM_MESSAGE_XMPPID_REALJID_FROM_TYPE_READFLAG ON IM_Message (xmppid, "
      "m_from, type, read_flag)",
      "CREATE INDEX IX_IM_SESSION_MESSAGEID ON IM_SessionList (last_message_id)",
      "CREATE INDEX IX_IM_SESSION_CONVERID ON IM_SessionList (conversationid)",
      "CREATE INDEX IX_IM_USER_CONFIG_PKEY_ISDEL ON IM_USER_CONFIG (pkey, isdel)",
      "CREATE INDEX IX_IM_USER_CONFIG_PKEY_SUBKEY_ISDEL ON IM_USER_CONFIG (pkey, subkey, isdel)",
      "CREATE INDEX IX_IM_USER_CONFIG_SUBKEY_ISDEL ON IM_USER_CONFIG (subkey, isdel)",
  };
  // Data (before any trigger): own JID, two conversations, and messages of
  // every kind the recount and the read-flag step tell apart.
  sql.push_back(
      "insert into IM_Cache_Data (cache_key, type, cache_value) values ('USER_ID', 1, 'me@d')");
  sql.push_back(
      "insert into IM_SessionList (conversationid, realjid, unread_count) values ('a@d', "
      "'a@d', 7), ('q@d', 'q@d', 5)");
  const std::string columns = f.messageLacksRealjid
                                  ? "(msgid, xmppid, m_from, direction, read_flag)"
                                  : "(msgid, xmppid, realjid, m_from, direction, read_flag)";
  const char* const rows[] = {"'x1', 'a@d', 'a@d', 0, 0", "'x2', 'a@d', 'a@d', 0, 4",
                              "'x3', 'a@d', 'a@d', 0, 2", "'x4', 'a@d', 'me@d', 1, 0",
                              "'x5', 'a@d', 'a@d', 0, 6"};
  for (const char* row : rows) {
    std::string values(row);
    if (!f.messageLacksRealjid)
      values.insert(values.find(',', 6) + 1, " 'a@d',");  // realjid after xmppid
    sql.push_back("insert into IM_Message " + columns + " values (" + values + ")");
  }
  if (f.version >= 5)
    sql.push_back(
        "CREATE INDEX IX_IM_MESSAGE_INDEX_COLUMN ON IM_Message (type, direction, xmppid, "
        "read_flag, realjid)");
  if (f.version < 9) {
    // Two of the four early indexes: the drops of the other two fail and are passed over.
    sql.push_back("CREATE INDEX IX_IM_MESSAGE_MSGID ON IM_Message (msgid)");
    sql.push_back("CREATE INDEX IX_IM_MESSAGE_XMPPID_READFLAG ON IM_Message (xmppid, read_flag)");
  }
  if (f.version >= 3 && f.version < 11) {
    sql.push_back(
        "create trigger sessionlist_unread_insert after insert on IM_Message begin update "
        "IM_SessionList set unread_count = unread_count + 1 where conversationid = new.xmppid; "
        "end");
    sql.push_back(
        "create trigger sessionlist_unread_update after update of read_flag on IM_Message "
        "begin update IM_SessionList set unread_count = unread_count where conversationid = "
        "new.xmppid; end");
  }
  if (f.version >= 4) {
    sql.push_back(std::string("CREATE TABLE IM_Belmo_Moment (id INTEGER, uuid TEXT PRIMARY KEY, "
                              "owner TEXT, owner_host TEXT, isAnonymous INTEGER, ") +
                  (f.momentHasChannelId || f.version >= 8 ? "channelId INTEGER, " : "") +
                  "content INTEGER, review_status INTEGER, isDelete INTEGER)");
    sql.push_back(
        "CREATE TABLE IM_Belmo_Moment_Comment (commentUUID TEXT PRIMARY KEY, reviewStatus "
        "INTEGER, isDelete INTEGER, postUUID TEXT)");
    sql.push_back("CREATE TABLE IM_Belmo_Moment_Out_Comment (commentUUID TEXT PRIMARY KEY)");
    sql.push_back(
        "CREATE TABLE IM_Belmo_Moment_Notice (eventType INTEGER, uuid TEXT PRIMARY KEY, "
        "readState INTEGER DEFAULT 0)");
    sql.push_back("insert into IM_Belmo_Moment_Notice (eventType, uuid) values (1, 'n1')");
  }
  if (f.version >= 8)
    sql.push_back("CREATE TABLE IM_Belmo_Moment_Channel (id INTEGER PRIMARY KEY, status INTEGER)");
  if (f.version >= 11) {
    // The triggers a version-11 file was given, as the upgrade makes them.
    const std::string others =
        " where conversationid = new.xmppid and realjid = new.realjid and new.m_from <> (select "
        "cache_value from IM_Cache_Data where cache_key = 'USER_ID' and type = 1) and "
        "new.direction <> 1; end";
    sql.push_back(
        "create trigger sessionlist_unread_insert_version_2 after insert on IM_Message for each "
        "row begin update IM_SessionList set unread_count = case when new.read_flag <> 2 then "
        "unread_count + 1 else unread_count end" +
        others);
    sql.push_back(
        "create trigger sessionlist_unread_update_version_2 after update of read_flag on "
        "IM_Message for each row begin update IM_SessionList set unread_count = case when "
        "new.read_flag = 2 and old.read_flag <> 2 then (case when unread_count > 0 then "
        "unread_count - 1 else 0 end) when new.read_flag <> 2 and old.read_flag = 2 then "
        "unread_count + 1 else unread_count end" +
        others);
  }
  for (const auto& s : sql)
    co_await txn.execute(s);
}

Database openFixture(const std::string& path, Fixture f) {
  OpenOptions o;
  o.version = f.version;
  o.password = kKey;
  o.singleInstance = false;
  o.onCreate = [f](Transaction txn, int) { return buildOld(txn, f); };
  return wait(platform::sql::openDatabase(path, o));
}

TEST_F(SchemaTest, OlderFilesUpgradeToTheEndState) {
  const std::vector<Fixture> fixtures = {
      {2}, {3}, {5}, {7, /*momentHasChannelId=*/true}, {9}, {11}, {12}, {13},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE("from version " + std::to_string(f.version) +
                 (f.momentHasChannelId ? " with channelId" : ""));
    const std::string path = dir_.filePath(QString("v%1.db").arg(f.version)).toStdString();
    wait(openFixture(path, f).close());
    reported_.clear();

    Database db = wait(platform::sql::openDatabase(path, current()));
    EXPECT_EQ(scalar(db, "PRAGMA user_version"), 15);
    EXPECT_EQ(names(db, "table"), currentTables());
    EXPECT_EQ(names(db, "trigger"),
              (std::set<std::string>{"sessionlist_unread_insert_version_2",
                                     "sessionlist_unread_update_version_2", "message_search_insert",
                                     "message_search_delete", "message_search_update_before",
                                     "message_search_update_after"}));
    const auto indexes = names(db, "index");
    for (const auto& name : db_schema::indexNames()) {
      const bool createOnly = name == "BELMO_MOMENT_COMMENT_STATUS_ISDEL_PUUID";
      // Moment indexes of files that already had the tables come from their own create step.
      const bool momentIndexOfOldFile =
          f.version >= 4 && name.rfind("IX_IM_", 0) != 0 &&
          (f.version >= 8 || name != "Ww_uuid_status_isdel_channelid");
      if (createOnly || momentIndexOfOldFile)
        continue;
      EXPECT_TRUE(indexes.count(name)) << name;
    }
    EXPECT_FALSE(indexes.count("BELMO_MOMENT_COMMENT_STATUS_ISDEL_PUUID"));
    EXPECT_EQ(indexes.count("IX_IM_MESSAGE_STATUS"), f.version < 10 ? 1u : 0u);
    EXPECT_FALSE(indexes.count("IX_IM_MESSAGE_MSGID"));
    EXPECT_FALSE(indexes.count("IX_IM_MESSAGE_XMPPID_READFLAG"));
    if (f.version < 8 || f.momentHasChannelId) {
      EXPECT_NO_THROW(wait(db.rawQuery("select channelId from IM_Belmo_Moment")));
    }
    EXPECT_EQ(scalar(db, "select count(*) from IM_Belmo_Moment_Notice"), f.version < 6 ? 0 : 1);

    // Read flags above 2 are lowered below 12; only someone else's message that
    // counts lowers the session's count (through the new trigger).
    EXPECT_EQ(scalar(db, "select count(*) from IM_Message where read_flag > 2"),
              f.version < 12 ? 0 : 2);
    const auto unread = scalar(db,
                               "select unread_count from IM_SessionList where "
                               "conversationid = 'a@d'");
    if (f.version < 3) {
      // The recount finds x1 (0) and x2 (4), whose read bit is clear: 2. Step 12
      // then lowers x2 (4 -> 2) and x5 (6 -> 2), each a "turns read" update for
      // the new trigger: 0.
      EXPECT_EQ(unread, 0);
    } else if (f.version < 12) {
      EXPECT_EQ(unread, 5);  // 7 minus x2 and x5
    } else {
      EXPECT_EQ(unread, 7);
    }
    EXPECT_EQ(scalar(db, "select unread_count from IM_SessionList where conversationid = 'q@d'"),
              f.version < 3 ? 0 : 5);

    const bool expectsDuplicateColumn = f.version < 4 || f.momentHasChannelId;
    const bool sawDuplicateColumn =
        std::any_of(reported_.begin(), reported_.end(), [](const std::string& r) {
          return r.find("duplicate column name: channelId") != std::string::npos;
        });
    EXPECT_EQ(sawDuplicateColumn, f.version < 8 && expectsDuplicateColumn);
    const auto noSuchIndex = std::count_if(reported_.begin(), reported_.end(), [](auto& r) {
      return r.find("no such index") != std::string::npos;
    });
    EXPECT_EQ(noSuchIndex, f.version < 9 ? 2 : 0);
    wait(db.close());
  }
}

TEST_F(SchemaTest, UnexpectedUpgradeFailureKeepsTheOldVersionForTheNextStart) {
  wait(openFixture(path_, {4, false, /*messageLacksRealjid=*/true}).close());
  try {
    wait(platform::sql::openDatabase(path_, current()));
    FAIL() << "the upgrade should fail";
  } catch (const platform::sql::DatabaseException& e) {
    EXPECT_NE(e.message().find("no such column: realjid"), std::string::npos) << e.what();
  }
  OpenOptions peek;
  peek.version = 4;
  peek.password = kKey;
  peek.singleInstance = false;
  Database db = wait(platform::sql::openDatabase(path_, peek));
  EXPECT_EQ(scalar(db, "PRAGMA user_version"), 4);
  EXPECT_FALSE(names(db, "table").count("IM_Belmo_Moment_Channel"));
  EXPECT_EQ(scalar(db, "select count(*) from IM_Belmo_Moment_Notice"), 1);
  wait(db.close());
}

}  // namespace
