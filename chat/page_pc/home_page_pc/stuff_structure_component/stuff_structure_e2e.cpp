// The organisation tab of the signed-in demo home as a real window under the test's X server,
// the tree synchronised from the REST peer's demo company and opened at a colleague: the picture
// is written to <build>/screenshots/stuff-structure.png for people to look at.
#include "manager/home_peers_fixture.h"

#include "manager/im_http_manager.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "page_pc/home_page_pc/stuff_structure_component/stuff_structure_component.h"
#include "page_pc/home_page_pc/stuff_structure_component/stuff_structure_model.h"
#include "tools/notification_service.h"
#include "utils/storage_util.h"

#include "platform/navigator/navigator.h"
#include "platform/pages/page.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTreeView>
#include "suite_test_path.h"
#include "testing/widget_app.h"

namespace {

class StuffStructureShot : public home_test::HomePeersTest {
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
    StorageUtil::_ins().removeValue(QStringLiteral("str_invisible"));
    HomePeersTest::TearDown();
  }
  std::unique_ptr<platform::navigator::Navigator> nav;
};

TEST_F(StuffStructureShot, TheTreeOpenAtAColleague) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  nav = std::make_unique<platform::navigator::Navigator>();
  nav->resize(1200, 800);
  auto* home = static_cast<platform::pages::View<HomePagePcState>*>(HomePagePc::create()->build());
  auto route = nav->push(home);
  Q_UNUSED(route);
  nav->show();
  ASSERT_TRUE(testing_support::pumpUntil([&] { return nav->isVisible(); }));
  loginDemo();
  platform::async::spawn(ImHttpManager::getIncrementUsers(0));
  ASSERT_TRUE(waitFor([&] {
    const HomePagePcState s = home->context().state();
    return s.structureVisible && s.stuffStructureState.rootStruct;
  }));
  // As the title bar's organisation button does.
  home->dispatch(StatusBarActionCreator::setCurrentTabIndex(5));
  home->dispatch(StuffStructureActionCreator::openUserPath("wu.tao"));
  ASSERT_TRUE(
      waitFor([&] { return home->context().state().stuffStructureState.currentUser != nullptr; }));
  testing_support::settle(100);
  const QImage shot = nav->grab().toImage();
  const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(out);
  ASSERT_TRUE(shot.save(out + "/stuff-structure.png"));

  auto* tree = nav->findChild<QTreeView*>("stuffStructureTree");
  ASSERT_NE(tree, nullptr);
  ASSERT_TRUE(tree->isVisible());
  auto* model = static_cast<StuffStructureModel*>(tree->model());
  const QModelIndex person =
      model->indexOfUser(home->context().state().stuffStructureState.currentUser.get());
  ASSERT_TRUE(person.isValid());
  EXPECT_EQ(person.data().toString(), QStringLiteral("吴涛"));
  // The person's row carries the light grey highlight, at its right end where no text is.
  const QRect row = tree->visualRect(person);
  const QPoint at = tree->viewport()->mapTo(nav.get(), QPoint(row.right() - 4, row.center().y()));
  EXPECT_EQ(QColor(shot.pixel(at)), QColor(0xEE, 0xEE, 0xEE));
  const QRect other = tree->visualRect(model->index(0, 0));
  const QPoint off =
      tree->viewport()->mapTo(nav.get(), QPoint(other.right() - 4, other.center().y()));
  EXPECT_NE(QColor(shot.pixel(off)), QColor(0xEE, 0xEE, 0xEE));
}

}  // namespace
