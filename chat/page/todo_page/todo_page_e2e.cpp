// The mobile workbench by its route in a real window on the test's X server,
// with the demo peer's groups: the common group first, icons and badge counts,
// the red badge drawn where the count stands, and the screenshot kept for the
// developer.
#include "page/todo_page/todo_page.h"

#include "manager/im_workbench_manager.h"
#include "page/account_common/account_pages_fixture.h"
#include "page/mobile_home_pages.h"
#include "page/todo_page/todo_widgets.h"
#include "utils/storage_util.h"
#include "widgets/load_image.h"

#include <QScreen>

#include "suite_test_path.h"

namespace {

class TodoPageE2E : public account_test::AccountPagesTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp(testing_support::Display::kXServer);
    HomePeersTest::SetUpTestSuite();
  }
};

TEST_F(TodoPageE2E, TheDemoGroupsWithTheirBadgesInARealWindow) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  registerMobileHomePages();
  StorageUtil::_ins().removeValue(ImWorkbenchManager::kCacheKey);
  open(TodoPage::kRoute);
  auto* page = view<TodoState>();
  ASSERT_NE(page, nullptr);
  // The demo's contract entry counts 128: "99+" once the badges are in.
  const auto badgeOf = [&](const char* name) -> TodoMarker* {
    for (auto* c : page->findChildren<TodoEntryCell*>())
      if (c->isVisible() && c->name() == QString::fromUtf8(name))
        return c->marker();
    return nullptr;
  };
  ASSERT_TRUE(waitFor([&] {
    TodoMarker* m = badgeOf("合同");
    return m && m->text() == "99+";
  }));
  const TodoState s = page->context().state();
  ASSERT_EQ(s.workBenchConfigs.size(), 4u);
  EXPECT_EQ(s.workBenchConfigs[0].categorySort, std::optional<std::int64_t>(1));
  EXPECT_EQ(s.commonOptionals.size(), 4u);
  // Loaded icons for every entry (the peer's files).
  ASSERT_TRUE(waitFor([&] {
    const auto icons = page->findChildren<QWidget*>(QStringLiteral("todoEntryIcon"));
    return !icons.empty() && std::all_of(icons.begin(), icons.end(), [](QWidget* w) {
      auto* i = dynamic_cast<LoadImage*>(w);
      return i && (!i->isVisible() || i->shown() == LoadImage::Shown::network);
    });
  }));
  testing_support::settle(300);
  const QImage shot = nav->window()
                          ->screen()
                          ->grabWindow(nav->window()->winId())
                          .toImage()
                          .convertToFormat(QImage::Format_RGB32);
  // The badge is drawn red where its marker stands.
  TodoMarker* marker = badgeOf("合同");
  ASSERT_NE(marker, nullptr);
  const QPoint at = marker->mapTo(nav->window(), QPoint(2, marker->height() / 2));
  const QColor pixel = shot.pixelColor(at * shot.devicePixelRatio());
  EXPECT_GT(pixel.red(), 200);
  EXPECT_LT(pixel.green(), 120);
  const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(out);
  EXPECT_TRUE(shot.save(out + "/workbench-todo.png"));
  nav->pop();
  testing_support::settle(20);
}

}  // namespace
