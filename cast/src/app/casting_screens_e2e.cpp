// The casting screens on a real X display, each grabbed from the screen: the toolbar strip in
// its normal, paused, unstable-network and list-open states, the add-receiver window with an
// error, the extended-screen guide, the company-binding window in both layouts, the detection
// result and the update notices. The pictures go to $LUMORA_SCREENSHOT_DIR when set, else to
// <build>/screenshots/lumora-cast-shots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "app/add_pin_window.h"
#include "app/casting_toolbar_controller.h"
#include "app/casting_toolbar_view.h"
#include "app/casting_window_controller.h"
#include "app/corp_bind_window.h"
#include "app/dkw_window.h"
#include "app/extend_screen_guide.h"
#include "app/hover_button.h"
#include "app/hover_label.h"
#include "app/lumora_launch.h"
#include "app/network_detect_window.h"
#include "app/pin_value_text_field.h"
#include "app/receiver_list.h"
#include "app/screen_panel.h"
#include "app/toolbar_button.h"
#include "app/update_views.h"
#include "dkw/base_adapter.h"
#include "mvc/sender/casting_controller.h"
#include "peers/harness/temp_dir.h"
#include "platform/display/display_config.h"
#include "platform/display/monitor_id.h"
#include "platform/mainthread/main_thread.h"
#include "suite_test_path.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace lumora::app {
namespace {

QString CsDir() {
  // Kept in the build tree for a look, as the other screens' pictures are, not in a temporary
  // folder that outlives every run.
  const QByteArray env = qgetenv("LUMORA_SCREENSHOT_DIR");
  const QString dir =
      env.isEmpty() ? QString(SUITE_BINARY_DIR) + "/screenshots/lumora-cast-shots" : QString(env);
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

// The strip with its notices: the network tip reaches 79 points left of the strip.
QRect TopBand() {
  const QRect s = MainScreenRect();
  return QRect(s.x() + s.width() / 2 - 450, s.y(), 900, 200);
}

// Spins the event loop until `done` holds (at most 20 s).
bool CsWait(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 20000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// The pointer moved by the X server's test extension, as a user's hand would.
void CsMovePointer(int x, int y) {
  const std::string cmd = "xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y);
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The platform's timers run on Qt's loop, as in the program. Tests hand the main looper's
// waiting passes on when they end (runUntilIdle): a dropped pass would leave the looper busy
// and stop every later timer in the process.
struct CsQtLoop {
  CsQtLoop() {
    baseadapter::GetMainLoop();
    ::platform::mainthread::setPoster([](::platform::mainthread::Task task) {
      QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
    });
  }
  ~CsQtLoop() {
    ::platform::mainthread::setPoster({});
    ::platform::mainthread::runUntilIdle();
  }
};

// The strip has slid up off the main screen: 5 of its 40 points stay on it.
bool CsStripHidden(CastingToolbarViewController* c) {
  const QRect s = MainScreenRect();
  return c->isHidden() && c->view()->geometry().y() == s.y() - 35;
}

// The strip stands shown at the top centre of the main screen.
bool CsStripShownAtTopCentre(CastingToolbarViewController* c) {
  const QRect s = MainScreenRect();
  const QRect g = c->view()->geometry();
  return !c->isHidden() && c->view()->isVisible() && g.size() == QSize(706, 40) &&
         g.topLeft() == QPoint(s.x() + (s.width() - 706) / 2, s.y());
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
  // A user's first cast where an extended display can be made (this X server cannot grow).
  CastingWindowController::setExtendedDisplayCheck([] { return true; });
  CastingWindowController w({}, false);
  CastingWindowController::setExtendedDisplayCheck({});
  CastingToolbarViewController* c = w.toolbar();
  c->setPointerSource([] { return MainScreenRect().center(); });
  CastingToolbarViewCloud* bar = c->toolbarView();
  bar->updateReceiverMember({{"会议室一号大屏", "1"}});
  // A user's first cast: the bubble under the extended-screen button.
  ASSERT_NE(w.extendFeatureWindow(), nullptr);
  CsGrab(TopBand(), "toolbar-first-cast-bubble");
  QPointer<DKWWindow> bubble = w.extendFeatureWindow();
  {
    CsQtLoop loop;
    w.startNewFeatureViewAnimation();
    ASSERT_TRUE(CsWait([&] { return !bubble; }));
  }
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
  ::platform::mainthread::runUntilIdle();
}

// Real key presses through the X server's test extension, into whatever holds the focus.
void CsKeys(const std::string& keys) {
  const std::string cmd = "xdotool " + keys;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// A refused add as the user meets it: the code typed into the add-receiver window on the real
// display and confirmed with Return, the answer either at once from the casting controller (the
// receiver is in the cast already) or later as the platform's. Each refusal ends the spinner
// and leaves the code field taking the keyboard, so the next code can be typed and sent.
TEST(CastingScreensOnScreen, EveryRefusedAddEndsTheSpinnerAndTheCodeFieldTakesTheKeysAgain) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  CsSettings settings;
  CsQtLoop loop;
  auto casting = std::make_shared<controller::sender::CastingController>();
  casting->NoteReceiverPin("246810");  // the receiver the cast reaches
  CastingWindowController w(casting, false);
  w.onAddButtonClicked();
  AddPinWindowController* add = w.addPinWindowController();
  ASSERT_NE(add, nullptr);
  DKWWindow* window = add->window();
  AddPinViewCloud* view = add->addPinViewController()->addPinView();
  PinValueTextField* field = view->pinValueTextField();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // The user clicks into the field, as on the desktop.
  const QPoint at = field->mapToGlobal(field->rect().center());
  CsMovePointer(at.x(), at.y());
  CsKeys("click 1");
  ASSERT_TRUE(CsWait([&] { return field->hasFocus(); }));
  const struct {
    const char* typed;                   // what the user types over the field's last digit
    std::optional<int> platform_answer;  // none: the controller refuses at once
    const char* text;
  } cases[] = {
      {"", std::nullopt, "该投屏设备已在投屏中"},
      {"BackSpace 7", 2, "投屏码输入有误，请检查后重新输入"},
      {"BackSpace 8", 13, "pin码输错次数过多，请稍后再试"},
      {"BackSpace 9", 16, "当前投屏设备正在使用"},
      {"BackSpace 5", 1, "网络异常，请检查网络"},
      {"BackSpace 3", 14, ""},
  };
  QString expected = QStringLiteral("246810");
  CsKeys("type --delay 40 246810");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (*c.typed) {
      CsKeys(std::string("key --delay 40 ") + c.typed);
      expected.chop(1);
      expected += QChar(c.typed[std::strlen(c.typed) - 1]);
    }
    // The keys reach the field: it holds the focus again after each refusal.
    ASSERT_TRUE(CsWait([&] { return field->text().remove(' ') == expected; }))
        << field->text().toStdString();
    CsKeys("key Return");
    ASSERT_TRUE(!c.platform_answer || CsWait([&] { return view->isLoading(); }));
    if (c.platform_answer)
      w.onAddCastFailed(*c.platform_answer);
    if (*c.text) {
      ASSERT_TRUE(CsWait(
          [&] { return view->alertLabel()->isVisible() && view->alertLabel()->text() == c.text; }));
    }
    ASSERT_TRUE(CsWait([&] { return !view->isLoading(); }));
    EXPECT_TRUE(view->confirmBtn()->isEnabled());
    EXPECT_TRUE(!view->advLoadingView() || !view->advLoadingView()->isVisible());
    // On the screen: no spinner drawn on the button's white face, left of its caption.
    const QImage shot =
        CsGrab(window->geometry(),
               QStringLiteral("add-receiver-refused-%1").arg(c.platform_answer.value_or(20)));
    int blue = 0;
    for (int y = 400 - 95 - 20; y < 400 - 95; ++y)
      for (int x = 110; x < 130; ++x)
        blue += QColor(shot.pixel(x, y)).blue() > QColor(shot.pixel(x, y)).red() + 60;
    EXPECT_EQ(blue, 0);
    EXPECT_TRUE(CsWait([&] { return field->hasFocus(); }));
  }
  add->hideWindow();
  ::platform::mainthread::runUntilIdle();
}

// The strip's notice on the real screen, for the no-sound text it opens with and for the
// reconnect text: each fits its label, which lies inside the notice, which lies on the screen.
TEST(CastingScreensOnScreen, TheStripsNoticeHoldsItsWholeText) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  CsSettings settings;
  const QByteArray saved = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", QByteArray("unix:") + settings.dir.file("nobody-listens").c_str());
  {
    CastingWindowController w({}, false);
    CastingToolbarViewCloud* bar = w.toolbar()->toolbarView();
    // The receiver's name where it stood as each notice was placed.
    auto name_centre = [bar] {
      return bar->castingLabel()->mapToGlobal(bar->castingLabel()->rect().center()).x();
    };
    const int built_name_centre = name_centre();
    bar->updateReceiverMember({{"会议室一号大屏", "1"}});
    const struct {
      const char* name;
      QString text;
    } cases[] = {{"toolbar-no-sound-notice", kNoSoundServerTip},
                 {"toolbar-reconnect-notice", QStringLiteral("无线投屏已重新连接")}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.text != kNoSoundServerTip)
        bar->onStreamReconnect();
      ScreenPanel* notice = bar->reconnectNotice();
      ASSERT_NE(notice, nullptr);
      ASSERT_TRUE(QTest::qWaitForWindowExposed(notice));
      auto* label = notice->findChild<QLabel*>(QStringLiteral("ReconnectAlertText"));
      ASSERT_NE(label, nullptr);
      ASSERT_EQ(label->text(), c.text);
      const QRect shown = notice->geometry();
      const QRect text(label->mapToGlobal(QPoint(0, 0)), label->size());
      EXPECT_LE(label->fontMetrics().horizontalAdvance(c.text), text.width());
      EXPECT_TRUE(shown.contains(text)) << text.x() << " " << text.width();
      EXPECT_TRUE(MainScreenRect().contains(shown));
      // Centred under the receiver's name, 5 points below the strip; the reconnect text keeps
      // the notice's own 153 points.
      const int centre = c.text == kNoSoundServerTip ? built_name_centre : name_centre();
      EXPECT_LE(std::abs(shown.center().x() - centre), 1);
      EXPECT_EQ(shown.top(), w.toolbar()->view()->geometry().bottom() + 1 + 5);
      if (c.text == kNoSoundServerTip)
        EXPECT_GT(shown.width(), 153);
      else
        EXPECT_EQ(shown.width(), 153);
      EXPECT_EQ(shown.height(), 51);
      // The picture: the text's first and last strokes lie inside the panel, away from its
      // ends.
      const QImage img = CsGrab(shown.adjusted(-20, -5, 20, 5), c.name);
      int first = -1, last = -1;
      for (int x = 0; x < img.width(); ++x)
        for (int y = 5 + 12; y < 5 + 39; ++y)
          if (QColor(img.pixel(x, y)).lightness() > 200) {
            if (first < 0)
              first = x;
            last = x;
          }
      ASSERT_GE(first, 0) << "no text drawn";
      CsGrab(TopBand(), QString::fromUtf8(c.name) + "-under-the-strip");
      EXPECT_GE(first, 20 + 4);
      EXPECT_LE(last, 20 + shown.width() - 1 - 4);
    }
  }
  if (saved.isEmpty())
    qunsetenv("PULSE_SERVER");
  else
    qputenv("PULSE_SERVER", saved);
  ::platform::mainthread::runUntilIdle();
}

// The lowest row of `img` inside `area` that holds a light pixel: where a text's strokes end,
// its baseline for digits. -1 when nothing light is there.
int CsLowestLightRow(const QImage& img, const QRect& area, int lightness = 150) {
  for (int y = area.bottom(); y >= area.top(); --y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (QColor(img.pixel(x, y)).lightness() > lightness)
        return y;
  return -1;
}

// The strip's texts on the real screen: the elapsed time and the receiver's name stand on the
// same baseline as the buttons' titles. Each label's baseline is read where its own face puts
// digits, which stand on it: every text is shown as digits for the reading.
TEST(CastingScreensOnScreen, TheStripsTextsShareOneBaseline) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  ::platform::mainthread::setPoster({});
  CsSettings settings;
  CastingWindowController w({}, false);
  CastingToolbarViewCloud* bar = w.toolbar()->toolbarView();
  bar->updateReceiverMember({{"会议室一号大屏", "1"}});
  bar->showLabel()->setText(QStringLiteral("00:00:00"));
  if (bar->reconnectNotice())
    bar->reconnectNotice()->hide();
  QWidget* strip = w.toolbar()->view();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(strip));
  CsGrab(strip->geometry(), "toolbar-baselines");
  QLabel* titles[] = {bar->addBarView()->titleTextField(), bar->extendBarView()->titleTextField(),
                      bar->pauseBarView()->titleTextField(), bar->exitBarView()->titleTextField()};
  QStringList shown;
  for (QLabel* t : titles) {
    shown << t->text();
    t->setText(QStringLiteral("0000"));
  }
  const QString name_shown = bar->castingLabel()->text();
  bar->castingLabel()->setText(QStringLiteral("0000"));
  const QImage img = CsGrab(strip->geometry(), "toolbar-baselines-read");
  auto baseline = [&](QWidget* label) {
    return CsLowestLightRow(
        img, QRect(label->mapTo(strip, QPoint(0, 0)), label->size()).intersected(img.rect()));
  };
  const int title = baseline(titles[0]);
  ASSERT_GE(title, 0);
  for (QLabel* t : titles)
    EXPECT_LE(std::abs(baseline(t) - title), 1);
  const int name = baseline(bar->castingLabel());
  const int time = baseline(bar->showLabel());
  EXPECT_LE(std::abs(name - title), 1) << name << " " << title;
  EXPECT_LE(std::abs(time - title), 1) << time << " " << title;
  for (int i = 0; i < 4; ++i)
    titles[i]->setText(shown[i]);
  bar->castingLabel()->setText(name_shown);
  ::platform::mainthread::runUntilIdle();
}

