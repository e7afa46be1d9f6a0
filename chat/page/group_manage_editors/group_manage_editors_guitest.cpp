// The group profile editors against the demo user's local card and the REST
// peer: an unchanged value sends nothing and closes without a result, one
// changed character sends the whole card and closes with the text, a refusal
// keeps the page and the text; the QR card shows the group link. And the join
// dialog's page: "加载失败" until the card, two presses two invitations, and
// the confirmation of this group closes it.
#include "manager/home_peers_fixture.h"
#include "testing/widget_app.h"

#include "generated/l10n.h"
#include "models/conversation.h"
#include "network/pb_iqmessage_parser.h"
#include "page/group_join_info_page/group_join_info_page.h"
#include "page/group_manage_editors/group_manage_editors.h"
#include "page/group_pages.h"
#include "routers_config/route_config.h"
#include "tools/scheme_utils.h"
#include "widgets/qr_code_view.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <map>

namespace {

const char* const kGmeGroup = "aurora@conference.zorvi.local";
const char* const kGmeVcard = "/package/newapi/muc/set_muc_vcard.belmo";

class GroupEditorsTest : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    home_test::HomePeersTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    ZorviBaseInfo::_instance().domain = "zorvi.local";
    exec(
        "insert or replace into IM_Group (groupid, name, introduce, headsrc, topic) values "
        "(?, 'Aurora 项目组', '日常沟通', 'a.png', '周五发布')",
        {std::string(kGmeGroup)});
    loginDemo();  // the group-card call needs the session's key
    markRequests({kGmeVcard});
    openRootNavigator(400, 600);
    // The page under the editors: the last route is never popped.
    base_ = std::make_unique<QCoro::Task<QVariant>>(nav->push(new QWidget()));
    nav->show();
  }
  void TearDown() override {
    closeRootNavigator();
    HomePeersTest::TearDown();
  }
  // Opens the editor of `field` with `value`; the route's result lands in `result_`.
  QWidget* openEditor(GroupProfileField field, const char* key, const QString& value) {
    QWidget* v = GroupManageEditors::create(field)->buildWidget(
        QVariantMap{{"groupId", kGmeGroup}, {QString::fromLatin1(key), value}}, nullptr);
    done_ = false;
    result_ = QVariant();
    platform::async::spawn([this, v]() -> QCoro::Task<void> {
      auto pushed = nav->push(v);
      result_ = co_await std::move(pushed);
      done_ = true;
    });
    testing_support::settle(50);
    return v;
  }
  void type(QWidget* v, const QString& text) {
    if (auto* line = v->findChild<QLineEdit*>("groupManageField"))
      line->setText(text);
    else
      v->findChild<QPlainTextEdit*>("groupManageField")->setPlainText(text);
  }
  bool done_ = false;
  QVariant result_;
  std::unique_ptr<QCoro::Task<QVariant>> base_;
  // The requests to `path` since the test began, once at least `n` arrived
  // (the event loop runs meanwhile: the client's calls go on).
  std::vector<nlohmann::json> fresh(const std::string& path, std::size_t n) {
    if (!bases_.count(path))
      bases_[path] = 0;
    const std::size_t base = bases_[path];
    testing_support::pumpUntil([&] { return rest().requestsTo(path).size() >= base + n; }, 8000);
    const auto all = rest().requestsTo(path);
    return std::vector<nlohmann::json>(all.begin() + std::ptrdiff_t(base), all.end());
  }
  void markRequests(std::initializer_list<const char*> paths) {
    for (const char* p : paths)
      bases_[p] = rest().requestsTo(p).size();
  }
  std::map<std::string, std::size_t> bases_;
};

TEST_F(GroupEditorsTest, UnchangedSendsNothingAndOneCharacterSendsTheWholeCard) {
  QWidget* v = openEditor(GroupProfileField::name, "groupName", "Aurora 项目组");
  v->findChild<QPushButton*>("groupManageSave")->click();
  ASSERT_TRUE(testing_support::pumpUntil([&] { return done_; }, 8000));
  EXPECT_FALSE(result_.isValid());
  EXPECT_TRUE(fresh(kGmeVcard, 0).empty());

  struct Case {
    GroupProfileField field;
    const char* key;
    QString typed;
    nlohmann::json card;
  };
  const Case cases[] = {
      {GroupProfileField::name,
       "groupName",
       "Aurora 项目组2",
       {{"muc_name", kGmeGroup},
        {"nick", "Aurora 项目组2"},
        {"title", "周五发布"},
        {"desc", "日常沟通"},
        {"pic", "a.png"}}},
      {GroupProfileField::notice,
       "groupNotice",
       "",
       {{"muc_name", kGmeGroup},
        {"nick", "Aurora 项目组"},
        {"title", ""},
        {"desc", "日常沟通"},
        {"pic", "a.png"}}},
  };
  std::size_t sent = 0;
  for (const Case& c : cases) {
    v = openEditor(c.field, c.key,
                   c.field == GroupProfileField::name ? "Aurora 项目组" : "周五发布");
    type(v, c.typed);
    v->findChild<QPushButton*>("groupManageSave")->click();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return done_; }, 8000)) << c.key;
    EXPECT_EQ(result_.toString(), c.typed);
    const auto bodies = fresh(kGmeVcard, ++sent);
    ASSERT_EQ(bodies.size(), sent);
    const auto body = nlohmann::json::parse(bodies.back().value("body", std::string("[]")));
    ASSERT_TRUE(body.is_array() && body.size() == 1u);
    EXPECT_EQ(body[0], c.card) << c.key;
  }
}

