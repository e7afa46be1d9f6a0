// The main window controller's choice of window while the app starts: the loading window's
// half-second hold and the requests it replays, the error state, the splash, and the casting
// state's closing of the secondary windows.
#include "app/main_cast_window_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <optional>

#include "app/about_window.h"
#include "app/dkw_window.h"
#include "app/loading_window.h"
#include "app/more_menu.h"
#include "app/network_detect_window.h"
#include "app/show_more_view.h"
#include "app/update_views.h"
#include "peers/harness/temp_dir.h"
#include "platform/userdefaults/user_defaults.h"

namespace lumora::app {
namespace {

class MainCastWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("LUMORA_SETTINGS", files_.file("settings.json").c_str(), 1); }
  void TearDown() override { unsetenv("LUMORA_SETTINGS"); }
  bool LoadingFailed() const {
    LoadingWindowController* l = wc_.loadingWindowController();
    return l && !l->viewController()->loadingView()->loadingFailLabel()->isHidden();
  }
  peers::TempDir files_{"main-window"};
  MainCastWindowController wc_{StartSettings{}};
};

TEST_F(MainCastWindowTest, ASecondLoadingRequestInTheHoldIsDroppedAndTheHoldEndsAfterTheFirst) {
  QElapsedTimer t;
  t.start();
  wc_.pushToLoadingView();
  ASSERT_NE(wc_.loadingWindowController(), nullptr);
  EXPECT_TRUE(wc_.holdLoadingView());
  LoadingWindowController* first = wc_.loadingWindowController();
  // Started after the hold's timer with the same interval, the probe fires
  // right after it, however late both come: the hold is over by then unless
  // the second request (made inside the hold) started a hold of its own.
  QObject probe;
  std::optional<bool> heldAfterTheFirst;
  qint64 endedAt = 0;
  QTimer::singleShot(MainCastWindowController::kLoadingHoldMs, &probe, [&] {
    heldAfterTheFirst = wc_.holdLoadingView();
    endedAt = t.elapsed();
  });
  wc_.pushToLoadingView();
  EXPECT_EQ(wc_.loadingWindowController(), first);
  ASSERT_TRUE(QTest::qWaitFor([&] { return heldAfterTheFirst.has_value(); }, 10000));
  EXPECT_FALSE(*heldAfterTheFirst);
  EXPECT_GE(endedAt, MainCastWindowController::kLoadingHoldMs);
  EXPECT_EQ(wc_.loadingWindowController(), first);
}

TEST_F(MainCastWindowTest, RequestsDuringTheHoldReplayTheErrorFirstThenTheMainWindow) {
  wc_.pushToLoadingView();
  wc_.pushToErrorLoadingView();
  EXPECT_FALSE(LoadingFailed());  // held
  wc_.holdLoadingViewOver();
  EXPECT_TRUE(LoadingFailed());  // replayed

  wc_.pushToLoadingView();
  EXPECT_FALSE(LoadingFailed());
  wc_.pushToErrorLoadingView();
  wc_.pushToMainView();
  ASSERT_NE(wc_.loadingWindowController(), nullptr);
  // The hold's end replays what it held back, in the same step.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !wc_.holdLoadingView(); }, 10000));
  // The error came first, then the main-view request took the loading window away.
  EXPECT_EQ(wc_.loadingWindowController(), nullptr);
}

TEST_F(MainCastWindowTest, TheErrorStateMakesItsWindowTheSplashOnlyOneAndAnEmptyHintNothing) {
  wc_.pushToErrorLoadingView();
  ASSERT_NE(wc_.loadingWindowController(), nullptr);
  EXPECT_TRUE(LoadingFailed());
  EXPECT_TRUE(wc_.loadingWindowController()->window()->isVisible());
  LoadingWindowController* l = wc_.loadingWindowController();
  wc_.showSplashView();
  EXPECT_EQ(wc_.loadingWindowController(), l);
  wc_.showErrorHint("");
  EXPECT_EQ(wc_.loadingWindowController(), l);
  wc_.pushToMainView();
  EXPECT_EQ(wc_.loadingWindowController(), nullptr);
  // The flow's hint: the failure state with its text.
  wc_.showErrorHint("企业授权失败");
  ASSERT_TRUE(LoadingFailed());
  EXPECT_EQ(
      wc_.loadingWindowController()->viewController()->loadingView()->loadingFailLabel()->text(),
      QStringLiteral("企业授权失败"));
}

TEST_F(MainCastWindowTest,
       ACastsStartClosesTheSecondaryWindowsAndReopenWithoutACompanyDoesNothing) {
  wc_.handleAppReopen();
  EXPECT_EQ(wc_.mainViewController(), nullptr);
  EXPECT_EQ(wc_.corpBindWindowController(), nullptr);
  wc_.showNetworkDetect();
  ASSERT_NE(wc_.networkDetectWindowController(), nullptr);
  wc_.pushToErrorLoadingView();
  wc_.castingStateChanged(1);
  EXPECT_EQ(wc_.networkDetectWindowController(), nullptr);
  EXPECT_EQ(wc_.loadingWindowController(), nullptr);
  // Made afresh on the next use.
  wc_.showNetworkDetect();
  EXPECT_NE(wc_.networkDetectWindowController(), nullptr);
}

