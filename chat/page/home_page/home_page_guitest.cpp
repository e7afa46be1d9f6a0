// The mobile home page by its route against the demo user's database and the
// REST peer, on the hand-driven clock: the layouts the moments permission
// picks, the messages tab's second tap within a second, the badges and the
// moments dot, the access card dragged and dismissed, the empty middle tab,
// and the log files sent from the more menu to the peer.
#include "page/home_page/home_page.h"

#include "generated/l10n.h"
#include "page/access_code_page/access_code_test_setup.h"
#include "page/account_common/account_pages_fixture.h"
#include "page/mobile_home_pages.h"
#include "tools/progress_dialog.h"
#include "utils/storage_util.h"
#include "views/custom_popup_menu.h"

#include <QLabel>
#include <QStackedWidget>

namespace {

// The sessions' services with a log archive: a small zip the test writes.
class HpServices : public home_test::HomeServices {
 public:
  QString zip;
  QCoro::Task<QString> zipAllLogFile() override { co_return zip; }
};

class HomePageTest : public account_test::AccountPagesTest {
 protected:
  void SetUp() override {
    AccountPagesTest::SetUp();
    access_code_test::pointTheCardAt(testing_support::q(rest().base()));
    // The tabs' own pages are tested with them; here they stand in by route.
    for (const char* route :
         {HomePage::kConversationListRoute, HomePage::kTodoRoute, HomePage::kMomentRoute,
          HomePage::kMineRoute, "page/StarManPage", "page/groupMember", "page/searchPage"})
      attachStandIn(route);
    HomePage::resetTapTimes();
    StorageUtil::_ins().removeValue("momentHasNewUnread");
  }
  void TearDown() override {
    SessionServices::install(&home);
    AccountPagesTest::TearDown();
  }
  // Stores the moments permission ("1", "0", or none without a row).
  void permit(std::optional<std::string> value) {
    exec("delete from IM_Cache_Data where cache_key = 'momentPermission'");
    if (value)
      exec(
          "insert into IM_Cache_Data (cache_key, type, cache_value) values ('momentPermission', 7, "
          "?)",
          {*value});
  }
  HomeState hs() { return state<HomeState>(); }
  // Opens the home page and waits for its start's reads.
  void openHome(std::optional<std::string> permission) {
    permit(permission);
    const bool five = permission && *permission == "1";
    open(HomePage::kRoute);
    ASSERT_TRUE(waitFor([&] { return hs().momentPermission == five; }));
    testing_support::settle(20);
  }
  QWidget* tab(int i) { return part<QWidget>(QStringLiteral("homeTab%1").arg(i).toLatin1()); }
  QString label(int i) {
    auto* l = part<QLabel>(QStringLiteral("homeTabLabel%1").arg(i).toLatin1());
    return l ? l->text() : QStringLiteral("<none>");
  }
  int shownPage() { return part<QStackedWidget>("homePageView")->currentIndex(); }
  // A press, moves and a release on `w`, `dy` down in all, as the window system
  // delivers them.
  void drag(QWidget* w, double dy) {
    const QPointF at(w->width() / 2.0, 30);
    // The card follows the pointer: the screen positions are the pointer's.
    const QPointF origin = w->mapToGlobal(QPointF(0, 0));
    auto send = [&](QEvent::Type type, QPointF local, Qt::MouseButton button,
                    Qt::MouseButtons buttons) {
      QMouseEvent e(type, local, origin + local, button, buttons, {});
      QApplication::sendEvent(w, &e);
    };
    send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, at + QPointF(0, dy / 2), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, at + QPointF(0, dy), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at + QPointF(0, dy), Qt::LeftButton, Qt::NoButton);
  }
  // The entry of `item` in the menu on top (menus closed before may linger
  // until their deferred deletion).
  PopupCustomMenuItem* menuEntry(home_page::ActionItems item) {
    for (QWidget* w : nav->currentWidget()->findChildren<QWidget*>())
      if (auto* entry = dynamic_cast<PopupCustomMenuItem*>(w))
        if (entry->value.toInt() == static_cast<int>(item))
          return entry;
    return nullptr;
  }
  void step(std::int64_t ms) {
    clock.advance(ms);
    testing_support::settle(5);
  }
};

