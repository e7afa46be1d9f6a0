// The database manager's lifecycle on real files under a private data folder.
#include "manager/im_database_manager.h"
#include "utils/credential_store.h"

#include "common/zorvi_nav_config.h"
#include "database/database_helper.h"
#include "platform/async/clock.h"
#include "platform/async/test_support.h"
#include "testing/store_fixture.h"
#include "utils/log.h"
#include "utils/preference_store.h"
#include "utils/storage_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using platform::async::testing::failure;
using platform::async::testing::wait;
using platform::sql::Database;

constexpr const char* kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";

class DbManagerTest : public store_test::StoreFolderTest {
 protected:
  void TearDown() override {
    wait(manager().closeDB());
    StoreFolderTest::TearDown();
    DbHelper::setPassphrase(QStringLiteral("big windowsill"));
    DbHelper::setToastHandler(nullptr);
  }
  IMDbManager& manager() { return IMDbManager::instance(); }
  QString dbDir() const { return dir_.filePath("data") + QStringLiteral("/zorvi/db"); }
};

TEST_F(DbManagerTest, FirstLoginCreatesTheEncryptedPerUserFileOnce) {
  const QString stem = QStringLiteral("u1_d1_") + kEmptyMd5;
  QDir().mkpath(dbDir());
  const QString legacy = dbDir() + "/" + stem + ".db";
  {
    QFile old(legacy);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("plain data of an earlier client");
  }

  wait(manager().initDB(QStringLiteral("u1")));
  const QString path = dbDir() + "/" + stem + "_sqlcipher.db";
  EXPECT_FALSE(QFileInfo::exists(path));  // initDB touches no file

  // Two first calls at once: one open, one connection.
  auto first = manager().getDatabase();
  auto second = manager().getDatabase();
  Database a = wait(std::move(first));
  Database b = wait(std::move(second));
  EXPECT_EQ(linesWith(QStringLiteral("数据库初始化 db path : ") + path), 1);
  EXPECT_EQ(linesWith(QStringLiteral("数据库初始化 _onCreate")), 1);
  EXPECT_EQ(linesWith(QStringLiteral("cipher_version = [{\"cipher_version\":")), 1);
  EXPECT_EQ(linesWith(QStringLiteral("big windowsill")), 0);
  EXPECT_EQ(wait(b.rawQuery("PRAGMA user_version")).front()["user_version"], db_schema::kVersion);
  EXPECT_FALSE(QFileInfo::exists(legacy));

  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_NE(file.read(16), QByteArray("SQLite format 3\0", 16));

  // The same user again without a logout keeps the open file.
  wait(manager().initDB(QStringLiteral("u1")));
  EXPECT_EQ(linesWith(QStringLiteral("db already init")), 1);
  wait(manager().closeDB());

  // The file opens only with its key.
  platform::sql::OpenOptions wrong;
  wrong.version = 14;
  wrong.password = "wrong key";
  wrong.singleInstance = false;
  EXPECT_THROW(wait(platform::sql::openDatabase(path.toStdString(), wrong)),
               platform::sql::DatabaseException);
}

TEST_F(DbManagerTest, StoreCallsOutsideASessionFailWithDbNotInit) {
  EXPECT_EQ(failure(manager().getDatabase()), "db not init");
  wait(manager().initDB(QStringLiteral("u1")));
  EXPECT_NO_THROW(wait(manager().getDatabase()));
  wait(manager().closeDB());
  EXPECT_FALSE(manager().isInitialised());
  EXPECT_EQ(failure(manager().getDatabase()), "db not init");
  EXPECT_EQ(linesWith(QStringLiteral("db not init")), 2);
}