// The binding window's codes on the real screen: for every length, the digits lie within the
// underline below their field.
TEST(CastingScreensOnScreen, TheBindingWindowsDigitsStayOverTheirUnderlines) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  ::platform::mainthread::setPoster({});
  CsSettings settings;
  CorpBindWindowController bind(15000);
  bind.showWindow();
  DKWWindow* window = bind.dkwWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  CorpBindView* view = bind.corpBindView();
  const struct {
    const char* name;
    PinValueTextField* field;
  } fields[] = {{"company code", view->corpValueTextField()},
                {"cast code", view->pinValueTextField()}};
  for (const char* code : {"7319", "24681", "246810", "8246810", "88246810", "882468108"}) {
    for (const auto& f : fields) {
      SCOPED_TRACE(std::string(f.name) + " " + code);
      f.field->setFocus();
      f.field->selectAll();
      QTest::keyClicks(f.field, code);
      ASSERT_EQ(f.field->text(), QString::fromLatin1(code));
      f.field->clearFocus();  // no caret among the digits
      const QImage img = CsGrab(window->geometry(), QStringLiteral("binding-window-%1").arg(code));
      const QRect field(f.field->mapTo(window, QPoint(0, 0)), f.field->size());
      // The underline: the white line a few points below the field.
      int line_y = -1;
      for (int y = field.bottom() + 1; y < field.bottom() + 30 && line_y < 0; ++y)
        if (QColor(img.pixel(180, y)).lightness() > 240)
          line_y = y;
      ASSERT_GE(line_y, 0) << "no underline below the field";
      int line_left = 180, line_right = 180;
      while (line_left > 0 && QColor(img.pixel(line_left - 1, line_y)).lightness() > 240)
        --line_left;
      while (line_right < img.width() - 1 &&
             QColor(img.pixel(line_right + 1, line_y)).lightness() > 240)
        ++line_right;
      int ink_left = img.width(), ink_right = -1;
      for (int y = field.top(); y <= field.bottom(); ++y)
        for (int x = 0; x < img.width(); ++x)
          if (QColor(img.pixel(x, y)).lightness() > 200) {
            ink_left = std::min(ink_left, x);
            ink_right = std::max(ink_right, x);
          }
      ASSERT_GE(ink_right, 0) << "no digits drawn";
      EXPECT_GE(ink_left, line_left) << "the digits start left of the underline";
      EXPECT_LE(ink_right, line_right) << "the digits end right of the underline";
    }
  }
  window->hide();
  ::platform::mainthread::runUntilIdle();
}

