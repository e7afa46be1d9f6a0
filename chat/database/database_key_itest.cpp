// The database file's own key in the Secret Service: a new file gets a random
// one, a file still under the built-in key is rekeyed in place and keeps its
// rows, and files and their folder are the owner's alone.
#include "database/database_helper.h"
#include "database/database_schema.h"
#include "utils/credential_store.h"

#include "testing/silent_session_bus.h"

#include "platform/async/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <map>

namespace {

using platform::async::testing::wait;

constexpr const char* kDbKeyBuiltIn = "big windowsill";

int dbKeyMode(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0)
    return -1;
  return int(st.st_mode & 0777);
}

platform::sql::OpenOptions dbKeyOptions(const std::string& key) {
  platform::sql::OpenOptions o;
  o.version = DbHelper::kVersion;
  o.password = key;
  o.singleInstance = false;
  o.onCreate = [](platform::sql::Transaction txn, int) { return db_schema::createSchema(txn, {}); };
  return o;
}

class DatabaseKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::async::testing::app();
    ASSERT_TRUE(dir_.isValid());
    qputenv("XDG_DATA_HOME", dir_.filePath("data").toUtf8());
    DbHelper::setToastHandler([this](const QString& t) { toasts_ << t; });
  }
  void TearDown() override { DbHelper::setToastHandler(nullptr); }

  static std::optional<QString> keptKey(const QString& path) {
    CredentialStore store(QStringLiteral("zorvi-database-keys"));
    if (!store.load())
      return std::nullopt;
    return store.get(path);
  }
  static void keepKey(const QString& path, const QString& key) {
    CredentialStore store(QStringLiteral("zorvi-database-keys"));
    ASSERT_TRUE(store.load());
    ASSERT_TRUE(store.put(path, key));
  }
  static bool opensWith(const QString& path, const std::string& key) {
    try {
      auto db = wait(platform::sql::openDatabase(path.toStdString(), dbKeyOptions(key)));
      wait(db.rawQuery("select count(*) from IM_User"));
      wait(db.close());
      return true;
    } catch (const platform::sql::DatabaseException&) {
      return false;
    }
  }
  static std::vector<std::string> users(platform::sql::Database db) {
    std::vector<std::string> out;
    for (const auto& row : wait(db.rawQuery("select xmppid from IM_User order by xmppid")))
      out.push_back(row["xmppid"].get<std::string>());
    return out;
  }

  QTemporaryDir dir_;
  QStringList toasts_;
};

TEST_F(DatabaseKeyTest, ANewFileHasARandomKeyOfItsOwnAndPrivateModes) {
  // A folder left by an earlier client with wider rights.
  const QString folder = dir_.filePath("data") + QStringLiteral("/zorvi/db");
  ASSERT_TRUE(QDir().mkpath(folder));
  QFile::setPermissions(folder, QFileDevice::Permissions(0x7755));

  DbHelper first(DbHelper::kVersion, QStringLiteral("new_d1_x"));
  DbHelper second(DbHelper::kVersion, QStringLiteral("other_d1_x"));
  for (DbHelper* helper : {&first, &second}) {
    auto db = wait(helper->database());
    ASSERT_TRUE(db);
    const platform::sql::Args args{std::string("kept@d1")};
    wait(db->rawInsert("insert into IM_User (xmppid) values (?)", args));
    EXPECT_EQ(dbKeyMode(wait(helper->getDBPath()) + "-wal"), 0600);
    wait(helper->closeDB());
  }
  const QString a = wait(first.getDBPath());
  const QString b = wait(second.getDBPath());
  EXPECT_EQ(dbKeyMode(folder), 0700);
  EXPECT_EQ(dbKeyMode(a), 0600);

  const auto keyA = keptKey(a);
  const auto keyB = keptKey(b);
  ASSERT_TRUE(keyA && keyB);
  EXPECT_EQ(keyA->size(), 64);
  EXPECT_NE(*keyA, *keyB);
  EXPECT_FALSE(opensWith(a, kDbKeyBuiltIn));
  EXPECT_TRUE(opensWith(a, keyA->toStdString()));
  EXPECT_TRUE(toasts_.isEmpty());
}

TEST_F(DatabaseKeyTest, AFileUnderTheBuiltInKeyIsRekeyedInPlaceAndKeepsItsRows) {
  struct Case {
    const char* name;
    bool keyAlreadyKept;  // an earlier open stored the key but ended before the rekey
  };
  for (const Case& c : {Case{"no key kept yet", false}, Case{"key kept, file not rekeyed", true}}) {
    SCOPED_TRACE(c.name);
    DbHelper helper(DbHelper::kVersion, QString::fromLatin1(c.name).replace(' ', '_'));
    const QString path = wait(helper.getDBPath());
    {
      auto old = wait(platform::sql::openDatabase(path.toStdString(), dbKeyOptions(kDbKeyBuiltIn)));
      for (const char* id : {"a@d1", "b@d1"})
        wait(old.rawInsert("insert into IM_User (xmppid) values (?)",
                           platform::sql::Args{std::string(id)}));
      wait(old.close());
    }
    QFile::setPermissions(path, QFileDevice::Permissions(0x6644));
    const QString kept = QStringLiteral("0123456789abcdef").repeated(4);
    if (c.keyAlreadyKept)
      keepKey(path, kept);

    auto db = wait(helper.database());
    ASSERT_TRUE(db);
    EXPECT_EQ(users(*db), (std::vector<std::string>{"a@d1", "b@d1"}));
    wait(helper.closeDB());

    const auto key = keptKey(path);
    ASSERT_TRUE(key);
    if (c.keyAlreadyKept) {
      EXPECT_EQ(*key, kept);
    }
    EXPECT_FALSE(opensWith(path, kDbKeyBuiltIn));
    EXPECT_TRUE(opensWith(path, key->toStdString()));
    EXPECT_EQ(dbKeyMode(path), 0600);

    // The next start opens it with its own key at once.
    auto again = wait(helper.database());
    ASSERT_TRUE(again);
    EXPECT_EQ(users(*again).size(), 2u);
    wait(helper.closeDB());
  }
}

