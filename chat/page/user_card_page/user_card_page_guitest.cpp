// The card embedded in a host page, as the organisation tree holds it, against the REST
// peer's demo data and the user's real database: two people chosen quickly leave only the
// second with none of the first's late answers, the supervisor tap (and where it must not
// switch), the own mood saved when its field loses the focus, and the phone look-up's
// outcomes as the peer answers.
#include "manager/home_peers_fixture.h"

#include "generated/l10n.h"
#include "page/user_card_page/user_card_page.h"
#include "tools/dio_manager.h"
#include "utils/toast_utils.h"

#include "platform/navigator/navigator.h"
#include "platform/pages/page.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

struct UcgHost {
  UserCardState card;
};

class UcgHostView : public platform::pages::View<UcgHost> {
 public:
  void build() override {
    auto* l = new QVBoxLayout(this);
    l->addWidget(slot("userCard"));
  }
  void render(const UcgHost&) override {}
};

class UserCardEmbeddedTest : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
      static int argc = 1;
      static char name[] = "user-card-tests";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    const QString base = testing_support::q(rest().base());
    ZorviNavConfig::leaderurl = base + "/leader";
    ZorviNavConfig::mobileurl = base + "/mobile";
    ZorviBaseInfo::_instance().domain = "zorvi.local";
    ZorviNavConfig::domain = "zorvi.local";
    const std::vector<std::vector<std::string>> users = {
        {"chen.hao", "陈浩", "/Zorvi/研发部/客户端", "1"},
        {"wu.tao", "吴涛", "/Zorvi/研发部/客户端", "1"},
        {"lin.xiaoyu", "林晓雨", "/Zorvi/产品部", "2"},
        {"demo", "演示用户", "/Zorvi/产品部", "1"}};
    for (const auto& u : users)
      exec(
          "insert or replace into IM_User (userid, xmppid, name, descinfo, headsrc, gender) "
          "values (?, ?, ?, ?, '', ?)",
          {u[0], u[0] + "@zorvi.local", u[1], u[2], u[3]});
    exec(
        "insert or replace into IM_USER_CONFIG (pkey, subkey, value, version, isdel) "
        "values ('kStarContact', 'chen.hao@zorvi.local', '1', 0, 0)");
    nav = std::make_unique<platform::navigator::Navigator>();
    nav->resize(500, 700);
    platform::navigator::setRootNavigator(nav.get());
    host = std::make_shared<platform::pages::Page<UcgHost>>();
    host->initState = [](const QVariantMap&) { return UcgHost{}; };
    host->addSlot<UserCardState>("userCard", UserCardPage::create(),
                                 {[](const UcgHost& h) { return h.card; },
                                  [](UcgHost& h, const UserCardState& c) { h.card = c; }});
    host->view = platform::pages::viewOf<UcgHost, UcgHostView>();
    root = host->build();
    rootTask = std::make_unique<QCoro::Task<QVariant>>(nav->push(root));
    nav->show();
  }
  void TearDown() override {
    platform::navigator::setRootNavigator(nullptr);
    nav.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    rootTask.reset();
    HomePeersTest::TearDown();
  }

  void exec(const std::string& sql, platform::sql::Args args = {}) {
    auto db = platform::sql::testing::wait(IMDbManager::instance().getDatabase());
    platform::sql::testing::wait(db.execute(sql, std::move(args)));
  }
  platform::pages::View<UcgHost>* view() {
    return static_cast<platform::pages::View<UcgHost>*>(root);
  }
  UserCardState card() { return view()->context().state().card; }
  void dispatch(const platform::pages::Action& a) { view()->dispatch(a); }
  void choose(const QString& jid) {
    dispatch(UserCardActionCreator::changeShowingUserFromStructure(jid));
  }
  QString label(const char* name) {
    auto* l = root->findChild<QLabel*>(QString::fromLatin1(name));
    return l ? l->text() : QStringLiteral("<none>");
  }
  std::string shownId() { return card().info ? card().info->xmppId.value_or("") : ""; }
  std::string shownSn() { return card().opsInfo ? card().opsInfo->sn.value_or("") : ""; }
  // Waits until the card shows `jid` with its ops record and star loaded.
  bool waitShown(const std::string& jid, const std::string& sn) {
    return testing_support::pumpUntil(
        [&] { return shownId() == jid && shownSn() == sn && card().info->name; }, 8000);
  }
  // Requests of `path` whose body names `zorviId`.
  std::size_t asked(const std::string& path, const std::string& zorviId = "") {
    std::size_t n = 0;
    for (const auto& r : rest().requestsTo(path)) {
      const auto body = nlohmann::json::parse(r.value("body", std::string("{}")), nullptr, false);
      if (zorviId.empty() || (body.is_object() && body.value("zorvi_id", "") == zorviId))
        ++n;
    }
    return n;
  }
  // Lets every request in flight end (real time only; the test clock stands).
  void finishRequests() {
    auto& dio = DioManager::instance();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return dio.pendingRequests() == 0; }, 15000));
    testing_support::settle(50);
  }
  // Moves the test clock on by seconds until the hanging requests have timed out.
  void expireHanging() {
    auto& dio = DioManager::instance();
    bool done = false;
    for (int t = 0; t <= 90 && !done; ++t) {
      done = testing_support::pumpUntil([&] { return dio.pendingRequests() == 0; }, 50);
      if (!done)
        clock.advance(1000);
    }
    ASSERT_TRUE(done);
    testing_support::settle(50);
  }
  int toastsSaying(const QString& text) {
    int n = 0;
    for (QWidget* t : ToastUtils::visibleToasts())
      if (ToastUtils::textOf(t) == text)
        ++n;
    return n;
  }
  void clearToasts() {
    advance(ToastUtils::kDefaultDurationMs + 1000);
    ASSERT_TRUE(
        testing_support::pumpUntil([] { return ToastUtils::visibleToasts().empty(); }, 5000));
  }

  std::unique_ptr<platform::navigator::Navigator> nav;
  std::shared_ptr<platform::pages::Page<UcgHost>> host;
  QWidget* root = nullptr;
  std::unique_ptr<QCoro::Task<QVariant>> rootTask;
  const std::string vcardPath = "/package/newapi/domain/get_vcard_info.belmo";
};

