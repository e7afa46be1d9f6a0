// The desktop login page offscreen against the REST peer: remembered
// accounts, the checks after the network steps, a forbidden and an unknown
// permission answer, "LOGIN_FAIL", and the remembered password kept in the
// keyring only.
#include "page_pc/pc_login_page/pc_login_page.h"

#include "cache/cache_data.h"
#include "generated/l10n.h"
#include "manager/pc_hotkey_manager.h"
#include "models/card_model.h"
#include "testing/rest_widget_fixture.h"
#include "testing/widget_app.h"
#include "utils/credential_store.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest/QTest>

namespace {

LoginRecord lgRecord(const std::string& account,
                     bool remember,
                     bool autoLogin,
                     const std::string& password = "") {
  LoginRecord r;
  r.account = account;
  r.rememberPassword = remember;
  r.autoLogin = autoLogin;
  if (!password.empty())
    r.password = password;
  r.header = "";
  return r;
}

class HomeLoginPageTest : public testing_support::RestCallsWidgetTest {
 protected:
  void SetUp() override {
    RestCallsWidgetTest::SetUp();
    // Preferences with the keyring behind the credential keys.
    const QString prefs = QString::fromStdString(dir_.file("login-prefs.json"));
    prefsPath_ = prefs;
    StorageUtil::_ins().init(PreferenceStore::open(prefs),
                             std::make_unique<CredentialStore>(prefs));
    StorageUtil::_ins().clear();
    NetSettings::setNavUrls(base() + "/package/newapi/nck/nav.belmo",
                            base() + "/newapi/nck/nav.belmo");
    ZorviNavConfig::loginType = LoginType::password;
    ZorviBaseInfo::_instance().userName.clear();
    Log::setLogLevel(0);
    logListener_ = Log::addRecordListener([this](const LogRecord& r) { logs_ << r.message; });
    PcLoginPage::loggingResetMs = 10000;
  }
  void TearDown() override {
    page_.reset();
    Log::removeRecordListener(logListener_);
    Log::setLogLevel(800);
    CacheData::nickCache.clear();
    StorageUtil::_ins().clear();
    RestCallsWidgetTest::TearDown();
  }

  void open(const std::vector<LoginRecord>& remembered) {
    PcLoginPage::writeLoginList(remembered);
    page_.reset(PcLoginPage::create()->build());
    view_ = static_cast<platform::pages::View<PcLoginState>*>(page_.get());
    testing_support::settle(20);
    clock_.advance(1);
    testing_support::settle(20);
  }
  PcLoginState state() const { return view_->context().state(); }
  template <class W>
  W* child(const char* name) const {
    return page_->findChild<W*>(QString::fromLatin1(name));
  }
  void type(const char* field, const QString& text) {
    auto* edit = child<QLineEdit>(field);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
  }
  bool toasted(const QString& text) const {
    return services_.toasts.contains(text) || logs_.contains("toast without a window: " + text);
  }
  // Presses the login button and waits for the request to settle.
  void pressLogin() {
    QTest::mouseClick(child<QPushButton>("loginBtn"), Qt::LeftButton);
    testing_support::pumpUntil(
        [&] { return !state().isLogging || services_.calls.filter("connectSocket").size() > 0; },
        8000);
  }

