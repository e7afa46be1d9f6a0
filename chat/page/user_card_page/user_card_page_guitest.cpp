// The card embedded in a host page, as the organisation tree holds it, against the REST
// peer's demo data and the user's real database: two people chosen quickly leave only the
// second with none of the first's late answers, the supervisor tap (and where it must not
// switch), the own mood saved when its field loses the focus, the phone look-up's
// outcomes as the peer answers, and the avatar and department taps.
//
// The same card as a card window, whose every read and tap goes to the main window as a window
// method: here the main window's side of the hub runs in this process and answers with the main
// window's own methods, so the calls travel the real link and protocol.
#include "manager/home_peers_fixture.h"

#include "generated/l10n.h"
#include "page/large_avatar_page/large_avatar_page.h"
#include "page/user_card_page/user_card_page.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "routers_config/route_config.h"
#include "tools/dio_manager.h"
#include "utils/event_bus.h"
#include "utils/multiple_windows.h"
#include "utils/storage_util.h"
#include "utils/toast_utils.h"
#include "window/desktop_window.h"
#include "window/main_window_methods.h"

#include "platform/navigator/navigator.h"
#include "platform/pages/page.h"
#include "platform/plaintext/testing/shown_text.h"
#include "platform/windows/hub_frame.h"
#include "platform/windows/window_hub.h"
#include "platform/windows/window_shell.h"

#include "testing/widget_app.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QImage>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "suite_test_path.h"

