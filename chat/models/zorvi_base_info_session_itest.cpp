// Local login and logout (preferences, database, IM connection, shell) and the
// permission check against the local REST peer. The connection, the database
// and the shell are recorded through the session's services.
#include "models/zorvi_base_info.h"

#include "common/constants.h"
#include "common/zorvi_nav_config.h"
#include "peers/chat_rest/rest_peer.h"
#include "platform/async/clock.h"
#include "testing/log_writer_drain.h"
#include "testing/qt_test_support.h"
#include "testing/recording_services.h"
#include "testing/rest_calls_fixture.h"
#include "tools/dio_manager.h"
#include "tools/net_settings.h"
#include "utils/credential_store.h"
#include "utils/preference_store.h"
#include "utils/storage_util.h"

#include <QFile>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace testing_support;
using J = nlohmann::ordered_json;

namespace {

LoginEntity entity(const char* user, const char* token, const char* device, const char* password) {
  LoginEntity e;
  if (user)
    e.username = user;
  if (token)
    e.token = token;
  if (device)
    e.deviceToken = device;
  if (password)
    e.password = password;
  return e;
}

class SessionTest : public RestCallsTest {
 protected:
  using J = nlohmann::ordered_json;

  // Signed out, with the credentials kept beside the preferences.
  void SetUp() override {
    RestCallsTest::SetUp();
    const QString prefs = q(dir_.file("prefs.json"));
    StorageUtil::_ins().close();
    StorageUtil::_ins().init(PreferenceStore::open(prefs),
                             std::make_unique<CredentialStore>(prefs));
    StorageUtil::_ins().clear();
    ZorviNavConfig::resetForTest();
    ZorviNavConfig::httpurl = q(peer_->base()) + "/package/newapi";
    ZorviNavConfig::domain = "zorvi.local";
    ZorviBaseInfo::_instance().reset();
    Constants::IS_MULTIPLE_OPEN = false;
  }
  void TearDown() override {
    Constants::IS_MULTIPLE_OPEN = false;
    StorageUtil::_ins().clear();
    RestCallsTest::TearDown();
  }
  std::optional<QString> common(const QString& key) {
    return StorageUtil::_ins().getString(key, true);
  }
};

TEST_F(SessionTest, CodeLoginStoresItsKeysAndStartsTheConnection) {
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multi-open" : "normal");
    StorageUtil::_ins().clear();
    services_.calls.clear();
    Constants::IS_MULTIPLE_OPEN = multi;
    ZorviNavConfig::loginType = LoginType::sms;
    const QString sfx = multi ? "_multiple_open" : "";
    const QString other = multi ? "" : "_multiple_open";
    wait(ZorviBaseInfo::_instance().login(entity("alice", "tok", "dev", nullptr)));
    EXPECT_EQ(common("username" + sfx), QString("alice"));
    EXPECT_EQ(common("token" + sfx), QString("tok"));
    EXPECT_EQ(common("device_token" + sfx), QString("dev"));
    for (const char* key : {"username", "token", "device_token"})
      EXPECT_FALSE(common(key + other)) << key;
    EXPECT_TRUE(ZorviBaseInfo::_instance().userHasLoggedIn());
    EXPECT_EQ(ZorviBaseInfo::_instance().userName, "alice");
    EXPECT_EQ(ZorviBaseInfo::_instance().domain, "zorvi.local");
    EXPECT_EQ(services_.calls, QStringList({"initDB alice", "insertUserConfig alice@zorvi.local",
                                            "connectSocket alice dev@tok"}));
  }
}

TEST_F(SessionTest, PasswordLoginAndADatabaseFailureStillConnects) {
  ZorviNavConfig::loginType = LoginType::password;
  services_.failInitDB = true;
  wait(ZorviBaseInfo::_instance().login(entity("bob", nullptr, nullptr, "pw")));
  EXPECT_EQ(common("username"), QString("bob"));
  EXPECT_EQ(common("password"), QString("pw"));
  EXPECT_FALSE(common("token"));
  ASSERT_EQ(services_.toasts.size(), 1);
  EXPECT_EQ(services_.toasts[0],
            QString::fromUtf8("数据库初始化失败,请关闭所有ZV进程重启zv或者删除缓存重启ZV"));
  EXPECT_TRUE(services_.calls.contains("captureError disk full"));
  EXPECT_EQ(services_.calls.last(), "connectSocket bob pw");

  // The code login's toast puts its second sentence on a new line.
  ZorviNavConfig::loginType = LoginType::sms;
  wait(ZorviBaseInfo::_instance().login(entity("bob", "t", "d", nullptr)));
  EXPECT_EQ(services_.toasts.last(),
            QString::fromUtf8("数据库初始化失败\n请关闭所有ZV进程重启zv或者删除缓存重启ZV"));
}

TEST_F(SessionTest, LoginWithoutUserNameStoresNothing) {
  EXPECT_THROW(wait(ZorviBaseInfo::_instance().login(entity(nullptr, "t", "d", nullptr))),
               std::invalid_argument);
  EXPECT_FALSE(common("token"));
  EXPECT_TRUE(services_.calls.isEmpty());
}