TEST_F(HomePageTest, TheMomentsPermissionPicksTheFiveOrTheFourTabLayout) {
  const S& t = S::current();
  const struct {
    std::optional<std::string> permission;
    QStringList labels;
  } cases[] = {
      {"1", {t.message(), t.discover(), "", t.moment(), t.me()}},
      {"0", {t.message(), t.discover(), t.access_control(), t.me()}},
      {std::nullopt, {t.message(), t.discover(), t.access_control(), t.me()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.permission.value_or("none"));
    openHome(c.permission);
    QStringList shown;
    for (int i = 0; tab(i); ++i)
      shown << label(i);
    EXPECT_EQ(shown, c.labels);
    // Only the five-tab layout has the round access-card button.
    auto* button = part<QWidget>("homeAccessButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->isVisible(), c.labels.size() == 5);
    // The first tab's page is the conversation list's route, built at once.
    EXPECT_EQ(shownPage(), 0);
    auto* holder = part<QWidget>("homePageHolder0");
    ASSERT_NE(holder, nullptr);
    EXPECT_NE(holder->findChild<QWidget*>("routeStandIn"), nullptr);
    // The four-tab layout's access-card tab shows the door card and is built
    // again each time.
    if (c.labels.size() == 4) {
      click(tab(2));
      EXPECT_EQ(hs().tabIndex, 2);
      EXPECT_NE(part<QWidget>("homePageHolder2")->findChild<QWidget*>("accessCodePage"), nullptr);
      EXPECT_EQ(part<QWidget>("appBarTitle")->property("text").toString(), QString());
      click(tab(3));
      EXPECT_EQ(hs().tabIndex, 3);
      EXPECT_EQ(part<QWidget>("homePageHolder2")->findChild<QWidget*>("accessCodePage"), nullptr);
    }
    nav->pop();
    testing_support::settle(20);
  }
}

TEST_F(HomePageTest, ASecondTapOnTheMessagesTabWithinASecondScrollsToTheNextUnread) {
  auto& unread = listenTo("scroll_to_unread");
  auto& refresh = listenTo("get_todo_update_from_socket");
  auto& workbench = listenTo("moment_to_workbench");
  openHome("1");
  click(tab(0));  // the first tap: remembered
  step(999);
  click(tab(0));
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_NO_THROW(std::any_cast<QVariantMap>(unread[0]));
  click(tab(0));  // right after: the time was forgotten
  EXPECT_EQ(unread.size(), 1u);
  step(1000);
  click(tab(0));  // 1000 ms: a new first tap
  EXPECT_EQ(unread.size(), 1u);
  step(999);
  click(tab(0));
  EXPECT_EQ(unread.size(), 2u);
  // Taps on the shown tab jump nowhere and fetch nothing.
  EXPECT_TRUE(refresh.empty());
  EXPECT_EQ(hs().tabIndex, 0);

  // Another tab, then back: the to-do counts are fetched, at most once a second.
  click(tab(1));
  EXPECT_EQ(workbench.size(), 1u);
  EXPECT_EQ(hs().tabIndex, 1);
  EXPECT_EQ(shownPage(), 1);
  click(tab(0));
  EXPECT_EQ(refresh.size(), 1u);
  EXPECT_EQ(hs().tabIndex, 0);
  // Switching to the messages tab counts as the first tap.
  step(500);
  click(tab(0));
  EXPECT_EQ(unread.size(), 3u);
  click(tab(1));
  click(tab(0));
  EXPECT_EQ(refresh.size(), 1u);  // within a second of the last fetch
  step(1001);
  click(tab(1));
  click(tab(0));
  EXPECT_EQ(refresh.size(), 2u);
}

TEST_F(HomePageTest, BadgesAndTheMomentsDot) {
  exec("delete from IM_Belmo_Moment_Notice");
  openHome("1");
  auto* badge = part<QLabel>("homeTabBadge0");
  ASSERT_NE(badge, nullptr);
  const struct {
    int unread;
    QString text;
  } badges[] = {{100, "99+"}, {99, "99"}, {1, "1"}, {0, ""}};
  for (const auto& b : badges) {
    EventBus::instance().commit("update_unread_total", b.unread);
    EXPECT_EQ(badge->isVisible(), !b.text.isEmpty()) << b.unread;
    EXPECT_EQ(badge->text(), b.text) << b.unread;
  }
  // The workbench's dot follows its news.
  auto* workbenchDot = part<QWidget>("homeTabDot1");
  EventBus::instance().commit("discover_event_notice", true);
  EXPECT_TRUE(workbenchDot->isVisible());
  EventBus::instance().commit("discover_event_notice", false);
  EXPECT_FALSE(workbenchDot->isVisible());

  // The moments dot: the unread notices, or 1 for a new post the preference
  // records, and only while the notices are switched on.
  auto* momentDot = part<QWidget>("homeTabDot3");
  const struct {
    bool notices;
    bool newPost;
    int count;
    bool dot;
  } dots[] = {
      {true, true, 1, true},
      {false, true, 1, false},
      {true, false, 0, false},
  };
  for (const auto& d : dots) {
    SCOPED_TRACE(testing::Message() << d.notices << d.newPost);
    EventBus::instance().commit("moment_notice_update", d.notices);
    StorageUtil::_ins().putBool("momentHasNewUnread", d.newPost);
    EventBus::instance().commit("moment_notice", QString());
    ASSERT_TRUE(waitFor([&] { return hs().circleUnreadCount == d.count; }));
    testing_support::settle(10);
    EXPECT_EQ(momentDot->isVisible(), d.dot);
  }
  // Stored unread notices count as they are.
  exec(
      "insert into IM_Belmo_Moment_Notice (uuid, eventType, readstate, createTime) values "
      "('n1', 1, 0, 1), ('n2', 3, 0, 2)");
  EventBus::instance().commit("moment_notice_update", true);
  EventBus::instance().commit("moment_notice", QString());
  ASSERT_TRUE(waitFor([&] { return hs().circleUnreadCount == 2; }));
}

TEST_F(HomePageTest, TheMiddleTabDoesNothingAndTheShownMomentsTabScrollsToTop) {
  auto& top = listenTo("MOMENT_CIRCLE_SCROLL_TOP");
  auto& click2 = listenTo("MOMENT_CIRCLE_CLICK");
  auto& refresh = listenTo("get_todo_update_from_socket");
  openHome("1");
  click(tab(2));
  EXPECT_EQ(hs().tabIndex, 0);
  EXPECT_EQ(shownPage(), 0);
  EXPECT_TRUE(click2.empty());
  EXPECT_TRUE(refresh.empty());
  EXPECT_FALSE(hs().showAccessOverLay);
  click(tab(3));
  EXPECT_EQ(hs().tabIndex, 3);
  EXPECT_TRUE(top.empty());
  click(tab(3));
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(hs().tabIndex, 3);
  // Scrolled away from its top, the selected moments tab offers the way back.
  EventBus::instance().commit("moment_show_top", true);
  EXPECT_EQ(label(3), S::current().moment_top());
  EventBus::instance().commit("moment_show_top", false);
  EXPECT_EQ(label(3), S::current().moment());
}

TEST_F(HomePageTest, TheCardDraggedPast200IsDismissedAndShortOfItSlidesBack) {
  openHome("1");
  auto* button = part<QWidget>("homeAccessButton");
  click(button);
  EXPECT_TRUE(hs().showAccessOverLay);
  EXPECT_FALSE(hs().accessAnimationInOrOut);
  // Tapped again before the card starts to slide in: nothing.
  click(button);
  EXPECT_TRUE(hs().showAccessOverLay);
  step(16);
  EXPECT_TRUE(hs().accessAnimationInOrOut);
  step(400);  // the slide's frames come every 16 ms
  auto* card = part<QWidget>("homeAccessCard");
  ASSERT_NE(card, nullptr);
  // The door card in its pop-up form, and the title bar covered.
  EXPECT_NE(card->findChild<QWidget*>("accessClose"), nullptr);
  EXPECT_TRUE(part<QWidget>("homeBarCover")->isVisible());
  const int rest = card->mapTo(card->window(), QPoint(0, 0)).y();
  ASSERT_LT(rest, 200);
  const int restTop = card->y();

  // Dropped with its top at 200: it stays and slides back.
  drag(card, 200 - rest);
  EXPECT_EQ(hs().dragPosition, HomePage::kNoDrag);
  EXPECT_TRUE(hs().accessAnimationInOrOut);
  step(400);
  EXPECT_EQ(card->y(), restTop);
  EXPECT_TRUE(hs().showAccessOverLay);

  // Past 200: dismissed, out over 300 ms, then gone.
  drag(card, 201 - rest);
  EXPECT_FALSE(hs().accessAnimationInOrOut);
  EXPECT_TRUE(hs().showAccessOverLay);
  step(299);
  EXPECT_TRUE(hs().showAccessOverLay);
  step(1);
  EXPECT_FALSE(hs().showAccessOverLay);
  EXPECT_EQ(part<QWidget>("homeAccessOverlay"), nullptr);
  EXPECT_FALSE(part<QWidget>("homeBarCover")->isVisible());

  // The round button toggles it: in, then out again.
  click(button);
  step(16);
  click(button);
  EXPECT_FALSE(hs().accessAnimationInOrOut);
  step(300);
  EXPECT_FALSE(hs().showAccessOverLay);
}

TEST_F(HomePageTest, TheMoreMenuSendsTheLogArchiveToTheFileServerAndMailsIt) {
  HpServices services;
  SessionServices::install(&services);
  const struct {
    bool uploadFails;
    const char* toast;
  } cases[] = {{false, "发送日志成功，感谢反馈"}, {true, "发送日志失败，请重新尝试"}};
  openHome("1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toast);
    services.zip = QString::fromStdString(dir.file("logs.zip"));
    {
      QFile f(services.zip);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("PK log archive");
    }
    if (c.uploadFails)
      rest().route("/file/v3/upload/img", {{"status", 500}, {"text", "x"}});
    const std::size_t uploads = sentTo("/file/v3/upload/img");
    const std::size_t mails = sentTo("/package/newapi/nck/sendmail.belmo");
    click(part<QWidget>("homeMore"));
    ASSERT_TRUE(waitFor([&] { return nav->currentName() == "popupMenu"; }));
    PopupCustomMenuItem* entry = menuEntry(home_page::ActionItems::SEND_LOG);
    ASSERT_NE(entry, nullptr);
    entry->handleTap();
    ASSERT_TRUE(waitFor([&] { return ProgressDialog::isShown(); }));
    ASSERT_TRUE(waitFor([&] { return services.toasts.contains(c.toast); }));
    EXPECT_EQ(sentTo("/file/v3/upload/img"), uploads + 1);
    // The archive's address is mailed, and the archive removed, only after an upload.
    EXPECT_EQ(sentTo("/package/newapi/nck/sendmail.belmo"), mails + (c.uploadFails ? 0 : 1));
    if (!c.uploadFails) {
      EXPECT_FALSE(QFile::exists(services.zip));
    }
    ASSERT_TRUE(waitFor([&] { return !ProgressDialog::isShown(); }));
    EXPECT_EQ(nav->currentName(), HomePage::kRoute);
    // The 3-second close finds the dialog gone and closes nothing else.
    step(HomePage::kLogDialogMs);
    EXPECT_EQ(nav->currentName(), HomePage::kRoute);
    rest().clearRoutes();
    services.toasts.clear();
  }
}

TEST_F(HomePageTest, TheMoreMenuOpensItsPagesAndMarksEverythingRead) {
  auto& allRead = listenTo("one_key_all_read");
  openHome("1");
  const struct {
    home_page::ActionItems item;
    const char* route;
    QVariantMap args;
  } cases[] = {
      {home_page::ActionItems::CREATE_GROUP,
       "page/groupMember",
       {{"memberOperationType", "create_group"}}},
      {home_page::ActionItems::STAR_MAN, "page/StarManPage", {}},
      {home_page::ActionItems::ONE_KEY_READ, HomePage::kRoute, {}},
  };
  exec(
      "insert or replace into IM_SessionList (conversationid, realjid, chat_type, unread_count) "
      "values ('bob@zorvi.local', 'bob@zorvi.local', 0, 3)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    click(part<QWidget>("homeMore"));
    ASSERT_TRUE(waitFor([&] { return nav->currentName() == "popupMenu"; }));
    PopupCustomMenuItem* entry = menuEntry(c.item);
    ASSERT_NE(entry, nullptr);
    entry->handleTap();
    ASSERT_TRUE(waitFor([&] { return nav->currentName() == c.route; }));
    EXPECT_EQ(nav->currentArguments(), c.args);
    if (nav->currentName() != HomePage::kRoute) {
      nav->pop();
      testing_support::settle(20);
    }
  }
  ASSERT_TRUE(waitFor([&] { return allRead.size() == 1; }));
  EXPECT_EQ(std::any_cast<bool>(allRead[0]), true);
  EXPECT_TRUE(waitFor([&] {
    return rows("select count(1) as n from IM_SessionList where unread_count > 0")
               .front()
               .at("n") == 0;
  }));
}

}  // namespace