TEST_F(GroupEditorsTest, ARefusalKeepsThePageAndTheText) {
  rest().route(kGmeVcard, {{"fail", 1}});
  QWidget* v = openEditor(GroupProfileField::introduce, "groupIntroduce", "日常沟通");
  type(v, "新的简介");
  v->findChild<QPushButton*>("groupManageSave")->click();
  ASSERT_EQ(fresh(kGmeVcard, 1).size(), 1u);
  testing_support::settle(300);
  EXPECT_FALSE(done_);
  EXPECT_EQ(v->findChild<QPlainTextEdit*>("groupManageField")->toPlainText(), "新的简介");
}

TEST_F(GroupEditorsTest, TheQrCardShowsTheGroupLink) {
  CardInfo card;
  card.groupId = kGmeGroup;
  card.name = "Aurora 项目组";
  QWidget* v = GroupManageEditors::createQRCode()->buildWidget(
      QVariantMap{{"groupCardInfo", QVariant::fromValue(card)}}, nullptr);
  auto route = nav->push(v);
  testing_support::settle(50);
  EXPECT_EQ(v->findChild<QrCodeView*>("groupQrCode")->data(),
            QString("zorvi://group?id=") + kGmeGroup);
  EXPECT_EQ(v->findChild<QLabel*>("groupQrName")->text(), "Aurora 项目组");
  QWidget* empty = GroupManageEditors::createQRCode()->buildWidget(QVariantMap{}, nullptr);
  auto second = nav->push(empty);
  testing_support::settle(50);
  EXPECT_EQ(empty->findChild<QrCodeView*>("groupQrCode")->data(), "zorvi://group?id=");
}

TEST_F(GroupEditorsTest, TheJoinPageInvitesItselfAndClosesOnItsConfirmation) {
  peer().set({{"groups", {{kGmeGroup, {"lin.xiaoyu@zorvi.local"}}}},
              {"muc_fail", nlohmann::json::object()}});
  const std::size_t before = peer().received().size();
  QWidget* v =
      GroupJoinInfoPage::create()->buildWidget(QVariantMap{{"groupId", kGmeGroup}}, nullptr);
  bool closed = false;
  platform::async::spawn([&, v]() -> QCoro::Task<void> {
    auto pushed = nav->push(v);
    co_await std::move(pushed);
    closed = true;
  });
  auto* failed = v->findChild<QLabel*>("groupJoinLoadFailed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->text(), S::current().load_failed());
  ASSERT_TRUE(testing_support::pumpUntil(
      [&] { return v->findChild<QLabel*>("groupJoinName")->isVisible(); }, 8000));
  EXPECT_FALSE(v->findChild<QLabel*>("groupJoinName")->text().isEmpty());
  // Another group's confirmation leaves the dialog open.
  EventBus::instance().commit(QStringLiteral("group_invite_v2"),
                              QString("other@conference.zorvi.local"));
  testing_support::settle(50);
  EXPECT_FALSE(closed);
  v->findChild<QPushButton*>("groupJoinButton")->click();
  ASSERT_TRUE(testing_support::pumpUntil([&] { return closed; }, 8000));
  int invites = 0;
  const auto all = peer().received();
  for (std::size_t i = before; i < all.size(); ++i)
    invites += all[i]["inner"].value("definedKey", "") == "IQKeyMucInviteV2";
  EXPECT_EQ(invites, 1);
}

TEST_F(GroupEditorsTest, AGroupLinkOpensTheJoinDialogOrTheMembersConversation) {
  registerGroupPages();
  std::vector<std::any> opened;
  const auto h = EventBus::instance().addEvent(
      QStringLiteral("create_temp_and_scrollto_session"),
      [&](const QString&, const std::any& p, const std::any&) { opened.push_back(p); });
  GroupSchemeHandle::setMembershipCheck([](QString group, QString) -> QCoro::Task<bool> {
    auto read = IMDbManager::instance().checkIsInGroup(group.toStdString());
    co_return co_await std::move(read);
  });
  GroupSchemeHandle links;
  exec(
      "insert or replace into IM_Group_Member (memberid, groupid, name, affiliation) values "
      "('demo@zorvi.local', ?, '演示用户', '0')",
      {std::string(kGmeGroup)});
  struct Case {
    const char* group;
    bool member;
  };
  for (const Case c :
       {Case{"design-review@conference.zorvi.local", false}, Case{kGmeGroup, true}}) {
    SCOPED_TRACE(c.group);
    const int depth = nav->depth();
    platform::async::spawn(links.handleScheme(QUrl(QString(SchemeUtils::kGroupPrefix) + c.group)));
    if (c.member) {
      ASSERT_TRUE(testing_support::pumpUntil([&] { return !opened.empty(); }, 8000));
      // The link's handler sends the conversation itself, not a pointer to it.
      const auto* conversation = std::any_cast<Conversation>(&opened.back());
      ASSERT_TRUE(conversation);
      EXPECT_EQ(conversation->id, c.group);
      EXPECT_EQ(conversation->chatType.value_or(-1), 1);
      EXPECT_EQ(nav->depth(), depth);
    } else {
      ASSERT_TRUE(testing_support::pumpUntil([&] { return nav->depth() == depth + 1; }, 8000));
      auto* join = nav->findChild<QPushButton*>("groupJoinButton");
      ASSERT_TRUE(join);
      EXPECT_EQ(nav->currentWidget()->size(), QSize(350, 600));
      nav->findChild<QToolButton*>("groupJoinClose")->click();
      ASSERT_TRUE(testing_support::pumpUntil([&] { return nav->depth() == depth; }, 8000));
      EXPECT_TRUE(opened.empty());
    }
  }
  GroupSchemeHandle::setMembershipCheck(nullptr);
  EventBus::instance().removeEvent(QStringLiteral("create_temp_and_scrollto_session"), h);
  RouteConfig::detachAllForTest();
}

}  // namespace
