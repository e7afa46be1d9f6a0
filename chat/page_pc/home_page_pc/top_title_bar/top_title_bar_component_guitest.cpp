// The bar above the open conversation as a user meets it: the title's
// fallbacks, the right-hand items of single and group chats, and the group
// plug-in panels opened, closed by the user and kept closed for that
// conversation, with the native web view's calls recorded on its channel.
#include "page_pc/home_page_pc/top_title_bar/top_title_bar_component.h"

#include "manager/group_manager.h"
#include "page/group_pages.h"
#include "routers_config/route_config.h"
#include "testing/qt_test_support.h"
#include "utils/log.h"
#include "window/window_states.h"

#include "models/conversation.h"
#include "models/zorvi_base_info.h"
#include "page_pc/home_page_pc/top_title_bar_action.h"
#include "testing/temp_preferences.h"
#include "testing/window_recorder.h"
#include "utils/pc_webview_control.h"
#include "utils/storage_util.h"
#include "views/commom_widget.h"

#include "platform/channel/channel.h"
#include "platform/navigator/navigator.h"
#include "platform/plaintext/testing/shown_text.h"

#include "testing/widget_app.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct TtbgHost {
  TopTitleBarComponentState bar;
  std::shared_ptr<Conversation> desk;
};

class TtbgHostView : public platform::pages::View<TtbgHost> {
 public:
  void build() override {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(slot("topTitleBar"));
  }
  void render(const TtbgHost&) override {}
};

constexpr char kTtbgIcons[] = "https://127.0.0.1:9/";

ImGroupMucPlugin ttbgPlugin(const char* name, bool webshow, std::int64_t type = 1) {
  ImGroupMucPlugin p;
  p.mucName = "g1";
  PluginData d;
  // The bar loads its icons: from a closed loopback port, so no name lookup is still running
  // when the test program ends (Qt's lookup thread then crashed at exit, about once in 60 runs).
  d.iconurl = std::string(kTtbgIcons) + name + ".png";
  d.iconhoverurl = std::string(kTtbgIcons) + name + "-on.png";
  d.icontip = name;
  d.eventurl = std::string("https://app.example/") + name;
  d.icontype = type;
  d.webshow = webshow;
  p.pluginData = d;
  return p;
}

std::shared_ptr<Conversation> ttbgConversation(const char* id, const char* title, int type) {
  auto c = std::make_shared<Conversation>();
  c->id = QString::fromLatin1(id);
  c->title = QString::fromUtf8(title);
  c->chatType = type;
  return c;
}

class TopTitleBarTest : public ::testing::Test {
 public:
  // The process's one application object.
  static void SetUpTestSuite() { testing_support::widgetApp(); }

