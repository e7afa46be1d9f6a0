// The update notices: each type's buttons, label and actions, the install progress on a
// hand-driven clock, the framework's events through the update entry, and the tipless button.
#include "app/update_views.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/dkw_window.h"
#include "app/hover_button.h"
#include "app/loading_window.h"
#include "dkw/base_adapter.h"
#include "dkw/util/clock.h"

namespace lumora::app {
namespace {

struct UpdateViewsFixture : ::testing::Test {
  UpdateViewsFixture() {
    baseadapter::GetMainLoop();  // the main looper is made before the hand clock is installed
    scoped = std::make_unique<platform::ScopedClock>(&clock);
    SetProcessExitForTesting([this](int status) { exits.push_back(status); });
    SetUrlOpenerForTesting([this](const QString& url) {
      opened.push_back(url);
      return true;
    });
  }
  ~UpdateViewsFixture() override {
    SetProcessExitForTesting({});
    SetUrlOpenerForTesting({});
  }
  platform::ManualClock clock;
  std::unique_ptr<platform::ScopedClock> scoped;
  std::vector<int> exits;
  std::vector<QString> opened;
};

using AutoUpdateViewTypes = UpdateViewsFixture;

TEST_F(AutoUpdateViewTypes, ButtonsLabelsAndCloseByType) {
  struct Row {
    int type;
    bool cancel, confirm, close, bar;
    const char* label;
    const char* confirm_text;
    double confirm_x;
    bool close_ends;  // else the close button hides the window
  };
  const Row rows[] = {
      {0, true, true, false, false, "当前的版本过低，请升级到最新版本。", "确定", 278, true},
      {1, false, true, true, false, "新版本修复了问题", "确定", 166, true},
      {2, false, true, false, false, "不能同时启动多个投屏发送端", "确定", 166, true},
      {3, true, true, true, false, "当前的版本过低，请升级到最新版本", "立即升级", 278, false},
      {4, false, false, true, true, "正在安装...", "确定", 390, false},
      {5, false, true, false, false, "安装失败，下次应用启动时将重试", "好的", 166, true},
      {9, true, true, true, false, "当前的版本过低，请升级到最新版本", "立即升级", 278, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type);
    exits.clear();
    DKWAutoUpdateView view;
    DKWWindow* host = HostInAlertWindow(&view);
    host->show();
    view.setUpdateType(r.type, QStringLiteral("新版本修复了问题"));
    EXPECT_EQ(view.currentType(), r.type);
    EXPECT_EQ(!view.cancelButton()->isHidden(), r.cancel);
    EXPECT_EQ(!view.confirmButton()->isHidden(), r.confirm);
    EXPECT_EQ(!view.closeButton()->isHidden(), r.close);
    EXPECT_EQ(view.progressBar() != nullptr && !view.progressBar()->isHidden(), r.bar);
    EXPECT_EQ(view.textLabel()->text(), QString::fromUtf8(r.label));
    EXPECT_EQ(view.confirmButton()->getDrawText(), QString::fromUtf8(r.confirm_text));
    EXPECT_EQ(view.partFrame(view.confirmButton()).x(), r.confirm_x);
    view.reportAndExitApp();
    // Types above 5 count as 3 for what they show, yet their close button ends the process.
    EXPECT_EQ(exits.size(), r.close_ends ? 1u : 0u);
    EXPECT_EQ(host->isVisible(), r.close_ends);
    EXPECT_EQ(view.cancelInstallClicked(), r.type == 4);
    view.setParent(nullptr);
    delete host;
  }
}

TEST_F(AutoUpdateViewTypes, TipsLengthDecidesTheTallLabelAndConfirmActionsFollowTheType) {
  DKWAutoUpdateView shortv;
  shortv.setUpdateType(1, QStringLiteral("当前的版本过低，请升级到最新版本"));  // 16 characters
  EXPECT_EQ(shortv.partFrame(shortv.textLabel()), QRectF(0, 122, 492, 40));
  DKWAutoUpdateView tall;
  tall.setUpdateType(1, QStringLiteral("当前的版本过低，请升级到最新版本后使用"));  // 19
  EXPECT_EQ(tall.partFrame(tall.textLabel()), QRectF(15, 92, 462, 90));
  DKWAutoUpdateView empty;
  empty.setUpdateType(1, QString());  // the label keeps its text
  EXPECT_EQ(empty.textLabel()->text(), QStringLiteral("当前的版本过低，请升级到最新版本。"));

  // Type 0's confirm opens the address and hides; type 3's opens the install progress.
  DKWAutoUpdateView v;
  DKWWindow* host = HostInAlertWindow(&v);
  host->show();
  v.setUpdateType(0, QString());
  v.setUpdateVersionURL(QStringLiteral("https://updates.example.invalid/Lumora.deb"));
  QTest::mouseClick(v.confirmButton(), Qt::LeftButton);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_FALSE(host->isVisible());
  host->show();
  v.setUpdateType(3, QString());
  QTest::mouseClick(v.confirmButton(), Qt::LeftButton);
  EXPECT_EQ(v.currentType(), 4);
  // A failure before installing rewires types 1 and 3 to the failure notice only.
  v.setUpdateType(3, QString());
  v.resetConfirmBtnActionWithUpdateFail();
  QTest::mouseClick(v.confirmButton(), Qt::LeftButton);
  EXPECT_EQ(v.currentType(), 5);
  QTest::mouseClick(v.confirmButton(), Qt::LeftButton);  // "好的" hides
  EXPECT_FALSE(host->isVisible());
  QTest::mouseClick(v.cancelButton(), Qt::LeftButton);  // hidden cancel: nothing
  EXPECT_TRUE(exits.empty());
  v.setParent(nullptr);
  delete host;
}

TEST_F(AutoUpdateViewTypes, ProgressJumpsFromStageFiveAndCreepsOtherwise) {
  DKWAutoUpdateView v;
  v.updateProgress(1, 7);
  v.setUpdateType(4, QString());
  ASSERT_NE(v.progressBar(), nullptr);
  EXPECT_EQ(v.partFrame(v.progressBar()), QRectF(52, 87, 388, 2));
  // The first step at once: the bar stood at the stage (1), the lag is 0, so it creeps 0.2.
  EXPECT_DOUBLE_EQ(v.progressValue(), 1.2);
  clock.Advance(100);  // stage 1 is below the bar now: no step
  EXPECT_DOUBLE_EQ(v.progressValue(), 1.2);
  v.updateProgress(4, 7);  // a lag below 2.0 from stage 4 does not jump
  EXPECT_DOUBLE_EQ(v.progressValue(), 1.2);
  clock.Advance(100);  // lag 2.8: 0.2
  EXPECT_NEAR(v.progressValue(), 1.4, 1e-9);
  v.updateProgress(5, 7);  // lag 3.6 from stage 5: jump
  EXPECT_DOUBLE_EQ(v.progressValue(), 5.0);
  v.updateProgress(7, 7);  // lag 2.0: jump to 7, and the creeping ends
  EXPECT_DOUBLE_EQ(v.progressValue(), 7.0);
  clock.Advance(100);
  EXPECT_EQ(clock.ArmedTimers(), 0u);
  EXPECT_EQ(v.progressBar()->value(), 700);

  DKWAutoUpdateView lagging;
  lagging.updateProgress(0, 7);
  lagging.setUpdateType(4, QString());  // 0.2
  lagging.updateProgress(4, 7);         // lag 3.8: 0.5 per step while the lag is 3.0 or more
  clock.Advance(100);
  EXPECT_NEAR(lagging.progressValue(), 0.7, 1e-9);
  clock.Advance(100);
  EXPECT_NEAR(lagging.progressValue(), 1.2, 1e-9);
  clock.Advance(100);  // lag 2.8: 0.2
  EXPECT_NEAR(lagging.progressValue(), 1.4, 1e-9);
  lagging.setUpdateType(5, QString());  // leaving type 4: the step already due runs, no more
  clock.Advance(100);
  EXPECT_NEAR(lagging.progressValue(), 1.6, 1e-9);
  EXPECT_EQ(clock.ArmedTimers(), 0u);
  clock.Advance(100);
  EXPECT_NEAR(lagging.progressValue(), 1.6, 1e-9);
}

TEST_F(AutoUpdateViewTypes, InstallActionByType) {
  int installs = 0;
  auto install = [&] { ++installs; };
  DKWAutoUpdateView offered;
  offered.setUpdateType(3, QString());
  offered.setAutoUpdateConfirmBtnTarget(install);
  EXPECT_EQ(installs, 0);
  QTest::mouseClick(offered.confirmButton(), Qt::LeftButton);  // installs directly
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(offered.currentType(), 3);

  DKWAutoUpdateView installing;
  installing.setUpdateType(4, QString());
  installing.setAutoUpdateConfirmBtnTarget(install);
  EXPECT_EQ(installs, 2);
  EXPECT_DOUBLE_EQ(installing.progressValue(), 7.0);

  DKWAutoUpdateView closed;
  closed.setUpdateType(4, QString());
  closed.reportAndExitApp();
  closed.setAutoUpdateConfirmBtnTarget(install);
  closed.resetForceUpdateConfirmBtnTarget(install);
  EXPECT_EQ(installs, 2);

  DKWAutoUpdateView forced;
  forced.setUpdateType(1, QStringLiteral("必须升级"));
  forced.setAutoUpdateConfirmBtnTarget(install);  // the normal road ignores type 1
  forced.resetForceUpdateConfirmBtnTarget(install);
  QTest::mouseClick(forced.confirmButton(), Qt::LeftButton);
  EXPECT_EQ(installs, 3);
  DKWAutoUpdateView::performSelectorSafely({});  // no target: nothing
}

TEST_F(AutoUpdateViewTypes, ForcedNoticeAndDownloadAddresses) {
  DKWForceUpdate force;
  force.startForceUpdate(QStringLiteral("https://updates.example.invalid/new"),
                         QStringLiteral("必须升级到最新版本才能继续投屏使用，请立即下载"));
  DKWUpdateView* v = force.updateView();
  ASSERT_NE(force.dkwWindow(), nullptr);
  EXPECT_TRUE(force.dkwWindow()->isVisible());
  EXPECT_EQ(v->currentType(), 1);
  EXPECT_FALSE(v->closeButton()->isHidden());
  EXPECT_TRUE(v->cancelButton()->isHidden());
  EXPECT_EQ(v->partFrame(v->confirmButton()), QRectF(166, 34, 160, 50));
  EXPECT_EQ(v->partFrame(v->textLabel()), QRectF(15, 92, 462, 90));
  QTest::mouseClick(v->confirmButton(), Qt::LeftButton);  // opens; type 1 stays up
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_TRUE(force.dkwWindow()->isVisible());
  QTest::mouseClick(v->closeButton(), Qt::LeftButton);
  EXPECT_EQ(exits, std::vector<int>{0});
  v->setUpdateType(2, QString());
  QTest::mouseClick(v->confirmButton(), Qt::LeftButton);
  EXPECT_EQ(exits, (std::vector<int>{0, 0}));
  v->setUpdateType(7, QString());  // other types only store the number
  EXPECT_EQ(v->currentType(), 7);
  EXPECT_EQ(v->textLabel()->text(), QStringLiteral("不能同时启动多个投屏发送端"));

  // A server-given address reaches the browser only as a web address.
  opened.clear();
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "", "smb://host/x"})
    EXPECT_FALSE(OpenDownloadAddress(QString::fromUtf8(bad))) << bad;
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(OpenDownloadAddress(QStringLiteral("http://127.0.0.1/x.deb")));
}