// Without a credential store the file never takes a key anyone can know: a random one waits in a
// private key file, a file under the built-in phrase is rekeyed to it, and the key moves into the
// Secret Service once that answers.
TEST_F(DatabaseKeyTest, WithoutAKeyringTheKeyIsPrivateToTheUserAndMovesToTheKeyringLater) {
  DbHelper fresh(DbHelper::kVersion, QStringLiteral("nokeyring_new"));
  DbHelper legacy(DbHelper::kVersion, QStringLiteral("nokeyring_legacy"));
  const QString freshPath = wait(fresh.getDBPath());
  const QString legacyPath = wait(legacy.getDBPath());
  {
    auto old =
        wait(platform::sql::openDatabase(legacyPath.toStdString(), dbKeyOptions(kDbKeyBuiltIn)));
    wait(old.rawInsert("insert into IM_User (xmppid) values (?)",
                       platform::sql::Args{std::string("old@d1")}));
    wait(old.close());
  }
  const QString keys = dir_.filePath("data") + QStringLiteral("/zorvi/db-keys/");
  auto fileKey = [&](const QString& db) -> std::optional<QString> {
    QFile f(keys + QFileInfo(db).fileName() + QStringLiteral(".key"));
    if (!f.open(QIODevice::ReadOnly))
      return std::nullopt;
    return QString::fromLatin1(f.readAll());
  };

  qputenv("SECRET_SERVICE_BUS_NAME", "org.example.NoSecretServiceHere");
  CredentialStore::disconnect();
  for (DbHelper* helper : {&fresh, &legacy}) {
    auto db = wait(helper->database());
    ASSERT_TRUE(db);
    wait(db->rawInsert("insert into IM_User (xmppid) values (?)",
                       platform::sql::Args{std::string("new@d1")}));
    wait(helper->closeDB());
  }
  EXPECT_EQ(
      toasts_.count(QStringLiteral("系统钥匙环不可用，本地聊天记录仅受本机账户的文件权限保护")), 1);
  EXPECT_EQ(dbKeyMode(keys), 0700);
  std::map<QString, QString> used;
  for (const QString& db : {freshPath, legacyPath}) {
    SCOPED_TRACE(db.toStdString());
    const auto key = fileKey(db);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 64);
    EXPECT_EQ(dbKeyMode(keys + QFileInfo(db).fileName() + QStringLiteral(".key")), 0600);
    EXPECT_FALSE(opensWith(db, kDbKeyBuiltIn));
    EXPECT_TRUE(opensWith(db, key->toStdString()));
    used[db] = *key;
  }
  EXPECT_NE(used[freshPath], used[legacyPath]);
  {
    auto again = wait(legacy.database());  // the next start opens it with the kept key
    ASSERT_TRUE(again);
    EXPECT_EQ(users(*again), (std::vector<std::string>{"new@d1", "old@d1"}));
    wait(legacy.closeDB());
  }

  // The keyring answers again: the same key moves in, its file goes, nothing is rekeyed.
  qunsetenv("SECRET_SERVICE_BUS_NAME");
  CredentialStore::disconnect();
  auto db = wait(fresh.database());
  ASSERT_TRUE(db);
  EXPECT_EQ(users(*db), (std::vector<std::string>{"new@d1"}));
  wait(fresh.closeDB());
  EXPECT_EQ(keptKey(freshPath), used[freshPath]);
  EXPECT_FALSE(fileKey(freshPath));
  EXPECT_TRUE(opensWith(freshPath, used[freshPath].toStdString()));
}

// A session bus that never answers (a keyring started on demand that hangs):
// the chat database still opens, under a private key file, within the keyring's
// bound, and the user is told once that the keyring is not there.
TEST_F(DatabaseKeyTest, AKeyringThatNeverAnswersDelaysTheOpenByItsBoundOnly) {
  inAFreshProcess([this] {
    const int bound = CredentialStore::timeoutMs();
    CredentialStore::setTimeoutMs(400);
    DbHelper helper(DbHelper::kVersion, QStringLiteral("silent_keyring"));
    const QString path = wait(helper.getDBPath());
    {
      SilentSessionBus silent;
      ASSERT_TRUE(silent.listening());
      CredentialStore::disconnect();
      QElapsedTimer t;
      t.start();
      auto db = wait(helper.database());
      ASSERT_TRUE(db);
      wait(db->rawInsert("insert into IM_User (xmppid) values (?)",
                         platform::sql::Args{std::string("kept@d1")}));
      wait(helper.closeDB());
      EXPECT_LT(t.elapsed(), 3000);
    }
    CredentialStore::setTimeoutMs(bound);
    CredentialStore::disconnect();
    EXPECT_EQ(
        toasts_,
        QStringList{QStringLiteral("系统钥匙环不可用，本地聊天记录仅受本机账户的文件权限保护")});
    QFile kept(dir_.filePath("data") + QStringLiteral("/zorvi/db-keys/") +
               QFileInfo(path).fileName() + QStringLiteral(".key"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(opensWith(path, QString::fromLatin1(kept.readAll()).toStdString()));
  });
}

}  // namespace
