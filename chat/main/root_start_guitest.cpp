// The main window's root at start, as the start-up builds it: the splash decides once where
// the window goes, however often the root is rebuilt for its appearance meanwhile (the theme
// mode that the global data brings right after the root is shown).
#include "main/my_app.h"

#include "manager/global_store.h"
#include "page/splash_page/splash_page.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "res/theme_manager.h"
#include "routers_config/route_config.h"
#include "testing/qt_test_support.h"
#include "testing/temp_preferences.h"
#include "testing/widget_app.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/storage_util.h"

#include "platform/navigator/navigator.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace {

TEST(RootStart, AFreshStartGoesToTheLoginPageOnce) {
  testing_support::widgetApp();
  testing_support::TempPreferences prefs;
  GlobalStore::reset();
  if (!RouteConfig::isBuilt(QStringLiteral("page/spalshPage")))
    registerHomePages();
  const int delay = SplashPage::delayMs;
  SplashPage::delayMs = 5;
  Log::setLogLevel(0);
  QStringList lines;
  const int listener = Log::addRecordListener([&](const LogRecord& r) { lines << r.message; });
  const auto count = [&](const QString& needle) {
    int n = 0;
    for (const QString& l : lines)
      n += l.contains(needle) ? 1 : 0;
    return n;
  };

  QWidget window;
  window.resize(1000, 600);
  app::WindowHost host;
  host.navigator = new platform::navigator::Navigator(&window);
  host.window = &window;
  std::unique_ptr<_MyAppState> state(MyApp::createState(host, std::nullopt));
  // What the start-up does next: the stored theme mode into the global store; and a switch
  // of the appearance before the splash has moved on.
  GlobalStore::dispatch(GlobalActionCreator::updateThemeMode(ThemeManager::getThemeMode()));
  EventBus::instance().commit("pc_refresh_main_page", QVariantMap{});
  ASSERT_TRUE(testing_support::pumpUntil(
      [&] { return count(QStringLiteral("启动页跳转 pcPage/pcLoginPage")) > 0; }));
  testing_support::settle(50);
  EXPECT_GE(state->buildCount(), 2);
  EXPECT_EQ(count(QStringLiteral("获取上次登录账号失败")), 1) << lines.join('\n').toStdString();
  EXPECT_EQ(count(QStringLiteral("启动页跳转")), 1) << lines.join('\n').toStdString();
  EXPECT_EQ(host.navigator->depth(), 1);
  // The automatic-login choice is stored even though the login page follows.
  EXPECT_TRUE(StorageUtil::_ins().getBool(QStringLiteral("auto_login"), true).has_value());

  Log::removeRecordListener(listener);
  Log::setLogLevel(800);
  SplashPage::delayMs = delay;
  state.reset();
  GlobalStore::reset();
}

}  // namespace
