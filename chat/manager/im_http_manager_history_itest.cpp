// History pages, configuration, push and calendar from the local REST peer, stored
// in the signed-in user's real database: the paging loops and where they end,
// the pages written, the resume preferences and the events.
#include "manager/im_database_manager.h"
#include "models/client_config_data.h"
#include "models/client_config_result.h"
#include "models/result/push_setting_response.h"
#include "platform/sql/test_support.h"
#include "testing/rest_calls_fixture.h"

using namespace testing_support;

namespace {

constexpr std::int64_t kFrom = 1'765'000'000'000;  // the peer's first message is kFrom + 1

class HistorySyncTest : public RestCallsTest {
 protected:
  void SetUp() override {
    RestCallsTest::SetUp();
    platform::sql::testing::wait(IMDbManager::instance().initDB("alice"));
    platform::sql::testing::wait(IMDbManager::instance().insertUserConfig("alice@test.zorvi"));
  }
  void TearDown() override {
    platform::sql::testing::wait(IMDbManager::instance().closeDB());
    RestCallsTest::TearDown();
  }
  std::int64_t count(const std::string& sql) {
    auto db = platform::sql::testing::wait(IMDbManager::instance().getDatabase());
    auto rows = platform::sql::testing::wait(db.rawQuery(sql, {}));
    return rows.front().begin().value().get<std::int64_t>();
  }
  void clearMessages() {
    auto db = platform::sql::testing::wait(IMDbManager::instance().getDatabase());
    platform::sql::testing::wait(db.rawQuery("delete from IM_Message", {}));
  }
  std::int64_t singleMessages() {
    return count("select count(*) from IM_Message where msgid like 'm%'");
  }
  std::int64_t groupMessages() {
    return count("select count(*) from IM_Message where msgid like 'g%'");
  }
};

// A sync from two days back refreshes the conversation list after each stored
// page; one from an hour back leaves that to the end of the sync.
TEST_F(HistorySyncTest, OldSyncRefreshesTheListPerPage) {
  auto& updates = listen("update_session");
  peer_->data("single", {{"count", 1500}, {"from", clock_.wallMs() - 2 * 86'400'000}});
  EXPECT_TRUE(run(ImHttpManager::getChatHistory(clock_.wallMs() - 2 * 86'400'000)));
  EXPECT_EQ(updates.size(), 2u);
  updates.clear();
  peer_->data("single", {{"count", 1500}, {"from", clock_.wallMs() - 3'600'000}});
  EXPECT_TRUE(run(ImHttpManager::getChatHistory(clock_.wallMs() - 3'600'000)));
  EXPECT_TRUE(updates.empty());
}

TEST_F(HistorySyncTest, OnePagePulls) {
  auto& updates = listen("update_session");
  peer_->data("single", {{"count", 30}});
  peer_->data("group", {{"count", 300}});
  // The conversation view: 20 before the given time.
  EXPECT_TRUE(run(ImHttpManager::getSingleChatHistory("0", "bob@test.zorvi", kFrom + 25)));
  EXPECT_EQ(singleMessages(), 20);
  // The records window hands the raw page over, then stores it.
  std::vector<J> pages;
  auto onPage = [&pages](const Json& page) { pages.push_back(J::parse(page.dump())); };
  EXPECT_TRUE(run(ImHttpManager::getGroupMessageHistory("team@conference.test.zorvi", 0, onPage)));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].size(), 200u);
  EXPECT_EQ(groupMessages(), 200);
  EXPECT_EQ(updates.size(), 1u) << "the newest page of the window refreshes the list";
  EXPECT_TRUE(run(ImHttpManager::getGroupMessageHistory("team@conference.test.zorvi",
                                                        kFrom + 100, onPage)));
  EXPECT_EQ(updates.size(), 1u);
  peer_->route("/zvapi/getmsgs.belmo", {{"fail", 1}});
  EXPECT_FALSE(run(ImHttpManager::getSingleChatHistory("0", "bob@test.zorvi", kFrom)));
  // A page that does not fit the model is a failure, not half a page.
  peer_->route("/zvapi/getmucmsgs.belmo",
               {{"json", {{"ret", true}, {"data", J::array({J{{"t", "soon"}, {"nick", 5}}})}}}});
  EXPECT_FALSE(run(ImHttpManager::getGroupChatHistory("team@conference.test.zorvi", kFrom)));
}

}  // namespace

// What the configuration, push and calendar calls bring lands in the small stores.
TEST_F(HistorySyncTest, ConfigurationPushAndCalendarAreStored) {
  auto& db = IMDbManager::instance();
  using platform::sql::testing::wait;
  EXPECT_TRUE(run(ImHttpManager::getUserConfig(0)));
  EXPECT_EQ(wait(db.selectUserConfigVersion()), 1);
  EXPECT_EQ(wait(db.selectUserConfigByKey("kStarContact")).size(), 1u);
  EXPECT_EQ(wait(db.selectUserConfigByKey("kStickJidDic")).size(), 1u);
  // Without stick-to-top entries nothing is re-applied: false.
  peer_->route("/package/newapi/configuration/getincreclientconfig.belmo",
               {{"json", {{"ret", true}, {"data", {{"version", 9}, {"clientConfigInfos", J::array()}}}}}});
  EXPECT_FALSE(run(ImHttpManager::getUserConfig(1)));
  EXPECT_EQ(wait(db.selectUserConfigVersion()), 9);

  auto& updated = listen("update_config");
  ClientConfigData change;
  change.username = "alice";
  change.key = "kNoticeStickJidDic";
  change.subkey = "bob@test.zorvi";
  change.value = "1";
  change.type = 1;
  change.version = 9;
  auto result = run(ImHttpManager::setClientConfig(change));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->version, 10);
  EXPECT_EQ(updated.size(), 1u);
  EXPECT_EQ(wait(db.selectUserConfigByKey("kNoticeStickJidDic", std::string("bob@test.zorvi"))).size(), 1u);

  auto push = run(ImHttpManager::getPushMsgSettings());
  ASSERT_TRUE(push);
  EXPECT_EQ(wait(db.getPushState()), 5);
  EXPECT_TRUE(run(ImHttpManager::updatePushSettings(2, 1)));
  EXPECT_EQ(wait(db.getPushState()), 7);
  EXPECT_TRUE(run(ImHttpManager::updatePushSettings(4, 0)));
  EXPECT_EQ(wait(db.getPushState()), 3);
  peer_->route("/push/zvapi/token/setmsgsettings.belmo", {{"fail", 1}});
  EXPECT_FALSE(run(ImHttpManager::updatePushSettings(4, 1)));
  EXPECT_EQ(wait(db.getPushState()), 3);

  auto& schedule = listen("schedule_changed_event_notice");
  run(ImHttpManager::getCalendarSchedule());
  ASSERT_EQ(schedule.size(), 1u);
  EXPECT_EQ(std::any_cast<QStringList>(schedule[0]).size(), 2);
  EXPECT_EQ(wait(db.selectCalendarScheduleTimes()),
            (std::vector<std::string>{"2026-12-15 09:00", "2026-12-16 14:30"}));
}
