// The shared windows on a real X display: the loading window in both states, a standard
// notice on the main view and the main view's cast-code field, each grabbed from the
// screen. The pictures go to $LUMORA_SCREENSHOT_DIR when set, else to
// <build>/screenshots/lumora-shots (for a look by eye).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "app/about_window.h"
#include "app/alert_views.h"
#include "app/common_alert.h"
#include "app/corp_bind_window.h"
#include "app/dkw_window.h"
#include "app/hover_button.h"
#include "app/loading_window.h"
#include "app/main_cast_view.h"
#include "app/main_cast_window_controller.h"
#include "app/more_menu.h"
#include "app/pin_value_text_field.h"
#include "app/show_more_view.h"
#include "app/update_views.h"
#include "mvc/sender/main_cast_delegate_impl.h"
#include "peers/harness/temp_dir.h"
#include "platform/mainthread/main_thread.h"
#include "suite_test_path.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace lumora::app {
namespace {

QString SwDir() {
  // Kept in the build tree for a look, as the other screens' pictures are, not in a temporary
  // folder that outlives every run.
  const QByteArray env = qgetenv("LUMORA_SCREENSHOT_DIR");
  const QString dir =
      env.isEmpty() ? QString(SUITE_BINARY_DIR) + "/screenshots/lumora-shots" : QString(env);
  QDir().mkpath(dir);
  return dir;
}

// Waits until the window is exposed and painted, then grabs it from the screen.
QImage SwGrab(QWidget* w, const QString& name) {
  EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
  QScreen* screen = w->screen();
  const QRect g = w->frameGeometry();
  // The picture is taken once two grabs in a row agree (the window has finished painting).
  QImage img, last;
  QElapsedTimer t;
  t.start();
  do {
    last = img;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    img = screen->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
  } while ((last.isNull() || img != last) && t.elapsed() < 5000);
  img.save(SwDir() + "/" + name + ".png");
  return img;
}

TEST(SharedWindowsOnScreen, LoadingWindowBothStates) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  LoadingWindowController lw;
  QImage loading = SwGrab(lw.window(), "loading-window-loading");
  ASSERT_FALSE(loading.isNull());
  EXPECT_EQ(QColor(loading.pixel(5, 5)), QColor(43, 43, 43));
  lw.pushToLoadingFailState();
  QImage failed = SwGrab(lw.window(), "loading-window-failed");
  // The Retry face is the blue of the main action, the Exit face the grey one.
  EXPECT_EQ(QColor(failed.pixel(185, 75)), QColor(0x2f, 0x7c, 0xf6));
  EXPECT_EQ(QColor(failed.pixel(95, 75)), QColor(0x5a, 0x5a, 0x5a));
}

TEST(SharedWindowsOnScreen, MainViewCodeFieldAndNotice) {
  ::platform::mainthread::setPoster({});
  MainCastViewCloud view(QRect(0, 0, 360, 400));
  view.show();
  view.activateWindow();
  view.pinValueTextField()->setFocus();
  SwGrab(&view, "main-view-empty");
  QTest::keyClicks(view.pinValueTextField(), "1234a5678");
  EXPECT_EQ(view.pinValueTextField()->text(), "12345678");
  const QImage img = SwGrab(&view, "main-view-code");
  // The panel's blue around the field.
  EXPECT_EQ(QColor(img.pixel(5, 100)), QColor(0, 116, 246));
  // The standard notice over it.
  CommonAlert::alertWithContent(QStringLiteral("企业授权已过期"), &view);
  auto* notice = view.findChild<QMessageBox*>();
  ASSERT_NE(notice, nullptr);
  SwGrab(notice, "common-alert-expired");
  notice->buttons().front()->click();
  ::platform::mainthread::runUntilIdle();
}