// The X server's monitors as the test arranges them; the arrangement found is put back.
struct CsMonitors {
  CsMonitors() { x = xcb_connect(nullptr, &screen); }
  ~CsMonitors() {
    for (const std::string& name : made)
      ::platform::display::DeleteMonitor(x, screen, name);
    xcb_flush(x);
    xcb_disconnect(x);
  }
  int set(const std::string& name, bool primary, int left, unsigned width, bool with_outputs) {
    ::platform::display::MonitorSpec m;
    m.name = name;
    m.primary = primary;
    m.x = left;
    m.width = width;
    m.height = height;
    if (with_outputs)
      m.outputs = ::platform::display::ListOutputs(x, screen);
    made.push_back(name);
    return ::platform::display::SetMonitor(x, screen, m);
  }
  int remove(const std::string& name) {
    return ::platform::display::DeleteMonitor(x, screen, name);
  }
  xcb_connection_t* x = nullptr;
  int screen = 0;
  unsigned height = 1080;  // the screen's, set by the test
  std::vector<std::string> made;
};

// The strip on the real desktop: the pointer (moved through the test extension and read from
// the X server) shows and hides it, and monitors added and removed through RandR reach the
// window through its display watcher, which re-centres and shows the strip each time.
TEST(CastingScreensOnScreen, PointerAndMonitorChangesOnTheDesktop) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  CsSettings settings;
  CsQtLoop loop;
  const QRect desktop = MainScreenRect();
  // A main monitor 640 points narrower than the screen, a second one in the rest.
  const int full = desktop.width();
  const int narrower = full - 640;
  ASSERT_GE(narrower, 706 + 100) << "run under a screen at least 1446 points wide";
  CsMovePointer(desktop.center().x(), desktop.center().y());
  CastingWindowController w({});
  CastingToolbarViewController* c = w.toolbar();
  c->toolbarView()->updateReceiverMember({{"会议室一号大屏", "1"}});
  // The program's own pointer source, counted so that a check can be waited for.
  int reads = 0;
  c->setPointerSource([&reads, real = DesktopPointerSource()] {
    ++reads;
    return real();
  });
  auto checks = [&](int n) {
    const int from = reads;
    return CsWait([&] { return reads >= from + n; });
  };
  w.startNewFeatureViewAnimation();
  ASSERT_TRUE(CsStripShownAtTopCentre(c));
  // The pointer away from the strip: it slides off after the first, longer delay.
  ASSERT_TRUE(CsWait([&] { return CsStripHidden(c); }));
  // The top 5 points over the strip bring it back; 6 points down do not.
  CsMovePointer(desktop.center().x(), desktop.y() + 6);
  ASSERT_TRUE(checks(3));
  EXPECT_TRUE(c->isHidden());
  CsMovePointer(desktop.center().x(), desktop.y() + 2);
  ASSERT_TRUE(CsWait([&] { return CsStripShownAtTopCentre(c); }));
  // 47 points down over the shown strip keep it; leaving hides it again.
  CsMovePointer(desktop.center().x() + 300, desktop.y() + 44);
  ASSERT_TRUE(checks(3));
  EXPECT_FALSE(c->isHidden());
  EXPECT_FALSE(c->hidePending());
  CsGrab(TopBand(), "toolbar-shown-by-pointer");
  CsMovePointer(desktop.center().x(), desktop.center().y());
  ASSERT_TRUE(CsWait([&] { return CsStripHidden(c); }));

  // A narrower main monitor in place of the whole screen, then a second one
  // beside it, then both gone: each change re-centres the strip on the main monitor and shows it.
  CsMonitors monitors;
  ASSERT_FALSE(xcb_connection_has_error(monitors.x));
  monitors.height = static_cast<unsigned>(desktop.height());
  ASSERT_EQ(monitors.set("LUMORA-MAIN", true, 0, narrower, true), 0);
  ASSERT_TRUE(CsWait([&] {
    return MainScreenRect().width() == narrower && CsStripShownAtTopCentre(c);
  })) << c->view()->geometry().x();
  EXPECT_EQ(c->view()->geometry().x(), (narrower - 706) / 2);
  CsGrab(QRect(0, 0, narrower, 200), "toolbar-after-monitor-change");
  CsMovePointer(desktop.center().x(), desktop.center().y());
  ASSERT_TRUE(CsWait([&] { return CsStripHidden(c); }));
  ASSERT_EQ(monitors.set("LUMORA-SECOND", false, narrower, 640, false), 0);
  ASSERT_TRUE(
      CsWait([&] { return QGuiApplication::screens().size() == 2 && CsStripShownAtTopCentre(c); }));
  EXPECT_EQ(c->view()->geometry().x(), (narrower - 706) / 2);
  ASSERT_TRUE(CsWait([&] { return CsStripHidden(c); }));
  ASSERT_EQ(monitors.remove("LUMORA-SECOND"), 0);
  ASSERT_EQ(monitors.remove("LUMORA-MAIN"), 0);
  monitors.made.clear();
  ASSERT_TRUE(
      CsWait([&] { return MainScreenRect().width() == full && CsStripShownAtTopCentre(c); }));
  EXPECT_EQ(c->view()->geometry().x(), (full - 706) / 2);
}

