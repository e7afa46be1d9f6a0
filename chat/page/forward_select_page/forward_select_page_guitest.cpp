// The forward picker on screen against the signed-in peers: single pick hands
// back the tapped conversation, a one-by-one forward through the send button
// reaches the IM server in order, and the search lists hits that toggle the
// same targets as the recent list.
#include "page/forward_select_page/forward_select_page.h"

#include "manager/conversation_list_data_manager.h"
#include "manager/home_peers_fixture.h"
#include "network/im_signal.h"
#include "routers_config/route_config.h"

#include "platform/navigator/navigator.h"

#include "testing/widget_app.h"

#include "suite_test_path.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

namespace {

class ForwardPickerTest : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    loginDemo();
    exec(
        "insert or replace into IM_User (userid, xmppid, name, descinfo, headsrc) values "
        "('erin', 'erin@zorvi.local', 'Erin Search', '/Zorvi/QA', '')");
    auto& list = ConversationListDataManager::instance().conversationList;
    list.clear();
    for (const char* id : {"bob@zorvi.local", "carol@zorvi.local", "erin@zorvi.local"}) {
      auto c = std::make_shared<Conversation>(id, QString(), 0, QString(id).section('@', 0, 0),
                                              QString(), id, 0, 0);
      c->isTop = QString(id).startsWith("bob");
      list.push_back(c);
    }
    RouteConfig::attach(QString::fromLatin1(ForwardSelectPage::kRoute),
                        ForwardSelectPage::create());
    openRootNavigator(900, 700);
    base_ = new QWidget();
    rootTask_ = std::make_unique<QCoro::Task<QVariant>>(nav->push(base_));
    nav->show();
  }
  void TearDown() override {
    closeRootNavigator();
    rootTask_.reset();
    ConversationListDataManager::instance().conversationList.clear();
    RouteConfig::detachAllForTest();
    HomePeersTest::TearDown();
  }

  // The picker on screen (a closed one may wait for its deletion meanwhile).
  QWidget* picker() {
    for (QWidget* w : nav->findChildren<QWidget*>("forwardSelectPage"))
      if (w->isVisible())
        return w;
    return nullptr;
  }
  template <class W>
  W* part(const char* name) {
    return picker() ? picker()->findChild<W*>(name) : nullptr;
  }
  void clickRow(const char* listName, int row) {
    auto* list = part<QListView>(listName);
    ASSERT_TRUE(list);
    const QRect r = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
  }
  QStringList rowTitles(const char* listName) {
    QStringList out;
    auto* list = part<QListView>(listName);
    for (int i = 0; list && i < list->model()->rowCount(); ++i)
      out << list->model()->index(i, 0).data().toString();
    return out;
  }
  ForwardSelectState state() {
    return static_cast<platform::pages::View<ForwardSelectState>*>(picker())->context().state();
  }

  QWidget* base_ = nullptr;
  std::unique_ptr<QCoro::Task<QVariant>> rootTask_;
};

TEST_F(ForwardPickerTest, SinglePickHandsBackTheTappedConversation) {
  ForwardRequest r;
  r.isSingle = true;
  std::optional<Conversation> picked;
  bool done = false;
  platform::async::spawn([&]() -> QCoro::Task<void> {
    picked = co_await ForwardUtil::showForwardDialog(r);
    done = true;
  });
  ASSERT_TRUE(testing_support::pumpUntil([&] { return picker() && picker()->isVisible(); }, 3000));
  EXPECT_EQ(picker()->size(), QSize(480, 480));
  EXPECT_FALSE(part<QPushButton>("forwardSelectOk")->isVisible());
  EXPECT_EQ(rowTitles("forwardSelectList"), (QStringList{"bob", "carol", "erin"}));
  clickRow("forwardSelectList", 1);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return done; }, 3000));
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->id, "carol@zorvi.local");
  // The route form hands the same conversation back, as the share bridge reads it.
  QVariant viaRoute;
  bool routeDone = false;
  const QVariantMap single{{"isSingle", true}};
  QWidget* routePage =
      RouteConfig::buildPage(QString::fromLatin1(ForwardSelectPage::kRoute), single);
  platform::async::spawn([&]() -> QCoro::Task<void> {
    viaRoute = co_await nav->push(routePage);
    routeDone = true;
  });
  ASSERT_TRUE(testing_support::pumpUntil([&] { return picker() && picker()->isVisible(); }, 3000));
  clickRow("forwardSelectList", 0);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return routeDone; }, 3000));
  ASSERT_TRUE(viaRoute.canConvert<Conversation>());
  EXPECT_EQ(viaRoute.value<Conversation>().id, "bob@zorvi.local");
}