TEST_F(UserCardEmbeddedTest, TwoPeopleChosenQuicklyShowOnlyTheSecond) {
  // The first person's server answers are held back until after the second is shown.
  rest().route(vcardPath, {{"mode", "hang"}});
  rest().route("/leader", {{"mode", "hang"}});
  choose("chen.hao@zorvi.local");
  ASSERT_TRUE(testing_support::pumpUntil(
      [&] { return asked("/leader", "chen.hao") == 1 && !rest().requestsTo(vcardPath).empty(); },
      8000));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return card().isStarMan; }, 5000));
  EXPECT_EQ(shownId(), "chen.hao@zorvi.local") << "the local card shows first";
  rest().clearRoutes();

  choose("wu.tao@zorvi.local");
  ASSERT_TRUE(waitShown("wu.tao@zorvi.local", "ZV1016"));
  // The held answers fail now; the card manager then falls back to the first
  // person's local card and the ops look-up to the empty record: both are late.
  expireHanging();
  EXPECT_EQ(shownId(), "wu.tao@zorvi.local");
  EXPECT_EQ(card().userIdDomain.value_or(""), "wu.tao@zorvi.local");
  EXPECT_EQ(shownSn(), "ZV1016");
  EXPECT_EQ(card().opsInfo->zorviId.value_or(""), "chen.hao");
  EXPECT_FALSE(card().isStarMan) << "the first person's star stays out";
  EXPECT_EQ(label("userCardName"), "吴涛");
  EXPECT_EQ(label("userCardNumber"), "ZV1016");
  EXPECT_EQ(label("userCardSupervisor"), "陈浩");
  EXPECT_EQ(label("userCardUserId"), "wu.tao");
  EXPECT_EQ(label("userCardEmail"), "wu.tao@zorvi.com");
  EXPECT_EQ(label("userCardDepartment"), "/Zorvi/研发部/客户端");
  EXPECT_EQ(label("userCardPhone"), S::current().click_view());
}

