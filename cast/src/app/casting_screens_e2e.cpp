// The casting screens on a real X display, each grabbed from the screen: the toolbar strip in
// its normal, paused, unstable-network and list-open states, the add-receiver window with an
// error, the extended-screen guide, the company-binding window in both layouts, the detection
// result and the update notices. The pictures go to $LUMORA_SCREENSHOT_DIR when set.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QTest>

#include "app/add_pin_window.h"
#include "app/casting_toolbar_controller.h"
#include "app/casting_toolbar_view.h"
#include "app/casting_window_controller.h"
#include "app/corp_bind_window.h"
#include "app/dkw_window.h"
#include "app/extend_screen_guide.h"
#include "app/hover_button.h"
#include "app/network_detect_window.h"
#include "app/receiver_list.h"
#include "app/screen_panel.h"
#include "app/toolbar_button.h"
#include "app/update_views.h"
#include "peers/harness/temp_dir.h"
#include "platform/mainthread/main_thread.h"

namespace lumora::app {
namespace {

QString CsDir() {
  static peers::TempDir* tmp = new peers::TempDir("lumora-cast-shots");
  const QByteArray env = qgetenv("LUMORA_SCREENSHOT_DIR");
  const QString dir = env.isEmpty() ? QString::fromStdString(tmp->path()) : QString(env);
  QDir().mkpath(dir);
  return dir;
}

// Grabs `area` of the screen once two grabs in a row agree (everything has painted).
QImage CsGrab(const QRect& area, const QString& name) {
  QScreen* screen = QGuiApplication::primaryScreen();
  QImage img, last;
  QElapsedTimer t;
  t.start();
  do {
    last = img;
    QApplication::processEvents(QEventLoop::AllEvents, 100);
    QTest::qWait(50);
    img = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
  } while ((last.isNull() || img != last) && t.elapsed() < 5000);
  img.save(CsDir() + "/" + name + ".png");
  std::printf("screenshot %s\n", (CsDir() + "/" + name + ".png").toStdString().c_str());
  return img;
}

QRect TopBand() {
  const QRect s = MainScreenRect();
  return QRect(s.x() + s.width() / 2 - 420, s.y(), 840, 200);
}

struct CsSettings {
  peers::TempDir dir{"lumora-cast-e2e-settings"};
  CsSettings() { qputenv("LUMORA_SETTINGS", QByteArray::fromStdString(dir.file("settings.json"))); }
  ~CsSettings() { qunsetenv("LUMORA_SETTINGS"); }
};

TEST(CastingScreensOnScreen, ToolbarStates) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  ::platform::mainthread::setPoster({});
  CsSettings settings;
  CastingWindowController w({}, false);
  CastingToolbarViewController* c = w.toolbar();
  c->setPointerSource([] { return MainScreenRect().center(); });
  CastingToolbarViewCloud* bar = c->toolbarView();
  bar->updateReceiverMember({{"会议室一号大屏", "1"}});
  w.startNewFeatureViewAnimation();
  QImage normal = CsGrab(TopBand(), "toolbar-normal");
  // The strip's dark background at its left end, below the top edge.
  const QRect strip = c->view()->geometry();
  EXPECT_LT(QColor(normal.pixel(strip.x() - TopBand().x() + 3, 20)).lightness(), 60);
  c->toolBarDidClick("暂停投屏");
  CsGrab(TopBand(), "toolbar-paused");
  c->toolBarDidClick("继续投屏");
  bar->onNetworkStateGridChange(1);
  bar->onNetWorkStateTips(true);
  QImage tip = CsGrab(TopBand(), "toolbar-unstable-network");
  const QRect t = bar->networkTip()->geometry();
  EXPECT_EQ(QColor(tip.pixel(t.x() - TopBand().x() + 100, t.y() + 45)), QColor(0xe8, 0x6a, 0x3a));
  bar->onNetWorkStateTips(false);
  bar->networkTip()->hide();
  bar->updateReceiverMember({{"会议室一号大屏", "1"}, {"会议室二号大屏", "2"}, {"前台电视", "3"}});
  bar->listBtnDidClick();
  CsGrab(TopBand(), "toolbar-list-open");
  w.onAddButtonClicked();
  w.onAddCastFailed(2);
  QApplication::processEvents();
  const QRect add = w.addPinWindowController()->window()->geometry();
  QImage err = CsGrab(add, "add-receiver-error");
  EXPECT_EQ(QColor(err.pixel(20, 200)), QColor(0, 116, 246));
  w.addPinWindowController()->hideWindow();
  w.handleExtendScreenUIEvent(4);
  CsGrab(w.extendScreenWindow()->geometry(), "extended-screen-guide");
  w.handleExtendScreenUIEvent(0);
  ::platform::mainthread::discardPending();
}

TEST(CastingScreensOnScreen, BindingDetectionAndUpdateNotices) {
  ::platform::mainthread::setPoster({});
  CsSettings settings;
  CorpBindWindowController bind(15000);
  bind.showWindow();
  QTest::keyClicks(bind.corpBindView()->corpValueTextField(), "7319");
  QTest::keyClicks(bind.corpBindView()->pinValueTextField(), "246810");
  bind.corpBindView()->showError(QStringLiteral("企业码或投屏码输入有误，请检查后重试"));
  CsGrab(bind.dkwWindow()->geometry(), "binding-window");
  bind.corpBindView()->updateVerifyState(true, QStringLiteral("示例企业"));
  CsGrab(bind.dkwWindow()->geometry(), "binding-window-join-verification");
  bind.dkwWindow()->hide();

  NetworkDetectWindowController detect(15000);
  detect.showWindow();
  auto task = [](const char* host, const char* name, int ok) {
    baseadapter::IpPingTask t;
    t.host = host;
    t.name = name;
    t.result = ok;
    return t;
  };
  detect.OnNetworkDetectFinished(
      {task("conf.example.invalid", "配置中心", 3), task("room.example.invalid", "会议服务", 0),
       task("log.example.invalid", "日志服务", 2)},
      3, 2000);
  CsGrab(detect.dkwWindow()->geometry(), "network-detection-result");
  detect.dkwWindow()->hide();

  DKWForceUpdate force;
  force.startForceUpdate(QStringLiteral("https://updates.example.invalid/lumora"),
                         QStringLiteral("当前的版本过低，请升级到最新版本"));
  CsGrab(force.dkwWindow()->geometry(), "update-forced");
  force.dkwWindow()->hide();
  DKWAutoUpdate driver;
  DKWAppUpdateUtil util(driver);
  util.DKWAutoUpdateDidFindValidUpdate();
  CsGrab(util.updateWindow()->geometry(), "update-automatic-offered");
  util.updateView()->updateProgress(5, 7);
  util.updateView()->showAutoUpdateViewProgress();
  CsGrab(util.updateWindow()->geometry(), "update-automatic-installing");
  ::platform::mainthread::discardPending();
}

}  // namespace
}  // namespace lumora::app
