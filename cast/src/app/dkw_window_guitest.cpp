// The shared windows and utilities: drag and resize, the language test, the error texts and the
// reachability notices on the default notification centre.
#include "app/dkw_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <vector>

#include "app/dkw_network_util.h"
#include "app/dkw_sdk_util.h"
#include "app/lumora_common.h"
#include "dkw/base_adapter.h"
#include "dkw/util/clock.h"
#include "dkw/util/network_util.h"
#include "platform/connectivity/connectivity.h"
#include "platform/mainthread/main_thread.h"
#include "platform/notifycenter/notification_center.h"

namespace lumora::app {
namespace {

void DwSend(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
  const QPointF global = QPointF(w->geometry().topLeft() + local);
  QMouseEvent e(type, QPointF(local), global, Qt::LeftButton, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

// Presses at `press` (window coordinates), moves the pointer by `move` and releases.
void DwDrag(QWidget* w, QPoint press, QPoint move) {
  const QRect start = w->geometry();
  DwSend(w, QEvent::MouseButtonPress, press, Qt::LeftButton);
  // Global positions follow the start frame, as the screen does while the window moves.
  const QPointF global = QPointF(start.topLeft() + press + move);
  QMouseEvent m(QEvent::MouseMove, QPointF(press + move), global, Qt::NoButton, Qt::LeftButton,
                Qt::NoModifier);
  QCoreApplication::sendEvent(w, &m);
  QMouseEvent r(QEvent::MouseButtonRelease, QPointF(press + move), global, Qt::LeftButton,
                Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &r);
}

TEST(DKWWindowDrag, MovesOrResizesByWhereThePressLands) {
  struct Case {
    const char* name;
    QPoint press;
    QPoint move;
    bool moveable;
    QRect want;
  };
  // Window at (100, 100), 360 x 120; limits 200 x 100 to 500 x 160.
  const std::vector<Case> cases = {
      {"inside the corner: 30 down grows the height, top stays",
       {350, 110},
       {0, 30},
       true,
       {100, 100, 360, 150}},
      {"corner's first point", {340, 100}, {20, 10}, true, {100, 100, 380, 130}},
      {"one point left of the corner moves", {339, 110}, {5, 30}, true, {105, 130, 360, 120}},
      {"one point above the corner moves", {350, 99}, {-10, -20}, true, {90, 80, 360, 120}},
      {"resize clamps to the maximum", {355, 115}, {500, 500}, true, {100, 100, 500, 160}},
      {"resize clamps to the minimum", {355, 115}, {-500, -500}, true, {100, 100, 200, 100}},
      {"not movable: a move changes nothing", {10, 10}, {40, 40}, false, {100, 100, 360, 120}},
      {"not movable: a resize changes nothing", {355, 115}, {40, 40}, false, {100, 100, 360, 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DKWWindow w(QRect(100, 100, 360, 120));
    w.setMinimumSize(200, 100);
    w.setMaximumSize(500, 160);
    w.setIsMoveable(c.moveable);
    EXPECT_EQ(w.resizeAreaRect(), QRect(340, 100, 20, 20));
    DwDrag(&w, c.press, c.move);
    EXPECT_EQ(w.geometry(), c.want);
  }
}

TEST(DKWWindowDrag, StepsStartFromThePressAndAControlKeepsItsPress) {
  DKWWindow w(QRect(100, 100, 360, 120));
  EXPECT_TRUE(w.isMoveable());
  EXPECT_TRUE(w.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_TRUE(w.canBecomeKeyWindow() && w.canBecomeMainWindow());
  // Two moves in one drag: the second is measured from the press, not from the first.
  DwSend(&w, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
  for (QPoint d : {QPoint(10, 0), QPoint(25, 5)}) {
    QMouseEvent m(QEvent::MouseMove, QPointF(QPoint(10, 10) + d), QPointF(QPoint(110, 110) + d),
                  Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &m);
  }
  EXPECT_EQ(w.geometry(), QRect(125, 105, 360, 120));
  DwSend(&w, QEvent::MouseButtonRelease, {35, 15}, Qt::NoButton);
  // A press taken by a button inside the window does not drag it.
  auto* button = new QPushButton(&w);
  button->setGeometry(0, 0, 50, 50);
  const QRect before = w.geometry();
  QMouseEvent p(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(before.topLeft() + QPoint(5, 5)),
                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(button, &p);
  QMouseEvent m(QEvent::MouseMove, QPointF(45, 45), QPointF(before.topLeft() + QPoint(45, 45)),
                Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(button, &m);
  EXPECT_EQ(w.geometry(), before);
}

TEST(DKWWindowFrames, BottomLeftFramesTurnIntoQtOnes) {
  EXPECT_EQ(FlipRect(QRectF(0, 40, 360, 40), 120), QRect(0, 40, 360, 40));
  EXPECT_EQ(FlipRect(QRectF(90, 20, 80, 30), 120), QRect(90, 70, 80, 30));
  EXPECT_EQ(FlipRect(QRectF(22, 230, 13, 13), 264), QRect(22, 21, 13, 13));
}

TEST(DKWSDKUtilLanguage, ChineseExactlyWhenTheFirstEntryBeginsWithZh) {
  const std::vector<std::pair<QStringList, bool>> cases = {
      {{"zh-Hans-CN"}, true},
      {{"zh-Hant-CN"}, true},
      {{"zh-Hans"}, true},
      {{"zh-HK", "en"}, true},
      {{"en-CN"}, false},
      {{"en"}, false},
      {{"en-GB", "zh-Hans"}, false},
      {{}, false},
      {{"fr-zh"}, false},
  };
  for (const auto& [list, want] : cases) {
    SCOPED_TRACE(list.join(",").toStdString());
    EXPECT_EQ(DKWSDKUtil::isChineseLanguage(list), want);
  }
  EXPECT_FALSE(DKWSDKUtil::deviceUserName().isEmpty());
}

TEST(LumoraCommonErrorText, EveryCodeOfTheTable) {
  const QString net = "网络异常，请检查网络";
  const QString gone = "投屏已断开，请重新连接";
  const QString old = "添加的投屏设备应用版本过低，请升级后使用";
  const std::vector<std::pair<int, std::optional<QString>>> cases = {
      {0, QString("")},
      {1, net},
      {7, net},
      {9, net},
      {10, net},
      {11, net},
      {999, net},
      {2, QString("投屏码输入有误，请检查后重新输入")},
      {3, gone},
      {4, gone},
      {8, gone},
      {5, QString("投屏已断开（电脑睡眠），请重新连接")},
      {6, QString("投屏已断开（锁屏），请重新连接")},
      {12, old},
      {19, old},
      {13, QString("pin码输错次数过多，请稍后再试")},
      {15, QString("请更新版本")},
      {16, QString("当前投屏设备正在使用")},
      {18, QString("重连失败")},
      {14, std::nullopt},
      {17, std::nullopt},
      {-1, std::nullopt},
      {20, QString("该投屏设备已在投屏中")},
      {21, std::nullopt},
      {1000, std::nullopt},
  };
  for (const auto& [code, want] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(LumoraCommon::UIErrorInfoForUIErrorCode(code), want);
  }
}

TEST(DKWNetworkUtilNotice, EachReachabilityChangePostsOnceAndNothingAtStart) {
  namespace conn = ::platform::connectivity;
  auto& centre = ::platform::notifycenter::NotificationCenter::Default();
  std::vector<int64_t> posted;
  const int token = centre.AddObserver("NetworkRecovery", [&](int64_t v) { posted.push_back(v); });
  conn::ManualConnectivity manual(conn::ConnectivityType::wifi);
  conn::Connectivity::setCurrent(&manual);
  {
    DKWNetworkUtil util(0);
    EXPECT_TRUE(util.isConnected());
    EXPECT_TRUE(posted.empty());
    manual.set(conn::ConnectivityType::ethernet);  // still reachable: no notice
    manual.set(conn::ConnectivityType::none);
    manual.set(conn::ConnectivityType::none);  // told again, not changed
    EXPECT_FALSE(util.isConnected());
    manual.set(conn::ConnectivityType::wifi);
    EXPECT_TRUE(util.isConnected());
    EXPECT_EQ(posted, (std::vector<int64_t>{0, 1}));
  }
  posted.clear();
  {
    manual.setQuietly(conn::ConnectivityType::none);
    DKWNetworkUtil util(0);
    EXPECT_FALSE(util.isConnected());               // found at start, not announced
    manual.set(conn::ConnectivityType::bluetooth);  // not usable for traffic
    manual.set(conn::ConnectivityType::vpn);
    EXPECT_EQ(posted, (std::vector<int64_t>{1}));
  }
  conn::Connectivity::setCurrent(nullptr);
  centre.RemoveObserver(token);
}

TEST(DKWNetworkUtilNotice, DkwsMonitorSeesTheNotices) {
  namespace conn = ::platform::connectivity;
  conn::ManualConnectivity manual(conn::ConnectivityType::wifi);
  conn::Connectivity::setCurrent(&manual);
  {
    platform::NetworkUtil monitor(nullptr);
    DKWNetworkUtil util(0);
    EXPECT_FALSE(monitor.should_connected_immediately());
    manual.set(conn::ConnectivityType::none);
    manual.set(conn::ConnectivityType::ethernet);
    // A network that came back opens the monitor's reconnect window.
    EXPECT_TRUE(monitor.should_connected_immediately());
  }
  conn::Connectivity::setCurrent(nullptr);
  // The monitor's tasks on the main looper run out, so the looper is idle for the next test.
  ::platform::mainthread::runUntilIdle();
}

TEST(DKWNetworkUtilNotice, TheSystemSourceIsPolledOnThePlatformClock) {
  baseadapter::GetMainLoop();  // the main looper is made before the hand clock is installed
  platform::ManualClock clock;
  platform::ScopedClock scoped(&clock);
  {
    DKWNetworkUtil util(DKWNetworkUtil::kDefaultPollMs);
    EXPECT_EQ(clock.ArmedTimers(), 1u);
    clock.Advance(DKWNetworkUtil::kDefaultPollMs);  // a poll of the system source runs
    EXPECT_EQ(clock.ArmedTimers(), 1u);
  }
  EXPECT_EQ(clock.ArmedTimers(), 0u);
}

}  // namespace
}  // namespace lumora::app