class RecordingFramework : public UpdateFramework {
 public:
  explicit RecordingFramework(std::vector<std::string>* feeds) : feeds_(feeds) {}
  void checkForUpdatesWithFeed(const std::string& feed) override { feeds_->push_back(feed); }

 private:
  std::vector<std::string>* feeds_;
};

using AppUpdateUtilRoads = UpdateViewsFixture;

TEST_F(AppUpdateUtilRoads, NormalAutomaticForcedAndFailure) {
  std::vector<std::pair<int, int>> reports;
  {
    // Without a framework the download notice stands in for the automatic update.
    DKWAutoUpdate bare;
    DKWAppUpdateUtil util(bare);
    util.LumoraShouldUpdate(QStringLiteral("https://u.example.invalid/a"),
                            QStringLiteral("<rss/>"));
    ASSERT_NE(util.updateView(), nullptr);
    EXPECT_EQ(util.updateView()->currentType(), 0);
    EXPECT_TRUE(util.updateWindow()->isVisible());
  }
  {
    DKWAutoUpdate bare;
    DKWAppUpdateUtil util(bare);
    util.LumoraShouldUpdate(QStringLiteral("https://u.example.invalid/a"), QString());
    EXPECT_EQ(util.updateView()->currentType(), 0);
    EXPECT_TRUE(util.updateStarted());
    util.showDuplicateAppWarning();
    EXPECT_EQ(util.updateView()->textLabel()->text(), QStringLiteral("不能同时启动多个投屏发送端"));
    util.closeWindow();
    EXPECT_EQ(util.updateWindow(), nullptr);
  }
  std::vector<std::string> feeds;
  DKWAutoUpdate driver;
  driver.setFramework(std::make_unique<RecordingFramework>(&feeds));
  DKWAppUpdateUtil util(driver);
  util.setReportDelegate([&](int key, int code) { reports.emplace_back(key, code); });
  util.LumoraShouldUpdate(QStringLiteral("https://u.example.invalid/a"), QStringLiteral("<rss/>"));
  EXPECT_EQ(feeds, std::vector<std::string>{"<rss/>"});
  EXPECT_EQ(util.updateView(), nullptr);  // nothing shown until the framework finds one
  driver.didFindValidUpdate();
  ASSERT_NE(util.updateView(), nullptr);
  EXPECT_EQ(util.updateView()->currentType(), 3);
  EXPECT_TRUE(util.updateWindow()->isVisible());
  QTest::mouseClick(util.updateView()->confirmButton(), Qt::LeftButton);
  EXPECT_EQ(util.updateView()->currentType(), 4);
  for (int stage = 1; stage <= 8; ++stage)
    driver.didShowAutoUpdateProgress(stage);
  const std::vector<std::pair<int, int>> want = {{153, 0}, {154, 0}, {155, 0},
                                                 {156, 0}, {157, 0}, {158, 0}};
  EXPECT_EQ(reports, want);
  // A modal alert of the framework fails the install after 2.0 s without the install action.
  driver.didShowModalAlert("failed", "");
  clock.Advance(1999);
  EXPECT_EQ(util.updateView()->currentType(), 4);
  clock.Advance(1);
  EXPECT_EQ(util.updateView()->currentType(), 5);

  // The install action within the grace keeps the failure away and installs at once.
  int installs = 0;
  util.updateView()->setUpdateType(4, QString());
  driver.didShowModalAlert("relaunch", "");
  driver.didShowCustomViewWithInstall([&] { ++installs; });
  clock.Advance(2000);
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(util.updateView()->currentType(), 4);

  // A forced update while the normal one runs: type 1 with the tips; the install then goes
  // to the forced road's confirm.
  util.LumoraHasForceUpdate(QString(), QString(), QStringLiteral("必须升级"));
  EXPECT_TRUE(util.hasForceUpdate());
  EXPECT_EQ(util.updateView()->currentType(), 1);
  driver.didShowCustomViewWithInstall([&] { ++installs; });
  QTest::mouseClick(util.updateView()->confirmButton(), Qt::LeftButton);
  EXPECT_EQ(installs, 2);
}

