// The substring tokenizer: its pairs, its queries, and on a real full-text
// table that its query finds every row LIKE finds.
#include "platform/sql/bigram_tokenizer.h"

#include "platform/async/test_support.h"
#include "platform/sql/database.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QTemporaryDir>

#include <set>
#include <string>
#include <vector>

namespace platform::sql {
namespace {

using async::testing::wait;

TEST(BigramTokenizer, PairsFollowTheCharactersOfEachRunFoldingAsciiCase) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  };
  const std::vector<Case> cases = {
      {"会议纪要", {"会议", "议纪", "纪要"}},
      {"ReLease", {"re", "el", "le", "ea", "as", "se"}},
      // Punctuation and spaces end a run; a run of one character has no pair.
      {"a b-cd \"ef\"*", {"cd", "ef"}},
      {"明天 ok!", {"明天", "ok"}},
      // Chinese and Latin in one run; non-ASCII letters keep their case.
      {"评审API", {"评审", "审a", "ap", "pi"}},
      {"ÉCOLE", {"Éc", "co", "ol", "le"}},
      {"😀😀x", {"😀😀", "😀x"}},
      {"", {}},
      {"x", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bigramTokens(c.text), c.tokens) << c.text;
  // Bytes that are no valid UTF-8 read as LIKE reads them, and never past the end.
  const std::string broken("\xe4\xbc", 2);
  EXPECT_EQ(bigramTokens(broken + "a").size(), 1u);
  EXPECT_EQ(bigramTokens(std::string("\x80\x80", 2)).size(), 1u);
  EXPECT_EQ(bigramTokens(std::string("a\0b", 3)), std::vector<std::string>{});
}

TEST(BigramTokenizer, TheQueryQuotesEachRunOfTwoOrMoreCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"会议", "\"会议\""},
      {"e", ""},
      {"会", ""},
      {"a b", ""},
      {"hello world", "\"hello\" \"world\""},
      {"it's", "\"it\""},
      // Characters of the query syntax never reach it.
      {"\"OR\" NEAR* -x ^y col:zz (q)", "\"OR\" \"NEAR\" \"col\" \"zz\""},
      {"100%_done", "\"100\" \"done\""},
      {"评审API v2", "\"评审API\" \"v2\""},
      // Long runs in phrases of four pairs, each pair in one of them.
      {"releases", "\"relea\" \"ases\""},
      {"release", "\"relea\" \"ase\""},
      {"一二三四五六七八九", "\"一二三四五\" \"五六七八九\""},
  };
  for (const auto& [keyword, query] : cases)
    EXPECT_EQ(bigramMatchQuery(keyword), query) << keyword;
}

class BigramTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    async::testing::app();
    ASSERT_TRUE(dir_.isValid());
    OpenOptions o;
    o.version = 1;
    o.password = "big windowsill";
    o.singleInstance = false;
    o.onCreate = [](Transaction txn, int) -> QCoro::Task<void> {
      co_await txn.execute("create table doc (body text)");
      co_await txn.execute(
          "create virtual table doc_index using fts4(content=\"doc\", body, tokenize=bigram, "
          "matchinfo=fts3)");
    };
    db_ = wait(openDatabase(dir_.filePath("t.db").toStdString(), std::move(o)));
  }
  void TearDown() override {
    if (db_)
      wait(db_->close());
  }

  std::set<std::int64_t> ids(const std::string& sql, const Args& args) {
    std::set<std::int64_t> out;
    for (const auto& row : wait(db_->rawQuery(sql, args)))
      out.insert(row["id"].get<std::int64_t>());
    return out;
  }

  QTemporaryDir dir_;
  std::optional<Database> db_;
};

TEST_F(BigramTableTest, TheIndexFindsEveryRowThatHoldsTheKeyword) {
  const std::vector<std::string> texts = {
      "明天的会议改到下午",
      "会议室已订好",
      "Release notes for v2.1",
      "the RELEASED build",
      "评审API的文档",
      "it's done, 100%_done",
      "a b c d",
      "😀😀 party",
      "ÉCOLE école",
      "撤回了一条消息",
      "[obj type=\"url\" value=\"https://x.example/a\"] see this",
      "",
  };
  for (const std::string& t : texts)
    wait(db_->rawInsert("insert into doc (body) values (?)", {t}));
  wait(db_->execute("insert into doc_index (doc_index) values ('rebuild')"));
  const std::vector<std::string> keywords = {
      "会议",       "的会",       "release", "ELEASE",         "eased",
      "评审api",    "api的",      "it's",    "100%",           "😀😀",
      "😀😀 party",   "ÉCOLE",      "École",   "cole",           "一条消",
      "type=\"url", "不存在的词", "xyz",     "notes for v2.1", "明天的会议改到下午",
  };
  for (const std::string& k : keywords) {
    const std::string query = bigramMatchQuery(k);
    ASSERT_FALSE(query.empty()) << k;
    std::string pattern = "%";
    for (char ch : k) {
      if (ch == '%' || ch == '_' || ch == '\\')
        pattern += '\\';
      pattern += ch;
    }
    pattern += '%';
    const auto like = ids("select rowid as id from doc where body like ? escape '\\'", {pattern});
    const auto indexed = ids("select docid as id from doc_index where doc_index match ?", {query});
    // Every row LIKE finds is a candidate, and rows checked with LIKE among
    // the candidates are exactly LIKE's rows.
    for (std::int64_t id : like)
      EXPECT_TRUE(indexed.count(id)) << k << " misses row " << id;
    const auto both =
        ids("select rowid as id from doc where rowid in (select docid from doc_index where "
            "doc_index match ?) and body like ? escape '\\'",
            {query, pattern});
    EXPECT_EQ(both, like) << k;
  }
  // The index narrows: an absent keyword has no candidate at all.
  EXPECT_TRUE(ids("select docid as id from doc_index where doc_index match ?",
                  {bigramMatchQuery("不存在的词")})
                  .empty());
}

TEST_F(BigramTableTest, TheTokenizerIsThereOnEveryConnectionTheLayerOpens) {
  wait(db_->rawInsert("insert into doc (body) values ('会议纪要')"));
  wait(db_->execute("insert into doc_index (doc_index) values ('rebuild')"));
  wait(db_->close());
  db_.reset();
  OpenOptions o;
  o.version = 1;
  o.password = "big windowsill";
  o.singleInstance = false;
  db_ = wait(openDatabase(dir_.filePath("t.db").toStdString(), std::move(o)));
  wait(db_->execute("insert into doc_index (docid, body) values (2, '项目进度')"));
  EXPECT_EQ(
      wait(db_->rawQuery("select docid from doc_index where doc_index match '\"进度\"'")).size(),
      1u);
  // The pointer form of the registration function stays off for SQL.
  EXPECT_THROW(wait(db_->rawQuery("select fts3_tokenizer('other', x'0000000000000000')")),
               DatabaseException);
}

}  // namespace
}  // namespace platform::sql