 protected:
  void SetUp() override {
    TopTitleBarStore::instance().reset();
    PCWebViewControl::resetForTest();
    PCWebViewControl::setMessengerForTest(&messenger);
    platform::channel::MethodChannel(messenger, QStringLiteral("webview_mac"))
        .setMethodCallHandler(
            [this](const platform::channel::MethodCall& call, platform::channel::MethodResult r) {
              const QVariantMap m = call.arguments.toMap();
              QString line = call.method;
              for (const char* k : {"url", "identifier", "width", "top", "right", "bottom"})
                if (m.contains(k))
                  line += QStringLiteral(" %1=%2").arg(k, m.value(k).toString());
              webCalls << line;
              if (call.method == QLatin1String("showWebView"))
                r.success(QVariantMap{{"tag", nextTag++}});
              else
                r.success();
            });
    page = std::make_shared<platform::pages::Page<TtbgHost>>();
    page->addSlot<TopTitleBarComponentState>(
        "topTitleBar", TopTitleBarComponent::create(),
        {[](const TtbgHost& h) {
           auto t = h.bar;
           t.currentDesktopConversation = h.desk;
           return t;
         },
         [](TtbgHost& h, const TopTitleBarComponentState& t) { h.bar = t; }});
    page->view = platform::pages::viewOf<TtbgHost, TtbgHostView>();
    nav = std::make_unique<platform::navigator::Navigator>();
    nav->resize(900, 100);
    root = page->build();
    rootTask = std::make_unique<QCoro::Task<QVariant>>(nav->push(root));
    nav->show();
    pump();
  }
  void TearDown() override {
    nav.reset();
    pump();
    PCWebViewControl::resetForTest();
    TopTitleBarStore::instance().reset();
  }
  void pump() {
    for (int i = 0; i < 3; ++i) {
      QApplication::processEvents();
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  void dispatch(const platform::pages::Action& a) {
    static_cast<platform::pages::View<TtbgHost>*>(root)->dispatch(a);
    pump();
  }
  TopTitleBarComponentState state() {
    return static_cast<platform::pages::View<TtbgHost>*>(root)->context().state().bar;
  }
  // Opens a conversation as the home does.
  void open(std::shared_ptr<Conversation> c, std::vector<ImGroupMucPlugin> plugins = {}) {
    dispatch(TopTitleBarComponentActionCreator::updateConversation(c));
    dispatch(TopTitleBarComponentActionCreator::updateExtraButtons(std::move(plugins)));
  }
  // The right-hand items as "name:tooltip", in order.
  QStringList items() {
    QStringList out;
    auto* box = root->findChild<QWidget*>(QStringLiteral("topTitleBarItems"));
    for (auto* tip : box->findChildren<CommonTooltip*>(Qt::FindDirectChildrenOnly)) {
      QWidget* icon = tip->findChild<QWidget*>(tip->objectName().chopped(3));
      out << icon->objectName() + ":" + tip->message();
    }
    return out;
  }
  QString iconOf(const char* name) {
    auto* w = root->findChild<QWidget*>(QString::fromLatin1(name));
    return w ? w->property("icon").toString() : QString("missing");
  }
  void tap(const char* name) {
    // The row rebuilt by the last tap is laid out and shown first.
    pump();
    auto* w = root->findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_TRUE(w) << name;
    ASSERT_TRUE(w->isVisible()) << name;
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    pump();
  }
  QString current() {
    const auto p = state().currentMucPlugin;
    return p ? QString::fromStdString(p->pluginData->icontip.value_or("")) : QString("none");
  }

  testing_support::TempPreferences prefs;
  platform::channel::Messenger messenger;
  std::shared_ptr<platform::pages::Page<TtbgHost>> page;
  std::unique_ptr<platform::navigator::Navigator> nav;
  QWidget* root = nullptr;
  std::unique_ptr<QCoro::Task<QVariant>> rootTask;
  QStringList webCalls;
  int nextTag = 7;
};

TEST(TopTitleBarTitle, FallsBackFromTitleToCardNameToId) {
  struct Case {
    const char* name;
    const char* title;
    std::optional<std::string> cardName;
    const char* shown;
  };
  const Case cases[] = {
      {"own title", "Team", std::string("Ann"), "Team"},
      {"no title: the card's name", "", std::string("Ann"), "Ann"},
      {"empty card name: the id", "", std::string(""), "u1@zorvi"},
      {"no card: the id", "", std::nullopt, "u1@zorvi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TopTitleBarComponentState s;
    s.curConversation = ttbgConversation("u1@zorvi", c.title, 0);
    if (c.cardName) {
      CardInfo card;
      card.name = *c.cardName;
      s.cardInfo = card;
    }
    EXPECT_EQ(TopTitleBarComponent::titleOf(s), QString::fromUtf8(c.shown));
  }
  EXPECT_EQ(TopTitleBarComponent::titleOf({}), QString());
}

// A group's name and the partner's signature come from outside: the bar shows them as the text
// they are, an "&" in the title too.
TEST_F(TopTitleBarTest, TheTitleAndTheSignatureAreShownAsTheTextTheyAre) {
  namespace pt = platform::plaintext::testing;
  int n = 0;
  for (const QString& text :
       pt::markupTexts() + QStringList{QString(7'340'032, QLatin1Char('x'))}) {
    SCOPED_TRACE(text.left(80).toStdString());
    const std::string title = "Tom & Jerry " + text.left(40).toStdString();
    open(ttbgConversation(QString("m%1").arg(n++).toLatin1().constData(), title.c_str(), 0));
    CardInfo card;
    card.name = "Ann";
    card.mood = text.toStdString();
    dispatch(TopTitleBarComponentActionCreator::setCardInfo(card));
    auto* shownTitle = root->findChild<QPushButton*>("topTitleBarTitle");
    ASSERT_NE(shownTitle, nullptr);
    const QString drawn = pt::buttonShows(shownTitle->text());
    EXPECT_TRUE(drawn.startsWith(QStringLiteral("Tom & Jerry ")) ||
                QString::fromStdString(title).startsWith(drawn.chopped(1)))
        << drawn.toStdString();
    auto* mood = root->findChild<QLabel*>("topTitleBarMood");
    ASSERT_NE(mood, nullptr);
    EXPECT_TRUE(mood->isVisible());
    const pt::ShownText read = pt::shownText(mood, text);
    EXPECT_EQ(read.labels, 1) << mood->text().toStdString();
    EXPECT_TRUE(read.faults.isEmpty()) << read.faults.join(", ").toStdString();
  }
}

TEST_F(TopTitleBarTest, TheRightHandItemsOfSingleAndGroupChats) {
  struct Case {
    const char* name;
    std::optional<bool> strInvisible;
    int chatType;
    QStringList items;
  };
  const Case cases[] = {
      {"single chat, preference missing", std::nullopt, 0, {"titleBarInvite:创建群组"}},
      {"single chat, organisation hidden", false, 0, {"titleBarInvite:创建群组"}},
      {"single chat, organisation shown",
       true,
       0,
       {"titleBarStructure:组织架构", "titleBarInvite:创建群组"}},
      {"group chat: invite and members, no organisation",
       true,
       1,
       {"titleBarInvite:邀请入群", "titleBarMembers:群组界面"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.strInvisible)
      StorageUtil::_ins().putBool(QStringLiteral("str_invisible"), *c.strInvisible);
    // A new conversation each time, so the bar rebuilds for the preference.
    open(ttbgConversation(QString("c%1").arg(n++).toLatin1().constData(), "T", c.chatType));
    EXPECT_EQ(items(), c.items);
  }
}

TEST_F(TopTitleBarTest, PluginPanelsOpenCloseAndStayClosedPerConversation) {
  auto group = ttbgConversation("g1@conference.zorvi", "G", 1);
  // Two that open by themselves: the later one wins.
  open(group, {ttbgPlugin("vote", true), ttbgPlugin("docs", true)});
  EXPECT_EQ(current(), "docs");
  ASSERT_EQ(webCalls, QStringList({"showWebView url=https://app.example/docs width=370 top=50 "
                                   "right=0 bottom=-50"}));
  EXPECT_EQ(items(), QStringList({"titleBarInvite:邀请入群", "titleBarMembers:群组界面",
                                  "titleBarPlugin0:vote", "titleBarPlugin1:docs"}));
  EXPECT_EQ(iconOf("titleBarPlugin1"), QString(kTtbgIcons) + "docs-on.png");
  EXPECT_EQ(iconOf("titleBarPlugin0"), QString(kTtbgIcons) + "vote.png");
  EXPECT_EQ(iconOf("titleBarMembers"), "pc_group_member_invisible") << "a panel covers the list";

  // Its button closes the panel; the group opened again keeps it closed.
  webCalls.clear();
  tap("titleBarPlugin1");
  EXPECT_EQ(current(), "none");
  EXPECT_EQ(webCalls, QStringList({"hideAllWebView"}));
  EXPECT_TRUE(TopTitleBarStore::instance().pluginPanelClosed);
  webCalls.clear();
  open(group, {ttbgPlugin("vote", true), ttbgPlugin("docs", true)});
  EXPECT_EQ(current(), "none");
  EXPECT_EQ(webCalls, QStringList({"hideAllWebView"}));

  // Another group's automatic plug-in becomes current, but its panel stays
  // hidden while the user's close holds.
  webCalls.clear();
  auto other = ttbgConversation("g2@conference.zorvi", "H", 1);
  open(other, {ttbgPlugin("wiki", true)});
  EXPECT_EQ(current(), "wiki");
  EXPECT_EQ(webCalls, QStringList({"hideAllWebView"}));
  EXPECT_EQ(iconOf("titleBarPlugin0"), QString(kTtbgIcons) + "wiki.png") << "not selected";

  // Back in the first group, a tap opens the closed panel anew.
  open(group, {ttbgPlugin("vote", true), ttbgPlugin("docs", true)});
  webCalls.clear();
  tap("titleBarPlugin1");
  EXPECT_EQ(current(), "docs");
  EXPECT_FALSE(TopTitleBarStore::instance().pluginPanelClosed);
  EXPECT_TRUE(GroupManager::instance().hideGroupBarInfo);
  EXPECT_EQ(webCalls, QStringList({"showWebView url=https://app.example/docs width=370 top=50 "
                                   "right=0 bottom=-50"}));
  // The other plug-in opens over it; tapped later, the first is shown again, not reloaded.
  webCalls.clear();
  tap("titleBarPlugin0");
  EXPECT_EQ(current(), "vote");
  tap("titleBarPlugin1");
  EXPECT_EQ(current(), "docs");
  EXPECT_EQ(webCalls, QStringList({"showWebView url=https://app.example/vote width=370 top=50 "
                                   "right=0 bottom=-50",
                                   "showViewWithIdentifier identifier=8"}))
      << webCalls.join(" | ").toStdString();

  // The member toggle closes the open panel and shows the list; again, it hides it.
  webCalls.clear();
  tap("titleBarMembers");
  EXPECT_EQ(current(), "none");
  EXPECT_FALSE(GroupManager::instance().hideGroupBarInfo);
  EXPECT_EQ(webCalls, QStringList({"hideAllWebView"}));
  EXPECT_EQ(TopTitleBarStore::instance().webSwitchStore.at(
                "g1@conference.zorvi_https://app.example/docs"),
            -1);
  EXPECT_EQ(iconOf("titleBarMembers"), "pc_group_member_visible");
  tap("titleBarMembers");
  EXPECT_TRUE(GroupManager::instance().hideGroupBarInfo);
  EXPECT_EQ(iconOf("titleBarMembers"), "pc_group_member_invisible");
  tap("titleBarMembers");
  EXPECT_FALSE(GroupManager::instance().hideGroupBarInfo);

  // An empty list leaves the current plug-in alone.
  tap("titleBarPlugin0");
  ASSERT_EQ(current(), "vote");
  dispatch(TopTitleBarComponentActionCreator::updateExtraButtons({}));
  EXPECT_EQ(current(), "vote");
}

// The panel's page closes itself (its "closeH5", as the bridge hands it on):
// the title bar puts the panel away and the next tap opens the page anew
// instead of showing the closed view's identifier.
TEST_F(TopTitleBarTest, APanelWhosePageClosedItselfOpensAgainOnTheNextTap) {
  auto group = ttbgConversation("g1@conference.zorvi", "G", 1);
  open(group, {ttbgPlugin("vote", false), ttbgPlugin("docs", true)});
  ASSERT_EQ(current(), "docs");
  const QString docs = "g1@conference.zorvi_https://app.example/docs";
  const int shown = TopTitleBarStore::instance().webSwitchStore.at(docs);
  ASSERT_GT(shown, 0);
  // Another view closing leaves the panel alone.
  testing_support::wait(PCWebViewControl::closeWebViewInPc(shown + 100));
  pump();
  EXPECT_EQ(current(), "docs");
  EXPECT_EQ(TopTitleBarStore::instance().webSwitchStore.at(docs), shown);

  testing_support::wait(PCWebViewControl::closeWebViewInPc(shown));
  pump();
  EXPECT_EQ(current(), "none");
  EXPECT_EQ(TopTitleBarStore::instance().webSwitchStore.at(docs), -1);
  EXPECT_EQ(iconOf("titleBarPlugin1"), QString(kTtbgIcons) + "docs.png") << "not selected";
  webCalls.clear();
  tap("titleBarPlugin1");
  EXPECT_EQ(current(), "docs");
  EXPECT_EQ(webCalls, QStringList({"showWebView url=https://app.example/docs width=370 top=50 "
                                   "right=0 bottom=-50"}));
  // Every view closed at once: the same.
  testing_support::wait(PCWebViewControl::closeWebViewInPc());
  pump();
  EXPECT_EQ(current(), "none");
  webCalls.clear();
  tap("titleBarPlugin1");
  EXPECT_EQ(webCalls.size(), 1);
  EXPECT_TRUE(webCalls.value(0).startsWith("showWebView url=https://app.example/docs"));
}

TEST_F(TopTitleBarTest, APluginWithoutDataOpensAnEmptyAddressThatIsTriedAgain) {
  ImGroupMucPlugin bare;
  bare.mucName = "g1";
  auto group = ttbgConversation("g1@conference.zorvi", "G", 1);
  open(group, {bare});
  EXPECT_EQ(items().last(), "titleBarPlugin0:");
  webCalls.clear();
  tap("titleBarPlugin0");
  // An empty address is not opened and counts as -1, so the next tap tries again.
  EXPECT_EQ(TopTitleBarStore::instance().webSwitchStore.at("g1@conference.zorvi_"), -1);
  EXPECT_TRUE(webCalls.isEmpty());
}

// The button names the action of the conversation kind and opens the
// invitation window with what its picker needs: the group to invite into, or
// the peer to start a group with, and the signed-in user.
TEST_F(TopTitleBarTest, TheInviteButtonOpensTheInvitationWindowWithItsData) {
  testing_support::WindowRecorder windows;
  ASSERT_TRUE(windows.listening()) << windows.error().toStdString();
  registerGroupPages();
  ASSERT_TRUE(RouteConfig::isBuilt(QString::fromLatin1(GroupInvitationWindowState::route)));
  ZorviBaseInfo::_instance().userName = QStringLiteral("me");
  ZorviBaseInfo::_instance().domain = QStringLiteral("zorvi");
  struct Case {
    const char* name;
    int chatType;
    std::optional<CardInfo> card;
    const char* tip;
    const char* groupId;
    const char* userId;
  };
  CardInfo peer;
  peer.userId = "ann";
  peer.xmppId = "ann@zorvi";
  CardInfo group;
  group.groupId = "g1@conference.zorvi";
  const Case cases[] = {
      {"single chat: a group with the peer", 0, peer, "创建群组", "", "ann@zorvi"},
      // A group's card holds no peer: the group's own id stands in its place.
      {"group chat: invite into the group", 1, group, "邀请入群", "g1@conference.zorvi",
       "g1@conference.zorvi"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(ttbgConversation(QString("c%1").arg(n++).toLatin1().constData(), "T", c.chatType));
    dispatch(TopTitleBarComponentActionCreator::setCardInfo(c.card));
    EXPECT_TRUE(items().contains(QStringLiteral("titleBarInvite:") + QString::fromUtf8(c.tip)));
    tap("titleBarInvite");
    const QList<QJsonObject> opened = windows.windows(n);
    ASSERT_EQ(opened.size(), n);
    const QJsonObject w = opened.back();
    EXPECT_EQ(w.value("class").toString(), "GroupInvitationWindow");
    EXPECT_EQ(w.value("groupId").toString(), c.groupId);
    EXPECT_EQ(w.value("userId").toString(), c.userId);
    EXPECT_EQ(w.value("selfId").toString(), ZorviBaseInfo::_instance().getFullJid());
  }
  EXPECT_FALSE(MultipleWindowUtils::windowsOf(QStringLiteral("GroupInvitationWindow")).isEmpty());
}

}  // namespace