TEST(ShowMoreWindowTest, TheMenuSitsUnderTheButtonByItsVariantsOffset) {
  // The main window at (100, 50); its more button at x 325, 1 point from the top.
  const QRect host(100, 50, 360, 400), button(325, 1, 30, 30);
  const struct {
    ShowMoreWindowController::Variant v;
    int height;
    int top;
  } cases[] = {{ShowMoreWindowController::Variant::main, 188, 77},
               {ShowMoreWindowController::Variant::qov, 116, 77},
               {ShowMoreWindowController::Variant::bind, 80, 79},
               {ShowMoreWindowController::Variant::switching, 150, 77}};
  for (const auto& c : cases) {
    const QRect r = ShowMoreWindowController::PlaceUnder(button, host, c.v);
    // The program's own rows hang below the variant's view: the top edge stays.
    EXPECT_EQ(r, QRect(394, c.top, 90, c.height + ShowMoreAppRows::kHeight))
        << static_cast<int>(c.v);
  }
}

TEST_F(MainCastWindowTest, TheAboutWindowsVersionLineNamesTheEnvironment) {
  const struct {
    int64_t env;
    const char* line;
  } cases[] = {{0, "2.2.0.6 "}, {1, "2.2.0.6 Pre-Res"}, {2, "2.2.0.6 Dev-Res"}, {5, "2.2.0.6 "}};
  for (const auto& c : cases) {
    ::platform::userdefaults::UserDefaults d(files_.file("settings.json"));
    d.load();
    d.setValue("LumoraPrepEnv", Json::Int64(c.env));
    ASSERT_TRUE(d.save());
    AboutWindowController about;
    EXPECT_EQ(about.aboutView()->versionLabel()->text(), QString::fromLatin1(c.line)) << c.env;
    EXPECT_EQ(about.aboutView()->partFrame(about.aboutView()->logoImageView()),
              QRectF(147, 224, 66, 66));
  }
}

// 关于我们 opens beside the main window, never over it: the main window's close mark and
// version line would show around the about window's own.
TEST_F(MainCastWindowTest, TheAboutWindowOpensBesideTheMainWindow) {
  AboutWindowController about;
  // The sides by room on the screen; with none on either side it is centred.
  const QRect screen(0, 0, 1920, 1080);
  const struct {
    QRect other;
    QPoint at;
  } cases[] = {
      {{780, 340, 360, 400}, {1156, 340}},   // room on the right
      {{1500, 340, 360, 400}, {1124, 340}},  // only on the left
      {{300, 900, 360, 400}, {676, 740}},    // kept on the screen
      {{0, 0, 1900, 400}, {780, 370}},       // neither: centred
  };
  for (const auto& c : cases) {
    about.placeBeside(c.other, screen);
    EXPECT_EQ(about.dkwWindow()->pos(), c.at) << c.other.x();
    EXPECT_TRUE(c.other.width() > 1000 || !about.dkwWindow()->frameGeometry().intersects(c.other));
  }
}

TEST_F(MainCastWindowTest, UpdateNoticesGoToTheModuleOrTheOwnForcedWindow) {
  // A forced notice with no normal one first: the app's own forced-update window.
  wc_.showForceUpdate("https://updates.example.invalid/lumora", "");
  ASSERT_NE(wc_.forceUpdateWindow(), nullptr);
  ASSERT_NE(wc_.forceUpdateWindow()->dkwWindow(), nullptr);
  EXPECT_TRUE(wc_.forceUpdateWindow()->dkwWindow()->isVisible());
  EXPECT_EQ(wc_.forceUpdateWindow()->updateView()->textLabel()->text(),
            QStringLiteral("当前的版本过低，请升级到最新版本"));
  EXPECT_TRUE(wc_.isForceUpdated());
  // A normal notice with an empty feed: the module's download notice (type 0), then a forced
  // one goes to the module as type 1.
  wc_.showNormalUpdate("https://updates.example.invalid/lumora.deb");
  ASSERT_NE(wc_.updateUtil(), nullptr);
  ASSERT_NE(wc_.updateUtil()->updateView(), nullptr);
  EXPECT_EQ(wc_.updateUtil()->updateView()->currentType(), 0);
  wc_.showForceUpdate("https://updates.example.invalid/lumora", "2.3");
  EXPECT_EQ(wc_.updateUtil()->updateView()->currentType(), 1);
  // Both flags: only the forced road; neither: nothing.
  UpdateInfo none;
  wc_.appHasUpdate(none);
  EXPECT_EQ(wc_.updateUtil()->updateView()->currentType(), 1);
  wc_.updateUtil()->closeWindow();
}

}  // namespace
}  // namespace lumora::app
