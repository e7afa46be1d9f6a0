// The root view's home in the light and dark themes, in Chinese and English,
// as real windows under the test's X server. The pictures are written to
// <build>/screenshots/ for people to look at.
#include "main/my_app.h"
#include "main/window_host_view.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "platform/async/spawn.h"
#include "routers_config/route_config.h"

#include "manager/global_store.h"
#include "res/theme_manager.h"
#include "testing/qt_test_support.h"
#include "testing/temp_preferences.h"

#include "platform/navigator/navigator.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QVBoxLayout>
#include "suite_test_path.h"

namespace {

TEST(Screenshots, HomeInBothThemesAndBothLanguages) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  qunsetenv("QT_QPA_PLATFORM");
  int argc = 1;
  char arg0[] = "screens";
  char* argv[] = {arg0, nullptr};
  QApplication application(argc, argv);
  testing_support::TempPreferences prefs;
  const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(out);

  // The sign-in page and the splash page before it.
  if (!RouteConfig::isBuilt(QStringLiteral("page/spalshPage")))
    registerHomePages();
  std::map<QString, QImage> shots;
  for (const bool dark : {false, true}) {
    for (const bool chinese : {true, false}) {
      GlobalStore::reset();
      StorageUtil::_ins().putBool("is_language_chinese", chinese);
      ThemeManager::setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
      QWidget window;
      window.resize(800, 600);
      auto* layout = new QVBoxLayout(&window);
      layout->setContentsMargins(0, 0, 0, 0);
      auto* nav = new platform::navigator::Navigator(&window);
      layout->addWidget(nav);
      app::WindowHost host;
      host.navigator = nav;
      host.window = &window;
      auto* state = MyApp::createState(host, std::nullopt);
      ASSERT_TRUE(testing_support::pumpUntil([&] { return window.isVisible() && state->home(); }));
      // The sign-in page, in the window's theme and language.
      platform::async::spawn(nav->replaceAll(QStringLiteral("pcPage/pcLoginPage")));
      testing_support::settle(150);
      const QImage shot = window.grab().toImage();
      const QString name =
          QStringLiteral("home-%1-%2.png").arg(dark ? "dark" : "light", chinese ? "zh_CN" : "en");
      ASSERT_TRUE(shot.save(out + "/" + name)) << name.toStdString();
      shots[name] = shot;
      delete state;
    }
  }
  // The themes differ in the background, the languages in the texts.
  const QImage& lightZh = shots["home-light-zh_CN.png"];
  const QImage& darkZh = shots["home-dark-zh_CN.png"];
  ASSERT_FALSE(lightZh.isNull());
  EXPECT_NE(lightZh.pixel(5, 5), darkZh.pixel(5, 5));
  EXPECT_EQ(lightZh.pixel(5, 5), ThemeManager::getTheme(false).scaffoldBackground.rgb());
  EXPECT_EQ(darkZh.pixel(5, 5), ThemeManager::getTheme(true).scaffoldBackground.rgb());
  EXPECT_NE(lightZh, shots["home-light-en.png"]);
  EXPECT_NE(darkZh, shots["home-dark-en.png"]);
}

}  // namespace
