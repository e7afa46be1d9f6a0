// The signed-in home's bars as a real window under the test's X server,
// against both peers with the demo data: after the synchronisation the rail
// carries the unread and to-do badges and the list column the banner of the
// calendar entries a few minutes ahead; a tap on the Aurora group's row opens
// it with its title bar and tool row, each with the group's plug-in of its
// kind and the plug-in's picture from the server, kept while the member
// toggle hides and shows the member column; the group again in the dark
// theme. At the home's minimum size the list's rows fit its width. The
// pictures are written to <build>/screenshots/home-bars-*.png for people to
// look at.
#include "page_pc/home_page_pc/home_window_fixture.h"

#include "manager/conversation_list_data_manager.h"
#include "manager/group_manager.h"
#include "models/conversation.h"
#include "page_pc/home_page_pc/home_page_pc_action.h"
#include "page_pc/home_page_pc/home_page_pc_events.h"
#include "res/theme_manager.h"
#include "views/commom_widget.h"
#include "widgets/load_image.h"

#include <QAbstractItemView>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

class HomeBarsShot : public home_test::HomeWindowTest {
 protected:
  void TearDown() override {
    nav.reset();
    host.reset();
    HomeWindowTest::TearDown();
  }
  // The tooltip texts of the plug-in buttons named `prefix`0, 1, ...
  QStringList pluginTips(const QString& prefix) {
    QStringList out;
    for (int i = 0;; ++i) {
      auto* tip = nav->findChild<CommonTooltip*>(QStringLiteral("%1%2Tip").arg(prefix).arg(i));
      if (!tip)
        return out;
      out << tip->message();
    }
  }
  // The plug-in buttons of both bars that are shown, by tooltip.
  QStringList shownPlugins() {
    QStringList out;
    for (const QString& prefix :
         {QStringLiteral("titleBarPlugin"), QStringLiteral("utilsBarPlugin")})
      for (int i = 0;; ++i) {
        auto* tip = nav->findChild<CommonTooltip*>(QStringLiteral("%1%2Tip").arg(prefix).arg(i));
        if (!tip)
          break;
        if (tip->isVisible())
          out << tip->message();
      }
    return out;
  }
  // Whether every plug-in button shows its picture from the server.
  bool pluginPicturesShown() {
    const auto pictures = nav->findChildren<LoadImage*>("pluginIcon");
    return !pictures.isEmpty() && std::all_of(pictures.begin(), pictures.end(), [](LoadImage* p) {
      return p->shown() == LoadImage::Shown::network && !p->currentImage().isNull();
    });
  }

  // Opens the Aurora group from its row of the "all" list and checks its
  // bars; the picture is saved under `shot`.
  void openAurora(const QString& shot) {
    const QString aurora = QStringLiteral("aurora@conference.zorvi.local");
    auto& list = ConversationListDataManager::instance().conversationList;
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const ConversationPtr& c) { return c->id == aurora; });
    ASSERT_NE(it, list.end());
    QAbstractItemView* rows = HomePagePcEvents::allListView(home());
    ASSERT_NE(rows, nullptr);
    const QModelIndex row = rows->model()->index(int(it - list.begin()), 0);
    rows->scrollTo(row);
    testing_support::settle(20);
    click(rows->viewport(), rows->visualRect(row).center());
    ASSERT_TRUE(advanceUntil(
        [&] {
          return state().currentDesktopConversation &&
                 state().currentDesktopConversation->id == aurora;
        },
        3000, 50));
    // The plug-ins: the title bar's kind above the messages, the tool row's
    // kind above the text field, the third kind nowhere.
    ASSERT_TRUE(advanceUntil([&] { return !pluginTips("titleBarPlugin").isEmpty(); }, 3000, 100));
    EXPECT_EQ(pluginTips("titleBarPlugin"), QStringList{"任务看板"});
    EXPECT_EQ(pluginTips("utilsBarPlugin"), QStringList{"发起投票"});
    ASSERT_TRUE(waitFor([&] { return pluginPicturesShown(); }));
    auto* title = nav->findChild<QPushButton*>("topTitleBarTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Aurora 项目组");
    EXPECT_TRUE(nav->findChild<QWidget*>("utilsBar")->isVisible());
    testing_support::settle(300);
    shoot(shot);
    // The title bar's row stays inside the chat area: its last item ends
    // before the window's right edge.
    auto* items = nav->findChild<QWidget*>("topTitleBarItems");
    ASSERT_NE(items, nullptr);
    EXPECT_LE(items->mapTo(nav.get(), QPoint(items->width(), 0)).x(), nav->width());
  }

  // The dark theme's window around the navigator (destroyed after it).
  std::unique_ptr<QWidget> host;
};

