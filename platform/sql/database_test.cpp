#include "platform/sql/database.h"

#include "platform/async/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>

#include <optional>
#include <string>
#include <vector>

namespace platform::sql {
namespace {

using async::testing::app;
using async::testing::yieldLoop;

// In-memory databases: each open is a new, private one.
Database openMemory(OpenOptions options = {}) {
  if (options.version == 0)
    options.version = 1;
  options.singleInstance = false;
  return async::testing::wait(openDatabase(":memory:", std::move(options)));
}

template <typename T>
T run(QCoro::Task<T> task) {
  return async::testing::wait(std::move(task));
}

// The message of the DatabaseException a task fails with, or nullopt.
template <typename T>
std::optional<std::string> failure(QCoro::Task<T> task) {
  try {
    async::testing::wait(std::move(task));
  } catch (const DatabaseException& e) {
    return e.message();
  }
  return std::nullopt;
}

class SqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    db_ = openMemory();
    run(db_->execute(
        "create table t (id integer primary key, name text unique, n int, r real, b blob)"));
  }
  void TearDown() override {
    if (db_)
      run(db_->close());
  }
  std::int64_t count() {
    return run(db_->rawQuery("select count(*) as c from t")).front()["c"].get<std::int64_t>();
  }
  std::optional<Database> db_;
};

TEST_F(SqlTest, ValuesRoundTripWithTheirTypesAndRowsKeepColumnOrderAndAliases) {
  const std::vector<std::uint8_t> bytes{0, 1, 255, 0, 7};
  run(db_->rawInsert("insert into t (name, n, r, b) values (?, ?, ?, ?)",
                     {"名字 with 'quote'", 42, 2.5, Value::binary(bytes)}));
  run(db_->rawInsert("insert into t (name, n, r, b) values (?, ?, ?, ?)",
                     {nullptr, true, std::uint64_t{7}, nullptr}));
  const Rows rows = run(db_->rawQuery("select b as blob_alias, r, n, name, id from t order by id"));
  ASSERT_EQ(rows.size(), 2u);
  const Row& first = rows[0];
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"blob_alias", "r", "n", "name", "id"}));
  EXPECT_EQ(first["name"], "名字 with 'quote'");
  EXPECT_TRUE(first["n"].is_number_integer());
  EXPECT_EQ(first["n"], 42);
  EXPECT_TRUE(first["r"].is_number_float());
  EXPECT_DOUBLE_EQ(first["r"].get<double>(), 2.5);
  ASSERT_TRUE(first["blob_alias"].is_binary());
  EXPECT_EQ(static_cast<const std::vector<std::uint8_t>&>(first["blob_alias"].get_binary()), bytes);

  const Row& second = rows[1];
  EXPECT_TRUE(second["name"].is_null());
  EXPECT_EQ(second["n"], 1);  // a boolean binds as 1
  // An integer bound into a REAL column comes back as a real.
  EXPECT_TRUE(second["r"].is_number_float());
  EXPECT_TRUE(second["blob_alias"].is_null());
}

TEST_F(SqlTest, InsertGivesTheRowIdOrZeroAndUpdateDeleteCountRows) {
  EXPECT_EQ(run(db_->rawInsert("insert into t (name) values (?)", {"a"})), 1);
  EXPECT_EQ(run(db_->rawInsert("insert into t (name) values (?)", {"b"})), 2);
  // Nothing stored: 0, not the previous row id.
  EXPECT_EQ(run(db_->rawInsert("insert or ignore into t (name) values (?)", {"a"})), 0);
  EXPECT_EQ(run(db_->rawInsert("insert or replace into t (name, n) values (?, ?)", {"a", 5})), 3);
  EXPECT_EQ(run(db_->rawUpdate("update t set n = ? where n is null", {9})), 1);
  EXPECT_EQ(run(db_->rawUpdate("update t set n = 0 where name = ?", {"nobody"})), 0);
  EXPECT_EQ(run(db_->rawDelete("delete from t where n > ?", {1})), 2);
  EXPECT_EQ(count(), 0);
}