TEST_F(SessionTest, LogoutForgetsTheLoginInOrder) {
  ZorviNavConfig::loginType = LoginType::sms;
  wait(ZorviBaseInfo::_instance().login(entity("alice", "tok", "dev", nullptr)));
  StorageUtil::_ins().putString("navConfigCurrentUrl", "https://nav/x", true);
  const J records = J::array({{{"account", "alice"}, {"autoLogin", true}, {"header", "h"}},
                              {{"account", "carol"}, {"autoLogin", true}}});
  StorageUtil::_ins().putString("loginlist", q(records.dump()), true);
  StorageUtil::_ins().putBool("auto_login", true, true);
  services_.calls.clear();

  wait(ZorviBaseInfo::_instance().logout());
  EXPECT_FALSE(common("navConfigCurrentUrl"));
  EXPECT_FALSE(common("username"));
  EXPECT_EQ(common("token"), QString("tok"));  // a code login's token stays
  EXPECT_FALSE(ZorviBaseInfo::_instance().userHasLoggedIn());
  const J after = J::parse(common("loginlist")->toStdString());
  EXPECT_EQ(after[0]["autoLogin"], false);
  EXPECT_EQ(after[0]["header"], "h");
  EXPECT_EQ(after[1]["autoLogin"], true);
  EXPECT_EQ(StorageUtil::_ins().getBool("auto_login", true), false);
  // Never synchronised after login: no route, no window change.
  EXPECT_EQ(services_.calls, QStringList({"shutdownSocket", "closeDB", "updateBadge 0"}));

  services_.calls.clear();
  services_.completed = true;
  wait(ZorviBaseInfo::_instance().logout(42));
  EXPECT_EQ(services_.calls,
            QStringList({"shutdownSocket", "closeDB", "setWindowToLoginSize 42", "showLoginPage",
                         "clearLoginCompleted", "updateBadge 0"}));

  // Signed out without naming a window (the settings' cache clearing): the
  // main window still gets the login size before the login page shows.
  services_.calls.clear();
  services_.completed = true;
  wait(ZorviBaseInfo::_instance().logout());
  EXPECT_EQ(services_.calls,
            QStringList({"shutdownSocket", "closeDB", "setWindowToLoginSize 0", "showLoginPage",
                         "clearLoginCompleted", "updateBadge 0"}));
}

TEST_F(SessionTest, PermissionCheck) {
  const std::string path = "/package/newapi/nck/preCheck.belmo";
  const QString db = q(dir_.file("alice_sqlcipher.db"));
  services_.dbPath = db;
  ZorviBaseInfo::_instance().userName = "alice";
  struct Case {
    const char* name;
    J spec;
    AllowLogin allowed;
    QString toast;
    bool deletes;
  };
  const std::vector<Case> cases = {
      {"allowed",
       {{"json", {{"ret", true}, {"data", {{"forbidden", false}}}}}},
       AllowLogin::allowed,
       "",
       false},
      {"no data", {{"json", {{"ret", true}}}}, AllowLogin::unknown, "", false},
      {"not json", {{"text", "<html>"}}, AllowLogin::unknown, "", false},
      {"forbidden",
       {{"json",
         {{"ret", true}, {"data", {{"forbidden", true}, {"clear", false}, {"reason", "locked"}}}}}},
       AllowLogin::forbidden,
       "locked",
       false},
      {"forbidden and cleared",
       {{"json",
         {{"ret", true}, {"data", {{"forbidden", true}, {"clear", true}, {"reason", "gone"}}}}}},
       AllowLogin::forbidden,
       "gone",
       true},
      {"refused by the server",
       {{"json", {{"ret", false}, {"errcode", 9}, {"errmsg", "no access"}}}},
       AllowLogin::forbidden,
       "no access",
       false},
      {"server unreachable", {{"mode", "close"}}, AllowLogin::unknown, "", false},
      {"error status", {{"status", 502}, {"text", "bad gateway"}}, AllowLogin::unknown, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      QFile f(db);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    services_.toasts.clear();
    services_.toastDurations.clear();
    peer_->route(path, c.spec);
    EXPECT_EQ(wait(ZorviBaseInfo::_instance().checkIsAllowLogin()), c.allowed);
    if (c.deletes) {
      ASSERT_TRUE(pumpUntil([&] { return !QFile::exists(db); }));
    } else {
      EXPECT_TRUE(QFile::exists(db));
    }
    if (c.toast.isEmpty()) {
      EXPECT_TRUE(services_.toasts.isEmpty());
    } else {
      const auto at = services_.toasts.indexOf(c.toast);
      ASSERT_GE(at, 0);
      EXPECT_EQ(services_.toastDurations[at], 6000);
    }
  }
}

TEST_F(SessionTest, ClearDataOfAMissingFileFailsWithoutAToast) {
  services_.dbPath = q(dir_.file("none_sqlcipher.db"));
  EXPECT_ANY_THROW(wait(ZorviBaseInfo::_instance().clearData()));
  EXPECT_TRUE(services_.toasts.isEmpty());
}

}  // namespace