// A top-level window of the X display by its name (_NET_WM_NAME), mapped: its place on the
// root and its size; nullopt when none is there.
std::optional<QRect> CsMappedWindowNamed(const QString& name) {
  int screen = 0;
  xcb_connection_t* x = xcb_connect(nullptr, &screen);
  std::optional<QRect> found;
  if (xcb_connection_has_error(x)) {
    xcb_disconnect(x);
    return found;
  }
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  auto atom = [x](const char* n) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::strlen(n), n), nullptr);
    xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    free(r);
    return a;
  };
  const xcb_atom_t net_name = atom("_NET_WM_NAME"), utf8 = atom("UTF8_STRING");
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x, xcb_query_tree(x, root), nullptr);
  const QByteArray wanted = name.toUtf8();
  for (int i = 0; tree && i < xcb_query_tree_children_length(tree) && !found; ++i) {
    const xcb_window_t w = xcb_query_tree_children(tree)[i];
    xcb_get_property_reply_t* p =
        xcb_get_property_reply(x, xcb_get_property(x, 0, w, net_name, utf8, 0, 1024), nullptr);
    const bool named = p && QByteArray(static_cast<const char*>(xcb_get_property_value(p)),
                                       xcb_get_property_value_length(p)) == wanted;
    free(p);
    if (!named)
      continue;
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, w), nullptr);
    const bool mapped = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(x, xcb_get_geometry(x, w), nullptr);
    if (mapped && g)
      found = QRect(g->x, g->y, g->width, g->height);
    free(g);
  }
  free(tree);
  xcb_disconnect(x);
  return found;
}