TEST_F(SqlTest, MalformedStatementsAndArgumentsFailWithoutRunning) {
  struct Case {
    const char* what;
    std::string sql;
    Args args;
    const char* messagePart;
  };
  const std::vector<Case> cases = {
      {"syntax", "insert into t (name values (?)", {"x"}, "syntax error"},
      {"missing table", "insert into nope (name) values (?)", {"x"}, "no such table: nope"},
      {"too few args", "insert into t (name, n) values (?, ?)", {"x"}, "takes 2 arguments"},
      {"too many args", "insert into t (name) values (?)", {"x", 1}, "takes 1 arguments"},
      {"array arg", "insert into t (name) values (?)", {Value::array({1, 2})}, "not a bindable"},
      {"object arg", "insert into t (name) values (?)", {Value::object()}, "not a bindable"},
      {"unsigned overflow",
       "insert into t (n) values (?)",
       {std::uint64_t{1} << 63},
       "out of range"},
      // A second statement would run unbound and unseen: refused.
      {"two statements",
       "insert into t (name) values ('a'); delete from t",
       {},
       "one statement per call"},
      {"unique", "insert into t (name) values ('dup')", {}, ""},
  };
  run(db_->rawInsert("insert into t (name) values ('dup')"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto message = failure(db_->rawInsert(c.sql, c.args));
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find(c.messagePart), std::string::npos) << *message;
  }
  EXPECT_EQ(count(), 1);
  // Bound text is data, never SQL.
  run(db_->rawInsert("insert into t (name) values (?)", {"x'); drop table t; --"}));
  EXPECT_EQ(count(), 2);
}

TEST_F(SqlTest, StatementsRunInIssueOrderEvenWhenNobodyAwaitsThem) {
  for (int i = 0; i < 200; ++i) {
    // The task is dropped at once: the statement is already queued.
    (void)db_->rawInsert("insert into t (n) values (?)", {i});
  }
  (void)db_->rawUpdate("update t set n = n + 1000 where n < 100");
  const Rows rows = run(db_->rawQuery("select id, n from t order by id"));
  ASSERT_EQ(rows.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(rows[i]["id"], i + 1);
    EXPECT_EQ(rows[i]["n"], i < 100 ? i + 1000 : i);
  }
}

TEST_F(SqlTest, TransactionCommitsOrRollsBackEverythingAndKeepsOthersOut) {
  run(db_->transaction([](Transaction txn) -> QCoro::Task<void> {
    const Args args{std::string("kept1")};
    co_await txn.rawInsert("insert into t (name) values (?)", args);
    (void)txn.rawInsert("insert into t (name) values (?)",
                        Args{std::string("kept2")});  // not awaited
  }));
  EXPECT_EQ(count(), 2);

  // While the body is suspended, a statement issued outside must wait for the
  // end of the transaction and must not be rolled back with it.
  std::vector<std::string> order;
  bool outsideDone = false;
  auto txnTask = db_->transaction([&](Transaction txn) -> QCoro::Task<void> {
    const Args args{std::string("lost1")};
    co_await txn.rawInsert("insert into t (name) values (?)", args);
    order.push_back("body inserted");
    for (int i = 0; i < 5; ++i)
      co_await yieldLoop();
    EXPECT_FALSE(outsideDone);
    const Args args2{std::string("lost2")};
    co_await txn.rawInsert("insert into t (name) values (?)", args2);
    order.push_back("body throws");
    throw std::runtime_error("body failed");
  });
  // A named lambda: its captures must outlive the coroutine.
  auto outsideBody = [&]() -> QCoro::Task<void> {
    const Args args{std::string("outside")};
    co_await db_->rawInsert("insert into t (name) values (?)", args);
    outsideDone = true;
    order.push_back("outside inserted");
  };
  auto outside = outsideBody();
  try {
    run(std::move(txnTask));
    FAIL() << "the transaction should fail";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "body failed");
  }
  run(std::move(outside));
  EXPECT_EQ(order, (std::vector<std::string>{"body inserted", "body throws", "outside inserted"}));
  const Rows rows = run(db_->rawQuery("select name from t order by id"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2]["name"], "outside");
}

TEST_F(SqlTest, TransactionAbortedBySqliteFailsAndLaterStatementsDoNotAutocommit) {
  run(db_->rawInsert("insert into t (name) values ('taken')"));
  std::optional<std::string> afterAbort;
  const auto message = failure(db_->transaction([&](Transaction txn) -> QCoro::Task<void> {
    co_await txn.rawInsert("insert into t (name) values ('first')");
    try {
      // The conflict clause makes SQLite end the transaction by itself.
      co_await txn.rawInsert("insert or rollback into t (name) values ('taken')");
    } catch (const DatabaseException&) {
    }
    try {
      co_await txn.rawInsert("insert into t (name) values ('after')");
    } catch (const DatabaseException& e) {
      afterAbort = e.message();
    }
  }));
  ASSERT_TRUE(message.has_value());
  EXPECT_NE(message->find("rolled back"), std::string::npos);
  ASSERT_TRUE(afterAbort.has_value());
  EXPECT_NE(afterAbort->find("rolled back"), std::string::npos);
  EXPECT_EQ(count(), 1);
  // The connection is usable again afterwards.
  run(db_->transaction([](Transaction txn) -> QCoro::Task<void> {
    co_await txn.rawInsert("insert into t (name) values ('next')");
  }));
  EXPECT_EQ(count(), 2);
}