#include <any>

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
    testing_support::widgetApp();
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
    openRootNavigator(500, 700);
    host = std::make_shared<platform::pages::Page<UcgHost>>();
    host->initState = [](const QVariantMap&) { return UcgHost{}; };
    host->addSlot<UserCardState>("userCard", UserCardPage::create(),
                                 {[](const UcgHost& h) { return h.card; },
                                  [](UcgHost& h, const UserCardState& c) { h.card = c; }});
    host->view = platform::pages::viewOf<UcgHost, UcgHostView>();
    root = host->build();
    rootTask = std::make_unique<QCoro::Task<QVariant>>(nav->push(root));
    nav->show();
    registerLargeAvatarPage();
  }
  void TearDown() override {
    for (auto& [name, handle] : ucgHandles)
      EventBus::instance().removeEvent(name, handle);
    ucgHandles.clear();
    StorageUtil::_ins().removeValue(QStringLiteral("str_invisible"));
    RouteConfig::detachAllForTest();
    closeRootNavigator();
    rootTask.reset();
    HomePeersTest::TearDown();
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

  // The payloads of `name` committed from now on.
  std::vector<std::any>& listenTo(const QString& name) {
    auto& list = ucgEvents[name];
    ucgHandles.emplace_back(
        name, EventBus::instance().addEvent(name, [&list](const QString&, const std::any& p,
                                                          const std::any&) { list.push_back(p); }));
    return list;
  }
  // The large-avatar dialog on top of the navigator, or null.
  QWidget* avatarDialog() const {
    QWidget* top = nav->currentWidget();
    return top && top->objectName() == "largeAvatarDialog" ? top : nullptr;
  }
  LargeAvatarState avatarDialogState() const {
    return avatarDialog()->findChild<platform::pages::View<LargeAvatarState>*>()->context().state();
  }
  // A left click in the middle of `w`, as the user taps it.
  static void tap(QWidget* w) {
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isVisible());
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  }

  std::shared_ptr<platform::pages::Page<UcgHost>> host;
  QWidget* root = nullptr;
  std::unique_ptr<QCoro::Task<QVariant>> rootTask;
  const std::string vcardPath = "/package/newapi/domain/get_vcard_info.belmo";
  std::map<QString, std::vector<std::any>> ucgEvents;
  std::vector<std::pair<QString, EventBus::Handle>> ucgHandles;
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
      {"the head has no supervisor", "lin.xiaoyu@zorvi.local", nullptr, "ZV1008",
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

// Signed in, the client's save of its own signature carries the session the IM server issued:
// its key is a random one, written for the REST server only (0600), and the REST server takes
// the save as the signed-in user's and keeps it, so the card shows it when read again.
TEST_F(UserCardEmbeddedTest, TheOwnSignatureIsSavedInTheSessionTheImServerIssued) {
  const std::string profilePath = "/package/newapi/profile/set_profile.belmo";
  loginDemo();
  const QString key = ZorviBaseInfo::_instance().remoteKey;
  EXPECT_TRUE(key.startsWith("key-"));
  EXPECT_GE(key.size(), 36) << "not a connection number";
  const QString register_ = QString::fromStdString(groupsDir_->file("sessions.json"));
  QFile file(register_);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains(key.toUtf8()));
  EXPECT_EQ(file.permissions() &
                (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
            QFile::Permissions());

  choose("demo@zorvi.local");
  ASSERT_TRUE(waitShown("demo@zorvi.local", "ZV1002"));
  auto* field = root->findChild<QPlainTextEdit*>("userCardMoodField");
  ASSERT_TRUE(field);
  const std::size_t before = rest().requestsTo(profilePath).size();
  // The test's clock stands years before the bind the IM server dated the key by: a digest of
  // that time makes no session, and the save is not kept.
  field->setPlainText("在会议室 2");
  QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
  QApplication::sendEvent(field, &out);
  ASSERT_TRUE(testing_support::pumpUntil(
      [&] { return rest().requestsTo(profilePath).size() == before + 1; }, 5000));
  EXPECT_EQ(rest().requestsTo(profilePath).back().value("session", nlohmann::json()),
            nlohmann::json());
  finishRequests();
  // On this machine's time, as the client runs outside the tests, the digest lies in the
  // session's time.
  clock.setWallMs(QDateTime::currentMSecsSinceEpoch());
  field->setPlainText("在会议室 3");
  QApplication::sendEvent(field, &out);
  ASSERT_TRUE(testing_support::pumpUntil(
      [&] { return rest().requestsTo(profilePath).size() == before + 2; }, 5000));
  EXPECT_EQ(rest().requestsTo(profilePath).back().value("session", nlohmann::json()), "demo");
  finishRequests();
  choose("chen.hao@zorvi.local");
  ASSERT_TRUE(waitShown("chen.hao@zorvi.local", "ZV1001"));
  choose("demo@zorvi.local");
  ASSERT_TRUE(testing_support::pumpUntil(
      [&] { return card().info && card().info->mood.value_or("") == "在会议室 3"; }, 8000));
  // Back to the data set's empty signature for the other tests.
  field->setPlainText(QString());
  QApplication::sendEvent(field, &out);
  finishRequests();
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

TEST_F(UserCardEmbeddedTest, TheAvatarTapShowsTheLargeAvatarOverTheWindow) {
  choose("chen.hao@zorvi.local");
  ASSERT_TRUE(waitShown("chen.hao@zorvi.local", "ZV1001"));
  finishRequests();
  const std::string userId = card().info->userId.value_or("");
  const std::string headsrc = card().info->headsrc.value_or("");
  ASSERT_FALSE(userId.empty());
  ASSERT_FALSE(headsrc.empty()) << "the peer's card has an avatar address";
  ASSERT_EQ(avatarDialog(), nullptr);
  tap(root->findChild<QWidget*>("userCardAvatar"));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return avatarDialog() != nullptr; }, 5000));
  EXPECT_EQ(avatarDialogState().userId.toStdString(), userId);
  EXPECT_EQ(avatarDialogState().avatarUrl.toStdString(), headsrc);
  // Somebody else's avatar: shown, not replaceable.
  EXPECT_EQ(avatarDialog()->findChild<QLabel*>("largeAvatarTitle")->text(), "查看头像");
  EXPECT_EQ(avatarDialog()->findChild<QWidget*>("largeAvatarPick"), nullptr);
  // The embedded card stays where it is.
  EXPECT_TRUE(root->isVisibleTo(nav.get()));
  EXPECT_EQ(shownId(), "chen.hao@zorvi.local");
}

