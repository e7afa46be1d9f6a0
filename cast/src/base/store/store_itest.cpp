#include "base/store/store.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "peers/harness/temp_dir.h"

namespace lumora::base {
namespace {

Json::Value Arr(std::initializer_list<Json::Value> items) {
  Json::Value v(Json::arrayValue);
  for (const auto& i : items)
    v.append(i);
  return v;
}

// Reads (key, type, value, dataindex) rows straight from the file, in row order.
struct RawRow {
  std::string key;
  int type;
  std::string value;
  int64_t index;
};
std::vector<RawRow> RawRows(const std::string& path, const std::string& table) {
  sqlite3* db = nullptr;
  std::vector<RawRow> out;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  std::string quoted;
  for (char c : table)
    quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  std::string sql = "SELECT key, type, value, dataindex FROM \"" + quoted + "\" ORDER BY dataindex";
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    out.push_back(
        {reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), sqlite3_column_int(st, 1),
         reinterpret_cast<const char*>(sqlite3_column_text(st, 2)), sqlite3_column_int64(st, 3)});
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(store_->Init(dir_.path() + "/sub", "kv", "t"), 0); }
  std::string DbPath() const { return dir_.path() + "/sub/kv.db"; }
  Json::Value GetOr16(const std::string& key) {
    Json::Value v;
    int rc = store_->Get(key, v);
    return rc == 0 ? v : Json::Value(rc);
  }

  peers::TempDir dir_{"store-test"};
  std::unique_ptr<Store> store_ = NewStoreService();
};

TEST(StoreFileTest, DatabaseNameGetsDotDbUnlessItAlreadyContainsIt) {
  peers::TempDir dir("store-test");
  for (auto [name, file] : std::vector<std::pair<std::string, std::string>>{
           {"report", "report.db"}, {"report.db", "report.db"}, {"a.dbx", "a.dbx"}}) {
    auto store = NewStoreService();
    ASSERT_EQ(store->Init(dir.path(), name, "t"), 0) << name;
    EXPECT_EQ(store->Put("k", 1), 0);
    store->Uninit();
    struct stat st;
    EXPECT_EQ(stat((dir.path() + "/" + file).c_str(), &st), 0) << name;
  }
}

TEST(StoreFileTest, OperationsAnswer112WithoutHandleAnd110AfterAFailedOpen) {
  peers::TempDir dir("store-test");
  Json::Value v("kept");
  auto fresh = NewStoreService();
  EXPECT_EQ(fresh->Get("k", v), 112);
  EXPECT_EQ(fresh->Put("k", 1), 112);
  EXPECT_EQ(fresh->Update("k", 1, 0), 112);
  EXPECT_EQ(fresh->Delete("k"), 112);
  EXPECT_EQ(fresh->Truncate(), 112);
  EXPECT_EQ(v.asString(), "kept");

  // The directory cannot be made (a file is in the way): no handle.
  std::ofstream(dir.file("file")) << "x";
  auto blocked = NewStoreService();
  EXPECT_EQ(blocked->Init(dir.file("file") + "/below", "kv", "t"), 110);
  EXPECT_EQ(blocked->Put("k", 1), 112);

  // The database path is a directory: the open fails and leaves a handle.
  ASSERT_EQ(mkdir(dir.file("kv.db").c_str(), 0700), 0);
  auto failed = NewStoreService();
  EXPECT_EQ(failed->Init(dir.path(), "kv", "t"), 110);
  EXPECT_EQ(failed->Put("k", 1), 110);
  EXPECT_EQ(failed->Get("k", v), 110);
  failed->Uninit();
  EXPECT_EQ(failed->Put("k", 1), 112);
}