TEST_F(HomeBarsShot, TheRailTheScheduleBannerAndAGroupsTitleBarAndToolRow) {
  // The home shows while the synchronisation after the login runs, as after
  // a sign-in: the to-do count arrives as an event only.
  ASSERT_NO_FATAL_FAILURE(showSignedInHome(QSize(1200, 760)));
  auto& list = ConversationListDataManager::instance().conversationList;
  ASSERT_TRUE(advanceUntil([&] { return list.size() >= 8; }, 3000, 100));
  // The demo has two entries starting in four minutes, one later and one past.
  ASSERT_TRUE(advanceUntil([&] { return state().scheduleCount == 2; }, 3000, 100));
  EXPECT_GE(state().scheduleTime, 4);
  EXPECT_LE(state().scheduleTime, 5);
  ASSERT_TRUE(advanceUntil([&] { return state().statusBarState.allTodoCount == 5; }, 3000, 100));
  ASSERT_TRUE(advanceUntil([&] { return state().statusBarState.unreadCount > 0; }, 3000, 100));
  testing_support::settle(300);

  auto* tip = nav->findChild<QLabel*>("scheduleTip");
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(tip->isVisible());
  EXPECT_TRUE(tip->text().contains(QString::number(state().scheduleTime)))
      << tip->text().toStdString();
  auto* unread = nav->findChild<QWidget*>("statusBarSessions")->findChild<QLabel*>("badge");
  auto* todo = nav->findChild<QWidget*>("statusBarTodo")->findChild<QLabel*>("badge");
  EXPECT_TRUE(unread->isVisible());
  EXPECT_EQ(unread->text(), QString::number(state().statusBarState.unreadCount));
  EXPECT_TRUE(todo->isVisible());
  EXPECT_EQ(todo->text(), "5");
  shoot("home-bars-rail.png");
  const QImage rail = nav->grab().toImage();
  EXPECT_EQ(QColor(rail.pixel(3, rail.height() / 2)), QColor(0x40, 0x55, 0x6E));
  // The banner lies inside the list column, clear of the rail.
  EXPECT_GE(tip->mapTo(nav.get(), QPoint(0, 0)).x(), 66);

  openAurora("home-bars-group.png");

  // The member toggle hides the member column and shows it again; the
  // plug-in buttons of both bars stay where they are either way.
  for (const bool hidden : {true, false}) {
    SCOPED_TRACE(hidden ? "member column hidden" : "member column shown");
    auto* members = nav->findChild<QWidget*>("titleBarMembers");
    ASSERT_NE(members, nullptr);
    click(members, members->rect().center());
    ASSERT_TRUE(advanceUntil(
        [&] {
          auto* now = nav->findChild<QWidget*>("titleBarMembers");
          return GroupManager::instance().hideGroupBarInfo == hidden && now &&
                 now->property("icon").toString() ==
                     (hidden ? "pc_group_member_invisible" : "pc_group_member_visible");
        },
        3000, 50));
    testing_support::settle(50);
    EXPECT_EQ(shownPlugins(), QStringList({"任务看板", "发起投票"}))
        << shownPlugins().join(", ").toStdString();
    EXPECT_TRUE(pluginPicturesShown());
  }

  // The same group in the dark theme, on a home of its own.
  nav.reset();
  testing_support::settle(10);
  host = std::make_unique<ThemeModeData>(ThemeMode::dark);
  host->resize(1200, 760);
  auto* column = new QVBoxLayout(host.get());
  column->setContentsMargins(0, 0, 0, 0);
  nav = std::make_unique<platform::navigator::Navigator>(host.get());
  column->addWidget(nav.get());
  auto darkRoute = nav->push(HomePagePc::create()->build());
  Q_UNUSED(darkRoute);
  host->show();
  ASSERT_TRUE(testing_support::pumpUntil([&] { return nav->isVisible(); }));
  ASSERT_TRUE(advanceUntil([&] { return state().scheduleCount == 2; }, 3000, 100));
  openAurora("home-bars-group-dark.png");
  const QImage dark = nav->grab().toImage();
  EXPECT_EQ(QColor(dark.pixel(3, dark.height() / 2)), QColor(0x40, 0x55, 0x6E))
      << "the rail keeps its colour";
  const QPoint chat = nav->findChild<QWidget*>("topTitleBar")->mapTo(nav.get(), QPoint(0, 0));
  EXPECT_LT(qGray(dark.pixel(chat.x() + 5, chat.y() + 5)), 80) << "the title bar is dark";
  // Its title is written in a light colour on it.
  auto* title = nav->findChild<QPushButton*>("topTitleBarTitle");
  const QRect box(title->mapTo(nav.get(), QPoint(0, 0)), title->size());
  int brightest = 0;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x)
      brightest = std::max(brightest, qGray(dark.pixel(x, y)));
  EXPECT_GT(brightest, 180);
  // The list column is dark below its rows too, and so under the open row's tint.
  const QWidget* listColumn = nav->findChild<QWidget*>("conversationColumn");
  const QPoint below =
      listColumn->mapTo(nav.get(), QPoint(listColumn->width() / 2, listColumn->height() - 10));
  EXPECT_LT(qGray(dark.pixel(below)), 80);
}