// The department tap as the preference "str_invisible" (whether the tree is shown) stands.
struct UcgDepartmentCase {
  const char* what;
  std::optional<bool> strInvisible;  // the stored preference; none: not stored
  bool opens;

  void store() const {
    if (strInvisible)
      StorageUtil::_ins().putBool(QStringLiteral("str_invisible"), *strInvisible);
    else
      StorageUtil::_ins().removeValue(QStringLiteral("str_invisible"));
  }
};
const UcgDepartmentCase kUcgDepartmentCases[] = {
    {"no preference stored", std::nullopt, true},
    {"the tree shown", true, true},
    {"the tree hidden", false, false},
};

TEST_F(UserCardEmbeddedTest, TheDepartmentTapOpensTheDepartmentUnlessTheTreeIsHidden) {
  auto& opened = listenTo("OPEN_DEPARTMENT");
  choose("wu.tao@zorvi.local");
  ASSERT_TRUE(waitShown("wu.tao@zorvi.local", "ZV1016"));
  finishRequests();
  ASSERT_EQ(label("userCardDepartment"), "/Zorvi/研发部/客户端");
  for (const UcgDepartmentCase& c : kUcgDepartmentCases) {
    SCOPED_TRACE(c.what);
    opened.clear();
    c.store();
    tap(root->findChild<QWidget*>("userCardDepartment"));
    testing_support::settle(20);
    if (!c.opens) {
      EXPECT_TRUE(opened.empty());
      continue;
    }
    // Committed at once, with the path the tree opens.
    ASSERT_EQ(opened.size(), 1u);
    const QString* path = std::any_cast<QString>(&opened[0]);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(*path, "/Zorvi/研发部/客户端");
  }
}

// The server hands out another's card: its name, signature, department and supervisor are
// shown as the text they are, whatever markup they hold; the signature's red tags paint no red.
TEST_F(UserCardEmbeddedTest, OthersNamesAndSignaturesAreShownAsTheTextTheyAre) {
  namespace pt = platform::plaintext::testing;
  int round = 0;
  for (const QString& text : pt::markupTexts()) {
    SCOPED_TRACE(text.toStdString());
    // Each round its own person, so that the card is built from this round's answers.
    const std::string who = "chen.hao";
    const std::string name = "陈" + std::to_string(++round) + text.toStdString();
    const std::string sn = "ZV9" + std::to_string(round);
    exec("update IM_User set name = ?, descinfo = ? where userid = ?",
         {name, "/Zorvi/" + text.toStdString(), who});
    nlohmann::json user = {{"username", who}, {"webname", name}, {"nickname", name},
                           {"imageurl", ""},  {"gender", "1"},   {"mood", text.toStdString()},
                           {"V", "1"},        {"type", "U"}};
    rest().route(
        vcardPath,
        {{"json",
          {{"ret", true},
           {"errcode", 0},
           {"errmsg", ""},
           {"data", nlohmann::json::array({{{"domain", "zorvi.local"},
                                            {"users", nlohmann::json::array({user})}}})}}}});
    rest().route("/leader", {{"json",
                              {{"ret", true},
                               {"errcode", 0},
                               {"errmsg", ""},
                               {"data",
                                {{"leader", text.toStdString()},
                                 {"email", "x@example.org"},
                                 {"zorvi_id", "boss"},
                                 {"sn", sn}}}}}});
    choose(round % 2 ? "wu.tao@zorvi.local" : "lin.xiaoyu@zorvi.local");
    testing_support::settle(20);
    choose("chen.hao@zorvi.local");
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] {
          return label("userCardMood") == text && label("userCardNumber") == testing_support::q(sn);
        },
        8000));
    finishRequests();
    for (const char* shown :
         {"userCardName", "userCardMood", "userCardDepartment", "userCardSupervisor"}) {
      SCOPED_TRACE(shown);
      auto* l = root->findChild<QLabel*>(shown);
      ASSERT_NE(l, nullptr);
      EXPECT_TRUE(l->isVisible());
      const pt::ShownText read = pt::shownText(l, text);
      EXPECT_EQ(read.labels, 1) << l->text().toStdString();
      EXPECT_TRUE(read.faults.isEmpty()) << read.faults.join(", ").toStdString();
    }
    EXPECT_EQ(label("userCardMood"), text);
    EXPECT_EQ(label("userCardSupervisor"), text);
    // As painted: the card's grey, never the tags' large red letters.
    const QImage painted = root->findChild<QLabel*>("userCardMood")->grab().toImage();
    int red = 0;
    for (int y = 0; y < painted.height(); ++y)
      for (int x = 0; x < painted.width(); ++x) {
        const QColor c = painted.pixelColor(x, y);
        red += c.red() > 180 && c.green() < 90 && c.blue() < 90;
      }
    EXPECT_EQ(red, 0);
  }
  rest().clearRoutes();
  exec(
      "update IM_User set name = '陈浩', descinfo = '/Zorvi/研发部/客户端' where userid = "
      "'chen.hao'");
}