// With one receiver whose name the strip cuts, the pointer resting on the name shows it whole in
// a tip: a window of its own on the X display, inside the screen and below the strip (a child
// of the strip's 40-point window was cut away), painted with the name.
TEST(CastingScreensOnScreen, ACutReceiversNameShowsWholeInATipOnHover) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  CsSettings settings;
  CsQtLoop loop;
  const QRect desktop = MainScreenRect();
  CsMovePointer(desktop.center().x(), desktop.center().y());
  CastingWindowController w({});
  CastingToolbarViewController* c = w.toolbar();
  const QString name = QStringLiteral("会议室一号大屏（三楼东侧靠窗）");
  c->toolbarView()->updateReceiverMember({{name.toStdString(), "1"}});
  DKWHoverLabel* label = c->toolbarView()->castingLabel();
  ASSERT_NE(label->text(), name) << "the name is not cut";
  w.startNewFeatureViewAnimation();
  ASSERT_TRUE(CsWait([&] { return CsStripShownAtTopCentre(c); }));
  const QPoint on_name = label->mapToGlobal(label->rect().center());
  CsMovePointer(on_name.x(), on_name.y());
  ASSERT_TRUE(CsWait([&] { return label->tipShown(); }));
  std::optional<QRect> tip;
  ASSERT_TRUE(CsWait([&] { return (tip = CsMappedWindowNamed(name)).has_value(); }))
      << "no window named with the whole name on the display";
  const QRect strip = c->view()->geometry();
  EXPECT_TRUE(desktop.contains(*tip)) << tip->x() << "," << tip->y() << " " << tip->width();
  EXPECT_GT(tip->top(), strip.bottom()) << "the tip lies over the strip";
  EXPECT_EQ(tip->topLeft(), on_name + QPoint(2, 24));
  EXPECT_EQ(tip->width(), label->hoverTipsView()->getViewWidth());  // the whole text's width
  EXPECT_EQ(tip->height(), 22);
  // On the screen: the panel's white with the name's dark strokes inside it.
  CsGrab(TopBand(), "toolbar-receiver-name-tip");
  const QImage img = CsGrab(*tip, "receiver-name-tip");
  int light = 0, dark = 0;
  for (int y = 3; y < img.height() - 3; ++y)
    for (int x = 4; x < img.width() - 4; ++x) {
      const int l = QColor(img.pixel(x, y)).lightness();
      light += l > 230;
      dark += l < 100;
    }
  const int inside = (img.height() - 6) * (img.width() - 8);
  EXPECT_GT(light, inside / 2) << "no white panel";
  EXPECT_GT(dark, 20) << "no text drawn";
  // Leaving the name takes the tip away.
  CsMovePointer(desktop.center().x(), desktop.center().y());
  EXPECT_TRUE(CsWait([&] { return !label->tipShown() && !CsMappedWindowNamed(name); }));
}

