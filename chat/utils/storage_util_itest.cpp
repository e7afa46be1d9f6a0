// The preference store against a real file and the real Secret Service of the
// test session (scripts/in-test-session).
#include "utils/storage_util.h"

#include "common/constants.h"
#include "common/zorvi_nav_config.h"
#include "models/zorvi_base_info.h"

#include "utils/log.h"

#include "peers/harness/temp_dir.h"
#include "platform/async/clock.h"
#include "testing/silent_session_bus.h"

#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString md5(const char* s) {
  return ZorviBaseInfo::generate_MD5(QString::fromUtf8(s));
}

// The keyring tests need a Secret Service on the session bus, as
// scripts/in-test-session provides; elsewhere they skip instead of failing.
bool secretServiceAnswers() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  return bus.isConnected() && bus.interface() &&
         bus.interface()->isServiceRegistered("org.freedesktop.secrets");
}
#define REQUIRE_SECRET_SERVICE() \
  if (!secretServiceAnswers())   \
  GTEST_SKIP() << "no Secret Service on the session bus (run inside scripts/in-test-session)"

class Preferences : public ::testing::Test {
 protected:
  void SetUp() override {
    // Log lines of the store land in the test folder, written on a hand-driven clock.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.file("data")));
    platform::async::Clock::setCurrent(&clock);
    ZorviBaseInfo::_instance().reset();
    Constants::IS_MULTIPLE_OPEN = false;
    if (openAtSetUp_)
      open();
  }
  void TearDown() override {
    if (storage().isOpen())
      storage().clear();
    storage().close();
    for (int i = 0; i < 1000 && (Log::fileWriterBusy() || Log::pendingFileLines()); ++i)
      clock.advance(50);
    platform::async::Clock::setCurrent(nullptr);
  }
  StorageUtil& storage() { return StorageUtil::_ins(); }
  // Opens (or reopens, as a new window would) the file and the keyring.
  void open() {
    QString error;
    auto store = PreferenceStore::open(path, &error);
    ASSERT_TRUE(store) << error.toStdString();
    storage().init(std::move(store));
  }
  // What the file on disk holds.
  QJsonObject file() const {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
      return {};
    return QJsonDocument::fromJson(f.readAll()).object();
  }
  // What the keyring holds, read through a fresh connection.
  std::optional<QString> keyring(const QString& storedKey) const {
    CredentialStore fresh(path);
    EXPECT_TRUE(fresh.load());
    return fresh.get(storedKey);
  }

  platform::async::ManualClock clock;
  peers::TempDir dir;
  QString path = QString::fromStdString(dir.file("prefs/preferences.json"));
  bool openAtSetUp_ = true;
};

// The same with nothing opened before the test body: opening loads the keyring, which connects
// the process to the session bus, and a process that has connected may keep that connection
// (GIO shares it) when a test points it at another bus.
class PreferencesBeforeAnyBus : public Preferences {
 protected:
  void SetUp() override {
    openAtSetUp_ = false;
    Preferences::SetUp();
  }
};

TEST_F(Preferences, PerUserKeysCarryTheUserNameDigestCommonKeysNone) {
  // Before any login the suffix is the digest of the empty name.
  ASSERT_TRUE(storage().putBool("is_language_chinese", true));
  EXPECT_TRUE(file().contains("is_language_chinese" + md5("")));
  ASSERT_TRUE(storage().putString("app_theme_mode", "Dark", /*isCommon=*/true));
  EXPECT_TRUE(file().contains("app_theme_mode"));

  ZorviBaseInfo::_instance().userName = "alice";
  EXPECT_EQ(storage().getBool("is_language_chinese"), std::nullopt) << "another user's value";
  ASSERT_TRUE(storage().putBool("is_language_chinese", false));
  EXPECT_EQ(file().value("is_language_chinese" + md5("alice")).toBool(true), false);
  EXPECT_EQ(storage().getString("app_theme_mode", true), "Dark");

  ZorviBaseInfo::_instance().userName = "bob";
  EXPECT_EQ(storage().getBool("is_language_chinese"), std::nullopt);
  ZorviBaseInfo::_instance().userName = "alice";
  EXPECT_EQ(storage().getBool("is_language_chinese"), false);

  // A new window loads the same file.
  open();
  EXPECT_EQ(storage().getBool("is_language_chinese"), false);
  EXPECT_EQ(StorageUtil::storedKey("send_msg_hotkey", false), "send_msg_hotkey" + md5("alice"));
}

