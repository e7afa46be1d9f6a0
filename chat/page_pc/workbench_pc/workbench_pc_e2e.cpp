// The workbench in the signed-in home under the test's X server, against both peers with the
// demo data: the rail's workbench entry shows the panel in place of the empty pane, the demo's
// groups come from the server three seconds (on the session's clock) after the start, with their
// icons, and the casting entry closes the first group. Photographed to
// <build>/screenshots/workbench-*.png for people to look at.
#include "manager/home_peers_fixture.h"

#include "page_pc/home_page_pc/home_page_pc.h"
#include "tools/notification_service.h"
#include "utils/storage_util.h"
#include "widgets/load_image.h"

#include "platform/navigator/navigator.h"
#include "platform/pages/page.h"

#include <QDialog>
#include <QDir>
#include <QMouseEvent>
#include <QPushButton>
#include "suite_test_path.h"
#include "testing/widget_app.h"

namespace {

class WorkbenchShot : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp(testing_support::Display::kXServer);
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void TearDown() override {
    for (QDialog* d : nav ? nav->findChildren<QDialog*>() : QList<QDialog*>())
      d->done(0);
    nav.reset();
    testing_support::settle(10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    NotificationService::reset();
    HomePeersTest::TearDown();
  }
  platform::pages::View<HomePagePcState>* home() {
    return static_cast<platform::pages::View<HomePagePcState>*>(nav->currentWidget());
  }
  void click(QWidget* w) {
    const QPoint at = w->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
  }
  void shoot(const QString& name, QWidget* w) {
    const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
    QDir().mkpath(out);
    EXPECT_TRUE(w->grab().toImage().save(out + "/" + name)) << name.toStdString();
  }
  std::unique_ptr<platform::navigator::Navigator> nav;
};

TEST_F(WorkbenchShot, TheRailsWorkbenchShowsTheDemoGroupsWithTheCastingEntry) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  // The navigation's workbench address, as the start-up stores it.
  const nlohmann::ordered_json navData{
      {"imConfig", {{"foundConfigUrl", rest().base() + "/found/config.belmo"}}}};
  StorageUtil::_ins().putString("navData", QString::fromStdString(navData.dump()), true);
  nav = std::make_unique<platform::navigator::Navigator>();
  nav->resize(1200, 760);
  auto route = nav->push(HomePagePc::create()->build());
  Q_UNUSED(route);
  nav->show();
  ASSERT_TRUE(testing_support::pumpUntil([&] { return nav->isVisible(); }));
  loginDemo();
  auto* panel = nav->findChild<QWidget*>(QStringLiteral("workbench"));
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->isVisible());
  auto* entry = nav->findChild<QWidget*>(QStringLiteral("statusBarWorkbench"));
  ASSERT_NE(entry, nullptr);
  click(entry);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return panel->isVisible(); }));
  EXPECT_EQ(home()->context().state().statusBarState.index, 6);
  EXPECT_FALSE(nav->findChild<QWidget*>(QStringLiteral("railPane"))->isVisible());
  ASSERT_TRUE(advanceUntil(
      [&] { return home()->context().state().workbenchState.sideBarList.size() == 3; }, 5000, 100));
  const auto groups = home()->context().state().workbenchState.sideBarList;
  EXPECT_EQ(groups[0].groupName, std::string("常用"));
  ASSERT_TRUE(groups[0].members);
  EXPECT_EQ(groups[0].members->back().memberAction, std::string("touping"));
  // The entries' pictures from the server.
  ASSERT_TRUE(waitFor([&] {
    // LoadImage has no meta-object of its own: findChildren<LoadImage*> would return every
    // widget of the panel, so each is checked for what it is.
    int network = 0;
    for (QWidget* w : panel->findChildren<QWidget*>()) {
      const auto* p = dynamic_cast<const LoadImage*>(w);
      network += p && p->shown() == LoadImage::Shown::network && !p->currentImage().isNull();
    }
    return network >= 7;  // three groups' icons and the first group's four entries
  }));
  testing_support::settle(300);
  shoot("workbench-1-groups.png", nav.get());
  // The second group, then the casting entry's dialog.
  click(nav->findChild<QWidget*>(QStringLiteral("workbenchGroup1")));
  testing_support::settle(300);
  shoot("workbench-2-second-group.png", nav.get());
  click(nav->findChild<QWidget*>(QStringLiteral("workbenchGroup0")));
  testing_support::settle(100);
  click(nav->findChild<QWidget*>(QStringLiteral("workbenchEntry4")));
  QDialog* dialog = nullptr;
  ASSERT_TRUE(testing_support::pumpUntil([&] {
    dialog = nav->window()->findChild<QDialog*>(QStringLiteral("castingDialog"));
    return dialog && dialog->isVisible();
  }));
  testing_support::settle(300);
  shoot("workbench-3-casting-dialog.png", nav.get());
  shoot("workbench-3-casting-dialog-only.png", dialog);
}

}  // namespace