// In a 1000 x 600 window (less its menu bar) and in a lower one the picker
// keeps its buttons inside the window; a picture goes to <build>/screenshots/.
TEST_F(ForwardPickerTest, ThePickerFitsASmallWindow) {
  for (const QSize window : {QSize(1000, 575), QSize(1000, 420)}) {
    SCOPED_TRACE(window.height());
    nav->resize(window);
    ForwardRequest r;
    bool done = false;
    platform::async::spawn([&]() -> QCoro::Task<void> {
      co_await ForwardUtil::showForwardDialog(r);
      done = true;
    });
    ASSERT_TRUE(
        testing_support::pumpUntil([&] { return picker() && picker()->isVisible(); }, 3000));
    testing_support::settle(10);
    const QRect area = nav->rect();
    EXPECT_TRUE(area.contains(picker()->geometry()))
        << picker()->geometry().y() << " " << picker()->height() << " in " << area.height() << " "
        << nav->size().height();
    for (const char* name : {"forwardSelectCancel", "forwardSelectSend", "forwardSelectLeave"}) {
      auto* w = part<QWidget>(name);
      ASSERT_NE(w, nullptr) << name;
      EXPECT_TRUE(w->isVisible()) << name;
      const QRect at(w->mapTo(nav.get(), QPoint(0, 0)), w->size());
      EXPECT_TRUE(area.contains(at)) << name;
    }
    if (window.height() == 575) {
      const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
      QDir().mkpath(out);
      nav->grab().save(out + "/forward-picker-1000x600.png");
    }
    QTest::mouseClick(part<QPushButton>("forwardSelectCancel"), Qt::LeftButton);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return done; }, 3000));
  }
}

