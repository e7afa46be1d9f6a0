// The settings panel in the signed-in home under the test's X server, against both peers with the
// demo data: the menu's "系统设置" event selects rail tab 8, which shows the panel in place of
// the empty pane; each section chosen on the left is photographed to
// <build>/screenshots/settings-<index>.png for people to look at.
#include "manager/home_peers_fixture.h"

#include "page_pc/home_page_pc/home_page_pc.h"
#include "tools/notification_service.h"
#include "utils/event_bus.h"

#include "platform/navigator/navigator.h"
#include "platform/pages/page.h"

#include <QDir>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include "suite_test_path.h"
#include "testing/widget_app.h"

namespace {

class SettingPanelShot : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp(testing_support::Display::kXServer);
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void TearDown() override {
    nav.reset();
    testing_support::settle(10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    NotificationService::reset();
    HomePeersTest::TearDown();
  }
  platform::pages::View<HomePagePcState>* home() {
    return static_cast<platform::pages::View<HomePagePcState>*>(nav->currentWidget());
  }
  std::unique_ptr<platform::navigator::Navigator> nav;
};

TEST_F(SettingPanelShot, TheMenusSystemSettingOpensThePanelWithItsNineSections) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  nav = std::make_unique<platform::navigator::Navigator>();
  nav->resize(1200, 760);
  auto route = nav->push(HomePagePc::create()->build());
  Q_UNUSED(route);
  nav->show();
  ASSERT_TRUE(testing_support::pumpUntil([&] { return nav->isVisible(); }));
  loginDemo();
  auto* panel = nav->findChild<QWidget*>(QStringLiteral("settingComponent"));
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->isVisible());
  EventBus::instance().commit(QStringLiteral("PC_OPEN_SYSTEM_SETTING"), QVariantMap());
  ASSERT_TRUE(testing_support::pumpUntil([&] { return panel->isVisible(); }));
  EXPECT_EQ(home()->context().state().statusBarState.index, 8);
  EXPECT_FALSE(nav->findChild<QWidget*>(QStringLiteral("railPane"))->isVisible());
  // The load ran with the home: the stored defaults show.
  EXPECT_TRUE(home()->context().state().settingState.newMessageWithTune);
  const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(out);
  for (int i = 0; i < 9; ++i) {
    auto* entry = nav->findChild<QPushButton*>(QStringLiteral("settingSection%1").arg(i));
    ASSERT_NE(entry, nullptr);
    entry->click();
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return home()->context().state().settingState.selectedIndex == i; }));
    testing_support::settle(450);
    const QString path = out + QStringLiteral("/settings-%1.png").arg(i);
    EXPECT_TRUE(nav->grab().toImage().save(path)) << path.toStdString();
  }
}

}  // namespace
