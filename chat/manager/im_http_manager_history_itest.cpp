// The history, read-state and to-do syncs against the local REST peer, stored
// in the signed-in user's real database: the paging loops and where they end,
// the pages written, the resume preferences and the events; and what the
// configuration, push and calendar calls store.
#include "manager/im_database_manager.h"
#include "models/client_config_data.h"
#include "models/client_config_result.h"
#include "models/result/push_setting_response.h"
#include "platform/async/test_support.h"
#include "testing/rest_calls_fixture.h"

using namespace testing_support;

namespace {

constexpr std::int64_t kFrom = 1'765'000'000'000;  // the peer's first message is kFrom + 1
const std::string kChat = "/zvapi/gethistory.belmo";
const std::string kGroup = "/zvapi/getmuchistory.belmo";
const std::string kTodo = "/package/newapi/workplatform/daily_todo/client/list.belmo";

class HistorySyncTest : public RestCallsTest {
 protected:
  void SetUp() override {
    RestCallsTest::SetUp();
    platform::async::testing::wait(IMDbManager::instance().initDB("alice"));
    platform::async::testing::wait(IMDbManager::instance().insertUserConfig("alice@test.zorvi"));
  }
  void TearDown() override {
    platform::async::testing::wait(IMDbManager::instance().closeDB());
    RestCallsTest::TearDown();
  }
  std::int64_t count(const std::string& sql) {
    auto db = platform::async::testing::wait(IMDbManager::instance().getDatabase());
    auto rows = platform::async::testing::wait(db.rawQuery(sql, {}));
    return rows.front().begin().value().get<std::int64_t>();
  }
  void clearMessages() {
    auto db = platform::async::testing::wait(IMDbManager::instance().getDatabase());
    platform::async::testing::wait(db.rawQuery("delete from IM_Message", {}));
  }
  std::int64_t singleMessages() {
    return count("select count(*) from IM_Message where msgid like 'm%'");
  }
  std::int64_t groupMessages() {
    return count("select count(*) from IM_Message where msgid like 'g%'");
  }
};

struct PagingCase {
  const char* name;
  nlohmann::json data;   // the peer's history
  nlohmann::json route;  // an override of the endpoint (null: none)
  size_t requests;       // what the loop asked for
  bool result;
  std::int64_t stored;
};

// The forward syncs, one-to-one and group: full pages go on with the last
// message's time, a short or empty page ends, a cursor that does not move
// ends, a failure ends with false.
TEST_F(HistorySyncTest, PagingLoopsEnd) {
  const std::vector<PagingCase> cases = {
      {"two pages", {{"count", 1500}}, nullptr, 2, true, 1500},
      {"a short page", {{"count", 999}}, nullptr, 1, true, 999},
      {"a full page, then an empty one", {{"count", 1000}}, nullptr, 2, true, 1000},
      {"empty", {{"count", 0}}, nullptr, 1, true, 0},
      {"cursor does not move", {{"count", 1000}, {"stuck", true}}, nullptr, 2, true, 1000},
      {"refused", {{"count", 10}}, {{"fail", 7}}, 1, false, 0},
      {"no reply", {{"count", 10}}, {{"mode", "close"}}, 1, false, 0},
  };
  for (bool group : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(group ? "group: " : "single: ") + c.name);
      clearMessages();
      peer_->clearRoutes();
      peer_->data(group ? "group" : "single", c.data);
      if (!c.route.is_null())
        peer_->route(group ? kGroup : kChat, c.route);
      const std::string path = group ? kGroup : kChat;
      const size_t before = sent(path).size();
      const bool ok = group ? wait(ImHttpManager::getGroupHistory(kFrom))
                            : wait(ImHttpManager::getChatHistory(kFrom));
      EXPECT_EQ(ok, c.result);
      const auto all = sent(path);
      ASSERT_GT(all.size(), before);
      std::vector<J> requests(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
      if (c.route.is_object() && c.route.value("mode", "") == "close") {
        // The network layer resends a request whose connection was dropped
        // before any answer; the loop itself asked once and gave up.
        for (const auto& r : requests)
          EXPECT_EQ(r.value("body", ""), requests.front().value("body", ""));
        requests.resize(1);
      }
      ASSERT_EQ(requests.size(), c.requests);
      const J first = body(requests[0]);
      EXPECT_EQ(first["time"], std::to_string(kFrom)) << "the first request sends the time as text";
      EXPECT_EQ(first["num"], "1000");
      EXPECT_EQ(first.contains("f"), !group);
      if (c.requests > 1) {
        // Later requests go on from the last message's time, as a number.
        const J second = body(requests[1]);
        ASSERT_TRUE(second["time"].is_number()) << second.dump();
        EXPECT_EQ(second["time"].get<double>(), static_cast<double>(kFrom + 1000));
      }
      EXPECT_EQ(group ? groupMessages() : singleMessages(), c.stored);
    }
  }
}

