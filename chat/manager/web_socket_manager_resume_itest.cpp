// Where the synchronisation after a login starts: the connection writes each
// missing resume preference from the store before it connects, and leaves the
// ones already there.
#include "testing/im_connection_fixture.h"

#include "manager/im_database_manager.h"
#include "models/result/moment_base_item.h"

#include "platform/async/test_support.h"

using namespace testing_support;
using platform::async::testing::wait;

namespace {

constexpr std::int64_t kWeekMs = 604'800'000;

class ResumePreferencesTest : public StoredImPeerTest<ResumePreferencesTest> {
 protected:
  static StorageUtil& prefs() { return StorageUtil::_ins(); }

  void reconnect() {
    wait(WebSocketManager::instance().shutdown());
    settle(10);
    login();
  }
  void forget() {
    for (const char* key : {"lastUpdateTime", "lastReadMarkTime", "lastMomentTime", "lastMomentId"})
      prefs().removeValue(QString::fromUtf8(key));
  }
};

TEST_F(ResumePreferencesTest, MissingKeysComeFromTheStoreOrAWeekBack) {
  // Nothing stored: a week back, and zeros.
  login();
  EXPECT_EQ(prefs().getInt("lastUpdateTime"), clock.wallMs() - kWeekMs);
  EXPECT_EQ(prefs().getInt("lastReadMarkTime"), 0);
  EXPECT_EQ(prefs().getInt("lastMomentTime"), 0);
  EXPECT_EQ(prefs().getString("lastMomentId"), QString());

  // What the store keeps.
  ZVMessageModel m;
  m.msgid = "m1";
  m.xmppid = m.realjid = m.mFrom = "bob@zorvi.local";
  m.mTo = "alice@zorvi.local";
  m.content = "hi";
  m.type = ZVMessageModel::kText;
  m.conversationType = 0;
  m.direction = 0;
  m.status = 2;
  m.readFlag = 1;
  m.time = 3005;
  wait(db().insertChatMessage(m, true));
  wait(db().updateGroupReadMarkTime("5000"));
  MomentBaseItem notice;
  notice.uuid = "n1";
  notice.eventType = 1;
  notice.createTime = 7000;
  notice.fromIsAnonymous = notice.toIsAnonymous = 0;
  notice.userFrom = "bob";
  wait(db().insertBelmoMomentNoticeList({notice}, false));
  ASSERT_EQ(wait(db().getLastMessageTime()), 3005);
  forget();
  reconnect();
  EXPECT_EQ(prefs().getInt("lastUpdateTime"), 3005);
  EXPECT_EQ(prefs().getInt("lastReadMarkTime"), 5000);
  EXPECT_EQ(prefs().getInt("lastMomentTime"), 7000);
  EXPECT_EQ(prefs().getString("lastMomentId"), "n1");

  // Keys already there stay; one moment key missing rewrites both.
  prefs().putInt("lastUpdateTime", 11);
  prefs().putInt("lastReadMarkTime", 12);
  prefs().putInt("lastMomentTime", 13);
  prefs().removeValue("lastMomentId");
  reconnect();
  EXPECT_EQ(prefs().getInt("lastUpdateTime"), 11);
  EXPECT_EQ(prefs().getInt("lastReadMarkTime"), 12);
  EXPECT_EQ(prefs().getInt("lastMomentTime"), 7000);
  EXPECT_EQ(prefs().getString("lastMomentId"), "n1");
}

TEST_F(ResumePreferencesTest, AStoreThatCannotBeReadLeavesTheKeysAbsentAndStillConnects) {
  wait(db().closeDB());
  login();
  for (const char* key : {"lastUpdateTime", "lastReadMarkTime", "lastMomentTime", "lastMomentId"})
    EXPECT_FALSE(prefs().containsKey(QString::fromUtf8(key))) << key;
  EXPECT_TRUE(WebSocketManager::instance().connected());
  // The next connection with the store open seeds them.
  wait(db().initDB(QStringLiteral("alice")));
  reconnect();
  EXPECT_EQ(prefs().getInt("lastUpdateTime"), clock.wallMs() - kWeekMs);
  EXPECT_TRUE(prefs().containsKey("lastMomentId"));
}

}  // namespace
