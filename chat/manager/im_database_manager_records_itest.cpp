// The chat-record filters, the context of a hit, the record search and the
// at-me check on a real encrypted file.
#include "testing/store_fixture.h"

#include "database/database_schema.h"
#include "manager/im_database_manager_support.h"

#include "models/dbmodel/converstation_recoder_db_entity.h"
#include "models/local_search_result.h"
#include "models/result/chat_message_entity.h"
#include "models/result/group_message_entity.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using store_test::StoreTest;
using store_test::wait;

constexpr std::int64_t kDay = 86'400'000;

class RecordStoreTest : public StoreTest {
 protected:
  struct Msg {
    std::string id = "";
    std::string conv = "c@d1";
    std::string from = "al@d1";
    int type = 1;
    std::string content = "";
    std::int64_t time = 0;
    std::string extend = "";
    int direction = 0;
    int readFlag = 0;
    std::string backup = "";
  };
  void add(const Msg& m) {
    exec(
        "insert into IM_Message (msgid, xmppid, m_from, m_to, type, content, last_update_time, "
        "extend_info, direction, read_flag, backup_info, status) values (?, ?, ?, 'me@d1', ?, ?, "
        "?, ?, ?, ?, ?, 2)",
        {m.id, m.conv, m.from, m.type, m.content, m.time, m.extend, m.direction, m.readFlag,
         m.backup});
  }
  void addMany(const std::string& conv, int n, std::int64_t firstTime) {
    auto body = [&](platform::sql::Transaction txn) -> QCoro::Task<void> {
      for (int i = 0; i < n; ++i) {
        std::string sql =
            "insert into IM_Message (msgid, xmppid, m_from, type, content, last_update_time) "
            "values (?, ?, 'al@d1', 1, 'text', ?)";
        platform::sql::Args args{conv + "-" + std::to_string(i), conv, firstTime + i};
        co_await txn.rawInsert(std::move(sql), std::move(args));
      }
    };
    const std::function<QCoro::Task<void>(platform::sql::Transaction)> fn = body;
    wait(raw().transaction(fn));
  }
  static std::vector<std::string> ids(const std::vector<LocalSearchResult>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
      out.push_back(*r.msgid);
    return out;
  }
  void SetUp() override {
    StoreTest::SetUp();
    exec(
        "insert into IM_User (userid, xmppid, name, headsrc) values ('al', 'al@d1', 'Alice', "
        "'https://img/al'), ('bo', 'bo@d1', 'Bob', null)");
  }
};