TEST(SharedWindowsOnScreen, PromptsOfEachKind) {
  struct Big {
    const char* name;
    int type;
    const char* title;
    const char* tips;
  };
  const Big bigs[] = {{"big-title-alert-type0", 0, "确定要切换企业吗？", ""},
                      {"big-title-alert-type0-tips", 0, "确定要切换企业吗？", "切换后需要重新绑定"},
                      {"big-title-alert-type1", 1, "当前的版本过低，请升级到最新版本。", ""}};
  for (const Big& b : bigs) {
    DKWWindow window(QRect(100, 100, 492, 216));
    auto* v = new DKWAlertView(&window);
    v->setAlertType(b.type, b.title, b.tips);
    window.show();
    const QImage img = SwGrab(&window, b.name);
    EXPECT_EQ(img.size(), QSize(492, 216));
  }
  for (int buttons : {1, 2}) {
    DKWWindow window(QRect(100, 100, 460, 264));
    auto* v = new DKWCommonAlertView(&window);
    const QString msg = QStringLiteral("检测到与会议室意外断开连接，是否重新连接？");
    const int h = static_cast<int>(v->calculateTextFieldHeightWithContent(msg));
    window.resize(460, h + 237);
    v->resize(460, h + 237);
    if (buttons == 2)
      v->setTitleString("重新连接", msg, "重连", {}, "取消", {});
    else
      v->setTitleString("网络不可用", "网络异常，请检查网络", "知道了", {});
    window.show();
    SwGrab(&window, buttons == 2 ? "common-alert-view-two" : "common-alert-view-one");
  }
}

TEST(SharedWindowsOnScreen, ShowMoreViewModes) {
  struct Mode {
    const char* name;
    bool sw, bind, qov;
    int height;
  };
  const Mode modes[] = {{"show-more-normal", false, false, false, 188},
                        {"show-more-switch", true, false, false, 150},
                        {"show-more-qov", false, false, true, 116},
                        {"show-more-bind", false, true, false, 80}};
  for (const Mode& m : modes) {
    DKWWindow window(QRect(200, 200, 90, m.height));
    auto* v = new ShowMoreView(QRect(0, 0, 90, m.height), m.sw, m.bind, m.qov, &window);
    v->setCorpName(QStringLiteral("一个名字非常长的投屏企业"));
    window.show();
    const QImage img = SwGrab(&window, m.name);
    // The panel's colour just under the arrow.
    EXPECT_EQ(QColor(img.pixel(45, 12)), QColor(42, 42, 60));
  }
}

TEST(SharedWindowsOnScreen, TheMoreMenusWindowsCarryTheProgramsRowsOnOnePanel) {
  const struct {
    const char* name;
    ShowMoreWindowController::Variant v;
  } cases[] = {{"more-menu-main", ShowMoreWindowController::Variant::main},
               {"more-menu-qov", ShowMoreWindowController::Variant::qov},
               {"more-menu-bind", ShowMoreWindowController::Variant::bind},
               {"more-menu-switch", ShowMoreWindowController::Variant::switching}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int h = ShowMoreWindowController::Height(c.v);
    ShowMoreWindowController menu(QRect(200, 200, 90, h + ShowMoreAppRows::kHeight), c.v);
    if (menu.showMoreView()->corpName())
      menu.showMoreView()->setCorpName(QStringLiteral("公司甲"));
    menu.dkwWindow()->show();
    const QImage img = SwGrab(menu.dkwWindow(), c.name);
    ASSERT_EQ(img.height(), h + ShowMoreAppRows::kHeight);
    // One panel across the seam, its edges included, down to the rows' rounded end; the
    // rows' first line lies on the seam.
    for (int y : {h - 3, h - 1, h, h + 2}) {
      for (int x : {0, 45, 89}) {
        if (x != 45 || y != h) {
          EXPECT_EQ(QColor(img.pixel(x, y)), QColor(42, 42, 60)) << x << "," << y;
        }
      }
    }
    EXPECT_NE(QColor(img.pixel(45, h)), QColor(42, 42, 60));
    EXPECT_EQ(QColor(img.pixel(45, h + ShowMoreAppRows::kHeight - 2)), QColor(42, 42, 60));
  }
}

