// The title bar's card reads against the demo user's real database: the card
// of a conversation without a title comes from the local tables, a card read
// for a conversation left meanwhile is dropped, and the organisation button
// opens the organisation tab at the card's person.
#include "manager/home_peers_fixture.h"

#include "models/card_model.h"
#include "models/conversation.h"
#include "page_pc/home_page_pc/status_bar/status_bar_component.h"
#include "page_pc/home_page_pc/top_title_bar/top_title_bar_component.h"
#include "page_pc/home_page_pc/top_title_bar_action.h"
#include "utils/event_bus.h"
#include "utils/pc_webview_control.h"
#include "utils/storage_util.h"
#include "window/window_states.h"

#include "platform/channel/channel.h"
#include "platform/navigator/navigator.h"

#include "testing/widget_app.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

struct TtbcHost {
  TopTitleBarComponentState bar;
  std::shared_ptr<Conversation> desk;
};

class TtbcHostView : public platform::pages::View<TtbcHost> {
 public:
  void build() override {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(slot("topTitleBar"));
  }
  void render(const TtbcHost&) override {}
};

std::shared_ptr<Conversation> ttbcConversation(const QString& id, const QString& title, int type) {
  auto c = std::make_shared<Conversation>();
  c->id = id;
  c->title = title;
  c->chatType = type;
  return c;
}

class TitleBarCardsTest : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    TopTitleBarStore::instance().reset();
    PCWebViewControl::resetForTest();
    PCWebViewControl::setMessengerForTest(&messenger);
    platform::channel::MethodChannel(messenger, QStringLiteral("webview_mac"))
        .setMethodCallHandler([](const platform::channel::MethodCall&,
                                 platform::channel::MethodResult r) { r.success(); });
    page = std::make_shared<platform::pages::Page<TtbcHost>>();
    page->addSlot<TopTitleBarComponentState>(
        "topTitleBar", TopTitleBarComponent::create(),
        {[](const TtbcHost& h) {
           auto t = h.bar;
           t.currentDesktopConversation = h.desk;
           return t;
         },
         [](TtbcHost& h, const TopTitleBarComponentState& t) { h.bar = t; }});
    page->reducers.on("test/desk", [](const TtbcHost& h, const platform::pages::Action& a) {
      TtbcHost n = h;
      n.desk = a.as<std::shared_ptr<Conversation>>();
      return n;
    });
    for (const char* t : {StatusBarAction::setCurrentTabIndex, "stuffStructure/openUserPath"})
      page->effects.on(t, [this](const platform::pages::Action& a,
                                 const platform::pages::Context<TtbcHost>&) { seen.push_back(a); });
    page->view = platform::pages::viewOf<TtbcHost, TtbcHostView>();
    nav = std::make_unique<platform::navigator::Navigator>();
    nav->resize(900, 100);
    root = page->build();
    rootTask = std::make_unique<QCoro::Task<QVariant>>(nav->push(root));
    nav->show();
    testing_support::settle(5);
  }
  void TearDown() override {
    nav.reset();
    testing_support::settle(5);
    PCWebViewControl::resetForTest();
    TopTitleBarStore::instance().reset();
    StorageUtil::_ins().removeValue(QStringLiteral("str_invisible"));
    HomePeersTest::TearDown();
  }
  void exec(const std::string& sql, platform::sql::Args args) {
    auto db = platform::async::testing::wait(IMDbManager::instance().getDatabase());
    platform::async::testing::wait(db.rawInsert(sql, std::move(args)));
  }
  void dispatch(const platform::pages::Action& a) {
    static_cast<platform::pages::View<TtbcHost>*>(root)->dispatch(a);
  }
  // Opens a conversation as the home does: the desk first, then the bar.
  void open(std::shared_ptr<Conversation> c) {
    dispatch(platform::pages::makeAction("test/desk", c));
    dispatch(TopTitleBarComponentActionCreator::updateConversation(c));
  }
  TopTitleBarComponentState state() {
    return static_cast<platform::pages::View<TtbcHost>*>(root)->context().state().bar;
  }
  QString cardName() {
    const auto c = state().cardInfo;
    return c ? QString::fromStdString(c->name.value_or("")) : QString("none");
  }

  platform::channel::Messenger messenger;
  std::shared_ptr<platform::pages::Page<TtbcHost>> page;
  std::unique_ptr<platform::navigator::Navigator> nav;
  QWidget* root = nullptr;
  std::unique_ptr<QCoro::Task<QVariant>> rootTask;
  std::vector<platform::pages::Action> seen;
};