// A signature far longer than the card: the card lays out its start, cut, and a tap on it shows
// the whole text.
TEST_F(UserCardEmbeddedTest, ASignatureFarLongerThanTheCardIsCutAndShownWholeOnATap) {
  QString whole;
  for (int i = 0; whole.size() < 1'000'000; ++i)
    whole += QStringLiteral("签名%1 ").arg(i);
  const nlohmann::json user = {{"username", "chen.hao"},
                               {"webname", "陈浩"},
                               {"nickname", "陈浩"},
                               {"imageurl", ""},
                               {"gender", "1"},
                               {"mood", whole.toStdString()},
                               {"V", "1"},
                               {"type", "U"}};
  rest().route(vcardPath,
               {{"json",
                 {{"ret", true},
                  {"errcode", 0},
                  {"errmsg", ""},
                  {"data", nlohmann::json::array({{{"domain", "zorvi.local"},
                                                   {"users", nlohmann::json::array({user})}}})}}}});
  choose("chen.hao@zorvi.local");
  ASSERT_TRUE(testing_support::pumpUntil(
      [&] { return card().info && card().info->mood.value_or("").size() > 1'000'000; }, 15000));
  testing_support::settle(20);
  auto* mood = root->findChild<QLabel*>("userCardMood");
  ASSERT_NE(mood, nullptr);
  ASSERT_TRUE(mood->isVisible());
  EXPECT_LE(mood->text().size(), 201);
  EXPECT_TRUE(mood->text().endsWith(QChar(0x2026)));
  EXPECT_TRUE(whole.startsWith(mood->text().chopped(1)));
  EXPECT_LT(mood->height(), 200) << "a few lines, not the whole text";

  EXPECT_EQ(root->findChild<QDialog*>("userCardWholeMood"), nullptr);
  tap(mood);
  auto* box = root->findChild<QDialog*>("userCardWholeMood");
  ASSERT_NE(box, nullptr);
  auto* text = box->findChild<QPlainTextEdit*>("userCardWholeMoodText");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_EQ(text->toPlainText(), whole);
  box->close();
  rest().clearRoutes();
}

// The main window's end of the hub in this process: every call of the card window is answered
// by the main window's own method of that name, and recorded.
class UcgMainWindowEnd {
 public:
  struct Call {
    QString method;
    QVariant argument;
  };

  explicit UcgMainWindowEnd(const QString& path) {
    QObject::connect(&server_, &QLocalServer::newConnection, [this] {
      while (QLocalSocket* s = server_.nextPendingConnection())
        QObject::connect(s, &QLocalSocket::readyRead, s, [this, s] { onReadable(s); });
    });
    listening_ = server_.listen(path);
  }
  bool listening() const { return listening_; }
  // The card window's link, connected to this end.
  std::unique_ptr<platform::windows::HubLink> connect() {
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(server_.fullServerName());
    if (!socket->waitForConnected(5000))
      return nullptr;
    return std::make_unique<platform::windows::HubLink>(std::move(socket));
  }
  std::vector<Call> calls;
  int answered = 0;

