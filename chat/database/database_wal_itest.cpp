// The user's file in write-ahead-log mode, and a broken file moved aside
// together with its log.
#include "manager/im_store_test_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

using namespace im_store_test;

class WalTest : public StoreTest {};

TEST_F(WalTest, FileRunsInWriteAheadLogMode) {
  EXPECT_EQ(query("PRAGMA journal_mode")[0]["journal_mode"], "wal");
  EXPECT_EQ(query("PRAGMA synchronous")[0]["synchronous"], 1);     // NORMAL
  EXPECT_EQ(query("PRAGMA cache_size")[0]["cache_size"], -65536);  // KiB, not pages
  // The query indexes exist on every open.
  EXPECT_EQ(query("select count(*) as n from sqlite_master where name = ?",
                  {"IX_IM_MESSAGE_XMPPID_REALJID_TIME"})[0]["n"],
            1);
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
