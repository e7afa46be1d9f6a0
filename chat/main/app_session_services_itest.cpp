// The session's services as the client installs them, on a real encrypted file:
// the own JID reaches the store, and the path the session deletes is the file
// the store opened.
#include "main/app_session_services.h"

#include "testing/store_fixture.h"

#include <QFileInfo>

namespace {

using namespace store_test;

class AppSessionServicesTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    SessionServices::install(&AppSessionServices::instance());
  }
  void TearDown() override {
    SessionServices::install(nullptr);
    StoreTest::TearDown();
  }
};

TEST_F(AppSessionServicesTest, OwnJidGoesToTheStore) {
  wait(SessionServices::current().insertUserConfig(QStringLiteral("me2@d1")));
  auto rows = query("select cache_value from IM_Cache_Data where cache_key='USER_ID' and type=1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["cache_value"], "me2@d1");
}

TEST_F(AppSessionServicesTest, DatabasePathIsTheOpenFileAndClearDataDeletesIt) {
  raw();  // opens the file
  auto& services = SessionServices::current();
  const QString path = services.databaseFilePath(QStringLiteral("me"));
  EXPECT_EQ(path, wait(db().helper()->getDBPath()));
  EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
  // Another account has a file of its own, not yet made.
  const QString other = services.databaseFilePath(QStringLiteral("other"));
  EXPECT_NE(other, path);
  EXPECT_FALSE(QFileInfo::exists(other));

  wait(db().closeDB());
  ZorviBaseInfo::_instance().userName = QStringLiteral("me");
  wait(ZorviBaseInfo::_instance().clearData());
  EXPECT_FALSE(QFileInfo::exists(path));
  // A second deletion has nothing to delete and says so.
  EXPECT_THROW(wait(ZorviBaseInfo::_instance().clearData()), std::runtime_error);
  wait(db().initDB(QStringLiteral("me")));  // for the fixture's close
}

}  // namespace