  std::unique_ptr<QWidget> page_;
  platform::pages::View<PcLoginState>* view_ = nullptr;
  QString prefsPath_;
  QStringList logs_;
  int logListener_ = 0;
};

TEST_F(HomeLoginPageTest, RememberedAccounts) {
  struct Case {
    const char* name;
    std::vector<LoginRecord> list;
    QString user, password;
    bool remember, autoLogin;
  };
  const std::vector<Case> cases = {
      {"none", {}, "", "", false, false},
      {"one, with its password",
       {lgRecord("alice", true, true, "pw1")},
       "alice",
       "pw1",
       true,
       true},
      {"one, password not remembered",
       {lgRecord("alice", false, true, "pw1")},
       "alice",
       "",
       false,
       true},
      {"two: nothing chosen",
       {lgRecord("alice", true, true, "pw1"), lgRecord("bob", true, true, "pw2")},
       "",
       "",
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.list);
    EXPECT_EQ(child<QLineEdit>("userNameTextField")->text(), c.user);
    EXPECT_EQ(child<QLineEdit>("passwordTextField")->text(), c.password);
    EXPECT_EQ(child<QCheckBox>("rememberPassword")->isChecked(), c.remember);
    EXPECT_EQ(child<QCheckBox>("autoLogin")->isChecked(), c.autoLogin);
    EXPECT_EQ(state().selectItem.has_value(), c.list.size() == 1);
  }
}

TEST_F(HomeLoginPageTest, DropDownMatchesByPrefixAndTheCheckBoxesByExactName) {
  const std::vector<LoginRecord> list = {lgRecord("alice", true, false, "a1"),
                                         lgRecord("alan", false, true),
                                         lgRecord("bob", true, true, "b1")};
  struct O {
    QString text;
    std::vector<std::string> accounts;
    bool shown;
  };
  for (const O& o : std::vector<O>{{"", {"alice", "alan", "bob"}, true},
                                   {"AL", {"alice", "alan"}, true},
                                   {"ali", {"alice"}, true},
                                   {"alice", {"alice"}, false},
                                   {"carol", {}, false}}) {
    const auto got = PcLoginPage::options(list, o.text);
    std::vector<std::string> accounts;
    for (const auto& r : got)
      accounts.push_back(r.account.value_or(""));
    EXPECT_EQ(accounts, o.accounts) << o.text.toStdString();
    EXPECT_EQ(PcLoginPage::showsList(got, o.text), o.shown) << o.text.toStdString();
  }
  open(list);
  // Typing a remembered name exactly sets the boxes from its record ...
  type("userNameTextField", "bob");
  EXPECT_TRUE(state().rememberPassword);
  EXPECT_TRUE(state().autoLogin);
  // ... a name in other letters case matches none: both cleared, password emptied.
  child<QLineEdit>("passwordTextField")->setText("typed");
  type("userNameTextField", "BOB");
  EXPECT_FALSE(state().rememberPassword);
  EXPECT_FALSE(state().autoLogin);
  EXPECT_EQ(child<QLineEdit>("passwordTextField")->text(), "");
  EXPECT_EQ(state().userName, "BOB");
}

TEST_F(HomeLoginPageTest, DeletingTheLastRememberedAccountRemovesTheList) {
  open({lgRecord("alice", true, false, "a1"), lgRecord("bob", false, false)});
  view_->dispatch(
      platform::pages::makeAction(PcLoginAction::deleteRecord, lgRecord("alice", true, false)));
  ASSERT_EQ(PcLoginPage::readLoginList().size(), 1u);
  EXPECT_EQ(PcLoginPage::readLoginList().front().account, "bob");
  view_->dispatch(
      platform::pages::makeAction(PcLoginAction::deleteRecord, lgRecord("bob", false, false)));
  EXPECT_FALSE(StorageUtil::_ins().getString("loginlist", true).has_value());
  EXPECT_TRUE(state().loginList.empty());
}

TEST_F(HomeLoginPageTest, InputIsCheckedOnlyAfterTheNetworkSteps) {
  struct Case {
    const char* name;
    QString user, password;
    std::string route;
    nlohmann::json spec;
    QString toast;
  };
  const std::string preCheck = "/package/newapi/nck/preCheck.belmo";
  const std::vector<Case> cases = {
      {"empty user name", "", "pw", "", {}, "用户名不能为空"},
      {"empty password", "alice", "", "", {}, "密码不能为空"},
      {"a blank", "al ice", "pw", "", {}, "用户名不能有空格"},
      {"a capital", "Alice", "pw", "", {}, "用户名不能有大写字母"},
      {"navigation fails before the empty name",
       "",
       "",
       "/package/newapi/nck/nav.belmo",
       {{"status", 500}, {"text", "down"}},
       "获取导航失败,请检查网络是否正常"},
      {"forbidden",
       "alice",
       "pw",
       preCheck,
       {{"json", {{"ret", true}, {"data", {{"forbidden", true}, {"reason", "禁止登录的原因"}}}}}},
       "禁止登录的原因"},
      {"no permission answer",
       "alice",
       "pw",
       preCheck,
       {{"status", 502}, {"text", "bad gateway"}},
       "登录检查失败,请检查网络是否正常"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer_->clearRoutes();
    if (!c.route.empty())
      peer_->route(c.route, c.spec);
    services_.calls.clear();
    services_.toasts.clear();
    logs_.clear();
    open({});
    type("userNameTextField", c.user);
    type("passwordTextField", c.password);
    pressLogin();
    EXPECT_TRUE(toasted(c.toast)) << logs_.join('\n').toStdString();
    EXPECT_FALSE(state().isLogging);
    EXPECT_TRUE(services_.calls.filter("connectSocket").isEmpty()) << "no login started";
  }
}

TEST_F(HomeLoginPageTest, ReturnInThePasswordFieldSignsInWithTheWindowsKeysRegistered) {
  // The window's in-window keys, Return among them, as every window of the client has them.
  PCHotKeyManager::instance().resetForTest();
  PCHotKeyManager::instance().setServiceForTest(makeDesktopHotKeyService(false));
  open({});
  PCHotKeyManager::instance().attachWindow(page_.get());
  testing_support::wait(PCHotKeyManager::instance().registHotkey());
  page_->show();
  QApplication::setActiveWindow(page_.get());
  type("userNameTextField", "");
  type("passwordTextField", "pw");
  services_.toasts.clear();
  logs_.clear();
  QTest::keyClick(child<QLineEdit>("passwordTextField"), Qt::Key_Return);
  const bool checked = testing_support::pumpUntil([&] { return toasted("用户名不能为空"); }, 8000);
  PCHotKeyManager::instance().resetForTest();
  EXPECT_TRUE(checked) << "Return sent the login request: " << logs_.join('\n').toStdString();
}

TEST_F(HomeLoginPageTest, ThePageFillsTheStartWindowAndTheLargerOneAfterSigningOut) {
  open({});
  page_->show();
  auto* picture = child<QLabel>("loginPicture");
  ASSERT_NE(picture, nullptr);
  for (const QSize window : {QSize(800, 560), QSize(1050, 600), QSize(800, 560)}) {
    SCOPED_TRACE(window.width());
    page_->resize(window);
    testing_support::settle(5);
    EXPECT_EQ(page_->size(), window) << "the page takes its window's size";
    // The picture starts beside the column and reaches the window's right and bottom edges.
    EXPECT_EQ(picture->geometry().left(), 320);
    EXPECT_GE(picture->geometry().right(), window.width() - 1);
    EXPECT_GE(picture->geometry().bottom(), window.height() - 1);
    EXPECT_EQ(picture->pixmap().size(), picture->size());
  }
}

// Shown in a window that last showed a conversation (a sign-out from the
// home), the page names itself in the window's title.
TEST_F(HomeLoginPageTest, TheWindowTitleNamesTheLoginPage) {
  open({});
  QWidget window;
  window.setWindowTitle("Zorvi - 陈浩");
  page_->setParent(&window);
  const auto cleanup = qScopeGuard([&] { page_->setParent(nullptr); });
  window.show();
  testing_support::settle(5);
  EXPECT_EQ(window.windowTitle(), "Zorvi - " + S::current().login_btn());
}

TEST_F(HomeLoginPageTest, ASuccessfulLoginRemembersTheAccountWithItsPasswordInTheKeyringOnly) {
  open({lgRecord("alice", false, true), lgRecord("bob", false, false)});
  type("userNameTextField", "alice");
  type("passwordTextField", "s3cret-pw");
  QTest::mouseClick(child<QCheckBox>("rememberPassword"), Qt::LeftButton);
  ASSERT_TRUE(state().rememberPassword);
  pressLogin();
  ASSERT_EQ(services_.calls.filter("connectSocket").size(), 1) << logs_.join('\n').toStdString();
  EXPECT_TRUE(state().isLogging) << "waits for the connection's outcome";
  // The connection reports the login; the signed-in user's card is known.
  CardInfo card;
  card.userId = "alice";
  card.name = "Alice";
  card.headsrc = "https://img.example.org/alice.png";
  CacheData::nickCache.put("alice@test.zorvi", std::make_shared<const CardInfo>(card));
  ZorviBaseInfo::_instance().domain = "test.zorvi";
  EventBus::instance().commit("login_completed");
  ASSERT_TRUE(testing_support::pumpUntil([&] {
    return PcLoginPage::readLoginList().size() == 2 &&
           PcLoginPage::readLoginList().back().account == "alice";
  }));
  const auto list = PcLoginPage::readLoginList();
  EXPECT_EQ(list.front().account, "bob");
  EXPECT_EQ(list.back().password, "s3cret-pw");
  EXPECT_EQ(list.back().header, "https://img.example.org/alice.png");
  EXPECT_EQ(list.back().rememberPassword, true);
  EXPECT_EQ(list.back().autoLogin, true);
  EXPECT_EQ(StorageUtil::_ins().getBool("auto_login", true), true);
  // Neither the remembered list nor the login's password is in the file.
  QFile file(prefsPath_);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  EXPECT_FALSE(text.contains("s3cret-pw"));
  EXPECT_FALSE(text.contains("loginlist"));
  CredentialStore keyring(prefsPath_);
  ASSERT_TRUE(keyring.load());
  bool found = false;
  for (const QString& key :
       {StorageUtil::storedKey("loginlist", true), StorageUtil::storedKey("password", true)})
    found = found || keyring.get(key).value_or("").contains("s3cret-pw");
  EXPECT_TRUE(found) << "the password lives in the keyring";
}

TEST_F(HomeLoginPageTest, LoginFailStopsWaitingAndForgetsTheAutomaticLogin) {
  StorageUtil::_ins().putString("username", "alice", true);
  StorageUtil::_ins().putString("password", "pw", true);
  open({});
  view_->dispatch(platform::pages::makeAction(PcLoginAction::setIsLogging, true));
  EventBus::instance().commit("LOGIN_FAIL");
  EXPECT_FALSE(state().isLogging);
  EXPECT_FALSE(StorageUtil::_ins().getString("username", true).has_value());
  EXPECT_FALSE(StorageUtil::_ins().getString("password", true).has_value());
  // Once the page is gone it no longer listens.
  page_.reset();
  StorageUtil::_ins().putString("username", "bob", true);
  EventBus::instance().commit("LOGIN_FAIL");
  EXPECT_EQ(StorageUtil::_ins().getString("username", true), QString("bob"));
}

TEST_F(HomeLoginPageTest, TheEnvironmentPanelShowsFromTheEleventhClick) {
  open({});
  auto* avatar = page_->findChild<QWidget*>("loginAvatar");
  for (int i = 1; i <= 11; ++i) {
    QTest::mouseClick(avatar, Qt::LeftButton);
    EXPECT_EQ(state().showBeta, i == 11) << i;
  }
}

}  // namespace

// The fields' focus nodes live in the state: every copy made by an action holds
// the same nodes, they follow the fields, and their requests move the focus.
TEST_F(HomeLoginPageTest, TheFocusNodesFollowTheFieldsThroughEveryCopyOfTheState) {
  open({lgRecord("alice", true, false, "a1")});
  page_->show();
  page_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(page_.get()));
  auto* user = child<QLineEdit>("userNameTextField");
  auto* password = child<QLineEdit>("passwordTextField");
  const AccountFocusNodePtr userNode = state().focusNodeUserName;
  const AccountFocusNodePtr passwordNode = state().focusNodePassWord;
  ASSERT_TRUE(userNode && passwordNode);
  ASSERT_NE(userNode, passwordNode);

