// The desktop home as a real window under the test's X server, against both peers with the
// demo data: the window shown and signed in, a click, a screenshot under
// <build>/screenshots.
#pragma once

#include "manager/home_peers_fixture.h"

#include "page_pc/home_page_pc/home_page_pc.h"
#include "tools/notification_service.h"

#include "platform/navigator/navigator.h"
#include "platform/pages/page.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QMouseEvent>
#include <QSize>

#include <memory>

#include "suite_test_path.h"
#include "testing/widget_app.h"

namespace home_test {

class HomeWindowTest : public HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp(testing_support::Display::kXServer);
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void TearDown() override {
    nav.reset();
    testing_support::settle(10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    NotificationService::reset();
    HomePeersTest::TearDown();
  }
  // The home on a window of `size`, the demo user signed in and the synchronisation after the
  // login done, as after a sign-in (the demo's calendar counts from the real time).
  void showSignedInHome(QSize size) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    clock.setWallMs(QDateTime::currentMSecsSinceEpoch());
    nav = std::make_unique<platform::navigator::Navigator>();
    nav->resize(size);
    auto route = nav->push(HomePagePc::create()->build());
    Q_UNUSED(route);
    nav->show();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return nav->isVisible(); }));
    loginDemo();
    bool synchronised = false;
    platform::async::spawn([&synchronised]() -> QCoro::Task<void> {
      co_await LoginCompleteManager::loginComplete();
      synchronised = true;
    });
    ASSERT_TRUE(advanceUntil([&] { return synchronised; }, 5000, 500));
  }
  platform::pages::View<HomePagePcState>* home() {
    return static_cast<platform::pages::View<HomePagePcState>*>(nav->currentWidget());
  }
  HomePagePcState state() { return home()->context().state(); }
  // The window's picture saved as <build>/screenshots/`name`; its path.
  QString shoot(const QString& name) {
    const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
    QDir().mkpath(out);
    const QString path = out + "/" + name;
    EXPECT_TRUE(nav->grab().toImage().save(path)) << path.toStdString();
    return path;
  }
  // A primary-button press and release at `at` (widget coordinates).
  static void click(QWidget* w, QPoint at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
  }

  std::unique_ptr<platform::navigator::Navigator> nav;
};

}  // namespace home_test
