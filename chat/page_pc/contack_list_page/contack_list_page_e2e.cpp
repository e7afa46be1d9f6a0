// The contact panel of the signed-in demo home as a real window under the test's X server: the
// star list with the demo user's three star-marked colleagues and, under the opened group entry,
// the "我的群组" row with the count from the REST peer. The picture is written to
// <build>/screenshots/contact-panel.png for people to look at.
#include "manager/home_peers_fixture.h"

#include "generated/l10n.h"
#include "manager/im_http_manager.h"
#include "page_pc/contack_list_page/contack_list_page_component.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "page_pc/star_mark_user_page/star_mark_user_page.h"
#include "res/theme_manager.h"
#include "routers_config/route_config.h"
#include "testing/widget_app.h"
#include "tools/notification_service.h"
#include "utils/event_bus.h"

#include "platform/navigator/navigator.h"
#include "platform/pages/page.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include "suite_test_path.h"

namespace {

// The synchronisation steps that fill the star list, one after the other: the people, then the
// user configuration with the star marks; `*done` set once both are stored.
QCoro::Task<void> cpsSynchronise(bool* done) {
  co_await ImHttpManager::getIncrementUsers(0);
  *done = co_await ImHttpManager::getUserConfig(0);
}

class ContactPanelShot : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp(testing_support::Display::kXServer);
    // The panel shows the star list by its route, as the client registers it at start.
    if (!RouteConfig::isBuilt(QStringLiteral("pcPage/starMarkUserPage")))
      registerContactPages();
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void TearDown() override {
    nav.reset();
    S::load({"en", std::nullopt});
    testing_support::settle(10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    NotificationService::reset();
    HomePeersTest::TearDown();
  }
  QWidget* find(const char* name) { return nav->findChild<QWidget*>(QString::fromLatin1(name)); }
  void tap(QWidget* w) {
    ASSERT_NE(w, nullptr);
    const QPointF at = w->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
  }
  // The names of the star list's rows, top to bottom.
  QStringList starNames() {
    auto* list = nav->findChild<QAbstractItemView*>("starMarkList");
    QStringList out;
    if (!list)
      return out;
    for (int r = 0; r < list->model()->rowCount(); ++r)
      out << list->model()->index(r, 0).data().toString();
    return out;
  }
  QStringList groupingRows() {
    QStringList out;
    for (QWidget* w : nav->findChildren<QWidget*>("contackGroupingRow"))
      if (w->isVisible())
        for (QLabel* l : w->findChildren<QLabel*>())
          if (!l->text().isEmpty())
            out << l->text();
    return out;
  }
  std::unique_ptr<platform::navigator::Navigator> nav;
};

TEST_F(ContactPanelShot, StarContactsAndMyGroups) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  // In the client's default language, as a user sees it.
  S::load({"zh", QString("CN")});
  nav = std::make_unique<platform::navigator::Navigator>();
  nav->resize(1200, 800);
  auto* home = static_cast<platform::pages::View<HomePagePcState>*>(HomePagePc::create()->build());
  auto route = nav->push(home);
  Q_UNUSED(route);
  nav->show();
  ASSERT_TRUE(testing_support::pumpUntil([&] { return nav->isVisible(); }));
  loginDemo();
  bool synchronised = false;
  platform::async::spawn(cpsSynchronise(&synchronised));
  ASSERT_TRUE(waitFor([&] {
    return synchronised && home->context().state().stuffStructureState.rootStruct != nullptr;
  }));
  // The rail's contacts tab.
  home->dispatch(StatusBarActionCreator::setCurrentTabIndex(2));
  QWidget* panel = find("contackListPage");
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return panel->isVisible(); }));
  // The group entry opens and the rail's count request fills its row (the demo user is in three
  // groups); the star entry then reloads the list from the synchronised configuration and shows
  // it, the group entry open.
  tap(find("contackGroupEntry"));
  EventBus::instance().commit("update_my_group_count", QString());
  ASSERT_TRUE(waitFor([&] { return !groupingRows().isEmpty(); }));
  EXPECT_EQ(groupingRows(), QStringList{"我的群组(3)"});
  tap(find("contackStarEntry"));
  ASSERT_TRUE(waitFor([&] { return starNames().size() == 3; }))
      << starNames().join(',').toStdString();
  EXPECT_TRUE(find("starMarkUserPage")->isVisible());
  EXPECT_EQ(starNames(), (QStringList{"陈浩", "王芳", "张伟"}));
  EXPECT_EQ(groupingRows(), QStringList{"我的群组(3)"}) << "the entry stays open";
  testing_support::settle(300);
  const QImage shot = nav->grab().toImage();
  const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(out);
  ASSERT_TRUE(shot.save(out + "/contact-panel.png"));
  // The group entry's badge is painted in the accent colour (no symbol font needed).
  auto* badge = find("contackGroupEntry")->findChild<QWidget*>("contackEntryIcon");
  ASSERT_NE(badge, nullptr);
  ASSERT_TRUE(badge->isVisible());
  const QPoint inRing = badge->mapTo(nav.get(), QPoint(3, badge->height() / 2));
  EXPECT_EQ(QColor(shot.pixel(inRing)), ZVColors::getPrimaryColor(false));
}

}  // namespace
