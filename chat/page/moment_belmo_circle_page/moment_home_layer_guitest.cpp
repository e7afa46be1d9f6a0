// The desktop home opened with {"index": 7}: its moments layer holds the
// moments home with the demo feed (pictures, comment previews) from the REST
// peer's demo data, in both themes; screenshots go to <build>/screenshots/.
#include "manager/home_peers_fixture.h"

#include "manager/global_store.h"
#include "manager/im_moment_manager.h"
#include "manager/login_complete_manager.h"
#include "page/moment_belmo_circle_page/moment_belmo_circle_page.h"
#include "page/moment_home_list_page/moment_list_component/moment_list_view.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "routers_config/route_config.h"
#include "tools/notification_service.h"
#include "widgets/cell_image_cache.h"

#include "suite_test_path.h"
#include "testing/qt_test_support.h"
#include "testing/widget_app.h"

#include <QDir>
#include <QLabel>

namespace {

class MomentHomeLayerTest : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void TearDown() override {
    widget.reset();
    testing_support::settle(10);
    RouteConfig::detachAllForTest();
    ImMomentManager::resetForTest();
    GlobalStore::dispatch(GlobalActionCreator::updateThemeMode(ThemeMode::light));
    NotificationService::reset();
    HomePeersTest::TearDown();
  }
  void shot(const char* name) {
    const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
    QDir().mkpath(out);
    EXPECT_TRUE(widget->grab().save(out + "/" + name)) << name;
  }
  std::unique_ptr<QWidget> widget;
};

TEST_F(MomentHomeLayerTest, TheRouteIndexSevenShowsTheDemoFeedInBothThemes) {
  loginDemo();
  bool done = false;
  platform::async::spawn([&done]() -> QCoro::Task<void> {
    co_await LoginCompleteManager::loginComplete();
    done = true;
  });
  ASSERT_TRUE(advanceUntil([&] { return done; }, 5000, 500));
  registerMomentPages();
  widget.reset(HomePagePc::create()->build({{"index", 7}}));
  widget->resize(1200, 800);
  widget->show();
  MomentListView* feed = nullptr;
  ASSERT_TRUE(advanceUntil(
      [&] {
        feed = widget->findChild<MomentListView*>(QStringLiteral("momentList"));
        return feed && feed->context().state().circleData->size() == 12 &&
               !feed->context().state().userCardObj->empty();
      },
      10000, 100));
  QWidget* layer = widget->findChild<QWidget*>(QStringLiteral("momentsLayer"));
  ASSERT_TRUE(layer);
  EXPECT_TRUE(layer->isVisible());
  const auto& posts = *feed->context().state().circleData;
  EXPECT_EQ(posts.front().uuid.value_or(""), "d1");
  // The first post: two pictures, six attached comments of seven: four rows and "查看全部".
  const auto& first = feed->delegate()->layoutOf(0, moment_card::kListWidth);
  EXPECT_EQ(first.pictureRects().size(), 2u);
  EXPECT_EQ(first.previewRows(), 5);
  // The channel tabs of the demo.
  ASSERT_TRUE(advanceUntil([&] { return widget->findChild<QLabel*>("momentChip3") != nullptr; },
                           5000, 100));
  EXPECT_EQ(widget->findChild<QLabel*>("momentChip1")->text(), "公司动态");
  ASSERT_TRUE(advanceUntil([&] { return CellImageCache::instance().decodes() >= 4; }, 10000, 100));
  advanceUntil([] { return false; }, 300, 100);
  shot("moments-home-pc-light.png");
  GlobalStore::dispatch(GlobalActionCreator::updateThemeMode(ThemeMode::dark));
  widget->update();
  advanceUntil([] { return false; }, 300, 100);
  shot("moments-home-pc-dark.png");
}

}  // namespace
