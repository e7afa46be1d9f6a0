// The Wi-Fi connector offscreen against the REST peer: the first opening
// without the service shows only the contact line, a later one the stored
// result before any answer; the button's label, the copy with and without a
// password and its dialog; the stored result in the keyring, an old plain
// value moved there, and a broken one dropped.
#include "page/wifi_connector_page/wifi_connector_page.h"

#include "generated/l10n.h"
#include "page/account_common/account_pages_fixture.h"
#include "page/mobile_home_pages.h"
#include "utils/log.h"
#include "utils/storage_util.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>

namespace {

constexpr const char* kWcPath = "/package/newapi/it_plugin/wifi_login.belmo";

bool wcKeyringAnswers() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  return bus.isConnected() && bus.interface() &&
         bus.interface()->isServiceRegistered("org.freedesktop.secrets");
}

class WifiConnectorPageTest : public account_test::AccountPagesTest {
 protected:
  void SetUp() override {
    if (!wcKeyringAnswers())
      GTEST_SKIP() << "no Secret Service on the session bus (run inside scripts/in-test-session)";
    AccountPagesTest::SetUp();
    registerMobileHomePages();
    StorageUtil::_ins().removeValue(WifiConnectorPage::kConfigKey);
    logId = Log::addRecordListener([this](const LogRecord& r) { logLines << r.message; });
  }
  void TearDown() override {
    if (!wcKeyringAnswers())
      return;
    Log::removeRecordListener(logId);
    StorageUtil::_ins().removeValue(WifiConnectorPage::kConfigKey);
    AccountPagesTest::TearDown();
  }
  QPushButton* copyButton() { return part<QPushButton>("wifiCopy"); }
  bool buttonShown() { return copyButton() && copyButton()->isVisible(); }
  void leave() {
    nav->pop();
    testing_support::settle(20);
  }
  QByteArray prefsFile() {
    QFile f(QString::fromStdString(dir.file("prefs.json")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QStringList logLines;
  int logId = 0;
};

TEST_F(WifiConnectorPageTest, WithoutTheServiceOnlyTheContactLineThenTheStoredResultAtOnce) {
  rest().route(kWcPath, {{"status", 500}});
  std::size_t before = sentTo(kWcPath);
  open(WifiConnectorPage::kRoute);
  ASSERT_TRUE(waitFor([&] { return sentTo(kWcPath) == before + 1; }));
  drain();
  EXPECT_FALSE(buttonShown());
  EXPECT_EQ(part<QLabel>("wifiContact")->text(), S::current().contact_it());
  EXPECT_FALSE(StorageUtil::_ins().containsKey(WifiConnectorPage::kConfigKey));
  leave();

  // The service answers: the result shows and is stored, in the keyring only.
  rest().clearRoutes();
  open(WifiConnectorPage::kRoute);
  ASSERT_TRUE(waitFor([&] { return buttonShown(); }));
  EXPECT_EQ(copyButton()->text(), S::current().copy_password() + "office");
  ASSERT_TRUE(
      waitFor([&] { return StorageUtil::_ins().containsKey(WifiConnectorPage::kConfigKey); }));
  const auto stored = WifiConnectorPage::storedResult();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->wifiPassword, std::string("pw-demo"));
  EXPECT_FALSE(prefsFile().contains("pw-demo"));
  leave();

  // The service gone again: the stored result shows before any answer.
  rest().route(kWcPath, {{"status", 500}});
  before = sentTo(kWcPath);
  open(WifiConnectorPage::kRoute);
  EXPECT_TRUE(buttonShown());
  ASSERT_TRUE(waitFor([&] { return sentTo(kWcPath) == before + 1; }));
  drain();
  EXPECT_TRUE(buttonShown());
  EXPECT_EQ(copyButton()->text(), S::current().copy_password() + "office");
  leave();
  for (const QString& line : logLines)
    EXPECT_FALSE(line.contains("pw-demo")) << line.toStdString();
}

TEST_F(WifiConnectorPageTest, TheCopyPutsThePasswordOrTheEmptyTextAndShowsTheDialog) {
  rest().route(kWcPath, {{"status", 500}});
  const struct {
    const char* name;
    const char* stored;
    QString label;
    QString clipboard;
  } cases[] = {
      {"name and password", R"({"wifi_name":"office","wifi_password":"p@ss"})",
       S::current().copy_password() + "office", "p@ss"},
      {"no name", R"({"wifi_password":"p@ss"})", S::current().copy_password(), "p@ss"},
      {"no password", R"({"wifi_name":"guest"})", S::current().copy_password() + "guest", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StorageUtil::_ins().putString(WifiConnectorPage::kConfigKey, c.stored);
    QGuiApplication::clipboard()->setText("before");
    open(WifiConnectorPage::kRoute);
    ASSERT_TRUE(buttonShown());
    EXPECT_EQ(copyButton()->text(), c.label);
    click(copyButton());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), c.clipboard);
    ASSERT_TRUE(waitFor([&] { return nav->currentWidget()->objectName() == "wifiDialog"; }));
    EXPECT_TRUE(nav->currentWidget()->findChild<QLabel*>() != nullptr);
    click(
        part<QPushButton>(std::string(c.name) == "no name" ? "wifiDialogCancel" : "wifiDialogOk"));
    ASSERT_TRUE(waitFor([&] { return nav->currentWidget()->objectName() == "wifiConnectorPage"; }));
    leave();
  }
}

TEST_F(WifiConnectorPageTest, AnOldPlainValueMovesIntoTheKeyringAndABrokenOneIsDropped) {
  rest().route(kWcPath, {{"status", 500}});
  const QString key = StorageUtil::storedKey(WifiConnectorPage::kConfigKey, false);
  const struct {
    const char* name;
    QString value;
    bool shown;
  } cases[] = {
      {"an old plain result", R"({"wifi_name":"legacy","wifi_password":"old-pw"})", true},
      {"not an object", "[1,2]", false},
      {"not JSON", "{broken", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // As an older client left it: the value in the plain preference file only.
    StorageUtil::_ins().removeValue(WifiConnectorPage::kConfigKey);
    StorageUtil::_ins().close();
    {
      QFile f(QString::fromStdString(dir.file("prefs.json")));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(QJsonDocument(QJsonObject{{key, c.value}}).toJson());
    }
    const QString prefs = QString::fromStdString(dir.file("prefs.json"));
    StorageUtil::_ins().init(PreferenceStore::open(prefs),
                             std::make_unique<CredentialStore>(prefs));
    ASSERT_TRUE(prefsFile().contains(key.toUtf8()));
    EXPECT_EQ(StorageUtil::_ins().getString(WifiConnectorPage::kConfigKey), c.value);
    EXPECT_FALSE(prefsFile().contains(key.toUtf8())) << "moved out of the file";
    open(WifiConnectorPage::kRoute);
    EXPECT_EQ(buttonShown(), c.shown);
    if (c.shown) {
      EXPECT_EQ(copyButton()->text(), S::current().copy_password() + "legacy");
    }
    leave();
  }
  for (const QString& line : logLines)
    EXPECT_FALSE(line.contains("old-pw")) << line.toStdString();
}

}  // namespace
