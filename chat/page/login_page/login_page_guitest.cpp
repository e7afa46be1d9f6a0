// The SMS login offscreen against the REST peer on the hand-driven clock: the
// countdown and its one request, a refused code request, the server's user
// name used for the login, a refused code, nothing sent without the tick, the
// code field's filter, the review accounts and the hidden environment panel.
#include "page/login_page/login_page.h"

#include "generated/l10n.h"
#include "page/account_common/account_pages_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

constexpr const char* kLgSms = "/package/newapi/nck/get_sms_verifycode.belmo";
constexpr const char* kLgVerify = "/package/newapi/nck/veirfy_sms_verifycode.belmo";
constexpr const char* kLgPreCheck = "/package/newapi/nck/preCheck.belmo";

class LoginPageTest : public account_test::AccountPagesTest {
 protected:
  void SetUp() override {
    AccountPagesTest::SetUp();
    LoginPage::stopCountDownForTest();
    LoginPage::setReviewSettings({});
    // Nobody is signed in at the login page: the login opens the database.
    platform::async::testing::wait(IMDbManager::instance().closeDB());
    attachStandIn("page/homePage");
    open(LoginPage::kRoute);
    ASSERT_NE(view<LoginState>(), nullptr);
  }
  void TearDown() override {
    LoginPage::stopCountDownForTest();
    LoginPage::setReviewSettings({});
    AccountPagesTest::TearDown();
  }
  LoginState st() const { return state<LoginState>(); }
  void type(const char* field, const QString& text) {
    auto* edit = part<QLineEdit>(field);
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
  }
  QString button() const { return part<QPushButton>("getVerifyCodeButton")->text(); }
  void seconds(int n) {
    for (int i = 0; i < n; ++i) {
      clock.advance(1000);
      testing_support::settle(1);
    }
  }
  // Asks for a code and waits for its answer.
  void askForCode() {
    click(part<QPushButton>("getVerifyCodeButton"));
    drain();
  }
};

TEST_F(LoginPageTest, TheCountdownRunsOnceForSixtySecondsAndSendsOneRequest) {
  type("userNameTextField", "demo");
  const std::size_t before = sentTo(kLgSms);
  click(part<QPushButton>("getVerifyCodeButton"));
  EXPECT_EQ(button(), "60s") << "the countdown shows at once";
  ASSERT_TRUE(waitFor([&] { return sentTo(kLgSms) == before + 1; }));
  const auto sent = nlohmann::json::parse(rest().requestsTo(kLgSms).back().value("body", "{}"));
  EXPECT_EQ(sent.value("userIdentity", ""), "demo");
  EXPECT_EQ(sent.value("verifyType", ""), "sms");
  EXPECT_TRUE(toastShown("短信发送成功"));
  seconds(1);
  EXPECT_EQ(button(), "59s");
  // A second press during the countdown sends nothing and restarts nothing.
  askForCode();
  EXPECT_EQ(sentTo(kLgSms), before + 1);
  EXPECT_EQ(button(), "59s");
  seconds(58);
  EXPECT_EQ(button(), "1s");
  EXPECT_TRUE(LoginPage::countDownRunning());
  seconds(1);
  EXPECT_EQ(button(), S::current().get_verify_code());
  EXPECT_FALSE(LoginPage::countDownRunning());
  // Over: the next press asks again.
  askForCode();
  EXPECT_EQ(sentTo(kLgSms), before + 2);
}

