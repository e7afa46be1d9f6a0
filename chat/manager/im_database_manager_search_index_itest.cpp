// The record search's full-text index: kept in step with every write of a
// message, giving the same records as reading every row does, and built for
// the messages of a file written by the previous version.
#include "testing/store_fixture.h"

#include "database/database_helper.h"
#include "database/database_schema.h"
#include "manager/im_database_manager_support.h"
#include "models/dbmodel/converstation_recoder_db_entity.h"
#include "models/local_search_result.h"
#include "platform/sql/bigram_tokenizer.h"
#include "suite_test_path.h"

#include <QFile>
#include <QFileInfo>

#include <set>
#include <string>
#include <vector>

namespace {

using im_store::RecordFilter;
using store_test::StoreTest;
using store_test::wait;

// Keywords of every kind the record screens are given: Chinese, Latin in any
// case and inside words, both mixed, emoji, punctuation and LIKE's wildcards,
// a recalled text, a deleted one, single characters and absent words.
const std::vector<std::string> kKeywords = {
    "会议",  "会议室",  "的会", "release", "RELEASE", "eleas",    "评审api",    "api的",
    "😀😀",    "😀",       "it's", "100%",    "%",       "_",        "ÉCOLE",      "École",
    "école", "cole",    "周报", "pdf",     "补充",    "秘密计划", "撤回了",     "删除测试",
    "e",     "会",      "a b",  "deploy",  "明天",    "x.d1",     "不存在的词", "zzz",
    "type=", "\"url\"", "[obj", "new",     "tmp",     "重发",
};

ZVMessageModel chatMessage(const std::string& id,
                           const std::string& conv,
                           const std::string& from,
                           const std::string& content,
                           std::int64_t time,
                           int type = 1,
                           std::optional<std::string> extend = std::nullopt) {
  ZVMessageModel m = store_test::receivedMessage(id, conv, store_test::kMe, time);
  m.mFrom = from;
  m.content = content;
  m.type = type;
  m.extendInfo = std::move(extend);
  if (from == store_test::kMe) {
    m.direction = 1;
    m.mTo = conv;
  }
  return m;
}

class SearchIndexTest : public StoreTest {
 protected:
  // Messages written through the store's own roads, then edited, recalled,
  // replaced and deleted through them.
  void fill() {
    const std::vector<ZVMessageModel> rows = {
        chatMessage("m01", "bo@d1", "bo@d1", "明天的会议改到下午三点", 1),
        chatMessage("m02", "bo@d1", kMe(), "好的，会议室我来订", 2),
        chatMessage("m03", "bo@d1", "bo@d1", "Release notes for v2.1 are out", 3),
        chatMessage("m04", "bo@d1", kMe(), "the RELEASED build crashed 😀😀", 4),
        chatMessage("m05", "bo@d1", "bo@d1", "评审API的文档在这里", 5),
        chatMessage("m06", "bo@d1", "bo@d1", "it's 100% done_now", 6),
        chatMessage("m07", "bo@d1", "bo@d1", "周报.pdf", 7, 5,
                    R"({"FileName":"周报.pdf","HttpUrl":"https://f.d1/a","FileSize":"10"})"),
        chatMessage("m08", "bo@d1", "bo@d1",
                    R"(看看这个 [obj type="url" value="https://x.d1/release"])", 8),
        chatMessage("m09", "bo@d1", "bo@d1", "这条会被撤回：秘密计划", 9),
        chatMessage("m10", "bo@d1", "bo@d1", "这条会被删除：删除测试", 10),
        chatMessage("m11", "bo@d1", kMe(), "tmp 草稿", 11),
        chatMessage("g01", "g1@conference.d1", "al@d1", "@me 今天的评审会议取消", 12, 12),
        chatMessage("g02", "g1@conference.d1", "al@d1", "ÉCOLE école mixed Case", 13),
        chatMessage("g03", "g1@conference.d1", kMe(), "e", 14),
        chatMessage("g04", "g1@conference.d1", "al@d1", "项目进度 deploy 明天", 15),
        chatMessage("g05", "g1@conference.d1", "al@d1", "会", 16),
        chatMessage("g06", "g1@conference.d1", "al@d1", "a b c", 17),
        chatMessage("x01", "gone@d1", "gone@d1", "会议纪要 release", 18),
    };
    for (const ZVMessageModel& m : rows)
      wait(db().insertChatMessage(m, m.mFrom != kMe()));
    // A recall replaces the text; the recalled words are found no more.
    wait(db().updateRevokeMessage(chatMessage("m09", "bo@d1", "bo@d1", "撤回了一条消息", 9, 10)));
    wait(db().updateExtendInfoInMessages(std::string("m03"), std::string(R"({"note":"补充"})")));
    // A sent message written again replaces its row (insert or replace).
    wait(db().insertChatMessage(chatMessage("m11", "bo@d1", kMe(), "new 重发的草稿", 11), false));
    // A received message that is already there changes nothing (insert or ignore).
    wait(db().insertChatMessage(chatMessage("m01", "bo@d1", "bo@d1", "ignored tmp text", 1), true));
    EXPECT_TRUE(wait(db().deleteChatRecordByMsgIds({"m10"})));
    wait(db().deleteChatRecordByXmppid("gone@d1"));
  }
  static std::string kMe() { return store_test::kMe; }

  // The msgids whose text or extension data holds `keyword`, read row by row.
  std::set<std::string> holding(const std::string& keyword) {
    std::set<std::string> out;
    const std::string pattern = im_store::containsPattern(keyword);
    for (const auto& row : query(
             "select msgid from IM_Message where content like ? escape '\\' or extend_info like ? "
             "escape '\\'",
             {pattern, pattern}))
      out.insert(row["msgid"].get<std::string>());
    return out;
  }
  // The msgids the index gives as candidates for `keyword`.
  std::set<std::string> candidates(const std::string& keyword) {
    std::set<std::string> out;
    for (const auto& row :
         query("select msgid from IM_Message where rowid in (select docid from IM_Message_Search "
               "where IM_Message_Search match ?)",
               {platform::sql::bigramMatchQuery(keyword)}))
      out.insert(row["msgid"].get<std::string>());
    return out;
  }

  // The index's own entries for `keyword`, whether their row is there or not.
  std::int64_t entries(const std::string& keyword) {
    return scalar("select count(*) from IM_Message_Search where IM_Message_Search match ?",
                  {platform::sql::bigramMatchQuery(keyword)})
        .get<std::int64_t>();
  }
  // Every stored message is a candidate for its own text and extension data.
  void expectEveryMessageIndexed() {
    for (const auto& row : query("select msgid, content, extend_info from IM_Message")) {
      for (const char* column : {"content", "extend_info"}) {
        const std::string text = row[column].is_string() ? row[column].get<std::string>() : "";
        if (platform::sql::bigramMatchQuery(text).empty())
          continue;
        EXPECT_TRUE(candidates(text).count(row["msgid"].get<std::string>()))
            << row["msgid"] << " " << column;
      }
    }
  }

  static std::vector<std::string> lines(const std::vector<LocalSearchResult>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
      out.push_back(*r.msgid + " " + r.name.value_or("-"));
    return out;
  }
  // One page of a tab as the rows are read without the index.
  std::vector<std::string> scanned(RecordFilter tab,
                                   bool history,
                                   const std::string& keyword,
                                   const std::string& conv,
                                   std::int64_t offset) {
    im_store::Statement s = im_store::recordTabStatement(tab, history, keyword, conv, offset);
    std::vector<LocalSearchResult> rows;
    for (const auto& row : query(s.sql, std::move(s.args)))
      rows.push_back(LocalSearchResult::fromJson(row));
    return lines(rows);
  }
  std::vector<std::string> searched(const std::string& keyword, std::int64_t kind, bool indexed) {
    const std::string match = indexed ? platform::sql::bigramMatchQuery(keyword) : "";
    im_store::Statement s = im_store::recordSearchStatement(keyword, 0, kind, 50, match);
    std::vector<std::string> out;
    for (const auto& row : query(s.sql, std::move(s.args)))
      out.push_back(row["msgid"].get<std::string>());
    return out;
  }

  // For every keyword: the index's candidates are exactly the rows that hold a
  // keyword of one run, and every tab and the record search give the rows and
  // pages that reading every row gives.
  void expectSearchesAsWithoutTheIndex(const std::vector<std::string>& convs) {
    std::size_t found = 0;
    for (const std::string& kw : kKeywords) {
      SCOPED_TRACE("'" + kw + "'");
      const std::string match = platform::sql::bigramMatchQuery(kw);
      const std::set<std::string> rows = holding(kw);
      found += rows.size();
      if (!match.empty()) {
        const std::set<std::string> hits = candidates(kw);
        for (const std::string& id : rows)
          EXPECT_TRUE(hits.count(id)) << id << " is not in the index";
        // A keyword that is one run of word characters has exactly its rows as candidates.
        if (match == "\"" + kw + "\"") {
          EXPECT_EQ(hits, rows);
        }
      }
      for (const std::string& conv : convs) {
        for (std::int64_t offset : {0, 50}) {
          EXPECT_EQ(lines(wait(db().filterAllMessagesById(kw, conv, offset))),
                    scanned(RecordFilter::all, false, kw, conv, offset));
          EXPECT_EQ(lines(wait(db().filterFileMessagesById(kw, conv, offset))),
                    scanned(RecordFilter::file, false, kw, conv, offset));
          EXPECT_EQ(lines(wait(db().filterLinkMessagesById(kw, conv, offset))),
                    scanned(RecordFilter::link, false, kw, conv, offset));
          EXPECT_EQ(lines(wait(db().messageHitoryFilterAllMessagesById(kw, conv, offset, {}, ""))),
                    scanned(RecordFilter::all, true, kw, conv, offset));
          EXPECT_EQ(lines(wait(db().messageHitoryFilterFileMessagesById(kw, conv, offset, {}, ""))),
                    scanned(RecordFilter::file, true, kw, conv, offset));
          EXPECT_EQ(lines(wait(db().messageHitoryFilterLinkMessagesById(kw, conv, offset, {}, ""))),
                    scanned(RecordFilter::link, true, kw, conv, offset));
        }
      }
      for (std::int64_t kind : {0, 1, 2}) {
        std::vector<std::string> hits;
        for (const auto& hit : wait(db().selectConverstationRecoder(kw, 0, kind, 50)))
          hits.push_back(*hit.msgid);
        EXPECT_EQ(hits, searched(kw, kind, false)) << "kind " << kind;
        if (!match.empty()) {
          EXPECT_EQ(searched(kw, kind, true), hits) << "kind " << kind;
        }
      }
    }
    // The cases find rows, not only empty lists.
    EXPECT_GT(found, 30u);
  }
};

TEST_F(SearchIndexTest, TheIndexFollowsEveryWriteAndSearchesFindWhatReadingEveryRowFinds) {
  fill();
  // The edits reached the index: recalled, replaced and deleted words are gone,
  // their new words are there.
  EXPECT_TRUE(candidates("秘密计划").empty());
  EXPECT_EQ(candidates("撤回了"), (std::set<std::string>{"m09"}));
  EXPECT_TRUE(candidates("删除测试").empty());
  EXPECT_TRUE(candidates("tmp").empty());
  EXPECT_EQ(candidates("重发"), (std::set<std::string>{"m11"}));
  EXPECT_EQ(candidates("补充"), (std::set<std::string>{"m03"}));
  EXPECT_TRUE(candidates("纪要").empty());
  // Nothing stale is left behind for the rows that are gone or were replaced.
  for (const char* gone : {"秘密计划", "删除测试", "tmp", "纪要"})
    EXPECT_EQ(entries(gone), 0) << gone;
  EXPECT_EQ(entries("会议"), 3);  // m01, m02 and g01: x01 went with its conversation
  expectEveryMessageIndexed();
  expectSearchesAsWithoutTheIndex({"bo@d1", "g1@conference.d1", "gone@d1"});
}

// Past the bound on candidates the pages are read newest first as before, and
// both roads agree on a conversation with more hits than one page.
TEST_F(SearchIndexTest, AKeywordWithManyCandidatesIsSearchedWithoutTheIndex) {
  auto body = [](platform::sql::Transaction txn) -> QCoro::Task<void> {
    for (std::int64_t i = 0; i < 2 * im_store::kMostSearchCandidates + 10; ++i) {
      std::string sql =
          "insert into IM_Message (msgid, xmppid, m_from, type, content, last_update_time) "
          "values (?, 'many@d1', 'al@d1', 1, ?, ?)";
      platform::sql::Args args{"n" + std::to_string(i),
                               (i % 5 ? "周报 " : "会议 ") + std::to_string(i), i};
      co_await txn.rawInsert(std::move(sql), std::move(args));
    }
  };
  const std::function<QCoro::Task<void>(platform::sql::Transaction)> fn = body;
  wait(raw().transaction(fn));
  EXPECT_EQ(wait(im_store::searchCandidates(raw(), "周报")), "");
  EXPECT_EQ(wait(im_store::searchCandidates(raw(), "会议")), "\"会议\"");
  for (const char* kw : {"周报", "会议", "1"}) {
    for (std::int64_t offset : {0, 50, 650}) {
      EXPECT_EQ(lines(wait(db().filterAllMessagesById(kw, "many@d1", offset))),
                scanned(RecordFilter::all, false, kw, "many@d1", offset))
          << kw << " at " << offset;
    }
  }
  EXPECT_EQ(wait(db().filterAllMessagesById("会议", "many@d1", 0)).size(), 50u);
}

// A file the previous version wrote (through its own store, with an edit, a
// recall and a delete, under the built-in key) keeps every record through the
// upgrade, and the new index holds all of them.
TEST_F(SearchIndexTest, AFileOfThePreviousVersionKeepsEveryRecordAndIsIndexed) {
  const QString fixture =
      QString(SUITE_SOURCE_DIR) + QStringLiteral("/chat/database/testdata/messages_v14.db");
  const std::string copy = dir_.filePath("v14-copy.db").toStdString();
  ASSERT_TRUE(QFile::copy(fixture, QString::fromStdString(copy)));
  QFile::setPermissions(QString::fromStdString(copy), QFile::ReadOwner | QFile::WriteOwner);
  // Its records as the previous version left them.
  platform::sql::OpenOptions peek;
  peek.version = 14;
  peek.password = DbHelper::passphrase().toStdString();
  peek.singleInstance = false;
  platform::sql::Database old = wait(platform::sql::openDatabase(copy, peek));
  const char* const every =
      "select msgid, xmppid, m_from, m_to, content, type, status, direction, read_flag, "
      "last_update_time, realjid, backup_info, extend_info from IM_Message order by msgid";
  const platform::sql::Rows before = wait(old.rawQuery(every));
  const platform::sql::Rows sessions =
      wait(old.rawQuery("select * from IM_SessionList order by conversationid"));
  EXPECT_EQ(wait(old.rawQuery("PRAGMA user_version")).front()["user_version"], 14);
  wait(old.close());
  ASSERT_EQ(before.size(), 13u);

  // Signed in again with that file in place of the user's own.
  const QString target = wait(db().helper()->getDBPath());
  wait(db().closeDB());
  QFile::remove(target);
  ASSERT_TRUE(QFile::copy(QString::fromStdString(copy), target));
  wait(db().initDB(QStringLiteral("me")));
  EXPECT_EQ(scalar("PRAGMA user_version").get<std::int64_t>(), db_schema::kVersion);
  EXPECT_EQ(query(every), before);
  EXPECT_EQ(query("select * from IM_SessionList order by conversationid"), sessions);
  expectEveryMessageIndexed();
  EXPECT_EQ(candidates("会议"), (std::set<std::string>{"m01", "m02", "g01"}));
  EXPECT_EQ(candidates("补充说明"), (std::set<std::string>{"m03"}));
  EXPECT_TRUE(candidates("秘密").empty());
  EXPECT_TRUE(unhandled_.empty());
  expectSearchesAsWithoutTheIndex({"bo@d1", "g1@conference.d1"});
  // It goes on being kept up to date.
  wait(db().insertChatMessage(chatMessage("n01", "bo@d1", "bo@d1", "升级以后的会议", 99), true));
  EXPECT_EQ(candidates("会议"), (std::set<std::string>{"m01", "m02", "g01", "n01"}));
}

}  // namespace
