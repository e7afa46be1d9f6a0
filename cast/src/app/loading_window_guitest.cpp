// The loading window's two states, its buttons with and without a delegate, the process end
// after Exit and the hidden environment switch on the tenth click.
#include "app/loading_window.h"
#include "app/process_end.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cstdlib>

#include "app/dkw_window.h"
#include "app/hover_button.h"
#include "app/lumora_style.h"
#include "peers/harness/temp_dir.h"
#include "platform/userdefaults/user_defaults.h"

namespace lumora::app {
namespace {

struct LwRecorder : LoadingViewDelegate {
  int exits = 0;
  int retries = 0;
  void onLoadingExitButtonClick() override { ++exits; }
  void onLoadingRetryButtonClick() override { ++retries; }
};

TEST(LoadingWindowStates, LoadingThenFailedThenGone) {
  LoadingWindowController lw;
  ASSERT_TRUE(lw.window()->isVisible());
  EXPECT_EQ(lw.window()->size(), QSize(360, 120));
  LoadingViewCloud* v = lw.viewController()->loadingView();
  EXPECT_TRUE(v->loadingLabel()->isVisible());
  EXPECT_EQ(v->loadingLabel()->text(), "无线投屏正在初始化...");
  EXPECT_FALSE(v->loadingFailLabel()->isVisible());
  EXPECT_FALSE(v->exitBtn()->isVisible());
  EXPECT_FALSE(v->retryBtn()->isVisible());
  // Frames in Qt's form of the bottom-left ones; the labels sit 10 lower without the face.
  const bool regular = HasFontFamily("PingFangSC-Regular");
  EXPECT_EQ(v->loadingLabel()->geometry(), regular ? QRect(0, 40, 360, 40) : QRect(0, 50, 360, 40));
  EXPECT_EQ(v->loadingFailLabel()->geometry(),
            regular ? QRect(0, 25, 360, 40) : QRect(0, 35, 360, 40));
  EXPECT_EQ(v->exitBtn()->geometry(), QRect(90, 70, 80, 30));
  EXPECT_EQ(v->retryBtn()->geometry(), QRect(180, 70, 80, 30));
  EXPECT_EQ(v->exitBtn()->getDrawText(), "退出");
  EXPECT_EQ(v->retryBtn()->getDrawText(), "重试");
  const bool medium = HasFontFamily("PingFangSC-Medium");
  EXPECT_EQ(v->retryBtn()->textPoint(), medium ? QPointF(25, 0) : QPointF(25, 4));

  lw.pushToLoadingFailState();
  EXPECT_FALSE(v->loadingLabel()->isVisible());
  EXPECT_TRUE(v->loadingFailLabel()->isVisible());
  EXPECT_TRUE(v->exitBtn()->isVisible() && v->retryBtn()->isVisible());
  lw.setLoadingFailContent("连接服务器失败");
  EXPECT_EQ(v->loadingFailLabel()->text(), "连接服务器失败");
  lw.pushToLoadingFailState();
  EXPECT_EQ(v->loadingFailLabel()->text(), "无线投屏初始化失败，请检查网络");
  lw.setLoadingContent("正在登录...");
  EXPECT_EQ(v->loadingLabel()->text(), "正在登录...");

  // Retry with a delegate: told once, the window stays failed.
  auto rec = std::make_shared<LwRecorder>();
  lw.setLoadingDelegate(rec);
  QTest::mouseClick(v->retryBtn(), Qt::LeftButton);
  EXPECT_EQ(rec->retries, 1);
  EXPECT_TRUE(v->loadingFailLabel()->isVisible());

  lw.forceExit();
  EXPECT_FALSE(lw.window()->isVisible());
  EXPECT_EQ(lw.viewController(), nullptr);
  lw.pushToLoadingState();  // no effect, no crash
  lw.setLoadingContent("x");
}

TEST(LoadingWindowStates, ButtonsWithoutADelegateDoNothing) {
  int ended = 0;
  SetProcessExitForTesting([&](int) { ++ended; });
  LoadingWindowController lw;
  lw.pushToLoadingFailState();
  LoadingViewCloud* v = lw.viewController()->loadingView();
  QTest::mouseClick(v->exitBtn(), Qt::LeftButton);
  QTest::mouseClick(v->retryBtn(), Qt::LeftButton);
  EXPECT_EQ(ended, 0);
  EXPECT_TRUE(lw.window()->isVisible());
  SetProcessExitForTesting({});
}

TEST(LoadingWindowExitDeathTest, ExitTellsTheDelegateAndEndsWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    LoadingWindowController lw;
    lw.pushToLoadingFailState();
    struct Ender : LoadingViewDelegate {
      void onLoadingExitButtonClick() override { std::fputs("delegate told\n", stderr); }
      void onLoadingRetryButtonClick() override {}
    };
    lw.setLoadingDelegate(std::make_shared<Ender>());
    QTest::mouseClick(lw.viewController()->loadingView()->exitBtn(), Qt::LeftButton);
    std::fputs("still running\n", stderr);
    std::exit(3);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "delegate told");
}

// Lumora's main holds the end guard, which takes over every exit(): the exit button still ends
// the program with its own status, not the 1 of an exit from inside a library.
TEST(LoadingWindowExitDeathTest, UnderTheProgramsEndGuardTheExitButtonStillEndsWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    thread_local lumora::app::ProcessEndGuard end;
    LoadingWindowController lw;
    lw.pushToLoadingFailState();
    struct Ender : LoadingViewDelegate {
      void onLoadingExitButtonClick() override {}
      void onLoadingRetryButtonClick() override {}
    };
    lw.setLoadingDelegate(std::make_shared<Ender>());
    QTest::mouseClick(lw.viewController()->loadingView()->exitBtn(), Qt::LeftButton);
    std::fputs("still running\n", stderr);
    std::exit(3);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST(LoadingWindowSwitch, TheTenthClickTurnsTheEnvironmentAndEnds) {
  peers::TempDir dir("lumora-loading");
  const std::string path = dir.file("settings.json");
  setenv("LUMORA_SETTINGS", path.c_str(), 1);
  int ended = 0;
  SetProcessExitForTesting([&](int status) {
    EXPECT_EQ(status, 0);
    ++ended;
  });
  LoadingWindowController lw;
  lw.pushToLoadingFailState();
  LoadingFailLabel* label = lw.viewController()->loadingView()->loadingFailLabel();
  auto env = [&] {
    ::platform::userdefaults::UserDefaults d(path);
    d.load();
    return d.contains("LumoraPrepEnv") ? d.intValue("LumoraPrepEnv", -9) : -1;
  };
  for (int i = 0; i < 9; ++i)
    QTest::mouseClick(label, Qt::LeftButton);
  EXPECT_EQ(ended, 0);
  EXPECT_EQ(env(), -1);  // nine clicks write nothing
  const int64_t want[] = {2, 1, 0, 2};
  QTest::mouseClick(label, Qt::LeftButton);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(env(), want[0]);
  for (int round = 1; round < 4; ++round) {
    for (int i = 0; i < 10; ++i)
      QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_EQ(env(), want[round]);
  }
  EXPECT_EQ(ended, 4);
  // Another value is left alone; the process still ends.
  {
    ::platform::userdefaults::UserDefaults d(path);
    d.load();
    d.setValue("LumoraPrepEnv", 7);
    d.save();
  }
  for (int i = 0; i < 10; ++i)
    QTest::mouseClick(label, Qt::LeftButton);
  EXPECT_EQ(env(), 7);
  EXPECT_EQ(ended, 5);
  SetProcessExitForTesting({});
  unsetenv("LUMORA_SETTINGS");
}

}  // namespace
}  // namespace lumora::app