// A sync from two days back refreshes the conversation list after each stored
// page; one from an hour back leaves that to the end of the sync.
TEST_F(HistorySyncTest, OldSyncRefreshesTheListPerPage) {
  auto& updates = listen("update_session");
  peer_->data("single", {{"count", 1500}, {"from", clock_.wallMs() - 2 * 86'400'000}});
  EXPECT_TRUE(wait(ImHttpManager::getChatHistory(clock_.wallMs() - 2 * 86'400'000)));
  EXPECT_EQ(updates.size(), 2u);
  updates.clear();
  peer_->data("single", {{"count", 1500}, {"from", clock_.wallMs() - 3'600'000}});
  EXPECT_TRUE(wait(ImHttpManager::getChatHistory(clock_.wallMs() - 3'600'000)));
  EXPECT_TRUE(updates.empty());
}

// The offline sync: "lastUpdateTime" goes only when all four calls
// succeeded, "lastReadMarkTime" and the list refresh as soon as one did. The
// resume point lies an hour back, so the paging itself refreshes nothing.
TEST_F(HistorySyncTest, OfflineSyncResumePreferences) {
  auto& storage = StorageUtil::_ins();
  auto& updates = listen("update_session");
  const std::int64_t from = clock_.wallMs() - 3'600'000;
  const std::string readFlags = "/zvapi/getreadflag.belmo";
  const std::string readMarks = "/zvapi/get_muc_readmark1.belmo";
  struct Row {
    const char* name;
    std::vector<std::string> failing;
    bool lastUpdateKept;
    bool lastReadMarkKept;
    size_t refreshes;
  };
  const std::vector<Row> rows = {
      {"all succeed", {}, false, false, 1},
      {"read marks fail", {readMarks}, true, false, 1},
      {"history fails", {kChat}, true, false, 1},
      {"all fail", {kChat, readFlags, kGroup, readMarks}, true, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    peer_->clearRoutes();
    peer_->data("single", {{"count", 5}, {"from", from}});
    peer_->data("group", {{"count", 5}, {"from", from}});
    for (const auto& path : row.failing)
      peer_->route(path, {{"fail", 9}});
    storage.putInt("lastUpdateTime", from);
    storage.putInt("lastReadMarkTime", from + 2);
    updates.clear();
    wait(ImHttpManager::updateOfflineMessage());
    EXPECT_EQ(storage.containsKey("lastUpdateTime"), row.lastUpdateKept);
    EXPECT_EQ(storage.containsKey("lastReadMarkTime"), row.lastReadMarkKept);
    EXPECT_EQ(updates.size(), row.refreshes);
    EXPECT_EQ(body(lastTo(readMarks))["time"], from + 2);
    EXPECT_EQ(body(lastTo(kChat))["time"], std::to_string(from));
    EXPECT_EQ(body(lastTo(readFlags))["time"], std::to_string(from));
    EXPECT_EQ(body(lastTo(kGroup))["time"], std::to_string(from));
  }
  EXPECT_EQ(singleMessages(), 5);
  EXPECT_EQ(groupMessages(), 5);
  // The read states of the stored messages came with the sync.
  EXPECT_EQ(count("select count(*) from IM_Message where msgid like 'm%' and read_flag = 2"), 5);
}

TEST_F(HistorySyncTest, OnePagePulls) {
  auto& updates = listen("update_session");
  peer_->data("single", {{"count", 30}});
  peer_->data("group", {{"count", 300}});
  // The conversation view: 20 before the given time.
  EXPECT_TRUE(wait(ImHttpManager::getSingleChatHistory("0", "bob@test.zorvi", kFrom + 25)));
  EXPECT_EQ(singleMessages(), 20);
  // The records window hands the raw page over, then stores it.
  std::vector<J> pages;
  auto onPage = [&pages](const Json& page) { pages.push_back(J::parse(page.dump())); };
  EXPECT_TRUE(wait(ImHttpManager::getGroupMessageHistory("team@conference.test.zorvi", 0, onPage)));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].size(), 200u);
  EXPECT_EQ(groupMessages(), 200);
  EXPECT_EQ(updates.size(), 1u) << "the newest page of the window refreshes the list";
  EXPECT_TRUE(wait(
      ImHttpManager::getGroupMessageHistory("team@conference.test.zorvi", kFrom + 100, onPage)));
  EXPECT_EQ(updates.size(), 1u);
  peer_->route("/zvapi/getmsgs.belmo", {{"fail", 1}});
  EXPECT_FALSE(wait(ImHttpManager::getSingleChatHistory("0", "bob@test.zorvi", kFrom)));
  // A page that does not fit the model is a failure, not half a page.
  peer_->route("/zvapi/getmucmsgs.belmo",
               {{"json", {{"ret", true}, {"data", J::array({J{{"t", "soon"}, {"nick", 5}}})}}}});
  EXPECT_FALSE(wait(ImHttpManager::getGroupChatHistory("team@conference.test.zorvi", kFrom)));
}