 private:
  void onReadable(QLocalSocket* s) {
    buffer_ += s->readAll();
    while (std::optional<QVariant> frame = platform::windows::takeFrame(buffer_)) {
      const QVariantMap m = frame->toMap();
      calls.push_back({m.value("method").toString(), m.value("argument")});
      platform::async::spawn(answer(s, m.value("call").toLongLong(), calls.back()));
    }
  }
  QCoro::Task<void> answer(QPointer<QLocalSocket> s, qint64 id, Call call) {
    QVariantMap reply{{"reply", id}, {"ok", false}, {"code", "no-handler"}};
    if (auto handler = main_window_methods::onMethodCall(call.method)) {
      std::optional<QVariant> result;
      try {
        QCoro::Task<QVariant> run = handler(call.argument);
        result = co_await std::move(run);
      } catch (const std::exception& e) {
        reply.insert("code", "error");
        reply.insert("message", QString::fromUtf8(e.what()));
      }
      if (result) {
        reply.insert("ok", true);
        reply.insert("result", *result);
      }
    }
    ++answered;
    if (s && s->state() == QLocalSocket::ConnectedState) {
      s->write(platform::windows::encodeFrame(reply));
      s->flush();
    }
  }

  QLocalServer server_;
  QByteArray buffer_;
  bool listening_ = false;
};

// A card window over the hub; the fixture's navigator and a home page stand for the main window.
class UserCardWindowTest : public UserCardEmbeddedTest {
 protected:
  void SetUp() override {
    UserCardEmbeddedTest::SetUp();
    home.reset(HomePagePc::create()->build());
    home->resize(900, 500);
    mainEnd = std::make_unique<UcgMainWindowEnd>(QString::fromStdString(dir.file("hub")));
    ASSERT_TRUE(mainEnd->listening());
    link = mainEnd->connect();
    ASSERT_NE(link, nullptr);
    MultipleWindowUtils::setLinkForTest(link.get());
    cardWindow = std::make_unique<QWidget>();
    cardWindow->resize(400, 560);
    new QVBoxLayout(cardWindow.get());
    cardShell = std::make_unique<platform::windows::WidgetWindowShell>(cardWindow.get());
    desktop_window::setShellForTest(cardShell.get());
  }
  void TearDown() override {
    delete cardView;
    cardView = nullptr;
    desktop_window::setShellForTest(nullptr);
    cardShell.reset();
    cardWindow.reset();
    MultipleWindowUtils::resetForTest();
    link.reset();
    testing_support::settle(10);
    mainEnd.reset();
    home.reset();
    UserCardEmbeddedTest::TearDown();
  }
  // Opens the card of `jid` in the card window, as its window's page, and waits for the last of
  // its five calls: the server's card, the only one with an avatar address (the local rows have
  // none).
  void openCard(const QString& jid) {
    cardView = UserCardPage::create()->build({{"userIdDomain", jid}}, cardWindow.get());
    cardWindow->layout()->addWidget(cardView);
    cardWindow->show();
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] {
          const UserCardState s = windowCard();
          return mainEnd->answered == 5 && s.opsInfo && s.info && s.info->headsrc &&
                 !s.info->headsrc->empty();
        },
        8000));
  }
  UserCardState windowCard() { return cardView->context().state(); }
  QStringList methods() const {
    QStringList out;
    for (const auto& c : mainEnd->calls)
      out << c.method;
    return out;
  }

  std::unique_ptr<QWidget> home;
  std::unique_ptr<UcgMainWindowEnd> mainEnd;
  std::unique_ptr<platform::windows::HubLink> link;
  std::unique_ptr<QWidget> cardWindow;
  std::unique_ptr<platform::windows::WidgetWindowShell> cardShell;
  platform::pages::View<UserCardState>* cardView = nullptr;
};

