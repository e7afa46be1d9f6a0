// The user's file in write-ahead-log mode, and a broken file moved aside
// together with its log.
#include "testing/store_fixture.h"

#include "database/database_schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

using namespace store_test;

class WalTest : public StoreTest {};

TEST_F(WalTest, FileRunsInWriteAheadLogMode) {
  EXPECT_EQ(query("PRAGMA journal_mode")[0]["journal_mode"], "wal");
  EXPECT_EQ(query("PRAGMA synchronous")[0]["synchronous"], 1);     // NORMAL
  EXPECT_EQ(query("PRAGMA cache_size")[0]["cache_size"], -65536);  // KiB, not pages
  // The query indexes exist on every open.
  for (const std::string& name : db_schema::queryIndexNames())
    EXPECT_EQ(query("select count(*) as n from sqlite_master where name = ?", {name})[0]["n"], 1)
        << name;
}

// The updates that run on a large history at every login, and the unread check before every
// read mark, search an index instead of reading the whole message table (or a large group's
// part of it, all read, to find nothing).
TEST_F(WalTest, LoginUpdatesSearchAnIndex) {
  const struct {
    const char* sql;
    const char* index;
  } cases[] = {
      {"update IM_Message  set status = 0 where status = 1", "IX_IM_MESSAGE_SENDING"},
      {"update IM_Message set read_flag = 2 where xmppid = ? and last_update_time <= ? and "
       "ifnull(read_flag, 0) <> 2",
       "IX_IM_MESSAGE_XMPPID_TIME (xmppid=? AND last_update_time<?)"},
      {"SELECT msgid FROM IM_MESSAGE where xmppid = ? and realjid = ? and IM_MESSAGE.m_from <> "
       "(select cache_value from IM_Cache_Data where cache_key ='USER_ID' and type = '1') and "
       "read_flag<>2 limit ? ",
       "IX_IM_MESSAGE_UNREAD"},
  };
  for (const auto& c : cases) {
    platform::sql::Args args;
    for (const char* p = c.sql; *p; ++p)
      if (*p == '?')
        args.push_back(1);
    const auto plan = query(std::string("EXPLAIN QUERY PLAN ") + c.sql, args);
    ASSERT_FALSE(plan.empty()) << c.sql;
    const std::string detail = plan[0]["detail"].get<std::string>();
    EXPECT_NE(detail.find(c.index), std::string::npos) << c.sql << ": " << detail;
    EXPECT_EQ(detail.find("SCAN"), std::string::npos) << c.sql << ": " << detail;
  }
}

TEST_F(WalTest, MovingABrokenFileAsideTakesItsLog) {
  const QString path = dir_.filePath("w_sqlcipher.db");
  for (const char* suffix : {"", "-wal", "-shm"}) {
    QFile f(path + suffix);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("data") + suffix);
  }
  DbHelper helper(14, QStringLiteral("w"));
  wait(helper.moveAsideAndRecreateFile(path));
  EXPECT_EQ(QFileInfo(path).size(), 0);
  EXPECT_FALSE(QFileInfo::exists(path + "-wal"));
  EXPECT_FALSE(QFileInfo::exists(path + "-shm"));
  const QStringList logs = QDir(dir_.path()).entryList({"w_sqlcipher.db.broken-*-wal"});
  ASSERT_EQ(logs.size(), 1);
  QFile kept(dir_.filePath(logs.front()));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), "data-wal");
}

}  // namespace