// The to-do sync: pages of 1000 from "todoVersion", stored, the version kept
// as the last record's time once the last page is in.
TEST_F(HistorySyncTest, TodoSyncPages) {
  auto& updated = listen("todo_message_updated");
  peer_->data("todo", {{"count", 1500}});
  EXPECT_TRUE(wait(ImHttpManager::queryTodoStatus()));
  const auto requests = sent(kTodo);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(body(requests[0])["includeDelete"], 0);
  EXPECT_EQ(body(requests[1])["time"], kFrom + 1000);
  EXPECT_EQ(body(requests[1])["includeDelete"], 0);
  EXPECT_EQ(StorageUtil::_ins().getInt("todoVersion"), kFrom + 1500);
  EXPECT_EQ(updated.size(), 1u);
  EXPECT_EQ(count("select count(*) from IM_Message_Todo_V2"), 1500);

  // A server whose cursor stays put cannot loop the sync, nor move the
  // version back: a full page that ends at or before the asked time is the
  // last one.
  peer_->data("todo", {{"count", 1000}, {"stuck", true}});
  EXPECT_TRUE(wait(ImHttpManager::queryTodoStatus()));
  ASSERT_EQ(sent(kTodo).size(), 3u);
  EXPECT_EQ(body(sent(kTodo)[2])["time"], kFrom + 1500);
  EXPECT_EQ(body(sent(kTodo)[2])["includeDelete"], 1);
  EXPECT_EQ(StorageUtil::_ins().getInt("todoVersion"), kFrom + 1500);
  EXPECT_EQ(updated.size(), 2u);
  // An item that does not fit the record fails the sync and keeps the version.
  peer_->route(kTodo, {{"json", {{"ret", true}, {"data", J::array({J{{"msgid", "x"}}})}}}});
  EXPECT_FALSE(wait(ImHttpManager::queryTodoStatus()));
  EXPECT_EQ(StorageUtil::_ins().getInt("todoVersion"), kFrom + 1500);
}

}  // namespace

// What the configuration, push and calendar calls bring lands in the small stores.
TEST_F(HistorySyncTest, ConfigurationPushAndCalendarAreStored) {
  auto& db = IMDbManager::instance();
  using platform::async::testing::wait;
  EXPECT_TRUE(wait(ImHttpManager::getUserConfig(0)));
  EXPECT_EQ(wait(db.selectUserConfigVersion()), 1);
  EXPECT_EQ(wait(db.selectUserConfigByKey("kStarContact")).size(), 1u);
  EXPECT_EQ(wait(db.selectUserConfigByKey("kStickJidDic")).size(), 1u);
  // Without stick-to-top entries nothing is re-applied: false.
  peer_->route(
      "/package/newapi/configuration/getincreclientconfig.belmo",
      {{"json", {{"ret", true}, {"data", {{"version", 9}, {"clientConfigInfos", J::array()}}}}}});
  EXPECT_FALSE(wait(ImHttpManager::getUserConfig(1)));
  EXPECT_EQ(wait(db.selectUserConfigVersion()), 9);

  auto& updated = listen("update_config");
  ClientConfigData change;
  change.username = "alice";
  change.key = "kNoticeStickJidDic";
  change.subkey = "bob@test.zorvi";
  change.value = "1";
  change.type = 1;
  change.version = 9;
  auto result = wait(ImHttpManager::setClientConfig(change));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->version, 10);
  EXPECT_EQ(updated.size(), 1u);
  EXPECT_EQ(
      wait(db.selectUserConfigByKey("kNoticeStickJidDic", std::string("bob@test.zorvi"))).size(),
      1u);

  auto push = wait(ImHttpManager::getPushMsgSettings());
  ASSERT_TRUE(push);
  EXPECT_EQ(wait(db.getPushState()), 5);
  EXPECT_TRUE(wait(ImHttpManager::updatePushSettings(2, 1)));
  EXPECT_EQ(wait(db.getPushState()), 7);
  EXPECT_TRUE(wait(ImHttpManager::updatePushSettings(4, 0)));
  EXPECT_EQ(wait(db.getPushState()), 3);
  peer_->route("/push/zvapi/token/setmsgsettings.belmo", {{"fail", 1}});
  EXPECT_FALSE(wait(ImHttpManager::updatePushSettings(4, 1)));
  EXPECT_EQ(wait(db.getPushState()), 3);

  auto& schedule = listen("schedule_changed_event_notice");
  wait(ImHttpManager::getCalendarSchedule());
  ASSERT_EQ(schedule.size(), 1u);
  EXPECT_EQ(std::any_cast<QStringList>(schedule[0]).size(), 2);
  EXPECT_EQ(wait(db.selectCalendarScheduleTimes()),
            (std::vector<std::string>{"2026-12-15 09:00", "2026-12-16 14:30"}));
}