TEST_F(UserCardEmbeddedTest, SupervisorTapSwitchesButNotToTheSamePersonNorWithoutAnId) {
  struct Case {
    const char* what;
    QString chosen;
    nlohmann::json leaderRoute;  // null: the demo's record
    std::string chosenSn;
    QString after;  // the person shown after the tap
  };
  const Case cases[] = {
      {"to the supervisor", "wu.tao@zorvi.local", nullptr, "ZV1016", "chen.hao@zorvi.local"},
      {"the head is his own supervisor", "lin.xiaoyu@zorvi.local", nullptr, "ZV1008",
       "lin.xiaoyu@zorvi.local"},
      {"a failed look-up has no supervisor",
       "chen.hao@zorvi.local",
       {{"fail", 1}},
       S::current().common_empty().toStdString(),
       "chen.hao@zorvi.local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rest().clearRoutes();
    if (!c.leaderRoute.is_null())
      rest().route("/leader", c.leaderRoute);
    choose(c.chosen);
    ASSERT_TRUE(waitShown(c.chosen.toStdString(), c.chosenSn));
    finishRequests();
    const std::size_t before = asked("/leader");
    dispatch(UserCardActionCreator::tapSupervisor());
    if (c.after != c.chosen) {
      ASSERT_TRUE(testing_support::pumpUntil(
          [&] { return card().userIdDomain == c.after && shownId() == c.after.toStdString(); },
          8000));
      EXPECT_TRUE(card().embeddedInStructure);
      ASSERT_TRUE(testing_support::pumpUntil([&] { return asked("/leader") == before + 1; }, 5000));
    } else {
      finishRequests();
      EXPECT_EQ(card().userIdDomain.value_or(""), c.chosen);
      EXPECT_EQ(asked("/leader"), before) << "nothing reloaded";
    }
  }
}

TEST_F(UserCardEmbeddedTest, TheOwnMoodIsEditableAndSavedWhenTheFieldLosesFocus) {
  const std::string profilePath = "/package/newapi/profile/set_profile.belmo";
  choose("demo@zorvi.local");
  ASSERT_TRUE(waitShown("demo@zorvi.local", "ZV1002"));
  auto* field = root->findChild<QPlainTextEdit*>("userCardMoodField");
  ASSERT_TRUE(field);
  EXPECT_TRUE(field->isVisible());
  EXPECT_FALSE(root->findChild<QLabel*>("userCardMood")->isVisible());
  EXPECT_EQ(field->placeholderText(), S::current().my_profile_sign());
  field->setPlainText("今天在开会");
  QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
  QApplication::sendEvent(field, &out);
  ASSERT_TRUE(
      testing_support::pumpUntil([&] { return !rest().requestsTo(profilePath).empty(); }, 5000));
  const auto body = nlohmann::json::parse(rest().requestsTo(profilePath)[0].value("body", "[]"));
  ASSERT_TRUE(body.is_array() && body.size() == 1) << body.dump();
  EXPECT_EQ(body[0].value("mood", ""), "今天在开会");
  EXPECT_EQ(body[0].value("user", ""), "demo");

  // Somebody else's card: the mood is read-only text, the empty one says so.
  choose("chen.hao@zorvi.local");
  ASSERT_TRUE(waitShown("chen.hao@zorvi.local", "ZV1001"));
  EXPECT_FALSE(field->isVisible());
  EXPECT_TRUE(root->findChild<QLabel*>("userCardMood")->isVisible());
  EXPECT_EQ(label("userCardMood"), S::current().empty_mood());
  QApplication::sendEvent(field, &out);
  finishRequests();
  EXPECT_EQ(rest().requestsTo(profilePath).size(), 1u) << "only the own card saves";
}

TEST_F(UserCardEmbeddedTest, PhoneLookUpAsThePeerAnswers) {
  struct Case {
    const char* what;
    nlohmann::json route;  // of "/mobile"; null: the peer's own answer
    nlohmann::json phone;  // the peer's "phone" data member
    QString toast;         // empty: none
    std::optional<QString> number;
  };
  const Case cases[] = {
      {"no reply", {{"json", nullptr}}, nullptr, "请求失败", std::nullopt},
      {"an error code",
       {{"json", {{"ret", false}, {"errcode", 7}, {"msg", "无权查看"}}}},
       nullptr,
       "无权查看",
       std::nullopt},
      {"no data",
       {{"json", {{"ret", true}, {"errcode", 0}}}},
       nullptr,
       "获取电话次数超限",
       std::nullopt},
      {"the HTTP layer's own failure", {{"mode", "close"}}, nullptr, "", std::nullopt},
      {"past the limit",
       nullptr,
       {{"limit", 0}, {"round", "spent"}},
       "获取电话次数超限",
       std::nullopt},
      {"a number",
       nullptr,
       {{"limit", 1}, {"round", "fresh"}, {"phone", "13912345678"}},
       S::current().phone_number_copied(),
       QString("13912345678")},
      {"the limit reached by the previous look-up",
       nullptr,
       {{"limit", 1}, {"round", "fresh"}, {"phone", "13912345678"}},
       "获取电话次数超限",
       std::nullopt},
  };
  QGuiApplication::clipboard()->setText("before");
  int person = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rest().clearRoutes();
    if (!c.route.is_null())
      rest().route("/mobile", c.route);
    if (!c.phone.is_null())
      rest().data("phone", c.phone);
    // Each case on a freshly chosen card (a switch clears the number).
    const QString jid = (person++ % 2) ? "wu.tao@zorvi.local" : "chen.hao@zorvi.local";
    choose(jid);
    ASSERT_TRUE(waitShown(jid.toStdString(), jid.startsWith("wu") ? "ZV1016" : "ZV1001"));
    EXPECT_FALSE(card().phoneNum.has_value());
    const std::size_t before = asked("/mobile");
    dispatch(UserCardActionCreator::getPhoneNum());
    ASSERT_TRUE(testing_support::pumpUntil([&] { return asked("/mobile") == before + 1; }, 5000));
    if (!c.toast.isEmpty()) {
      ASSERT_TRUE(testing_support::pumpUntil([&] { return toastsSaying(c.toast) == 1; }, 5000));
    }
    finishRequests();
    EXPECT_EQ(card().phoneNum, c.number);
    EXPECT_EQ(ToastUtils::visibleToasts().size(), c.toast.isEmpty() ? 0u : 1u);
    EXPECT_EQ(label("userCardPhone"), c.number.value_or(S::current().click_view()));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), c.number.value_or("before"));
    if (c.number) {
      // Once known, another tap asks nothing.
      dispatch(UserCardActionCreator::getPhoneNum());
      finishRequests();
      EXPECT_EQ(asked("/mobile"), before + 1);
      QGuiApplication::clipboard()->setText("before");
    }
    clearToasts();
  }
}

}  // namespace