TEST_F(SqlTest, TransactionHandleIsDeadOnceItsBodyEnded) {
  std::optional<Transaction> kept;
  run(db_->transaction([&](Transaction txn) -> QCoro::Task<void> {
    kept = txn;
    co_return;
  }));
  ASSERT_TRUE(kept.has_value());
  const auto message = failure(kept->rawInsert("insert into t (name) values ('late')"));
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(*message, "transaction closed");
  EXPECT_EQ(count(), 0);
}

TEST_F(SqlTest, BatchGivesOneResultPerOperationOrRollsBackAtTheFirstFailure) {
  Batch ok = db_->batch();
  ok.rawInsert("insert into t (name) values (?)", {"a"});
  ok.rawInsert("insert or ignore into t (name) values (?)", {"a"});
  ok.rawUpdate("update t set n = ?", {3});
  ok.rawQuery("select name, n from t");
  ok.execute("create index ix on t (n)");
  ok.rawDelete("delete from t where name = ?", {"zz"});
  const std::vector<Value> results = run(ok.commit());
  ASSERT_EQ(results.size(), 6u);
  EXPECT_EQ(results[0], 1);
  EXPECT_EQ(results[1], 0);
  EXPECT_EQ(results[2], 1);
  EXPECT_EQ(results[3], Value::parse(R"([{"name":"a","n":3}])"));
  EXPECT_TRUE(results[4].is_null());
  EXPECT_EQ(results[5], 0);
  EXPECT_EQ(ok.size(), 0u);  // committed operations are gone from the batch

  Batch bad = db_->batch();
  bad.rawInsert("insert into t (name) values (?)", {"b"});
  bad.rawInsert("insert into t (name) values (?)", {"a"});  // unique violation
  bad.rawInsert("insert into t (name) values (?)", {"c"});
  const auto message = failure(bad.commit());
  ASSERT_TRUE(message.has_value());
  EXPECT_NE(message->find("UNIQUE"), std::string::npos);
  EXPECT_EQ(count(), 1);
}

TEST_F(SqlTest, BatchInsideATransactionUndoesOnlyItself) {
  run(db_->transaction([](Transaction txn) -> QCoro::Task<void> {
    co_await txn.rawInsert("insert into t (name) values ('txn')");
    Batch b = txn.batch();
    b.rawInsert("insert into t (name) values ('batch')");
    b.rawInsert("insert into t (name) values ('txn')");  // fails
    try {
      co_await b.commit();
      ADD_FAILURE() << "the batch should fail";
    } catch (const DatabaseException&) {
    }
    Batch good = txn.batch();
    good.rawInsert("insert into t (name) values ('batch2')");
    co_await good.commit();
  }));
  const Rows rows = run(db_->rawQuery("select name from t order by id"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["name"], "txn");
  EXPECT_EQ(rows[1]["name"], "batch2");
}

TEST_F(SqlTest, CloseRunsQueuedStatementsFirstAndRefusesLaterOnes) {
  std::vector<int> done;
  std::vector<QCoro::Task<void>> tasks;
  for (int i = 0; i < 20; ++i) {
    tasks.push_back([](Database db, int i, std::vector<int>& out) -> QCoro::Task<void> {
      const Args args{i};
      co_await db.rawInsert("insert into t (n) values (?)", args);
      out.push_back(i);
    }(*db_, i, done));
  }
  run(db_->close());
  EXPECT_EQ(done.size(), 20u);
  EXPECT_FALSE(db_->isOpen());
  const auto message = failure(db_->rawQuery("select 1"));
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(*message, "database_closed");
  run(db_->close());  // a second close is harmless
  db_.reset();
}

TEST(SqlPlaceholders, MarksPerCount) {
  EXPECT_EQ(placeholders(0), "");
  EXPECT_EQ(placeholders(1), "?");
  EXPECT_EQ(placeholders(3), "?,?,?");
  EXPECT_EQ(placeholders(kMaxBoundParameters).size(), 2u * kMaxBoundParameters - 1);
}

TEST(SqlLimits, ParameterLimitOfThisBuildIs999) {
  app();
  Database db = openMemory();
  Args args(kMaxBoundParameters, Value(1));
  EXPECT_EQ(run(db.rawQuery("select 1 in (" + placeholders(kMaxBoundParameters) + ") as x", args))
                .front()["x"],
            1);
  args.push_back(1);
  const auto message =
      failure(db.rawQuery("select 1 in (" + placeholders(kMaxBoundParameters + 1) + ")", args));
  ASSERT_TRUE(message.has_value());
  EXPECT_NE(message->find("too many SQL variables"), std::string::npos);
  run(db.close());
}

}  // namespace
}  // namespace platform::sql