// A real click of the pointer, moved by the X server's test extension, at `at` on the screen.
void SwClickAt(const QPoint& at) {
  const std::string cmd = "xdotool mousemove --sync " + std::to_string(at.x()) + " " +
                          std::to_string(at.y()) + " click 1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

bool SwWait(const std::function<bool()>& done) {
  return QTest::qWaitFor(done, 20000);
}

// The window is mapped and viewable on the X server, not only shown in Qt's books.
bool SwViewableOnX(QWidget* w) {
  int screen = 0;
  xcb_connection_t* x = xcb_connect(nullptr, &screen);
  xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(
      x, xcb_get_window_attributes(x, static_cast<xcb_window_t>(w->winId())), nullptr);
  const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
  free(a);
  xcb_disconnect(x);
  return viewable;
}

// ··· → 意见反馈 on a desktop without a browser: the menu closes and the address still reaches
// the user, in an alert on the screen, as the about window's link gives it.
TEST(SharedWindowsOnScreen, TheMoreMenusFeedbackShowsTheAddressWhenNoBrowserOpensIt) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  peers::TempDir dir("lumora-feedback");
  const std::string settings = dir.file("settings.json");
  std::ofstream(settings) << R"({"feedback_url": "https://feedback.example.invalid/lumora/41782"})";
  qputenv("LUMORA_SETTINGS", QByteArray::fromStdString(settings));
  QStringList opened;
  SetUrlOpenerForTesting([&](const QString& url) {
    opened << url;
    return false;
  });
  {
    MainCastWindowController wc{StartSettings{}};
    wc.onShowAppCorpBindViewWithIsJoinVerify(false);
    CorpBindWindowController* bind = wc.corpBindWindowController();
    ASSERT_NE(bind, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bind->dkwWindow()));
    QWidget* more = bind->corpBindView()->showMoreBtn();
    SwClickAt(more->mapToGlobal(more->rect().center()));
    ASSERT_TRUE(SwWait([&] { return wc.showMoreWindow() && wc.showMoreWindowShow(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wc.showMoreWindow()->dkwWindow()));
    QWidget* feedback = wc.showMoreWindow()->showMoreView()->feedbackBtn();
    SwClickAt(feedback->mapToGlobal(feedback->rect().center()));
    ASSERT_TRUE(SwWait([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://feedback.example.invalid/lumora/41782")});
    QPointer<QMessageBox> shown;
    ASSERT_TRUE(SwWait([&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w);
            box && box->isVisible() &&
            box->informativeText().contains(QStringLiteral("feedback.example")))
          shown = box;
      return shown && SwViewableOnX(shown);
    })) << "no alert with the address on the screen";
    EXPECT_TRUE(shown->informativeText().startsWith(QStringLiteral("没有可以打开网页的程序")));
    EXPECT_TRUE(shown->informativeText().endsWith(
        QStringLiteral("https://feedback.example.invalid/lumora/41782")));
    // It stays: the menu's going does not take it along.
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(SwViewableOnX(shown));
    EXPECT_FALSE(wc.showMoreWindowShow());
    SwGrab(shown, "feedback-no-browser-address");
    shown->close();
  }
  SetUrlOpenerForTesting({});
  qunsetenv("LUMORA_SETTINGS");
  ::platform::mainthread::runUntilIdle();
}

TEST(SharedWindowsOnScreen, AboutAndUpdateWindows) {
  AboutWindowController about;
  about.showWindow();
  const QImage img = SwGrab(about.dkwWindow(), "about-window");
  EXPECT_EQ(QColor(img.pixel(20, 200)), QColor(Qt::white));
  // The update module's download notice (an empty feed: type 0).
  DKWAppUpdateUtil update;
  update.LumoraShouldUpdate(QStringLiteral("https://updates.example.invalid/lumora.deb"),
                            QString());
  ASSERT_NE(update.updateWindow(), nullptr);
  SwGrab(update.updateWindow(), "update-window");
  update.closeWindow();
}

TEST(SharedWindowsOnScreen, RestyledPinScreen) {
  ::platform::mainthread::setPoster({});
  MainCastViewCloud view(QRect(0, 0, 360, 400));
  view.show();
  view.onUIConfigUpdate(std::string(
      R"({"template_config":[{"id":"welcome_text","type":"text","text":"欢迎使用企业投屏",)"
      R"("text_color":"0x2f7cf6"},{"id":"pin_edit","type":"editor","text_color":"0xd0342c"},)"
      R"({"id":"error_text","type":"text","text":"请输入会议室屏幕上的投屏码"}]})"));
  view.pinValueTextField()->setFocus();
  QTest::keyClicks(view.pinValueTextField(), "123456");
  view.showAlert(QStringLiteral("投屏码输入有误，请检查后重新输入"));
  SwGrab(&view, "main-view-restyled");
  ::platform::mainthread::runUntilIdle();
}

}  // namespace
}  // namespace lumora::app

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