TEST_F(TitleBarCardsTest, CardsComeFromTheLocalTablesAndALeftConversationsCardIsDropped) {
  exec("insert into IM_User (userid, xmppid, name) values (?, ?, ?)",
       {std::string("ann"), std::string("ann@zorvi.local"), std::string("Ann Lee")});
  exec("insert into IM_User (userid, xmppid, name) values (?, ?, ?)",
       {std::string("ben"), std::string("ben@zorvi.local"), std::string("Ben Wu")});
  exec("insert into IM_Group (groupid, name) values (?, ?)",
       {std::string("g7@conference.zorvi.local"), std::string("Team Seven")});
  struct Case {
    const char* name;
    QString id;
    int type;
    QString leaveFor;  // opened before the read returns; empty: none
    QString card;      // the card's name at the end, or "none"
  };
  const Case cases[] = {
      {"a single chat's card from IM_User", "ann@zorvi.local", 0, "", "Ann Lee"},
      {"a group's card from IM_Group", "g7@conference.zorvi.local", 1, "", "Team Seven"},
      {"no local row: no card", "nobody@zorvi.local", 0, "", "none"},
      {"left before the read returned: dropped", "ben@zorvi.local", 0, "room@zorvi.local", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dispatch(TopTitleBarComponentActionCreator::setCardInfo(std::nullopt));
    open(ttbcConversation(c.id, QString(), c.type));
    if (!c.leaveFor.isEmpty())
      open(ttbcConversation(c.leaveFor, "Room", 0));  // has a title: no read of its own
    // The reads run on the database's own thread; the loop takes the answers.
    ASSERT_TRUE(waitFor([] { return DioManager::instance().pendingRequests() == 0; }));
    testing_support::settle(30);
    EXPECT_EQ(cardName(), c.card);
  }
}

TEST_F(TitleBarCardsTest, TheOrganisationButtonOpensTheOrganisationTabAtThePerson) {
  exec("insert into IM_User (userid, xmppid, name) values (?, ?, ?)",
       {std::string("cai"), std::string("cai@zorvi.local"), std::string("Cai Min")});
  StorageUtil::_ins().putBool(QStringLiteral("str_invisible"), true);
  open(ttbcConversation("cai@zorvi.local", QString(), 0));
  ASSERT_TRUE(waitFor([&] { return cardName() == "Cai Min"; }));
  testing_support::settle(5);
  auto* button = root->findChild<QWidget*>(QStringLiteral("titleBarStructure"));
  ASSERT_TRUE(button && button->isVisible());
  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  testing_support::settle(5);
  QStringList got;
  for (const auto& a : seen) {
    if (a.type == StatusBarAction::setCurrentTabIndex)
      got << QString("tab %1").arg(a.as<int>());
    else
      got << "open " + QString::fromStdString(a.as<std::string>());
  }
  EXPECT_EQ(got, (QStringList{"tab 5", "open cai"}));
}

TEST_F(TitleBarCardsTest, TheTitleNamesThePartnersCardByItsJidAsTheAvatarDoes) {
  // A local row without its user id, as the name cache gives it: the title
  // still names the partner and the card is asked for the partner's JID, the
  // id a message's avatar opens the same card with.
  exec("insert into IM_User (userid, xmppid, name) values (?, ?, ?)",
       {std::string(""), std::string("lin@zorvi.local"), std::string("Lin Xiaoyu")});
  open(ttbcConversation("lin@zorvi.local", QString(), 0));
  ASSERT_TRUE(waitFor([&] { return cardName() == "Lin Xiaoyu"; }));
  testing_support::settle(5);
  EXPECT_EQ(TopTitleBarComponent::profileIdOf(state()), QStringLiteral("lin@zorvi.local"));
  // The window's own title names the open conversation for the task bar.
  EXPECT_EQ(nav->windowTitle(), QStringLiteral("Zorvi - Lin Xiaoyu"));
  // A group keeps its group id.
  open(ttbcConversation("g1@conference.zorvi.local", QStringLiteral("Aurora"), 1));
  testing_support::settle(5);
  EXPECT_EQ(TopTitleBarComponent::profileIdOf(state()),
            QStringLiteral("g1@conference.zorvi.local"));
  EXPECT_EQ(nav->windowTitle(), QStringLiteral("Zorvi - Aurora"));
  // 邀请入群 opens the picker in its invite mode for this group, never the create mode.
  const QVariantMap invite = TopTitleBarComponent::invitationDataOf(state());
  EXPECT_EQ(invite.value("groupId").toString(), QStringLiteral("g1@conference.zorvi.local"));
  const auto mode =
      GroupInvitationWindowState::fromInitData(GroupInvitationWindowState::toInitData(invite));
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->routeArguments().value("memberOperationType").toString(), "add_member");
  EXPECT_EQ(mode->routeArguments().value("groupId").toString(), "g1@conference.zorvi.local");
}

}  // namespace
