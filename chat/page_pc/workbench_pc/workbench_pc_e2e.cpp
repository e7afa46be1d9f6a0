// The workbench in the signed-in home under the test's X server, against both peers with the
// demo data: the rail's workbench entry shows the panel in place of the empty pane, the demo's
// groups come from the server three seconds (on the session's clock) after the start, with their
// icons, and the casting entry closes the first group; its dialog as the display shows it (the
// cancel mark, the title, the lines and the button in their places). Photographed to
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
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include "suite_test_path.h"
#include "testing/widget_app.h"

#include <functional>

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

  // As the display shows it: the red cancel mark of 16 points at the header's left, clear of
  // the corner and level with the centred title; the three lines and the button centred below;
  // round corners.
  const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  const QRect box = dialog->frameGeometry();
  ASSERT_TRUE(screen.rect().contains(box));
  const auto red = [](QColor c) { return c.red() > 200 && c.green() < 120 && c.blue() < 120; };
  const auto ink = [](QColor c) { return c.red() < 140 && c.green() < 140 && c.blue() < 140; };
  // The smallest rectangle around the pixels of `area` that `match` holds for.
  const auto extent = [&](const QRect& area, const std::function<bool(QColor)>& match) {
    QRect out;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        if (match(screen.pixelColor(x, y)))
          out |= QRect(x, y, 1, 1);
    return out;
  };
  const auto onScreen = [](const QWidget* w) {
    return w ? QRect(w->mapToGlobal(QPoint(0, 0)), w->size()) : QRect();
  };
  const QLabel* header = nullptr;
  for (const QLabel* l : dialog->findChildren<QLabel*>())
    if (l->text() == "即将启动Varnisk云投屏")
      header = l;
  const QRect mark = extent(box, red);
  const QRect title = extent(onScreen(header), ink);
  ASSERT_FALSE(mark.isEmpty());
  ASSERT_FALSE(title.isEmpty());
  EXPECT_GE(mark.width(), 12) << "a mark of 16 points";
  EXPECT_LE(mark.width(), 16);
  EXPECT_EQ(mark.height(), mark.width());
  EXPECT_GE(mark.left() - box.left(), 12) << "clear of the left edge";
  EXPECT_GE(mark.top() - box.top(), 12) << "clear of the top edge";
  EXPECT_LT(mark.right(), title.left()) << "left of the title";
  EXPECT_NEAR(mark.center().y(), title.center().y(), 3) << "in the title's row";
  EXPECT_NEAR(title.center().x(), box.center().x(), 3) << "the title centred";
  // The text's block, 300 wide, one band of ink a line.
  const QRect text = onScreen(dialog->findChild<QLabel*>("castingText"));
  EXPECT_EQ(text.width(), 300);
  std::vector<QRect> lines;
  for (int y = text.top(), top = -1; y <= text.bottom() + 1; ++y) {
    const bool any =
        y <= text.bottom() && !extent(QRect(text.left(), y, text.width(), 1), ink).isEmpty();
    if (any && top < 0)
      top = y;
    if (!any && top >= 0) {
      lines.push_back(extent(QRect(text.left(), top, text.width(), y - top), ink));
      top = -1;
    }
  }
  ASSERT_EQ(lines.size(), 3u);
  for (const QRect& l : lines) {
    EXPECT_GT(l.top(), title.bottom());
    EXPECT_NEAR(l.center().x(), box.center().x(), 3) << "a line centred at " << l.center().x();
  }
  // Its corners are round: the corner pixel shows what lies behind, the top edge's middle is
  // the dialog's white.
  EXPECT_NE(screen.pixelColor(box.topLeft()).name(), "#ffffff");
  EXPECT_NE(screen.pixelColor(box.bottomRight()).name(), "#ffffff");
  EXPECT_EQ(screen.pixelColor(box.center().x(), box.top()).name(), "#ffffff");
  const QRect ok = onScreen(dialog->findChild<QPushButton*>("castingOk"));
  EXPECT_GT(ok.top(), lines.back().bottom());
  EXPECT_NEAR(ok.center().x(), box.center().x(), 2) << "the button centred";
}

}  // namespace