TEST_F(HomeBarsShot, AtTheHomesMinimumSizeTheListsRowsFitItsWidth) {
  // Shown larger, a conversation open, then made as small as the home goes.
  ASSERT_NO_FATAL_FAILURE(showSignedInHome(QSize(1300, 800)));
  auto& list = ConversationListDataManager::instance().conversationList;
  ASSERT_TRUE(advanceUntil([&] { return list.size() >= 8; }, 3000, 100));
  QAbstractItemView* rows = HomePagePcEvents::allListView(home());
  ASSERT_NE(rows, nullptr);
  ASSERT_TRUE(advanceUntil([&] { return rows->model()->rowCount() >= 8; }, 3000, 100));
  home()->dispatch(HomePagePcActionCreator::openConversation(list[1]));
  testing_support::settle(300);
  nav->resize(1050, 600);
  testing_support::settle(300);
  // Rows enough to scroll: the vertical bar takes its share of the width.
  EXPECT_EQ(nav->size(), QSize(1050, 600));
  ASSERT_TRUE(rows->verticalScrollBar()->isVisible()) << "the rows do not fill the list";
  EXPECT_FALSE(rows->horizontalScrollBar()->isVisible());
  EXPECT_EQ(rows->horizontalScrollBar()->maximum(), 0);
  // Each row spans the viewport, no more and no less.
  for (int r = 0; r < rows->model()->rowCount(); ++r) {
    const QRect row = rows->visualRect(rows->model()->index(r, 0));
    EXPECT_EQ(row.left(), 0) << "row " << r;
    EXPECT_EQ(row.width(), rows->viewport()->width()) << "row " << r;
  }
  shoot("home-bars-4-list-at-1050x600.png");
}

}  // namespace
