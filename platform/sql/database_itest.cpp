// The SQL layer on real SQLCipher files.
#include "platform/sql/database.h"

#include "peers/harness/unprivileged.h"
#include "platform/async/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace platform::sql {
namespace {

using async::testing::wait;

std::string readHead(const std::string& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string head(n, '\0');
  in.read(head.data(), static_cast<std::streamsize>(n));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

class SqlFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    async::testing::app();
    ASSERT_TRUE(dir_.isValid());
    path_ = dir_.filePath("chat.db").toStdString();
  }

  // Records which callbacks ran, in order.
  OpenOptions recording(int version,
                        std::vector<std::string>& calls,
                        std::string password = "big windowsill") {
    OpenOptions o;
    o.version = version;
    o.password = std::move(password);
    o.singleInstance = false;
    o.onConfigure = [&calls](Database) -> QCoro::Task<void> {
      calls.push_back("configure");
      co_return;
    };
    o.onCreate = [&calls](Transaction txn, int v) -> QCoro::Task<void> {
      calls.push_back("create " + std::to_string(v));
      co_await txn.execute("create table t (n int)");
    };
    o.onUpgrade = [&calls](Transaction txn, int from, int to) -> QCoro::Task<void> {
      calls.push_back("upgrade " + std::to_string(from) + "->" + std::to_string(to));
      co_await txn.execute("alter table t add column m int");
    };
    o.onOpen = [&calls](Database) -> QCoro::Task<void> {
      calls.push_back("open");
      co_return;
    };
    return o;
  }

  std::int64_t storedVersion(Database& db) {
    return wait(db.rawQuery("PRAGMA user_version")).front()["user_version"].get<std::int64_t>();
  }

  QTemporaryDir dir_;
  std::string path_;
};

TEST_F(SqlFileTest, CallbacksRunInOrderAndTheVersionIsStoredWithTheSchema) {
  std::vector<std::string> calls;
  Database db = wait(openDatabase(path_, recording(3, calls)));
  EXPECT_EQ(calls, (std::vector<std::string>{"configure", "create 3", "open"}));
  EXPECT_EQ(storedVersion(db), 3);
  wait(db.close());

  calls.clear();
  db = wait(openDatabase(path_, recording(3, calls)));
  EXPECT_EQ(calls, (std::vector<std::string>{"configure", "open"}));
  wait(db.close());

  calls.clear();
  db = wait(openDatabase(path_, recording(5, calls)));
  EXPECT_EQ(calls, (std::vector<std::string>{"configure", "upgrade 3->5", "open"}));
  EXPECT_EQ(storedVersion(db), 5);
  EXPECT_NO_THROW(wait(db.rawQuery("select n, m from t")));
  wait(db.close());

  // A newer file without a downgrade callback: nothing runs, the version is stored.
  calls.clear();
  db = wait(openDatabase(path_, recording(4, calls)));
  EXPECT_EQ(calls, (std::vector<std::string>{"configure", "open"}));
  EXPECT_EQ(storedVersion(db), 4);
  wait(db.close());
}

TEST_F(SqlFileTest, FailedUpgradeLeavesTheFileAtItsOldVersionAndUnchanged) {
  std::vector<std::string> calls;
  wait(wait(openDatabase(path_, recording(1, calls))).close());

  OpenOptions failing = recording(2, calls);
  failing.onUpgrade = [](Transaction txn, int, int) -> QCoro::Task<void> {
    co_await txn.execute("create table added (x int)");
    co_await txn.execute("insert into nowhere values (1)");  // fails
  };
  try {
    wait(openDatabase(path_, failing));
    FAIL() << "the open should fail";
  } catch (const DatabaseException& e) {
    EXPECT_EQ(e.message(), "no such table: nowhere");
  }

  calls.clear();
  Database db = wait(openDatabase(path_, recording(1, calls)));
  EXPECT_EQ(calls, (std::vector<std::string>{"configure", "open"}));
  EXPECT_EQ(storedVersion(db), 1);
  EXPECT_TRUE(wait(db.rawQuery("select name from sqlite_master where name = 'added'")).empty());
  wait(db.close());
}