TEST_F(Preferences, TypedGetters) {
  ASSERT_TRUE(storage().putInt("todoVersion", 1LL << 40));
  ASSERT_TRUE(storage().putString("keyboardHeight", "240.5"));
  ASSERT_TRUE(storage().putBool("show_send_btn", true));

  EXPECT_EQ(storage().getInt("todoVersion"), 1LL << 40) << "64-bit values survive the file";
  EXPECT_EQ(storage().getString("todoVersion"), std::nullopt) << "an integer is not a text";
  EXPECT_THROW(storage().getInt("keyboardHeight"), PreferenceTypeError);
  EXPECT_THROW(storage().getBool("todoVersion"), PreferenceTypeError);
  EXPECT_EQ(storage().getInt("missing"), std::nullopt);

  const auto any = storage().get("show_send_btn");
  ASSERT_TRUE(any);
  EXPECT_EQ(std::get<bool>(*any), true);
  EXPECT_TRUE(storage().containsKey("show_send_btn"));
  ASSERT_TRUE(storage().removeValue("show_send_btn"));
  EXPECT_FALSE(storage().containsKey("show_send_btn"));

  open();
  EXPECT_EQ(storage().getInt("todoVersion"), 1LL << 40);
  EXPECT_EQ(storage().getString("keyboardHeight"), "240.5");
}

TEST_F(Preferences, BeforeInitEverythingIsNoneOrFalse) {
  storage().close();
  EXPECT_FALSE(storage().putString("a", "b", true));
  EXPECT_FALSE(storage().putInt("a", 1));
  EXPECT_FALSE(storage().putBool("a", true));
  EXPECT_EQ(storage().getString("a"), std::nullopt);
  EXPECT_EQ(storage().getInt("a"), std::nullopt);
  EXPECT_EQ(storage().getBool("a"), std::nullopt);
  EXPECT_EQ(storage().get("a"), std::nullopt);
  EXPECT_FALSE(storage().containsKey("a"));
  EXPECT_FALSE(storage().removeValue("a"));
  EXPECT_FALSE(storage().clear());
  EXPECT_FALSE(QFile::exists(path));
}

TEST_F(Preferences, CredentialsLiveInTheKeyringNotInTheFile) {
  REQUIRE_SECRET_SERVICE();
  ZorviBaseInfo::_instance().userName = "alice";
  ZorviBaseInfo::_instance().domain = "corp.example";
  ASSERT_TRUE(storage().putString("navConfigCurrentUrl", "https://nav.example/nav.belmo", true));
  const struct {
    QString key;
    bool common;
  } cases[] = {
      {"password", true},
      {"password_multiple_open", true},
      {"token", true},
      {"token_multiple_open", true},
      {"device_token", true},
      {"device_token_multiple_open", true},
      {"loginlist", true},
      {"wifi_config", false},
      {storage().verifyTokenKey(), false},
  };
  EXPECT_EQ(storage().verifyTokenKey(),
            "alice_corp.example_" + md5("https://nav.example/nav.belmo") + "_verifyToken");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.toStdString());
    const QString secret = "s3cret-" + c.key;
    ASSERT_TRUE(storage().putString(c.key, secret, c.common));
    const QString stored = StorageUtil::storedKey(c.key, c.common);
    EXPECT_FALSE(file().contains(stored));
    EXPECT_FALSE(QJsonDocument(file()).toJson().contains(secret.toUtf8()));
    EXPECT_EQ(keyring(stored), secret);
    EXPECT_EQ(storage().getString(c.key, c.common), secret);
    EXPECT_TRUE(storage().containsKey(c.key, c.common));
  }
  // A new window finds them through one keyring search.
  open();
  EXPECT_EQ(storage().getString("loginlist", true), "s3cret-loginlist");
  ASSERT_TRUE(storage().removeValue("password", true));
  EXPECT_EQ(keyring("password"), std::nullopt);
  EXPECT_EQ(storage().getString("password", true), std::nullopt);
  // The per-user credential is not another user's.
  ZorviBaseInfo::_instance().userName = "bob";
  EXPECT_EQ(storage().getString("wifi_config"), std::nullopt);
}

TEST_F(Preferences, AnOldPlainCredentialMovesIntoTheKeyring) {
  REQUIRE_SECRET_SERVICE();
  storage().close();
  {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(R"({"password": "from-old-install", "username": "alice"})");
  }
  open();
  EXPECT_EQ(storage().getString("password", true), "from-old-install");
  EXPECT_FALSE(file().contains("password")) << "removed from the plain file";
  EXPECT_TRUE(file().contains("username"));
  EXPECT_EQ(keyring("password"), "from-old-install");
  open();
  EXPECT_EQ(storage().getString("password", true), "from-old-install");
}

TEST_F(Preferences, ClearRemovesCommonPerUserAndProtectedKeys) {
  REQUIRE_SECRET_SERVICE();
  ZorviBaseInfo::_instance().userName = "alice";
  ASSERT_TRUE(storage().putString("navConfigCurrentUrl", "https://nav.example", true));
  ASSERT_TRUE(storage().putString("app_theme_mode", "Dark", true));
  ASSERT_TRUE(storage().putInt("main_window_width", 900));
  ASSERT_TRUE(storage().putString("loginlist", "[]", true));
  ZorviBaseInfo::_instance().userName = "bob";
  ASSERT_TRUE(storage().putInt("main_window_width", 800));
  ASSERT_TRUE(storage().clear());
  EXPECT_TRUE(file().isEmpty());
  EXPECT_EQ(keyring("loginlist"), std::nullopt);
  EXPECT_FALSE(storage().containsKey("navConfigCurrentUrl", true));
  // Still open after clear.
  EXPECT_TRUE(storage().putBool("auto_login", false, true));
}

