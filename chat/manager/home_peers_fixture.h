// The signed-in home against both local peers: the IM server and the REST
// server with the demo data set, one CA file trusting both, the demo user's
// database, and the IM connection logged in on a hand-driven clock.
#pragma once

#include "testing/im_connection_fixture.h"

#include "cache/cache_data.h"
#include "manager/login_complete_manager.h"
#include "manager/user_config_service.h"
#include "tools/dio_manager.h"
#include "utils/emotion/emotion_util.h"

#include "peers/chat_rest/rest_peer.h"
#include "platform/navigator/navigator.h"

#include <QApplication>
#include <QFile>

#include <fstream>

namespace home_test {

// The session as the client has it after a login: logout asks the
// synchronisation's signed-in flag, and the database is the real one.
class HomeServices : public testing_support::ConnectionServices {
 public:
  QStringList calls;
  QCoro::Task<void> initDB(const QString& user) override {
    co_await IMDbManager::instance().initDB(user);
  }
  QCoro::Task<void> closeDB() override {
    calls << "closeDB";
    co_await IMDbManager::instance().closeDB();
  }
  QString databaseFilePath(const QString& user) override {
    return IMDbManager::databaseFilePath(user);
  }
  bool loginCompleted() override { return LoginCompleteManager::loginCompleted(); }
  void clearLoginCompleted() override { LoginCompleteManager::clearLoginCompleted(); }
  void showLoginPage() override { calls << "showLoginPage"; }
};

class HomePeersTest : public testing_support::ImConnectionTest {
 public:
  static void SetUpTestSuite() {
    // The IM peer's groups reach the REST peer's member lists through this file.
    groupsDir_ = new peers::TempDir("home-groups");
    peers::ImPeer::Options io;
    io.groupsFile = groupsDir_->file("groups.json");
    io.sessionsFile = groupsDir_->file("sessions.json");
    im_ = new peers::ImPeer(io);
    peers::RestPeer::Options o;
    o.demo = true;
    o.imPort = im_->port();
    o.groupsFile = io.groupsFile;
    o.sessionsFile = io.sessionsFile;
    rest_ = new peers::RestPeer(o);
  }
  static void TearDownTestSuite() {
    delete rest_;
    delete im_;
    delete groupsDir_;
    rest_ = nullptr;
    im_ = nullptr;
    groupsDir_ = nullptr;
  }

 protected:
  peers::ImPeer& peer() override { return *im_; }
  static peers::RestPeer& rest() { return *rest_; }

  void SetUp() override {
    ImConnectionTest::SetUp();
    SessionServices::install(&home);
    // One file with both peers' CAs.
    const std::string ca = dir.file("ca.pem");
    {
      std::ofstream out(ca);
      for (const std::string& f : {im_->caFile(), rest_->caFile()}) {
        std::ifstream in(f);
        out << in.rdbuf();
      }
    }
    NetSettings::setCaFile(testing_support::q(ca));
    qputenv("XDG_DATA_HOME", dir.file("data").c_str());
    const QString base = testing_support::q(rest_->base());
    ZorviNavConfig::httpurl = base + "/package/newapi";
    ZorviNavConfig::javaurl = base;
    ZorviNavConfig::fileurl = base;
    ZorviBaseInfo::_instance().userName = "demo";
    rest_->clearRoutes();
    CacheData::nickCache.clear();
    EmotionUtil::resetForTest();
    LoginCompleteManager::clearLoginCompleted();
    LoginCompleteManager::allowRetryMs = 5000;
    platform::async::testing::wait(IMDbManager::instance().initDB("demo"));
  }
  void TearDown() override {
    ImConnectionTest::TearDown();
    DioManager::instance().closeDio();
    testing_support::settle(10);
    platform::async::testing::wait(IMDbManager::instance().closeDB());
    CacheData::nickCache.clear();
    CacheData::tempConversationCache.clear();
  }

  // Logs the demo user in over the IM peer.
  void loginDemo() {
    storeLogin("demo", "tok");
    // The own JID in the store, as a login records it: the unread triggers
    // count only the messages of others.
    platform::async::testing::wait(insertUserConfigForSession("demo@zorvi.local"));
    const int before = count("login_completed");
    platform::async::spawn(WebSocketManager::instance().connectSocket("demo", "tok"));
    ASSERT_TRUE(waitFor([&] { return count("login_completed") > before; }))
        << "no login; zone: " << (zoneErrors.empty() ? "" : zoneErrors.back());
  }

  // Rows of a query on the user's database.
  platform::sql::Rows rows(const std::string& sql, platform::sql::Args args = {}) {
    auto db = platform::async::testing::wait(IMDbManager::instance().getDatabase());
    return platform::async::testing::wait(db.rawQuery(sql, std::move(args)));
  }
  // One statement on the user's database, waited for.
  void exec(const std::string& sql, platform::sql::Args args = {}) {
    auto db = platform::async::testing::wait(IMDbManager::instance().getDatabase());
    platform::async::testing::wait(db.execute(sql, std::move(args)));
  }

  // Stores the calendar's schedule start times `offsets` ms from the clock's now.
  void storeScheduleTimes(const std::vector<std::int64_t>& offsets) {
    QStringList parts;
    const std::int64_t now = platform::async::Clock::current().wallMs();
    for (std::int64_t o : offsets)
      parts << QStringLiteral("\"%1\"").arg(now + o);
    storeScheduleRaw(("[" + parts.join(',') + "]").toStdString());
  }
  // Stores `json` as the calendar's schedule start times, as it stands.
  void storeScheduleRaw(const std::string& json) {
    platform::async::testing::wait(IMDbManager::instance().inserCalendarScheduleTimes(json));
    ASSERT_TRUE(waitFor([&] {
      return rows("select cache_value from IM_Cache_Data where cache_key='calendarSchedule'")
                 .size() == 1;
    }));
  }

  // The root navigator of the page tests, `width` by `height`, shown once its
  // first page is pushed (`show()`); closed with the pages it deleted.
  void openRootNavigator(int width, int height) {
    nav = std::make_unique<platform::navigator::Navigator>();
    nav->resize(width, height);
    platform::navigator::setRootNavigator(nav.get());
  }
  void closeRootNavigator() {
    if (!nav)
      return;
    platform::navigator::setRootNavigator(nullptr);
    nav.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
  std::unique_ptr<platform::navigator::Navigator> nav;

  HomeServices home;
  static inline peers::ImPeer* im_ = nullptr;
  static inline peers::RestPeer* rest_ = nullptr;
  static inline peers::TempDir* groupsDir_ = nullptr;
};

}  // namespace home_test