TEST_F(LoginPageTest, TheNameIsCheckedBeforeEveryPressAndNothingLeavesOnAFault) {
  const struct {
    const char* name;
    const char* toast;
  } cases[] = {{"san zhang", "用户名不能有空格"}, {"San.zhang", "用户名不能有大写字母"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = sentTo(kLgSms);
    type("userNameTextField", c.name);
    askForCode();
    EXPECT_TRUE(toastShown(c.toast));
    EXPECT_EQ(sentTo(kLgSms), before);
    EXPECT_EQ(st().countDown, 0);
    clock.advance(3000);  // the toast goes
  }
}

TEST_F(LoginPageTest, ARefusedCodeRequestEndsTheCountdownAtOnce) {
  rest().route(kLgSms, {{"json", {{"ret", false}, {"errcode", 1}, {"errmsg", "账号不存在"}}}});
  type("userNameTextField", "nobody");
  askForCode();
  ASSERT_TRUE(waitFor([&] { return st().countDown == 0; }));
  EXPECT_TRUE(toastShown("账号不存在"));
  EXPECT_FALSE(LoginPage::countDownRunning());
  EXPECT_EQ(button(), S::current().get_verify_code());
}

TEST_F(LoginPageTest, TheServersUserNameLogsInWithTheTypedCode) {
  // The identity typed is a phone number; the server answers the user name.
  rest().route(kLgSms,
               {{"json", {{"ret", true}, {"errcode", 0}, {"data", {{"username", "demo"}}}}}});
  type("userNameTextField", "13800000000");
  askForCode();
  ASSERT_TRUE(waitFor([&] { return st().userName == "demo"; }));
  EXPECT_EQ(part<QLineEdit>("userNameTextField")->text(), "13800000000") << "the field keeps it";
  type("verifyCodeTextField", "123456");
  click(part<QPushButton>("agreeProtocolTick"));
  EXPECT_TRUE(st().isAgreeProtocol);
  const std::size_t before = sentTo(kLgVerify);
  click(part<QPushButton>("loginBtn"));
  ASSERT_TRUE(waitFor([&] { return sentTo(kLgVerify) == before + 1; }, 8000));
  const auto body = nlohmann::json::parse(rest().requestsTo(kLgVerify).back().value("body", "{}"));
  EXPECT_EQ(body.value("username", ""), "demo");
  EXPECT_EQ(body.value("verify_code", ""), "123456");
  EXPECT_FALSE(body.value("device_token", "").empty());
  EXPECT_TRUE(toastShown("登录成功", 8000));
  EXPECT_EQ(ZorviNavConfig::loginType, LoginType::sms);
  // Every route replaced by the home page.
  ASSERT_TRUE(waitFor([&] { return nav->currentWidget()->objectName() == "routeStandIn"; }));
  EXPECT_FALSE(nav->canPop());
  // The connection the login started signs the server's user in (and is
  // settled before the teardown shuts it down).
  EXPECT_TRUE(waitFor([&] { return count("login_completed") > 0; }, 15000))
      << (zoneErrors.empty() ? "" : zoneErrors.back());
  EXPECT_EQ(ZorviBaseInfo::_instance().userName, "demo");
}

TEST_F(LoginPageTest, ARefusedCodeShowsLoginFailed) {
  type("userNameTextField", "demo");
  askForCode();
  ASSERT_TRUE(waitFor([&] { return st().userName == "demo"; }));
  type("verifyCodeTextField", "999999");
  click(part<QPushButton>("agreeProtocolTick"));
  click(part<QPushButton>("loginBtn"));
  EXPECT_TRUE(toastShown("登录失败", 8000));
  EXPECT_FALSE(toasts().contains("登录成功"));
  EXPECT_NE(view<LoginState>(), nullptr) << "the page stays with its input";
}

TEST_F(LoginPageTest, WithoutTheTickNoRequestLeaves) {
  type("userNameTextField", "demo");
  type("verifyCodeTextField", "123456");
  const std::size_t pre = sentTo(kLgPreCheck), verify = sentTo(kLgVerify);
  click(part<QPushButton>("loginBtn"));
  EXPECT_TRUE(toastShown("请先阅读并同意《用户服务协议》和《隐私协议》"));
  drain();
  EXPECT_EQ(sentTo(kLgPreCheck), pre);
  EXPECT_EQ(sentTo(kLgVerify), verify);
  // Ticked twice is unticked again.
  click(part<QPushButton>("agreeProtocolTick"));
  click(part<QPushButton>("agreeProtocolTick"));
  EXPECT_FALSE(st().isAgreeProtocol);
}

TEST_F(LoginPageTest, EmptyFieldsStopTheLoginAfterTheCheck) {
  click(part<QPushButton>("agreeProtocolTick"));
  const std::size_t verify = sentTo(kLgVerify);
  click(part<QPushButton>("loginBtn"));
  EXPECT_TRUE(toastShown("用户名不能为空", 8000));
  clock.advance(3000);
  type("userNameTextField", "demo");
  click(part<QPushButton>("loginBtn"));
  EXPECT_TRUE(toastShown("验证码不能为空", 8000));
  EXPECT_EQ(sentTo(kLgVerify), verify);
}

TEST_F(LoginPageTest, TheCodeFieldTakesAtMostSixDigits) {
  const struct {
    const char* typed;
    const char* kept;
  } cases[] = {{"12ab34", "1234"}, {"12345678", "123456"}, {"x y-", ""}, {"007", "007"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    type("verifyCodeTextField", c.typed);
    EXPECT_EQ(part<QLineEdit>("verifyCodeTextField")->text(), c.kept);
    EXPECT_EQ(st().verifyCode, c.kept);
    EXPECT_EQ(st().verifyController->text(), c.kept);
  }
}

TEST_F(LoginPageTest, ReviewAccountsMatchInAnyCaseOnlyWithTheSettingsSet) {
  const struct {
    const char* name;
    const char* code;
    bool review;
  } cases[] = {{"reviewera", "246810", true},  {"ReViewerA", "246810", true},
               {"REVIEWERB", "246810", true},  {"reviewera", "246811", false},
               {"reviewerc", "246810", false}, {"", "", false}};
  for (const auto& c : cases)
    EXPECT_FALSE(LoginPage::isReviewLogin(c.name, c.code)) << c.name << ": nothing set";
  LoginPage::setReviewSettings({{"ReviewerA", "reviewerb"}, "246810", "abc123!@#"});
  for (const auto& c : cases)
    EXPECT_EQ(LoginPage::isReviewLogin(c.name, c.code), c.review) << c.name << " " << c.code;
  // Without a password the settings are incomplete: no review sign-in.
  LoginPage::setReviewSettings({{"reviewera"}, "246810", ""});
  EXPECT_FALSE(LoginPage::isReviewLogin("reviewera", "246810"));
}

TEST_F(LoginPageTest, TheEleventhTapOnTheLogoShowsTheEnvironmentPanel) {
  auto* logo = part<QLabel>("loginLogo");
  for (int i = 0; i < 10; ++i)
    click(logo);
  EXPECT_FALSE(part("betaPanel")->isVisible());
  EXPECT_FALSE(st().showBeta);
  click(logo);
  EXPECT_TRUE(part("betaPanel")->isVisible());
  EXPECT_EQ(*st().logoClickCount, 11);
  auto* people = part<QComboBox>("dropPeople");
  EXPECT_EQ(people->count(), 5);
  people->setCurrentIndex(3);
  emit people->activated(3);
  EXPECT_EQ(st().peopleIndex, 3);
}

}  // namespace
