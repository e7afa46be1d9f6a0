// The mobile home page by its route in a real window on the test's X server,
// with the tabs' pages on their own routes: the messages tab, the workbench
// tab and the door card slid up over them, each kept as a screenshot for the
// developer.
#include "page/home_page/home_page.h"

#include "page/access_code_page/access_code_test_setup.h"
#include "page/account_common/account_pages_fixture.h"
#include "page/mobile_home_pages.h"
#include "routers_config/route_config.h"
#include "utils/zxing_scanner/scan_image.h"

#include <QScreen>
#include <QStackedWidget>

#include "suite_test_path.h"

namespace {

class HomePageE2E : public account_test::AccountPagesTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp(testing_support::Display::kXServer);
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  QImage shoot(const QString& name) {
    testing_support::settle(300);
    const QImage shot = nav->window()
                            ->screen()
                            ->grabWindow(nav->window()->winId())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
    QDir().mkpath(out);
    EXPECT_TRUE(shot.save(out + "/" + name));
    return shot;
  }
  // The tab's page as its route built it (not the note of a page missing).
  bool tabBuilt(int i) {
    auto* holder = part<QWidget>(QStringLiteral("homePageHolder%1").arg(i).toLatin1());
    return holder && holder->layout()->count() == 1 &&
           !holder->findChild<QWidget*>("homePageMissing");
  }
};

TEST_F(HomePageE2E, TheMessagesAndWorkbenchTabsAndTheDoorCardInARealWindow) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  access_code_test::pointTheCardAt(testing_support::q(rest().base()));
  AccessCodePage::setDoorSalt(QStringLiteral("QWERTYUIOPASDFGHJKLZXCVB"));
  exec(
      "insert or replace into IM_Cache_Data (cache_key, type, cache_value) values "
      "('momentPermission', 7, '1')");
  HomePage::resetTapTimes();
  for (const char* route : {HomePage::kConversationListRoute, HomePage::kTodoRoute})
    if (!RouteConfig::isBuilt(route))
      GTEST_SKIP() << route << " is not attached in this build";

  open(HomePage::kRoute);
  ASSERT_TRUE(waitFor([&] { return state<HomeState>().momentPermission; }));
  ASSERT_TRUE(tabBuilt(0));
  shoot("home-messages.png");

  click(part<QWidget>("homeTab1"));
  ASSERT_EQ(part<QStackedWidget>("homePageView")->currentIndex(), 1);
  ASSERT_TRUE(tabBuilt(1));
  advance(2000, 200);
  shoot("home-workbench.png");

  // The door card slid up over the workbench, its code read back from the screen.
  click(part<QWidget>("homeAccessButton"));
  advance(400, 16);
  auto* door =
      dynamic_cast<platform::pages::View<AccessCodeState>*>(part<QWidget>("accessCodePage"));
  ASSERT_NE(door, nullptr);
  ASSERT_TRUE(waitFor([&] { return door->context().state().qrCode.has_value(); }));
  const QString code = *door->context().state().qrCode;
  const QImage card = shoot("home-door-card.png");
  EXPECT_EQ(zxing_scanner::scanPictureNow(card).value_or(QStringList()), QStringList{code});
  EventBus::instance().commit("dismiss_access_overlay", QString());
  advance(400, 100);
  nav->pop();
  testing_support::settle(20);
  AccessCodePage::setDoorSalt(std::nullopt);
}

}  // namespace