  // The user name has the focus when the page opens.
  EXPECT_TRUE(testing_support::pumpUntil([&] { return page_->focusWidget() == user; }, 2000));
  EXPECT_TRUE(userNode->hasFocus());
  EXPECT_FALSE(passwordNode->hasFocus());

  // Actions make new copies of the state; the nodes stay the same objects.
  type("userNameTextField", "bob");
  EXPECT_EQ(state().userName, "bob");
  EXPECT_EQ(state().focusNodeUserName, userNode);
  EXPECT_EQ(state().focusNodePassWord, passwordNode);

  // Focus moved by the user: the nodes follow.
  password->setFocus();
  EXPECT_TRUE(testing_support::pumpUntil([&] { return passwordNode->hasFocus(); }, 2000));
  EXPECT_FALSE(userNode->hasFocus());

  // A click outside the controls takes the focus from both fields.
  QTest::mouseClick(page_.get(), Qt::LeftButton, {}, QPoint(5, 5));
  testing_support::settle(20);
  EXPECT_FALSE(userNode->hasFocus());
  EXPECT_FALSE(passwordNode->hasFocus());
  EXPECT_NE(page_->focusWidget(), user);
  EXPECT_NE(page_->focusWidget(), password);
  EXPECT_FALSE(user->hasFocus() || password->hasFocus());

  // A node's request moves the focus to its field.
  state().focusNodePassWord->requestFocus();
  EXPECT_TRUE(testing_support::pumpUntil([&] { return password->hasFocus(); }, 2000));
  EXPECT_TRUE(passwordNode->hasFocus());
}