TEST_F(SqlFileTest, FileIsEncryptedAndAWrongKeyFailsTheOpen) {
  std::vector<std::string> calls;
  Database db = wait(openDatabase(path_, recording(1, calls)));
  const Args args{7};
  wait(db.rawInsert("insert into t (n) values (?)", args));
  wait(db.close());

  const std::string head = readHead(path_, 16);
  ASSERT_EQ(head.size(), 16u);
  EXPECT_NE(head, std::string("SQLite format 3\0", 16));

  calls.clear();
  try {
    wait(openDatabase(path_, recording(1, calls, "wrong key")));
    FAIL() << "a wrong key should fail";
  } catch (const DatabaseException& e) {
    EXPECT_EQ(e.resultCode(), 26);  // SQLITE_NOTADB
    EXPECT_NE(e.message().find("not a database"), std::string::npos);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"configure"}));

  db = wait(openDatabase(path_, recording(1, calls)));
  EXPECT_EQ(wait(db.rawQuery("select n from t")).front()["n"], 7);
  wait(db.close());
}

TEST_F(SqlFileTest, UnusableLocationsFailAsFileSystemErrors) {
  std::vector<std::string> calls;
  const std::string missing = dir_.filePath("no/such/dir/chat.db").toStdString();
  try {
    wait(openDatabase(missing, recording(1, calls)));
    FAIL() << "a missing directory should fail";
  } catch (const FileSystemException& e) {
    EXPECT_EQ(e.osErrorCode(), ENOENT);
    EXPECT_EQ(e.path(), missing);
    EXPECT_EQ(e.message().find(missing), std::string::npos);
  }

  const auto readOnlyDirectory = [&](const std::string& base) {
    const std::string locked = base + "/locked";
    ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
    try {
      wait(openDatabase(locked + "/chat.db", recording(1, calls)));
      FAIL() << "a read-only directory should fail";
    } catch (const FileSystemException& e) {
      EXPECT_EQ(e.osErrorCode(), EACCES);
    }
    ::chmod(locked.c_str(), 0700);
  };
  if (::geteuid() != 0) {
    readOnlyDirectory(dir_.path().toStdString());
    return;
  }
  // Root ignores file permissions: the check runs without root's rights, in
  // each way the machine allows, in a folder the child makes itself.
  const peers::UnprivilegedRun run = peers::runUnprivilegedEachWay([&] {
    {
      QTemporaryDir own;
      if (!own.isValid()) {
        ADD_FAILURE() << "no temporary folder for the unprivileged user";
      } else {
        readOnlyDirectory(own.path().toStdString());
      }
    }
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  if (!run.ran)
    GTEST_SKIP() << run.why;
  EXPECT_EQ(run.exitCode, 0) << run.way << ": the run failed (its report is above)";
}

TEST_F(SqlFileTest, SingleInstanceSharesTheOpenConnectionUntilClosed) {
  std::vector<std::string> calls;
  OpenOptions shared = recording(1, calls);
  shared.singleInstance = true;
  Database first = wait(openDatabase(path_, shared));
  Database second = wait(openDatabase(path_, shared));
  EXPECT_EQ(calls, (std::vector<std::string>{"configure", "create 1", "open"}));
  const Args args{1};
  (void)first.rawInsert("insert into t (n) values (?)", args);
  EXPECT_EQ(wait(second.rawQuery("select count(*) as c from t")).front()["c"], 1);
  wait(second.close());
  EXPECT_FALSE(first.isOpen());

  calls.clear();
  Database third = wait(openDatabase(path_, shared));
  EXPECT_EQ(calls, (std::vector<std::string>{"configure", "open"}));
  wait(third.close());
}

TEST_F(SqlFileTest, CloseAppliesEveryStatementIssuedBeforeIt) {
  std::vector<std::string> calls;
  Database db = wait(openDatabase(path_, recording(1, calls)));
  for (int i = 0; i < 60; ++i) {
    const Args args{i};
    (void)db.rawInsert("insert into t (n) values (?)", args);
  }
  auto closing = db.close();
  wait(std::move(closing));

  db = wait(openDatabase(path_, recording(1, calls)));
  const Row sums = wait(db.rawQuery("select count(*) as c, sum(n) as s from t")).front();
  EXPECT_EQ(sums["c"], 60);
  EXPECT_EQ(sums["s"], 59 * 60 / 2);
  wait(db.close());
}

}  // namespace
}  // namespace platform::sql