// The store holds the device account: its folder and files are the user's alone, whatever the
// umask the program runs with.
TEST(StoreFileTest, TheFolderAndTheFilesAreTheUsersAlone) {
  peers::TempDir dir("store-test");
  mode_t old_mask = umask(0);
  std::unique_ptr<Store> store = NewStoreService();
  const int opened = store->Init(dir.path() + "/Config", "kv", "t");
  const int put = store->Put("device_password", Json::Value("secret"));
  umask(old_mask);
  ASSERT_EQ(opened, 0);
  ASSERT_EQ(put, 0);
  // Looked at while the store is open, its journal files there too.
  struct stat st;
  ASSERT_EQ(stat((dir.path() + "/Config").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    const std::string file = dir.path() + "/Config/kv.db" + suffix;
    if (stat(file.c_str(), &st) != 0) {
      EXPECT_NE(suffix, "") << "the store file is missing";
      continue;
    }
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
}

TEST_F(StoreTest, PutThenGetGivesBackEachKindOfValue) {
  const Json::Int64 big = Json::Int64{1} << 40;
  const Json::UInt64 huge = (Json::UInt64{1} << 63) + 5;
  struct Case {
    Json::Value in;
    Json::Value out;
    int type;
  } cases[] = {
      {5, 5, 1},
      {-7, -7, 1},
      {2.5, 2.5, 2},
      {3.0, 3, 1},
      {big, big, 2},
      {-big, -big, 2},
      {huge, huge, 2},
      {1e300, 1e300, 2},
      {"text; with 'quotes' and \"more\"", "text; with 'quotes' and \"more\"", 3},
      {"", "", 3},
      {Arr({1, 2, 3}), Arr({1, 2, 3}), 4},
      {Arr({2.5, 0.25}), Arr({2.5, 0.25}), 5},
      {Arr({"a", "b", "c"}), Arr({"a", "b", "c"}), 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.toStyledString());
    ASSERT_EQ(store_->Put("k", c.in), 0);
    Json::Value got;
    ASSERT_EQ(store_->Get("k", got), 0);
    EXPECT_EQ(got, c.out);
    EXPECT_EQ(got.isIntegral(), c.out.isIntegral());
    auto rows = RawRows(DbPath(), "t");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].type, c.type);
    EXPECT_EQ(rows.size(), c.in.isArray() ? c.in.size() : 1u);
  }
}

TEST_F(StoreTest, ArraysTakeConsecutiveRowNumbersAndGetAppendsToTheCallersArray) {
  ASSERT_EQ(store_->Put("k", Arr({"a", "b", "c"})), 0);
  auto rows = RawRows(DbPath(), "t");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].index, rows[0].index + 1);
  EXPECT_EQ(rows[2].index, rows[0].index + 2);
  Json::Value v = Arr({"x"});
  ASSERT_EQ(store_->Get("k", v), 0);
  EXPECT_EQ(v, Arr({"x", "a", "b", "c"}));

  Json::Value untouched("before");
  EXPECT_EQ(store_->Get("never", untouched), 16);
  EXPECT_EQ(untouched, Json::Value("before"));

  ASSERT_EQ(store_->Put("k", Json::Value(Json::arrayValue)), 0);
  EXPECT_EQ(GetOr16("k"), Json::Value(16));
}

TEST_F(StoreTest, AFailedPutLeavesTheOldValue) {
  ASSERT_EQ(store_->Put("k", Arr({1, 2})), 0);
  Json::Value object(Json::objectValue);
  object["a"] = 1;
  struct Case {
    Json::Value in;
    int rc;
  } cases[] = {
      {Arr({1, 2.5}), 117}, {Arr({2.5, 3.0}), 117}, {true, 111},
      {object, 111},        {Arr({Arr({1})}), 111}, {Json::Value(), 111},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.toStyledString());
    EXPECT_EQ(store_->Put("k", c.in), c.rc);
    EXPECT_EQ(GetOr16("k"), Arr({1, 2}));
  }
  // The store still works, and the failed tries left no rows behind.
  ASSERT_EQ(store_->Put("k", 9), 0);
  EXPECT_EQ(GetOr16("k"), Json::Value(9));
  EXPECT_EQ(RawRows(DbPath(), "t").size(), 1u);
}