TEST(DKWVKMulStatusHoverButtonHover, SwapsImagesWithoutTitlesOrTips) {
  QWidget window;
  window.resize(300, 200);
  auto* super = new QWidget(&window);
  super->setGeometry(10, 10, 200, 100);
  auto* plain = new DKWVKMulStatusHoverButton(super);
  auto* full = new VKMulStatusHoverButton(super);
  window.show();
  QPixmap normal(10, 10), hover(10, 10);
  normal.fill(Qt::red);
  hover.fill(Qt::blue);
  for (VKMulStatusHoverButton* b : {static_cast<VKMulStatusHoverButton*>(plain), full}) {
    b->setNormalImage(normal);
    b->setHoverImage(hover);
    b->setText("a");
    b->setNormalTitle("a");
    b->setHoverTitle("b");
    b->setHoverTips("提示");
    b->mouseEntered();
    EXPECT_EQ(b->shownImage().cacheKey(), hover.cacheKey());
  }
  EXPECT_EQ(plain->text(), "a");
  EXPECT_FALSE(plain->tipShown());
  EXPECT_EQ(plain->hoverTips(), "提示");  // kept, never shown
  EXPECT_EQ(full->text(), "b");
  EXPECT_TRUE(full->tipShown());
  plain->mouseExited();
  EXPECT_EQ(plain->shownImage().cacheKey(), normal.cacheKey());
}

}  // namespace
}  // namespace lumora::app