TEST_F(DbManagerTest, EachAccountDomainAndNavigationAddressHasItsOwnFile) {
  struct Login {
    const char* user;
    const char* domain;
    const char* navUrl;  // nullptr: unset
  };
  const std::vector<Login> logins = {
      {"u1", "d1", nullptr},
      {"u2", "d1", nullptr},  // another account without a logout in between
      {"u1", "d2", nullptr},
      {"u1", "d1", "https://nav.example/a"},
      {"../x", "d1", nullptr},  // a separator never becomes a folder
  };
  std::vector<QString> stems;
  for (const auto& l : logins) {
    SCOPED_TRACE(std::string(l.user) + "@" + l.domain);
    ZorviNavConfig::domain = QString::fromUtf8(l.domain);
    if (l.navUrl)
      StorageUtil::_ins().putString("navConfigCurrentUrl", l.navUrl, true);
    else
      StorageUtil::_ins().removeValue("navConfigCurrentUrl", true);
    wait(manager().initDB(QString::fromUtf8(l.user)));
    Database db = wait(manager().getDatabase());
    const platform::sql::Args args{std::string(l.user)};
    wait(db.rawInsert("insert into IM_User (xmppid) values (?)", args));
    EXPECT_EQ(wait(db.rawQuery("select count(*) as c from IM_User")).front()["c"], 1);
    stems.push_back(manager().helper()->stem());
  }
  EXPECT_EQ(stems[0], QStringLiteral("u1_d1_") + kEmptyMd5);
  EXPECT_EQ(stems[3],
            QStringLiteral("u1_d1_") +
                QCryptographicHash::hash("https://nav.example/a", QCryptographicHash::Md5).toHex());
  EXPECT_EQ(stems[4], QStringLiteral(".._x_d1_") + kEmptyMd5);
  const QStringList files = QDir(dbDir()).entryList({"*_sqlcipher.db"}, QDir::Files | QDir::Hidden);
  EXPECT_EQ(files.size(), 5);
}

TEST_F(DbManagerTest, AFailedOpenKeepsTheFileAndTheNextCallTriesAgain) {
  wait(manager().initDB(QStringLiteral("u1")));
  Database db = wait(manager().getDatabase());
  const platform::sql::Args args{std::string("kept@d1")};
  wait(db.rawInsert("insert into IM_User (xmppid) values (?)", args));
  wait(manager().closeDB());

  // The keyring's key for the file no longer fits it (nor does the built-in one).
  wait(manager().initDB(QStringLiteral("u1")));
  const QString path = wait(manager().helper()->getDBPath());
  CredentialStore keys(QStringLiteral("zorvi-database-keys"));
  ASSERT_TRUE(keys.load());
  const std::optional<QString> right = keys.get(path);
  ASSERT_TRUE(right);
  ASSERT_TRUE(keys.put(path, QString(64, QLatin1Char('0'))));
  EXPECT_FALSE(failure(manager().getDatabase()).empty());
  EXPECT_FALSE(failure(manager().getDatabase()).empty());
  EXPECT_EQ(linesWith(QStringLiteral("数据库异常: ")), 2);

  ASSERT_TRUE(keys.put(path, *right));
  db = wait(manager().getDatabase());
  EXPECT_EQ(wait(db.rawQuery("select xmppid from IM_User")).front()["xmppid"], "kept@d1");
}

TEST_F(DbManagerTest, CloseRunsTheStatementsQueuedBeforeIt) {
  wait(manager().initDB(QStringLiteral("u1")));
  Database db = wait(manager().getDatabase());
  for (int i = 0; i < 30; ++i) {
    const platform::sql::Args args{"user" + std::to_string(i)};
    (void)db.rawInsert("insert into IM_User (xmppid) values (?)", args);
  }
  wait(manager().closeDB());
  wait(manager().initDB(QStringLiteral("u1")));
  db = wait(manager().getDatabase());
  EXPECT_EQ(wait(db.rawQuery("select count(*) as c from IM_User")).front()["c"], 30);
}

TEST_F(DbManagerTest, AnUnknownFailureMovesTheFileAsideInsteadOfDeletingIt) {
  const QString path = dir_.filePath("broken_sqlcipher.db");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("user data");
  }
  DbHelper helper(14, QStringLiteral("broken"));
  wait(helper.moveAsideAndRecreateFile(path));
  EXPECT_EQ(QFileInfo(path).size(), 0);
  const QStringList aside = QDir(dir_.path()).entryList({"broken_sqlcipher.db.broken-*"});
  ASSERT_EQ(aside.size(), 1);
  QFile kept(dir_.filePath(aside.front()));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), "user data");
}

}  // namespace
