// The account pages in real windows on the test's X server: the privacy page's
// two documents in the web view, loaded as data addresses, with their titles;
// and screenshots of the SMS login, the Me page and the settings pages, each
// built by its route (the desktop home never opens them).
#include "page/account_common/account_pages_fixture.h"

#include "cache/cache_data.h"
#include "page/login_page/login_page.h"
#include "page/mine_page/mine_page.h"
#include "page/mine_setting_notice_page/mine_setting_notice_page.h"
#include "page/mine_setting_page/mine_setting_page.h"
#include "page/zorvi_privicay_page/zorvi_privicay_page.h"
#include "widgets/elided_text.h"

#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QWebEngineView>

#include <unistd.h>

#include "suite_test_path.h"

namespace {

class AccountPagesE2E : public account_test::AccountPagesTest {
 public:
  static void SetUpTestSuite() {
    // The engine refuses root with its sandbox on; only tests turn it off.
    if (geteuid() == 0)
      qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    testing_support::widgetApp(testing_support::Display::kXServer);
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void shot(const QString& name) {
    testing_support::settle(300);
    // Toasts of the steps before are gone (they last 2 s on the clock).
    clock.advance(2500);
    testing_support::settle(100);
    const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
    QDir().mkpath(out);
    EXPECT_TRUE(nav->window()->screen()->grabWindow(nav->window()->winId()).save(out + "/" + name));
  }
};

TEST_F(AccountPagesE2E, ThePrivacyPageShowsEitherDocument) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  const struct {
    const char* name;
    QVariantMap args;
    const char* title;
    const char* document;
  } cases[] = {
      {"no arguments: the agreement", {}, "用户服务协议", "ZORVI 用户服务协议"},
      {"the agreement", {{"isPrivacy", false}}, "用户服务协议", "ZORVI 用户服务协议"},
      {"the privacy policy", {{"isPrivacy", true}}, "用户隐私协议", "ZORVI 隐私协议"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(ZorviPrivicayPage::kRoute, c.args);
    auto* title = dynamic_cast<ElidedText*>(part("appBarTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), c.title);
    QWebEngineView* web = ZorviPrivicayPage::controller();
    ASSERT_NE(web, nullptr);
    EXPECT_TRUE(web->url().toString().startsWith("data:text/html;charset=utf-8,"));
    ASSERT_TRUE(waitFor([&] { return web->title() == c.document; }, 30000))
        << web->title().toStdString();
    if (QString(c.title) == "用户隐私协议")
      shot("account-privacy.png");
    nav->pop();
    testing_support::settle(50);
  }
}

TEST_F(AccountPagesE2E, ScreenshotsOfTheLoginTheMePageAndTheSettings) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  open(LoginPage::kRoute);
  auto* user = part<QLineEdit>("userNameTextField");
  ASSERT_NE(user, nullptr);
  user->setText("demo");
  click(part("getVerifyCodeButton"));
  drain();
  shot("account-sms-login.png");
  LoginPage::stopCountDownForTest();

  CardInfo card;
  card.name = "Demo User";
  card.userId = "demo";
  card.headsrc = "";
  card.mood = "今天也要加油";
  CacheData::nickCache.put("demo@zorvi.local", std::make_shared<const CardInfo>(card));
  open(MinePage::kRoute);
  ASSERT_TRUE(waitFor([&] {
    return view<MineState>() && view<MineState>()->context().state().myInformationList.size() == 2;
  }));
  shot("account-mine.png");

  open(MineSettingPage::kRoute);
  ASSERT_TRUE(waitFor([&] { return state<MineSettingState>().cacheFileSize.has_value(); }));
  shot("account-settings.png");
  platform::async::testing::wait(IMDbManager::instance().updatePushSettingState(17));
  open(MineSettingNoticePage::kRoute);
  ASSERT_TRUE(waitFor([&] { return state<MineSettingNoticeState>().pushState == 17; }));
  shot("account-settings-notice.png");
}

}  // namespace