TEST_F(Preferences, WithoutASecretServiceACredentialIsRefusedNotStoredInTheClear) {
  storage().close();
  qputenv("SECRET_SERVICE_BUS_NAME", "org.example.NoSecretServiceHere");
  CredentialStore::disconnect();
  open();
  EXPECT_FALSE(storage().putString("password", "hunter2", true));
  EXPECT_EQ(storage().getString("password", true), std::nullopt);
  EXPECT_FALSE(QJsonDocument(file()).toJson().contains("hunter2"));
  // Plain keys still work.
  EXPECT_TRUE(storage().putString("username", "alice", true));
  qunsetenv("SECRET_SERVICE_BUS_NAME");
  CredentialStore::disconnect();
  REQUIRE_SECRET_SERVICE();
  // The keyring answers again: the next write reaches it.
  EXPECT_TRUE(storage().putString("password", "hunter2", true));
  EXPECT_EQ(keyring("password"), "hunter2");
}

// A session bus that takes the connection and never says a word: every keyring
// call gives up after its bound, and the calls made while the first still hangs
// fail at once, so the window never waits for ever.
TEST_F(PreferencesBeforeAnyBus, AKeyringThatNeverAnswersCostsOneBoundAndThenFailsAtOnce) {
  inAFreshProcess([this] {
    const int bound = CredentialStore::timeoutMs();
    CredentialStore::setTimeoutMs(400);
    {
      SilentSessionBus silent;
      ASSERT_TRUE(silent.listening());
      CredentialStore::disconnect();
      QElapsedTimer t;
      t.start();
      CredentialStore store(path);
      QString why;
      EXPECT_FALSE(store.load(&why));
      EXPECT_TRUE(why.contains(QStringLiteral("did not answer"))) << why.toStdString();
      EXPECT_GE(t.elapsed(), 350);
      EXPECT_LT(t.elapsed(), 3000);
      // The preference store opens beside it; credentials are refused, plain keys work.
      t.restart();
      open();
      EXPECT_FALSE(storage().putString("password", "hunter2", true));
      EXPECT_EQ(storage().getString("password", true), std::nullopt);
      EXPECT_TRUE(storage().putString("username", "alice", true));
      EXPECT_FALSE(QJsonDocument(file()).toJson().contains("hunter2"));
      EXPECT_LT(t.elapsed(), 3000);
      storage().close();
    }
    CredentialStore::setTimeoutMs(bound);
    CredentialStore::disconnect();
    REQUIRE_SECRET_SERVICE();
    // The real session again: the keyring answers and takes the credential.
    open();
    EXPECT_TRUE(storage().putString("password", "hunter2", true));
    EXPECT_EQ(keyring("password"), "hunter2");
  });
}

TEST_F(Preferences, AFileThatIsNotAStoreFailsToOpen) {
  storage().close();
  {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[1, 2");
  }
  QString error;
  EXPECT_EQ(PreferenceStore::open(path, &error), nullptr);
  EXPECT_FALSE(error.isEmpty());
}

}  // namespace

namespace {

// The stored-login test reads the user-name key and the second key of the login
// type, in the keys of the current mode.
TEST_F(Preferences, UserHasLoggedInFollowsTheLoginTypeAndMode) {
  auto& info = ZorviBaseInfo::_instance();
  ZorviNavConfig::loginType = LoginType::password;
  EXPECT_FALSE(info.userHasLoggedIn());
  ASSERT_TRUE(storage().putString("username", "alice", true));
  EXPECT_FALSE(info.userHasLoggedIn());
  ASSERT_TRUE(storage().putString("password", "", true));
  EXPECT_FALSE(info.userHasLoggedIn()) << "an empty password is no login";
  ASSERT_TRUE(storage().putString("password", "pw", true));
  EXPECT_TRUE(info.userHasLoggedIn());

  ZorviNavConfig::loginType = LoginType::sms;
  EXPECT_FALSE(info.userHasLoggedIn()) << "a code login needs the token";
  ASSERT_TRUE(storage().putString("token", "tk", true));
  EXPECT_TRUE(info.userHasLoggedIn());

  // Multi-open mode reads only the "_multiple_open" keys.
  Constants::IS_MULTIPLE_OPEN = true;
  EXPECT_FALSE(info.userHasLoggedIn());
  ASSERT_TRUE(storage().putString("username_multiple_open", "bob", true));
  ASSERT_TRUE(storage().putString("token_multiple_open", "tk2", true));
  EXPECT_TRUE(info.userHasLoggedIn());
  Constants::IS_MULTIPLE_OPEN = false;
  ZorviNavConfig::loginType = LoginType::sms;
}

}  // namespace