TEST_F(StoreTest, UpdateAppendsReplacesAndRefusesByTheStoredType) {
  ASSERT_EQ(store_->Put("ints", Arr({1, 2})), 0);
  EXPECT_EQ(store_->Update("ints", 7, 0), 0);
  EXPECT_EQ(GetOr16("ints"), Arr({1, 2, 7}));
  EXPECT_EQ(store_->Update("ints", 9, 2), 0);
  EXPECT_EQ(GetOr16("ints"), Arr({1, 9, 7}));
  EXPECT_EQ(store_->Update("ints", 9, 4), 114);
  EXPECT_EQ(store_->Update("ints", 9, -1), 113);
  EXPECT_EQ(store_->Update("ints", Arr({1}), 1), 115);
  EXPECT_EQ(store_->Update("ints", "text", 1), 116);
  EXPECT_EQ(store_->Update("ints", "text", 0), 116);
  EXPECT_EQ(GetOr16("ints"), Arr({1, 9, 7}));

  ASSERT_EQ(store_->Put("scalar", 1), 0);
  EXPECT_EQ(store_->Update("scalar", 2, 0), 116);
  EXPECT_EQ(store_->Update("scalar", 2, 1), 116);
  EXPECT_EQ(GetOr16("scalar"), Json::Value(1));

  EXPECT_EQ(store_->Update("empty", "s", 0), 0);
  EXPECT_EQ(GetOr16("empty"), Json::Value("s"));

  ASSERT_EQ(store_->Put("reals", Arr({1.5, 2.5})), 0);
  EXPECT_EQ(store_->Update("reals", 4, 1), 116);
  EXPECT_EQ(store_->Update("reals", 4.5, 1), 0);
  EXPECT_EQ(GetOr16("reals"), Arr({4.5, 2.5}));

  ASSERT_EQ(store_->Put("texts", Arr({"a"})), 0);
  EXPECT_EQ(store_->Update("texts", "b", 0), 0);
  EXPECT_EQ(store_->Update("texts", "z", 1), 0);
  EXPECT_EQ(GetOr16("texts"), Arr({"z", "b"}));
}

TEST_F(StoreTest, KeysAndTableNamesWithQuotesAndSemicolonsAreData) {
  const std::string keys[] = {"it's", "a\"b", "x'; DROP TABLE t; --", "semi;colon", ""};
  for (const auto& key : keys)
    ASSERT_EQ(store_->Put(key, key + "!"), 0) << key;
  for (const auto& key : keys)
    EXPECT_EQ(GetOr16(key), Json::Value(key + "!")) << key;
  EXPECT_EQ(store_->Delete("x'; DROP TABLE t; --"), 0);
  EXPECT_EQ(GetOr16("it's"), Json::Value("it's!"));

  auto other = NewStoreService();
  const std::string table = "odd\" table; --";
  ASSERT_EQ(other->Init(dir_.path() + "/sub", "kv", table), 0);
  ASSERT_EQ(other->Put("k", 1), 0);
  EXPECT_EQ(RawRows(DbPath(), table).size(), 1u);
  EXPECT_EQ(GetOr16("it's"), Json::Value("it's!"));  // the first table is untouched
}

TEST_F(StoreTest, RowNumbersContinueAfterReopenAndAfterTruncate) {
  ASSERT_EQ(store_->Put("k", Arr({0, 1, 2, 3, 4})), 0);
  store_->Uninit();
  EXPECT_EQ(store_->Put("k", 1), 112);
  ASSERT_EQ(store_->Init(dir_.path() + "/sub", "kv", "t"), 0);
  ASSERT_EQ(store_->Update("k", 5, 0), 0);
  auto rows = RawRows(DbPath(), "t");
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows.back().index, 5);
  EXPECT_EQ(GetOr16("k"), Arr({0, 1, 2, 3, 4, 5}));

  ASSERT_EQ(store_->Truncate(), 0);
  EXPECT_EQ(GetOr16("k"), Json::Value(16));
  ASSERT_EQ(store_->Put("n", 1), 0);
  rows = RawRows(DbPath(), "t");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].index, 6);
}

}  // namespace
}  // namespace lumora::base