TEST_F(ForwardPickerTest, SendButtonForwardsOneByOneInOrderWithTheLeaveMessage) {
  ForwardRequest r;
  for (const char* id : {"m1", "m2"}) {
    auto m = std::make_shared<DialogueProvider>();
    m->msgid = id;
    m->content = std::string("forwarded ") + id;
    m->name = "bob";
    m->mFrom = "bob@zorvi.local";
    r.msgs.push_back(m);
  }
  r.currentConv = Conversation::temporary("bob@zorvi.local", 0);
  std::vector<std::string> listed;
  r.broadcast.dispatch = [&](const platform::pages::Action& a) { listed.push_back(a.type); };
  bool done = false;
  platform::async::spawn([&]() -> QCoro::Task<void> {
    co_await ForwardUtil::showForwardDialog(r);
    done = true;
  });
  ASSERT_TRUE(testing_support::pumpUntil([&] { return picker() && picker()->isVisible(); }, 3000));
  EXPECT_EQ(part<QLabel>("forwardSelectHeader")->text(), "发送给");
  EXPECT_FALSE(part<QLabel>("forwardSelectMid")->isVisible());
  // Ok with nothing chosen does nothing.
  QTest::mouseClick(part<QPushButton>("forwardSelectOk"), Qt::LeftButton);
  EXPECT_TRUE(picker());
  clickRow("forwardSelectList", 2);
  clickRow("forwardSelectList", 1);
  EXPECT_EQ(rowTitles("forwardSelectChosen"), (QStringList{"erin", "carol"}));
  EXPECT_EQ(part<QLabel>("forwardSelectHeader")->text(), "分别发送给");
  EXPECT_EQ(part<QPushButton>("forwardSelectSend")->text(), "分别发送给");
  EXPECT_TRUE(part<QLabel>("forwardSelectMid")->isVisible());
  EXPECT_TRUE(part<QLabel>("forwardSelectMid")->toolTip().startsWith("[逐条转发]"));
  // Tapping a chosen target removes it; tapping it in the list again adds it back at the end.
  clickRow("forwardSelectChosen", 0);
  EXPECT_EQ(rowTitles("forwardSelectChosen"), (QStringList{"carol"}));
  clickRow("forwardSelectList", 2);
  EXPECT_EQ(rowTitles("forwardSelectChosen"), (QStringList{"carol", "erin"}));
  QTest::keyClicks(part<QLineEdit>("forwardSelectLeave"), "fyi");
  QTest::mouseClick(part<QPushButton>("forwardSelectSend"), Qt::LeftButton);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return done; }, 3000));
  EXPECT_FALSE(picker());
  const auto bodies = [&](const std::string& who) {
    std::vector<std::string> out;
    for (const auto& f : fresh(im_signal::chat))
      if (f.value("to", "").rfind(who, 0) == 0)
        out.push_back(f["inner"]["body"].value("value", ""));
    return out;
  };
  ASSERT_TRUE(waitFor([&] { return bodies("carol@").size() >= 2 && bodies("erin@").size() >= 2; }));
  EXPECT_EQ(bodies("carol@"), (std::vector<std::string>{"forwarded m1", "forwarded m2"}));
  EXPECT_EQ(bodies("erin@"), (std::vector<std::string>{"forwarded m1", "forwarded m2"}));
  clock.advance(200);
  ASSERT_TRUE(waitFor([&] { return bodies("carol@").size() >= 3 && bodies("erin@").size() >= 3; }));
  EXPECT_EQ(bodies("carol@").back(), "fyi");
  EXPECT_EQ(bodies("erin@").back(), "fyi");
  EXPECT_EQ(std::count(listed.begin(), listed.end(),
                       std::string("MessageListComponentAction.updateSelectModeBrocast")),
            1);
}

TEST_F(ForwardPickerTest, SearchHitsToggleTheSameTargetAsTheRecentList) {
  ForwardRequest r;
  platform::async::spawn(
      [&]() -> QCoro::Task<void> { co_await ForwardUtil::showForwardDialog(r); });
  ASSERT_TRUE(testing_support::pumpUntil([&] { return picker() && picker()->isVisible(); }, 3000));
  auto* search = part<QLineEdit>("forwardSelectSearch");
  QTest::keyClicks(search, "Erin");
  ASSERT_TRUE(testing_support::pumpUntil([&] { return !state().searchResults.empty(); }, 3000));
  const QStringList hits = rowTitles("forwardSelectList");
  ASSERT_EQ(hits.size(), 2) << hits.join("|").toStdString();
  EXPECT_EQ(hits[0], "联系人");
  EXPECT_EQ(hits[1], "Erin Search");
  clickRow("forwardSelectList", 1);
  ASSERT_EQ(state().selectedList->size(), 1u);
  EXPECT_EQ(state().selectedList->front().id, "erin@zorvi.local");
  // A keyword that finds nothing keeps the hits on screen.
  QTest::keyClicks(search, "zzz");
  testing_support::settle(100);
  EXPECT_EQ(rowTitles("forwardSelectList"), hits);
  // Cleared: the recent list again, where the same user is chosen and a tap deselects it.
  search->clear();
  ASSERT_TRUE(testing_support::pumpUntil([&] { return state().searchResults.empty(); }, 3000));
  EXPECT_EQ(rowTitles("forwardSelectList"), (QStringList{"bob", "carol", "erin"}));
  clickRow("forwardSelectList", 2);
  EXPECT_TRUE(state().selectedList->empty());
  QTest::mouseClick(part<QPushButton>("forwardSelectCancel"), Qt::LeftButton);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return !picker(); }, 3000));
  EXPECT_TRUE(fresh(im_signal::chat).empty());
}

}  // namespace
