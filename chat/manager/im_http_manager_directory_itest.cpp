// What the directory and group calls bring, stored in the signed-in user's
// real database: users, group cards and the joined and left groups.
#include "manager/im_database_manager.h"
#include "models/dbmodel/group_info_db_entity.h"
#include "models/dbmodel/user_info_db_entity.h"
#include "platform/async/test_support.h"
#include "testing/rest_calls_fixture.h"

using namespace testing_support;
using platform::async::testing::wait;

namespace {

class DirectoryTest : public RestCallsTest {
 protected:
  void SetUp() override {
    RestCallsTest::SetUp();
    wait(IMDbManager::instance().initDB("alice"));
  }
  void TearDown() override {
    wait(IMDbManager::instance().closeDB());
    RestCallsTest::TearDown();
  }
  std::vector<std::string> groupIds() {
    auto db = wait(IMDbManager::instance().getDatabase());
    std::vector<std::string> ids;
    for (const auto& row : wait(db.rawQuery("select groupid from IM_Group order by groupid", {})))
      ids.push_back(row["groupid"].get<std::string>());
    return ids;
  }
};

TEST_F(DirectoryTest, IncrementalUsers) {
  auto& done = listen("orgstruct_sync_done");
  wait(ImHttpManager::getIncrementUsers(0));
  EXPECT_EQ(done.size(), 1u);
  EXPECT_EQ(wait(IMDbManager::instance().getAllUser()).size(), 2u);
  EXPECT_EQ(wait(IMDbManager::instance().getLastestIncrementUserVersion()), 10);
  EXPECT_EQ(StorageUtil::_ins().getBool("str_invisible"), true);

  // A refused sync stores nothing and announces nothing.
  peer_->route("/package/newapi/update/getUpdateUsers.belmo", {{"fail", 4}});
  wait(ImHttpManager::getIncrementUsers(10));
  EXPECT_EQ(done.size(), 1u);
  EXPECT_EQ(wait(IMDbManager::instance().getLastestIncrementUserVersion()), 10);
}

TEST_F(DirectoryTest, GroupCardsAndMembership) {
  auto data = wait(ImHttpManager::updateMucInfoList(0));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->size(), 3u) << "the reply's data comes back as it was";
  // The card write is not waited for; the next statement runs after it.
  const auto team = wait(IMDbManager::instance().getGroupInfosByGrouopId("team"));
  ASSERT_TRUE(team);
  EXPECT_EQ(team->headsrc, base().toStdString() + "/abc.png");
  EXPECT_EQ(team->name, std::string("Team"));
  EXPECT_EQ(team->incrementVersion, std::string("3"));
  const auto ops = wait(IMDbManager::instance().getGroupInfosByGrouopId("ops"));
  ASSERT_TRUE(ops);
  EXPECT_EQ(ops->headsrc, std::string("https://img.example.org/ops.png"));
  EXPECT_EQ(ops->topic, std::string());
  EXPECT_EQ(groupIds().size(), 2u) << "a card without an id is not stored";

  // Joined ("F" "1") groups are added, the others removed.
  peer_->route(
      "/package/newapi/muc/get_increment_mucs.belmo",
      {{"json",
        {{"ret", true},
         {"errcode", 0},
         {"data",
          J::array({J{{"M", "new"}, {"D", "conference.test.zorvi"}, {"T", "5"}, {"F", "1"}},
                    J{{"M", "team"}, {"D", "conference.test.zorvi"}, {"T", "6"}, {"F", "1"}}})}}}});
  ASSERT_TRUE(wait(ImHttpManager::updateGroupList(0)));
  const size_t before = groupIds().size();
  peer_->clearRoutes();
  ASSERT_TRUE(wait(ImHttpManager::updateGroupList(0)));
  auto ids = groupIds();
  EXPECT_NE(std::find(ids.begin(), ids.end(), "team@conference.test.zorvi"), ids.end());
  EXPECT_LE(ids.size(), before + 1);
  // "old" (F "0") and "gone" (no F) are not there.
  EXPECT_EQ(std::find(ids.begin(), ids.end(), "old@conference.test.zorvi"), ids.end());
  EXPECT_EQ(std::find(ids.begin(), ids.end(), "gone@conference.test.zorvi"), ids.end());

  peer_->route("/package/newapi/muc/get_increment_mucs.belmo",
               {{"json", {{"ret", true}, {"errcode", 3}}}});
  EXPECT_FALSE(wait(ImHttpManager::updateGroupList(0)));
  peer_->route("/package/newapi/muc/get_user_increment_muc_vcard.belmo", {{"fail", 1}});
  EXPECT_FALSE(wait(ImHttpManager::updateMucInfoList(0)));
}

}  // namespace