TEST_F(UserCardWindowTest, TheAvatarTapOpensTheLargeAvatarInTheMainWindowAndClosesTheCard) {
  auto& shown = listenTo("PC_SHOW_AVATAR_DIALOG");
  openCard("chen.hao@zorvi.local");
  EXPECT_EQ(methods(),
            (QStringList{"GET_LOGINED_USER_NAME", "getLocalUserCardInfoFromPC", "getOpsInfoFromPC",
                         "getStarManStatusFromPC", "getNetUserCardInfoFromPC"}));
  EXPECT_FALSE(windowCard().embeddedInStructure);
  const QString userId = QString::fromStdString(windowCard().info->userId.value_or(""));
  const QString headsrc = QString::fromStdString(windowCard().info->headsrc.value_or(""));
  ASSERT_FALSE(userId.isEmpty());
  ASSERT_FALSE(headsrc.isEmpty());
  ASSERT_TRUE(cardWindow->isVisible());

  tap(cardView->findChild<QWidget*>("userCardAvatar"));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return mainEnd->answered == 6; }, 5000));
  ASSERT_EQ(methods().size(), 6);
  EXPECT_EQ(mainEnd->calls[5].method, "OPEN_AVATAR_WINDOW");
  const QVariantMap sent = mainEnd->calls[5].argument.toMap();
  EXPECT_EQ(sent, (QVariantMap{{"userId", userId}, {"AVATAR_URL", headsrc}}));
  // The main window shows the dialog; the card window closes after the answer.
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return avatarDialog() != nullptr; }, 5000));
  EXPECT_EQ(avatarDialogState().userId, userId);
  EXPECT_EQ(avatarDialogState().avatarUrl, headsrc);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return !cardWindow->isVisible(); }, 5000));
}

// A card window has no title bar: its × in the top right corner closes it.
TEST_F(UserCardWindowTest, TheCloseControlClosesTheCardWindow) {
  openCard("chen.hao@zorvi.local");
  auto* close = cardView->findChild<QPushButton*>("userCardClose");
  ASSERT_NE(close, nullptr);
  ASSERT_TRUE(close->isVisible());
  const QRect at(close->mapTo(cardView, QPoint(0, 0)), close->size());
  EXPECT_TRUE(cardView->rect().contains(at));
  EXPECT_GT(at.left(), cardView->width() / 2);
  EXPECT_LT(at.top(), 40);
  const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(out);
  EXPECT_TRUE(cardWindow->grab().save(out + "/user-card.png"));
  QTest::mouseClick(close, Qt::LeftButton);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return !cardWindow->isVisible(); }, 5000));
}

TEST_F(UserCardWindowTest, TheDepartmentTapSendsThePathToTheMainWindow) {
  auto& opened = listenTo("OPEN_DEPARTMENT");
  openCard("wu.tao@zorvi.local");
  auto* department = cardView->findChild<QLabel*>("userCardDepartment");
  ASSERT_NE(department, nullptr);
  ASSERT_EQ(department->text(), "/Zorvi/研发部/客户端");
  for (const UcgDepartmentCase& c : kUcgDepartmentCases) {
    SCOPED_TRACE(c.what);
    opened.clear();
    c.store();
    const int before = mainEnd->answered;
    tap(department);
    if (!c.opens) {
      testing_support::settle(50);
      EXPECT_EQ(mainEnd->answered, before);
      EXPECT_TRUE(opened.empty());
      continue;
    }
    ASSERT_TRUE(testing_support::pumpUntil([&] { return mainEnd->answered == before + 1; }, 5000));
    EXPECT_EQ(mainEnd->calls.back().method, "OPEN_DEPARTMENT_FROM_PC");
    EXPECT_EQ(mainEnd->calls.back().argument.toString(), "/Zorvi/研发部/客户端");
    // The main window commits it to the organisation tree; the card window stays open.
    ASSERT_EQ(opened.size(), 1u);
    const QString* path = std::any_cast<QString>(&opened[0]);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(*path, "/Zorvi/研发部/客户端");
    EXPECT_TRUE(cardWindow->isVisible());
  }
}

}  // namespace