TEST(CastingScreensOnScreen, BindingDetectionAndUpdateNotices) {
  ::platform::mainthread::setPoster({});
  CsSettings settings;
  CorpBindWindowController bind(15000);
  bind.showWindow();
  // Empty, the fields say what goes there, the caret at the start of the hint.
  bind.dkwWindow()->activateWindow();
  bind.corpBindView()->corpValueTextField()->setFocus();
  CsGrab(bind.dkwWindow()->geometry(), "binding-window-empty");
  {
    AddPinWindowController add;
    add.showWindow();
    add.addPinViewController()->addPinView()->pinValueTextField()->setFocus();
    CsGrab(add.window()->geometry(), "add-receiver-empty");
  }
  QTest::keyClicks(bind.corpBindView()->corpValueTextField(), "7319");
  QTest::keyClicks(bind.corpBindView()->pinValueTextField(), "246810");
  bind.corpBindView()->showError(QStringLiteral("企业码或投屏码输入有误，请检查后重试"));
  CsGrab(bind.dkwWindow()->geometry(), "binding-window");
  // The join-verification layout as it opens: its error line is empty until a failure.
  bind.corpBindView()->showError(QString());
  bind.corpBindView()->updateVerifyState(true, QStringLiteral("示例企业"));
  CsGrab(bind.dkwWindow()->geometry(), "binding-window-join-verification");
  bind.dkwWindow()->hide();

  NetworkDetectWindowController detect(15000);
  detect.showWindow();
  CsGrab(detect.dkwWindow()->geometry(), "network-detection-start");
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
  // 导出结果's save dialog opens in the documents folder (the home folder without one), never in
  // the folder the program was started from, and speaks the interface's language: its own
  // labels and the toolkit's (the program installs those at its start).
  InstallToolkitTexts();
  QString shownIn;
  QStringList labels;
  QVariant firstColumn;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) {  // another modal window: closed, so that the click returns and fails below
      if (QWidget* other = QApplication::activeModalWidget())
        other->close();
      return;
    }
    CsWait([&] { return dialog->isVisible(); });
    shownIn = dialog->directory().absolutePath();
    for (auto label : {QFileDialog::LookIn, QFileDialog::FileName, QFileDialog::FileType,
                       QFileDialog::Accept, QFileDialog::Reject})
      labels << dialog->labelText(label);
    if (auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView")))
      firstColumn = list->model()->headerData(0, Qt::Horizontal);
    CsGrab(dialog->frameGeometry(), "network-detection-export-dialog");
    dialog->reject();
  });
  detect.networkDetectViewController()->networkDetectView()->resultExportBtn()->click();
  QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!QDir(documents).exists())
    documents = QDir::homePath();
  EXPECT_EQ(shownIn, QDir(documents).absolutePath());
  EXPECT_NE(shownIn, QDir::currentPath());
  EXPECT_EQ(labels, (QStringList{QStringLiteral("位置："), QStringLiteral("文件名："),
                                 QStringLiteral("文件类型："), QStringLiteral("保存"),
                                 QStringLiteral("取消")}));
  EXPECT_EQ(firstColumn.toString(), QStringLiteral("名称"));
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
  ::platform::mainthread::runUntilIdle();
}

}  // namespace
}  // namespace lumora::app