TEST_F(RecordStoreTest, KeywordsAreBoundAndTheirWildcardsTakenLiterally) {
  add({.id = "quote", .content = "it's done", .time = 1});
  add({.id = "percent", .content = "100% sure", .time = 2});
  add({.id = "plain", .content = "100 times", .time = 3});
  add({.id = "under", .content = "a_b", .time = 4});
  add({.id = "axb", .content = "axb", .time = 5});
  add({.id = "upper", .content = "HELLO there", .time = 6});
  add({.id = "ext", .content = "see file", .time = 7, .extend = R"({"FileName":"hello.txt"})"});
  add({.id = "elsewhere", .conv = "other@d1", .content = "it's done", .time = 8});
  struct Case {
    const char* keyword;
    std::vector<std::string> found;  // newest first
  };
  const Case cases[] = {
      {"it's", {"quote"}},
      {"'", {"quote"}},
      {"%", {"percent"}},
      {"0% ", {"percent"}},
      {"_", {"under"}},
      {"a_b", {"under"}},
      {"hello", {"ext", "upper"}},  // content or extension data, any ASCII case
      {"') or 1=1 --", {}},
      {"", {"ext", "upper", "axb", "under", "plain", "percent", "quote"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(ids(wait(db().filterAllMessagesById(c.keyword, "c@d1", 0))), c.found);
    EXPECT_EQ(ids(wait(db().messageHitoryFilterAllMessagesById(c.keyword, "c@d1", 0, {}, ""))),
              c.found);
  }
  const auto row = wait(db().filterAllMessagesById("it's", "c@d1", 0)).front();
  EXPECT_EQ(*row.name, "Alice");
  EXPECT_EQ(*row.headsrc, "https://img/al");
  EXPECT_EQ(*row.status, 2);
  EXPECT_EQ(*row.lastUpdateTime, 1);
  EXPECT_TRUE(row.fromRecordSearch);
}

TEST_F(RecordStoreTest, LinkImageAndFileFiltersWithTheirBodies) {
  add({.id = "link", .content = R"(look [obj type="url" value="https://x.org/a_b"])", .time = 1});
  add({.id = "img", .content = R"([obj type="image" value="https://i/1.png"])", .time = 2});
  add({.id = "textimg", .content = R"(see [obj type="image" value="https://i/2.png"])", .time = 3});
  add({.id = "video",
       .type = 32,
       .content = "video",
       .time = 4,
       .extend = R"({"FileName":"v.mp4","FileUrl":"https://v/1"})"});
  add({.id = "https",
       .type = 5,
       .content = "file",
       .time = 5,
       .extend = R"({"FileName":"report_v2.pdf","HttpUrl":"https://f/1"})"});
  add({.id = "http",
       .type = 5,
       .content = "file",
       .time = 6,
       .extend = R"({"FileName":"report.pdf","HttpUrl":"http://f/2"})"});
  EXPECT_EQ(ids(wait(db().filterLinkMessagesById("", "c@d1", 0))),
            std::vector<std::string>{"link"});
  EXPECT_EQ(ids(wait(db().filterLinkMessagesById("A_B", "c@d1", 0))),
            std::vector<std::string>{"link"});
  EXPECT_TRUE(wait(db().filterLinkMessagesById("axb", "c@d1", 0)).empty());
  // Only content that begins with the image markup; anywhere in the history window.
  EXPECT_EQ(ids(wait(db().filterImageMessageById("c@d1", 0))),
            (std::vector<std::string>{"video", "img"}));
  EXPECT_EQ(ids(wait(db().messageHitoryFilterImageMessageById("c@d1", 0, {}))),
            (std::vector<std::string>{"video", "textimg", "img"}));
  const auto video = wait(db().filterImageMessageById("c@d1", 0)).front();
  ASSERT_TRUE(video.videoModel);
  EXPECT_EQ(video.videoModel->msgId, "video");

  const auto files = wait(db().filterFileMessagesById("report", "c@d1", 0));
  ASSERT_EQ(ids(files), (std::vector<std::string>{"http", "https"}));
  EXPECT_FALSE(files[0].fileModel);  // a plain http address gets no body
  ASSERT_TRUE(files[1].fileModel);
  EXPECT_EQ(files[1].fileModel->msgId, "https");
  EXPECT_EQ(ids(wait(db().filterFileMessagesById("t_v", "c@d1", 0))),
            std::vector<std::string>{"https"});
  EXPECT_TRUE(wait(db().filterFileMessagesById("t%v", "c@d1", 0)).empty());

  // A file row whose extension data is not JSON fails the read.
  add({.id = "broken", .type = 5, .content = "file", .time = 7, .extend = "{not json"});
  EXPECT_THROW(wait(db().filterFileMessagesById("", "c@d1", 0)), JsonConvertError);
}

TEST_F(RecordStoreTest, DateRangesSenderFilterAndPages) {
  const std::int64_t day = 1'700'000'000'000;
  add({.id = "before", .content = "x", .time = day - 1});
  add({.id = "start", .content = "x", .time = day});
  add({.id = "end", .from = "bo@d1", .content = "x", .time = day + kDay});
  add({.id = "after", .content = "x", .time = day + kDay + 1});
  struct Case {
    std::vector<std::int64_t> range;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {{day, day}, {"end", "start"}},  // the 24 hours after the start, both bounds
      {{day}, {"after", "end", "start", "before"}},
      {{day, day, day}, {"after", "end", "start", "before"}},
      {{}, {"after", "end", "start", "before"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range.size());
    EXPECT_EQ(ids(wait(db().messageHitoryFilterAllMessagesById("", "c@d1", 0, c.range, ""))),
              c.found);
  }
  EXPECT_EQ(ids(wait(db().messageHitoryFilterAllMessagesById("", "c@d1", 0, {}, "bob"))),
            std::vector<std::string>{"end"});
  EXPECT_EQ(ids(wait(db().messageHitoryFilterAllMessagesById("", "c@d1", 0, {}, "b_b"))),
            std::vector<std::string>{});

  addMany("paged@d1", 120, 1000);
  EXPECT_EQ(wait(db().filterAllMessagesById("", "paged@d1", 0)).size(), 50u);
  const auto last = wait(db().filterAllMessagesById("", "paged@d1", 100));
  ASSERT_EQ(last.size(), 20u);
  EXPECT_EQ(*last.front().msgid, "paged@d1-19");
  EXPECT_EQ(*last.back().msgid, "paged@d1-0");
}

// A mixed history of three conversations for the tabs' pages: times repeat in
// threes (so the msgid decides), msgids do not follow the insertion order, the
// real JID and the extension data vary, and some senders have no user row.
class RecordTabsTest : public RecordStoreTest {
 protected:
  static constexpr std::int64_t kBase = 1'700'000'000'000;

  void SetUp() override {
    RecordStoreTest::SetUp();
    if (HasFatalFailure())
      return;
    exec("insert into IM_User (userid, xmppid, name) values ('li', 'li@d1', 'Li Lei')");
    auto body = [](platform::sql::Transaction txn) -> QCoro::Task<void> {
      const char* const convs[] = {"c@d1", "c@d1", "c@d1", "c@d1", "g@conference.d1", "o@d1"};
      const char* const senders[] = {"al@d1", "bo@d1", "li@d1", "nobody@d1"};
      const char* const words[] = {"alpha", "Beta report", "a_b", "100% done", "会议 纪要", "x"};
      std::uint64_t h = 7;
      for (int i = 0; i < 540; ++i) {
        h = h * 6364136223846793005ULL + 1442695040888963407ULL;
        const auto pick = [&](int n, int shift) { return int((h >> shift) % std::uint64_t(n)); };
        const std::string conv = convs[pick(6, 20)];
        const std::string word = words[pick(6, 28)];
        std::string content = word;
        Json extend;  // null: no extension data
        int type = 1;
        switch (pick(10, 36)) {
          case 0:
            content =
                word + R"( [obj type="url" value="https://l.example/)" + std::to_string(i) + "\"]";
            break;
          case 1:
            content =
                R"([obj type="image" value="https://i.example/)" + std::to_string(i) + ".png\"]";
            break;
          case 2:
            content = word + R"( [obj type="image" value="https://i.example/m.png"])";
            break;
          case 3:
            type = 32;
            content = "video";
            extend = Json(R"({"FileName":"v.mp4","FileUrl":"https://v.example/1"})");
            break;
          case 4:
          case 5:
            type = 5;
            content = "file";
            extend = Json(std::string(R"({"FileName":")") + word + R"(.pdf","HttpUrl":")" +
                          (pick(2, 44) ? "https" : "http") + "://f.example/1\"}");
            break;
          case 6:
            extend = Json("");
            break;
          default:
            break;
        }
        char id[32];
        std::snprintf(id, sizeof id, "m%08llx", static_cast<unsigned long long>(h >> 32));
        const int realjid = pick(3, 50);
        std::string sql =
            "insert into IM_Message (msgid, xmppid, realjid, m_from, type, content, extend_info, "
            "last_update_time, status) values (?, ?, ?, ?, ?, ?, ?, ?, 2)";
        platform::sql::Args args{std::string(id),
                                 conv,
                                 realjid == 0   ? Json(conv)
                                 : realjid == 1 ? Json("x@d1")
                                                : Json(),
                                 std::string(senders[pick(4, 54)]),
                                 type,
                                 content,
                                 extend,
                                 kBase + std::int64_t(i / 3) * 1000};
        co_await txn.rawInsert(std::move(sql), std::move(args));
      }
    };
    const std::function<QCoro::Task<void>(platform::sql::Transaction)> fn = body;
    wait(raw().transaction(fn));
  }

  // Every page of every tab, as "msgid name" lines, one list per case.
  std::vector<std::vector<std::string>> everyPage() {
    const auto lines = [](const std::vector<LocalSearchResult>& rows) {
      std::vector<std::string> out;
      for (const auto& r : rows)
        out.push_back(*r.msgid + " " + r.name.value_or("-"));
      return out;
    };
    const std::vector<std::int64_t> range{kBase + 20'000, kBase + 20'000};
    std::vector<std::vector<std::string>> pages;
    for (const char* conv : {"c@d1", "g@conference.d1", "none@d1"}) {
      for (std::int64_t offset : {0, 50, 100, 150, 350}) {
        pages.push_back(lines(wait(db().filterImageMessageById(conv, offset))));
        pages.push_back(lines(wait(db().messageHitoryFilterImageMessageById(conv, offset, {}))));
        pages.push_back(lines(wait(db().messageHitoryFilterImageMessageById(conv, offset, range))));
        for (const char* kw : {"", "report", "A_B", "100%", "会议", "https", "zz"}) {
          pages.push_back(lines(wait(db().filterAllMessagesById(kw, conv, offset))));
          pages.push_back(lines(wait(db().filterFileMessagesById(kw, conv, offset))));
          pages.push_back(lines(wait(db().filterLinkMessagesById(kw, conv, offset))));
          for (const char* sender : {"", "li"}) {
            for (const auto& r : {std::vector<std::int64_t>{}, range}) {
              pages.push_back(lines(
                  wait(db().messageHitoryFilterAllMessagesById(kw, conv, offset, r, sender))));
              pages.push_back(lines(
                  wait(db().messageHitoryFilterFileMessagesById(kw, conv, offset, r, sender))));
              pages.push_back(lines(
                  wait(db().messageHitoryFilterLinkMessagesById(kw, conv, offset, r, sender))));
            }
          }
        }
      }
    }
    return pages;
  }

  std::set<std::string> indexes() {
    std::set<std::string> out;
    for (const auto& row : query("select name from sqlite_master where type = 'index'"))
      out.insert(row["name"].get<std::string>());
    return out;
  }
};

// A file from before the query indexes gets them at its next open, and every
// page of every tab holds the same rows in the same order with them as it did
// without them.
TEST_F(RecordTabsTest, PagesAreTheSameWithTheQueryIndexesAsWithout) {
  for (const std::string& name : db_schema::queryIndexNames())
    exec("drop index " + name);
  const auto without = everyPage();
  wait(db().closeDB());
  wait(db().initDB(QStringLiteral("me")));
  const auto present = indexes();
  for (const std::string& name : db_schema::queryIndexNames())
    EXPECT_TRUE(present.count(name)) << name;
  const auto with = everyPage();
  ASSERT_EQ(with.size(), without.size());
  std::size_t rows = 0;
  for (std::size_t i = 0; i < with.size(); ++i) {
    EXPECT_EQ(with[i], without[i]) << "case " << i;
    rows += with[i].size();
  }
  // The cases see rows, full pages and the sender join, not only empty lists.
  EXPECT_GT(rows, 2000u);
  EXPECT_TRUE(std::any_of(with.begin(), with.end(), [](auto& p) { return p.size() == 50; }));
  EXPECT_TRUE(std::any_of(with.begin(), with.end(), [](auto& p) {
    return std::any_of(p.begin(), p.end(), [](auto& l) { return l.find(" Li Lei") != l.npos; });
  }));
}

// Each tab reads its conversation newest first from an index that holds only
// that conversation's rows of its kind, without sorting them, with or without
// the planner's statistics (the client never gathers them; a copied file may
// have them).
TEST_F(RecordTabsTest, TabsReadAnIndexInPageOrder) {
  using im_store::RecordFilter;
  const struct {
    RecordFilter tab;
    const char* index;
  } tabs[] = {
      {RecordFilter::all, "IX_IM_MESSAGE_XMPPID_TIME"},
      {RecordFilter::image, "IX_IM_MESSAGE_XMPPID_TIME"},
      {RecordFilter::file, "IX_IM_MESSAGE_FILES"},
      {RecordFilter::link, "IX_IM_MESSAGE_LINKS"},
  };
  const std::vector<std::int64_t> range{kBase, kBase};
  for (bool analyzed : {false, true}) {
    if (analyzed)
      exec("ANALYZE");
    for (const auto& t : tabs) {
      for (bool history : {false, true}) {
        for (const char* kw : {"", "report"}) {
          SCOPED_TRACE(std::string(t.index) + (history ? " history" : "") + " '" + kw + "'" +
                       (analyzed ? " analyzed" : ""));
          im_store::Statement s = im_store::recordTabStatement(
              t.tab, history, kw, "c@d1", 100, history ? range : std::vector<std::int64_t>{},
              history ? "li" : "");
          std::string plan;
          for (const auto& row : query("explain query plan " + s.sql, std::move(s.args)))
            plan += row.value("detail", "") + "\n";
          EXPECT_NE(plan.find(std::string("TABLE IM_Message AS a USING INDEX ") + t.index),
                    std::string::npos)
              << plan;
          EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
          EXPECT_EQ(plan.find("SCAN TABLE IM_Message"), std::string::npos) << plan;
        }
      }
    }
  }
}

TEST_F(RecordStoreTest, TheContextOfAHitIsTheNearestRowsInOrder) {
  addMany("ctx@d1", 500, 1);  // times 1 .. 500
  const auto newer = wait(db().showContextMessagesById("ctx@d1", 250, false));
  const auto older = wait(db().showContextMessagesById("ctx@d1", 250, true));
  ASSERT_EQ(newer.size(), 200u);
  ASSERT_EQ(older.size(), 200u);
  // Newer rows, the hit, older rows: one descending run around time 250.
  EXPECT_EQ(*newer.front().lastUpdateTime, 450);
  EXPECT_EQ(*newer.back().lastUpdateTime, 251);
  EXPECT_EQ(*older.front().lastUpdateTime, 249);
  EXPECT_EQ(*older.back().lastUpdateTime, 50);
  for (std::size_t i = 1; i < 200; ++i) {
    EXPECT_EQ(*newer[i - 1].lastUpdateTime, *newer[i].lastUpdateTime + 1);
    EXPECT_EQ(*older[i - 1].lastUpdateTime, *older[i].lastUpdateTime + 1);
  }
  EXPECT_EQ(wait(db().showContextMessagesById("ctx@d1", 495, false)).size(), 5u);

  const auto earliest = wait(db().selectMsgEarliestDate("ctx@d1"));
  ASSERT_EQ(earliest.size(), 1u);
  EXPECT_EQ(*earliest[0].lastUpdateTime, 1);
  EXPECT_TRUE(wait(db().selectMsgEarliestDate("empty@d1")).empty());
}

TEST_F(RecordStoreTest, RecordSearchOverAllConversationsWithLabels) {
  exec("insert into IM_Group (groupid, name) values ('g@conference.d1', 'Team')");
  exec(
      "insert into IM_SessionList (conversationid, chat_type) values ('g@conference.d1', 1), "
      "('bo@d1', 0), ('zed@d1', 0)");
  add({.id = "g1", .conv = "g@conference.d1", .content = "plan it's ready", .time = 5});
  add({.id = "s1", .conv = "bo@d1", .from = "bo@d1", .content = "plan b", .time = 4});
  add({.id = "z1", .conv = "zed@d1", .from = "zed@d1", .content = "plan z", .time = 3});
  add({.id = "l1",
       .conv = "bo@d1",
       .content = R"(plan [obj type="url" value="https://p"])",
       .time = 2});
  add({.id = "f1", .conv = "bo@d1", .type = 5, .content = "plan.pdf", .time = 1});

  EXPECT_TRUE(wait(db().selectConverstationRecoder("", 0, 0, 20)).empty());
  const auto hits = wait(db().selectConverstationRecoder("plan", 0, 0, 20));
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_EQ(*hits[0].msgid, "g1");
  EXPECT_EQ(*hits[0].lable, "Team");
  EXPECT_EQ(*hits[0].chatType, 1);
  EXPECT_EQ(*hits[0].name, "Alice");
  EXPECT_EQ(*hits[0].lastUpdateTime, "5");
  EXPECT_EQ(*hits[1].lable, "Bob");
  EXPECT_EQ(*hits[2].lable, "");  // no stored name
  // A later page: the same rows in the same order, each with its own sender.
  const auto page = wait(db().selectConverstationRecoder("plan", 1, 0, 2));
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(*page[0].msgid, "s1");
  EXPECT_EQ(*page[0].name, "Bob");
  EXPECT_EQ(*page[0].lable, "Bob");
  EXPECT_EQ(*page[1].msgid, "z1");
  EXPECT_EQ(*page[1].chatType, 0);
  EXPECT_FALSE(page[1].name);  // a sender without a user row is still a hit
  EXPECT_EQ(*wait(db().selectConverstationRecoder("plan", 0, 1, 20)).at(0).msgid, "l1");
  EXPECT_EQ(*wait(db().selectConverstationRecoder("plan", 0, 2, 20)).at(0).msgid, "f1");
  EXPECT_EQ(*wait(db().selectConverstationRecoder("it's", 0, 0, 20)).at(0).msgid, "g1");
  EXPECT_TRUE(wait(db().selectConverstationRecoder("p_an", 0, 0, 20)).empty());

  EXPECT_EQ(wait(db().getContactNameByXmppid("")), "");
  EXPECT_EQ(wait(db().getContactNameByXmppid("al@d1")), "Alice");
  EXPECT_EQ(wait(db().getGroupNameByXmppid("g@conference.d1")), "Team");
  EXPECT_EQ(wait(db().getGroupNameByXmppid("none")), "");
}

// A file shows as its kind and its name, whichever road stored it: the history
// synchronisation and a received message keep the placeholder "[文件]" as the
// content and the file's body in the extension data, one's own send the body
// in both. The record search finds each by the words of its name, on the
// first tab and on the files tab, as the conversation's files tab does.
TEST_F(RecordStoreTest, AFileIsFoundByItsNameHoweverItWasStored) {
  const auto body = [](const std::string& name) {
    return Json{{"FILEID", "id-" + name},
                {"FILEMD5", "0123"},
                {"FileName", name},
                {"FileSize", "1.00K"},
                {"HttpUrl", "https://files.d1/" + name}}
        .dump();
  };
  const std::string g = "design@conference.d1";
  exec("insert into IM_Group (groupid, name) values (?, '设计评审')", {g});
  exec("insert into IM_SessionList (conversationid, chat_type) values (?, 1), ('bo@d1', 0)", {g});
  // The group's history as the server hands it to the synchronisation.
  Json group = Json::parse(R"({"muc":"design","message":{"realfrom":"al@d1","sendjid":"al@d1",
      "msec_times":"100"},"body":{"msgType":"5","id":"synced-group","content":"[文件]"}})");
  group["message"]["to"] = g;
  group["body"]["extendInfo"] = body("icon-guidelines.pdf");
  EXPECT_TRUE(wait(db().batchInsertGroupMessages({fromJsonAsT<GroupMessageData>(group)},
                                                 store_test::kMe, false)));
  // A single chat's history.
  Json chat = Json::parse(R"({"from":"bo","from_host":"d1","to":"me","to_host":"d1",
      "message":{"from":"bo@d1","to":"me@d1","msec_times":"200",
      "client_type":"ClientTypePC"},"body":{"msgType":"5","id":"synced-chat","content":"[文件]"},
      "time":{"stamp":"1970-01-01T00:00:00.200Z"},"read_flag":2})");
  chat["body"]["extendInfo"] = body("brand-guidelines.pdf");
  EXPECT_TRUE(wait(
      db().batchInsertChatMessages({fromJsonAsT<ChatMessageData>(chat)}, store_test::kMe, false)));
  // Received on the open connection, and sent by oneself.
  ZVMessageModel received = store_test::receivedMessage("received", "bo@d1", store_test::kMe, 300);
  received.type = 5;
  received.content = "[文件]";
  received.extendInfo = body("type-guidelines.pdf");
  wait(db().insertChatMessage(received, true));
  ZVMessageModel sent = store_test::receivedMessage("sent", "bo@d1", store_test::kMe, 400);
  sent.mFrom = store_test::kMe;
  sent.mTo = "bo@d1";
  sent.direction = 1;
  sent.type = 5;
  sent.content = body("own-guidelines.pdf");
  sent.extendInfo = sent.content;
  wait(db().insertChatMessage(sent, false));
  // Words nearby that name no file.
  add({.id = "text", .conv = "bo@d1", .content = "guidelines 在评审里", .time = 50});
  add({.id = "other",
       .conv = "bo@d1",
       .type = 32,
       .content = "[视频]",
       .time = 60,
       .extend = body("clip-guidelines.mp4")});
  // A card shows its title, kept in its extension data beside a placeholder content.
  add({.id = "card",
       .conv = "bo@d1",
       .type = 667,
       .content = "[链接]",
       .time = 450,
       .extend = Json{{"title", "季度 Guidelines 汇总"},
                      {"showas667", true},
                      {"reacturl", "https://cards.d1/q4"}}
                     .dump()});
  ASSERT_EQ(scalar("select count(*) from IM_Message where type = 5").get<std::int64_t>(), 4);

  using Ids = std::vector<std::string>;
  const Ids files = {"sent", "received", "synced-chat", "synced-group"};
  struct Case {
    const char* keyword;
    Ids all;    // the first tab, newest first
    Ids found;  // the files tab
  };
  const Case cases[] = {
      {"guidelines", {"card", "sent", "received", "synced-chat", "synced-group", "text"}, files},
      {"GuideLines", {"card", "sent", "received", "synced-chat", "synced-group", "text"}, files},
      {"汇总", {"card"}, {}},
      {"pdf", files, files},
      {"icon-guidelines.pdf", {"synced-group"}, {"synced-group"}},
      {"brand", {"synced-chat"}, {"synced-chat"}},
      {"type-guidelines", {"received"}, {"received"}},
      {"mp4", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    for (std::int64_t kind : {0, 2}) {
      Ids hits;
      for (const auto& hit : wait(db().selectConverstationRecoder(c.keyword, 0, kind, 20)))
        hits.push_back(*hit.msgid);
      EXPECT_EQ(hits, kind == 0 ? c.all : c.found) << "kind " << kind;
    }
  }
  // Each hit carries its conversation's name and what the row shows.
  const auto icon = wait(db().selectConverstationRecoder("icon-guidelines", 0, 2, 20));
  ASSERT_EQ(icon.size(), 1u);
  EXPECT_EQ(*icon[0].lable, "设计评审");
  EXPECT_EQ(*icon[0].content, "[文件]");
  EXPECT_EQ(Json::parse(*icon[0].extendInfo)["FileName"], "icon-guidelines.pdf");
  // The conversation's own files tab finds them by the same words.
  EXPECT_EQ(ids(wait(db().filterFileMessagesById("guidelines", g, 0))), Ids{"synced-group"});
  EXPECT_EQ(ids(wait(db().filterFileMessagesById("guidelines", "bo@d1", 0))),
            (Ids{"sent", "received", "synced-chat"}));
}

// A revoked message is the notice that took its place: one's own revoke keeps
// the old text in the row only for editing it again, and neither a record tab,
// the context of a hit nor the record search shows or finds that text.
TEST_F(RecordStoreTest, ARevokedMessageIsInNoTabContextOrRecordSearch) {
  exec("insert into IM_SessionList (conversationid, chat_type) values ('c@d1', 0)");
  struct Sent {
    const char* id;
    int type;
    const char* content;
    const char* extend;
  };
  const Sent sent[] = {
      {"text", 1, "机密计划 draft", ""},
      {"link", 1, R"(机密计划 [obj type="url" value="https://x.org/draft"])", ""},
      {"image", 3, R"([obj type="image" value="https://i/draft.png"])", ""},
      {"file", 5, R"({"FileName":"draft.pdf"})",
       R"({"FileName":"draft.pdf","HttpUrl":"https://f/draft"})"},
  };
  std::int64_t time = 10;
  for (const Sent& m : sent) {
    add({.id = m.id,
         .type = m.type,
         .content = m.content,
         .time = time++,
         .extend = m.extend,
         .direction = 1});
    // As the list's revoke stores it: the old content kept, type -1, the
    // revoke's record in the extension data.
    ZVMessageModel revoke = store_test::receivedMessage(m.id, "c@d1", store_test::kMe, time);
    revoke.content = m.content;
    revoke.type = -1;
    revoke.direction = 2;
    revoke.extendInfo = std::string(R"({"message":"Me 撤回了一条消息","originalMessage":")") +
                        "机密计划 draft" + R"("})";
    wait(db().updateRevokeMessage(revoke));
  }
  add({.id = "kept", .content = "机密计划 draft kept", .time = 5});
  ASSERT_EQ(scalar("select count(*) from IM_Message where type = -1").get<std::int64_t>(), 4);

  const std::vector<std::string> kept{"kept"};
  for (const char* kw : {"", "机密计划", "draft"}) {
    SCOPED_TRACE(kw);
    EXPECT_EQ(ids(wait(db().filterAllMessagesById(kw, "c@d1", 0))), kept);
    EXPECT_EQ(ids(wait(db().messageHitoryFilterAllMessagesById(kw, "c@d1", 0, {}, ""))), kept);
    EXPECT_TRUE(wait(db().filterLinkMessagesById(kw, "c@d1", 0)).empty());
    EXPECT_TRUE(wait(db().messageHitoryFilterLinkMessagesById(kw, "c@d1", 0, {}, "")).empty());
    EXPECT_TRUE(wait(db().filterFileMessagesById(kw, "c@d1", 0)).empty());
    EXPECT_TRUE(wait(db().messageHitoryFilterFileMessagesById(kw, "c@d1", 0, {}, "")).empty());
  }
  EXPECT_TRUE(wait(db().filterImageMessageById("c@d1", 0)).empty());
  EXPECT_TRUE(wait(db().messageHitoryFilterImageMessageById("c@d1", 0, {})).empty());
  EXPECT_TRUE(wait(db().searchImageMsgList("c@d1")).empty()) << "the gallery's pictures";
  EXPECT_TRUE(wait(db().showContextMessagesById("c@d1", 5, false)).empty());
  EXPECT_EQ(ids(wait(db().showContextMessagesById("c@d1", 100, true))), kept);
  for (std::int64_t kind : {0, 1, 2})
    for (const char* kw : {"机密计划", "draft", "撤回"}) {
      SCOPED_TRACE(std::string(kw) + " kind " + std::to_string(kind));
      std::vector<std::string> found;
      for (const auto& hit : wait(db().selectConverstationRecoder(kw, 0, kind, 20)))
        found.push_back(*hit.msgid);
      const bool keptFound = kind == 0 && std::string(kw) != "撤回";
      EXPECT_EQ(found, keptFound ? kept : std::vector<std::string>{});
    }
}

// The record search finds exactly what a LIKE '%keyword%' over the content,
// or over a file's extension data, finds (ASCII letters in any case, other
// characters as they are, wildcards and the escape character literally),
// newest first.
TEST_F(RecordStoreTest, RecordSearchFindsWhatASubstringMatchFinds) {
  const char* const contents[] = {
      "Deploy the build",
      "DEPLOY now",
      "redeployed",
      "部署完成",
      "部署",
      "Ärger mit ärger",
      "100% sure",
      "a_b",
      "axb",
      "back\\slash",
      "[obj type=\"URL\" value=\"x\"]",
      "",
  };
  std::int64_t time = 1;
  for (const char* c : contents) {
    add({.id = "c" + std::to_string(time), .content = c, .time = time});
    ++time;
  }
  exec(
      "insert into IM_Message (msgid, xmppid, type, last_update_time) values ('null', 'c@d1', 1, "
      "99)");
  // Files as the synchronisation stores them, and a video whose body is not searched.
  add({.id = "file1",
       .type = 5,
       .content = "[文件]",
       .time = time++,
       .extend = R"({"FileName":"Deploy_部署 100%.PDF"})"});
  add({.id = "file2", .type = 5, .content = "[文件]", .time = time++, .extend = ""});
  add({.id = "video",
       .type = 32,
       .content = "[视频]",
       .time = time++,
       .extend = R"({"FileName":"deploy.mp4"})"});
  const char* const keywords[] = {"deploy",     "DePlOy",  "部署", "ärger",    "Ärger",   "ÄRGER",
                                  "%",          "_",       "a_b",  "\\",       "back\\s", "url\"",
                                  "ploy the b", "missing", ".pdf", "y_部署 1", "文件",    "mp4"};
  for (const char* kw : keywords) {
    SCOPED_TRACE(kw);
    std::vector<std::string> expected;
    for (const auto& row :
         query("select msgid from IM_Message where content LIKE ?1 ESCAPE '\\' or (type = 5 and "
               "extend_info LIKE ?1 ESCAPE '\\') order by last_update_time desc, msgid desc",
               {im_store::containsPattern(kw)}))
      expected.push_back(row["msgid"].get<std::string>());
    std::vector<std::string> found;
    for (const auto& hit : wait(db().selectConverstationRecoder(kw, 0, 0, 50)))
      found.push_back(*hit.msgid);
    EXPECT_EQ(found, expected);
  }
  // The url tab matches its marker in any case, as LIKE does.
  const auto links = wait(db().selectConverstationRecoder("x", 0, 1, 50));
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(*links[0].msgid, "c11");
}

// The plan of the statement the record search runs: the page's ids come from
// an index, and only the page's rows are then read from the table. The text
// tabs cut the page from the search index in its order (no pass over the
// table, no sort of the hits): the links tab from that index alone, the
// first tab reading a file's extension data from its row. The files tab may
// go through the type index instead (a file without statistics does) and
// sort its files' hits, but never reads the whole table either.
TEST_F(RecordStoreTest, RecordSearchReadsItsIndexInPageOrder) {
  struct Case {
    std::int64_t kind;
    const char* pageScan;  // how the page is cut, when in the search index's order
  } cases[] = {{0, "SCAN TABLE IM_Message USING INDEX IX_IM_MESSAGE_RECORD_SEARCH"},
               {1, "SCAN TABLE IM_Message USING COVERING INDEX IX_IM_MESSAGE_RECORD_SEARCH"},
               {2, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    im_store::Statement s = im_store::recordSearchStatement("x", 0, c.kind, 20);
    std::string plan;
    std::map<std::int64_t, std::vector<std::string>> bySelect;
    for (const auto& row : query("explain query plan " + s.sql, std::move(s.args))) {
      const std::string detail = row.value("detail", "");
      bySelect[row.value("selectid", std::int64_t{-1})].push_back(detail);
      plan += detail + "\n";
    }
    const auto has = [](const std::vector<std::string>& lines, const std::string& text) {
      return std::any_of(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    const std::vector<std::string>& outer = bySelect[0];
    EXPECT_TRUE(has(outer, "SEARCH TABLE IM_Message USING INTEGER PRIMARY KEY (rowid=?)")) << plan;
    EXPECT_FALSE(has(outer, "SCAN TABLE IM_Message")) << plan;
    // The page's ids: the list subquery that the outer statement executes.
    std::int64_t pageSelect = -1;
    for (const std::string& l : outer)
      if (l.rfind("EXECUTE LIST SUBQUERY ", 0) == 0)
        pageSelect = std::stoll(l.substr(std::string("EXECUTE LIST SUBQUERY ").size()));
    ASSERT_GT(pageSelect, 0) << plan;
    const std::vector<std::string>& page = bySelect[pageSelect];
    ASSERT_TRUE(has(page, "IM_Message")) << plan;
    for (const std::string& l : page) {
      if (l.find("IM_Message") != std::string::npos) {
        EXPECT_NE(l.find(" INDEX "), std::string::npos) << plan;
      }
    }
    if (c.pageScan) {
      EXPECT_TRUE(has(page, c.pageScan)) << plan;
      EXPECT_FALSE(has(page, "TEMP B-TREE")) << plan;
    }
  }
}

TEST_F(RecordStoreTest, MentionsOfEveryoneAndOfTheUser) {
  ZorviBaseInfo::_instance().userName = QStringLiteral("me");
  const std::string mentionMe = R"([{"type":10001,"data":[{"jid":"x@d1"},{"jid":"me@d1"}]}])";
  const std::string mentionOther = R"([{"type":10001,"data":[{"jid":"x@d1"}]}])";
  const std::string laterMe =
      R"([{"type":10001,"data":[{"jid":"x@d1"}]},{"type":10001,"data":[{"jid":"me@d1"}]}])";
  const std::string g = "g@conference.d1";
  add({.id = "all", .conv = g, .type = 12, .content = "@ALL hi", .time = 9, .backup = mentionMe});
  add({.id = "cn", .conv = g, .content = "@所有人 开会", .time = 8});
  add({.id = "cn2", .conv = g, .content = "@全体成员 开会", .time = 7});
  add({.id = "me", .conv = g, .type = 12, .content = "@me hi", .time = 6, .backup = mentionMe});
  add({.id = "other", .conv = g, .type = 12, .content = "@x", .time = 5, .backup = mentionOther});
  add({.id = "later", .conv = g, .type = 12, .content = "@x", .time = 4, .backup = laterMe});
  add({.id = "read", .conv = g, .type = 12, .content = "@all", .time = 3, .readFlag = 2});
  add({.id = "own", .conv = g, .type = 12, .content = "@all", .time = 2, .direction = 1});
  add({.id = "plain1", .conv = g, .type = 1, .content = "@me", .time = 1, .backup = mentionMe});
  const Json at = wait(db().queryHavingAtMeMessage(g));
  EXPECT_EQ(at["@all"], Json::parse(R"(["all","cn","cn2"])"));
  EXPECT_EQ(at["@me"], Json::parse(R"(["me"])"));
  const Json none = wait(db().queryHavingAtMeMessage("quiet@conference.d1"));
  EXPECT_EQ(none.dump(), R"({"@all":[],"@me":[]})");

  add({.id = "bad", .conv = g, .type = 12, .content = "@x", .time = 10, .backup = "[{"});
  EXPECT_ANY_THROW(wait(db().queryHavingAtMeMessage(g)));

  const auto images = wait(db().searchImageMsgList(g));
  EXPECT_TRUE(images.empty());
  add({.id = "i", .conv = g, .content = R"(a [obj type="image" value="https://i"])", .time = 11});
  const auto one = wait(db().searchImageMsgList(g));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["type"], 1);
  EXPECT_TRUE(one[0].contains("backup_info"));
}

}  // namespace
