// The casting screens on a hand-driven clock: the toolbar button's click guard, the strip's
// time, signal, notices and receivers, the receiver list's rows, and the toolbar controller's
// pointer table on a 1920 x 1080 main screen.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTest>
#include <QTextEdit>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "app/add_pin_window.h"
#include "app/alert_views.h"
#include "app/bind_success.h"
#include "app/casting_toolbar_controller.h"
#include "app/casting_toolbar_view.h"
#include "app/casting_window_controller.h"
#include "app/corp_bind_window.h"
#include "app/dkw_sdk_util.h"
#include "app/dkw_window.h"
#include "app/extend_screen_guide.h"
#include "app/hover_button.h"
#include "app/hover_label.h"
#include "app/lumora_style.h"
#include "app/main_cast_view.h"
#include "app/network_detect_window.h"
#include "app/pin_value_text_field.h"
#include "app/receiver_list.h"
#include "app/screen_panel.h"
#include "app/show_more_view.h"
#include "app/toolbar_button.h"
#include "dkw/base_adapter.h"
#include "dkw/plugin.h"
#include "dkw/util/clock.h"
#include "peers/harness/temp_dir.h"
#include "platform/filedialogs/file_dialogs.h"
#include "platform/notifycenter/notification_center.h"
#include "platform/plaintext/testing/shown_text.h"
#include "platform/userdefaults/user_defaults.h"

namespace lumora::app {
namespace {

using controller::sender::DKWUser;

struct CastScreens : ::testing::Test {
  CastScreens() {
    baseadapter::GetMainLoop();  // the main looper is made before the hand clock is installed
    scoped = std::make_unique<platform::ScopedClock>(&clock);
    SetMainScreenForTesting(QRect(0, 0, 1920, 1080));
    // The casting window keeps "LumoraNewFeatureShow" in a settings file of the test's.
    qputenv("LUMORA_SETTINGS", QByteArray::fromStdString(settings_dir.file("settings.json")));
    token = ::platform::notifycenter::NotificationCenter::Default().AddObserver(
        "DKWToolBarForceShow", [this](int64_t v) { forced.push_back(static_cast<int>(v)); });
  }
  ~CastScreens() override {
    ::platform::notifycenter::NotificationCenter::Default().RemoveObserver(token);
    SetMainScreenForTesting(QRect());
    qunsetenv("LUMORA_SETTINGS");
  }
  void Advance(int ms) {
    // In 100 ms steps with the queued shows run in between, as the main loop would.
    for (int done = 0; done < ms; done += 100) {
      clock.Advance(std::min(100, ms - done));
      QCoreApplication::processEvents();
    }
  }
  peers::TempDir settings_dir{"lumora-cast-screens"};
  platform::ManualClock clock;
  std::unique_ptr<platform::ScopedClock> scoped;
  std::vector<int> forced;
  int token = 0;
};

struct RecordingToolBarDelegate : DKWToolBarDelegate {
  void toolBarDidClick(const QString& title) override { titles.push_back(title); }
  std::vector<QString> titles;
};

using ToolbarButton = CastScreens;

TEST_F(ToolbarButton, GuardDragOutDisabledAndTheEndButtonsBackground) {
  DKWToolBarViewCloud b;
  RecordingToolBarDelegate d;
  b.setDelegate(&d);
  b.titleTextField()->setText("暂停投屏");
  b.pressed();
  EXPECT_TRUE(b.selectedStyle());
  b.released(false);  // dragged out: nothing sent, the selected style stays
  EXPECT_TRUE(d.titles.empty());
  EXPECT_TRUE(b.selectedStyle());
  b.pressed();
  b.released(true);
  clock.Advance(300);
  b.titleTextField()->setText("继续投屏");
  b.pressed();  // within 0.5 s: shown, not sent
  b.released(true);
  EXPECT_EQ(b.background(), QColor(255, 255, 255, 38));
  clock.Advance(200);
  EXPECT_TRUE(b.clickEnabled());
  b.pressed();
  b.released(true);  // the title at the release
  EXPECT_EQ(d.titles, (std::vector<QString>{"暂停投屏", "继续投屏"}));

  b.pointerEntered();
  EXPECT_EQ(b.background(), QColor(255, 255, 255, 38));
  b.titleTextField()->setText("结束投屏");
  b.pointerEntered();
  EXPECT_EQ(b.background(), QColor(0xe0, 0x4f, 0x4f));
  b.pointerExited();
  EXPECT_EQ(b.background(), QColor(Qt::transparent));
  b.setClickDisabled(true);
  EXPECT_DOUBLE_EQ(b.opacity(), 0.3);
  clock.Advance(500);
  b.pointerEntered();
  b.pressed();
  b.released(true);
  EXPECT_EQ(b.background(), QColor(Qt::transparent));
  EXPECT_EQ(d.titles.size(), 2u);
}

using ToolbarView = CastScreens;

TEST_F(ToolbarView, ElapsedTimeWithPausesAndHundredHours) {
  CastingToolbarViewCloud v;
  EXPECT_EQ(v.showLabel()->text(), "00:00:00");
  clock.Advance((3600 + 2 * 60 + 3) * 1000);
  EXPECT_EQ(v.showLabel()->text(), "01:02:03");
  v.onPauseButtonClicked(true);
  clock.Advance(60 * 1000);
  v.refreshUI();
  EXPECT_EQ(v.showLabel()->text(), "01:02:03");
  v.onPauseButtonClicked(false);
  clock.Advance(1000);
  v.refreshUI();
  EXPECT_EQ(v.showLabel()->text(), "01:02:04");  // a minute behind the time passed
  // 99 hours later (a second clock, so the time display's ticks in between are not run).
  platform::ManualClock later(clock.NowMs() + 99LL * 3600 * 1000);
  platform::ScopedClock scoped_later(&later);
  v.refreshUI();
  EXPECT_EQ(v.showLabel()->text(), "100:02:04");
}

TEST_F(ToolbarView, SignalFreezesWhileTheTipShowsAndTheNoticesForceTheStrip) {
  CastingToolbarViewCloud v;
  const struct {
    int level;
    const char* image;
  } levels[] = {{1, "信号3@2x.png"}, {2, "信号2@2x.png"}, {3, "信号1@2x.png"},
                {4, "信号0.png"},    {5, "信号0.png"},    {0, "信号0.png"}};
  for (const auto& l : levels) {
    v.onNetworkStateGridChange(l.level);
    EXPECT_EQ(v.networkImageName(), l.image) << l.level;
  }
  v.onNetworkStateGridChange(1);
  v.onNetWorkStateTips(true);
  EXPECT_EQ(v.networkImageName(), "信号0.png");
  ASSERT_NE(v.networkTip(), nullptr);
  EXPECT_TRUE(v.networkTip()->isVisible());
  // Centred under the signal icon, 5 points below the strip.
  EXPECT_EQ(v.networkTip()->screenFrame(),
            QRectF(1920 / 2.0 - 353 + 21.5 - 100, 1080 - 96, 200, 51));
  v.onNetworkStateGridChange(2);  // frozen
  EXPECT_EQ(v.networkImageName(), "信号0.png");
  v.onStreamReconnect();
  EXPECT_EQ(forced, (std::vector<int>{1, 1}));
  v.onNetWorkStateTips(false);
  EXPECT_EQ(v.networkImageName(), "信号2@2x.png");  // the stored level at once
  clock.Advance(1000);  // the tip faded; the reconnect notice still forces the strip
  EXPECT_FALSE(v.networkTip()->isVisible());
  EXPECT_EQ(forced, (std::vector<int>{1, 1}));
  clock.Advance(3000);  // 3.0 s shown, then 1.0 s fade
  EXPECT_FALSE(v.reconnectNotice()->isVisible());
  EXPECT_EQ(forced, (std::vector<int>{1, 1, 0}));

  // Closing the tip by its click lifts the forced show at once; the icon stays frozen.
  forced.clear();
  v.onNetWorkStateTips(true);
  v.closeAlertView();
  EXPECT_EQ(forced, (std::vector<int>{1, 0}));
  clock.Advance(1000);
  EXPECT_FALSE(v.networkTip()->isVisible());
  v.onNetworkStateGridChange(1);
  EXPECT_EQ(v.networkImageName(), "信号0.png");

  // The disconnect pop-up: its one button hides it; the icon stays frozen.
  v.onDisconnectPopup();
  ASSERT_NE(v.recoverWindow(), nullptr);
  EXPECT_TRUE(v.recoverWindow()->isVisible());
  EXPECT_EQ(v.recoverView()->titleLabel()->text(), "当前网络不可用");
  // The tip goes away with the stored level applied, and the icon then stays frozen.
  EXPECT_EQ(v.networkImageName(), "信号3@2x.png");
  v.onNetworkStateGridChange(2);
  EXPECT_EQ(v.networkImageName(), "信号3@2x.png");
  v.onNetworkStateGridChange(4);  // no bars still shows
  EXPECT_EQ(v.networkImageName(), "信号0.png");
  v.recoverView()->cancelButton()->click();
  EXPECT_FALSE(v.recoverWindow()->isVisible());
}

TEST_F(ToolbarView, ReceiverNamesArrowAndList) {
  CastingToolbarViewCloud v;
  const QString long_name = QStringLiteral("第一会议室东侧的大屏幕电视接收端");
  v.updateReceiverMember({{long_name.toStdString(), "1"}});
  EXPECT_EQ(v.partFrame(v.castingLabel()).width(), 105);
  EXPECT_TRUE(v.castingLabel()->text().endsWith(QStringLiteral("…")));
  EXPECT_EQ(v.castingLabel()->hoverTips(), long_name);
  EXPECT_EQ(v.partFrame(v.listButton()), QRectF());
  v.listBtnDidClick();  // one receiver: no list
  EXPECT_EQ(v.addToolbar(), nullptr);
  v.updateReceiverMember({{"A", "1"}});
  EXPECT_LT(v.partFrame(v.castingLabel()).width(), 105);

  v.updateReceiverMember({{"TV rx-1", "1"}, {"TV rx-2", "2"}});
  const QRectF name = v.partFrame(v.castingLabel());
  EXPECT_EQ(v.partFrame(v.listButton()), QRectF(name.x() + name.width() + 5, 17, 8, 6));
  v.listBtnDidClick();
  ASSERT_NE(v.addToolbar(), nullptr);
  EXPECT_TRUE(v.addToolbar()->isVisible());
  // Hanging under the strip, its top edge at the strip's bottom.
  EXPECT_EQ(v.addToolbar()->screenFrame(), QRectF((1920 - 718) / 2.0 + 130, 1080 - 120, 130, 80));
  v.listBtnDidClick();
  EXPECT_FALSE(v.addToolbar()->isVisible());
  v.updateReceiverMember({});  // an empty list changes nothing
  EXPECT_EQ(v.castingLabel()->hoverTips(), "TV rx-1");
}

// Receiver names, the bound company's name and the platform's messages come from outside: every
// window shows them as the text they are, whole or cut with an ellipsis.
TEST(OutsideTexts, AreShownAsTheTextTheyAre) {
  namespace pt = ::platform::plaintext::testing;
  SetMainScreenForTesting(QRect(0, 0, 1920, 1080));
  for (const QString& text : pt::markupTexts()) {
    SCOPED_TRACE(text.toStdString());
    const auto check = [&](QWidget* shown, int at_least) {
      const pt::ShownText read = pt::shownText(shown, text);
      EXPECT_GE(read.labels, at_least) << shown->metaObject()->className();
      EXPECT_TRUE(read.faults.isEmpty()) << read.faults.join(", ").toStdString();
    };
    AddCloudToolBarView list(QRectF(731, 1000, 130, 40));
    list.setReceiverArray({{text.toStdString(), "1"}});
    list.reloadData();
    list.show();
    ASSERT_EQ(list.currentViewArray().size(), 1);
    check(&list, 1);
    DKWHoverTipsView* tip = list.currentViewArray()[0]->memberLabel()->hoverTipsView();
    tip->show();
    check(tip, 1);
    delete tip;

    ShowMoreView more(QRect(0, 0, 90, 188));
    more.setCorpName(text);
    more.show();
    check(&more, 1);

    MainCastViewCloud main(QRect(0, 0, 360, 420));
    main.show();
    main.showAlert(text);
    check(&main, 1);
  }
  SetMainScreenForTesting(QRect());
}

TEST(ReceiverListRows, RowsAndSeparatorsFollowTheReceivers) {
  SetMainScreenForTesting(QRect(0, 0, 1920, 1080));
  AddCloudToolBarView list(QRectF(731, 1000, 130, 40));
  EXPECT_EQ(list.screenFrame(), QRectF(731, 1040, 130, 0));  // no receivers: height 0
  EXPECT_TRUE(list.currentViewArray().isEmpty());
  const std::vector<DKWUser> three = {{"A", "1"}, {"B", "2"}, {"C", "3"}};
  const struct {
    size_t n;
    int separators;
  } steps[] = {{1, 0}, {3, 2}, {2, 1}, {0, 0}, {3, 2}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.n);
    list.setReceiverArray(AddCloudToolBarView::Receivers(three.begin(), three.begin() + s.n));
    list.reloadData();
    EXPECT_EQ(list.currentViewArray().size(), static_cast<qsizetype>(s.n));
    EXPECT_EQ(list.currentLineImageArray().size(), s.separators);
    // The top edge stays at 1040.
    EXPECT_EQ(list.screenFrame(), QRectF(731, 1040 - 40.0 * s.n, 130, 40.0 * s.n));
    for (size_t i = 0; i < s.n; ++i) {
      MemberTableViewCellViewCloud* row = list.currentViewArray()[static_cast<qsizetype>(i)];
      EXPECT_EQ(list.partFrame(row), QRectF(1, 40.0 * i + 1, 126, 40));
      // Receiver 0 at the top.
      EXPECT_EQ(row->memberLabel()->hoverTips(),
                QString::fromStdString(three[s.n - 1 - i].nickName));
    }
    for (int k = 0; k < s.separators; ++k)
      EXPECT_EQ(list.partFrame(list.currentLineImageArray()[k]),
                QRectF(13, 40.0 * (k + 1) - 1, 110, 2));
  }
  SetMainScreenForTesting(QRect());
}

using ToolbarController = CastScreens;

TEST_F(ToolbarController, PointerTable) {
  QPoint pointer(100, 600);  // away from the strip
  CastingToolbarViewController c;
  c.setPointerSource([&] { return pointer; });
  c.view()->show();
  EXPECT_EQ(c.view()->screenFrame(), CastingToolbarViewController::StripFrame(false));
  // The second show request at 3 s starts the 2.0 s wait: hidden at 5 s.
  Advance(4900);
  EXPECT_FALSE(c.isHidden());
  Advance(200);
  EXPECT_TRUE(c.isHidden());
  EXPECT_EQ(c.view()->screenFrame(), QRectF(607, 1075, 706, 40));
  // The top 5 points within the 706-point band bring it back; 6 points below do not.
  pointer = QPoint(960, 5);  // Qt's y 5: 1075 from the bottom, not above H - 5
  Advance(300);
  EXPECT_TRUE(c.isHidden());
  pointer = QPoint(960, 4);
  Advance(100);
  EXPECT_FALSE(c.isHidden());
  pointer = QPoint(606, 0);  // outside the band
  Advance(100);
  EXPECT_TRUE(c.hidePending());
  // Within 47 points of the top a shown strip stays.
  pointer = QPoint(960, 46);
  Advance(1000);
  EXPECT_FALSE(c.isHidden());
  EXPECT_FALSE(c.hidePending());
  // After the first hide the wait is 0.2 s.
  pointer = QPoint(960, 48);
  Advance(100);
  EXPECT_FALSE(c.isHidden());
  Advance(200);
  EXPECT_TRUE(c.isHidden());
  // A show request (a display change, an add) brings back the 2.0 s wait.
  c.postShowingToolBar();
  QCoreApplication::processEvents();
  EXPECT_FALSE(c.isHidden());
  EXPECT_TRUE(c.intervalFlag());
  Advance(1900);
  EXPECT_FALSE(c.isHidden());
  Advance(300);
  EXPECT_TRUE(c.isHidden());

  // The open receiver list holds the strip.
  pointer = QPoint(960, 2);
  Advance(100);
  CastingToolbarViewCloud* bar = c.toolbarView();
  bar->updateReceiverMember({{"A", "1"}, {"B", "2"}});
  bar->listBtnDidClick();
  ASSERT_TRUE(bar->addToolbar()->isVisible());
  pointer = QPoint(741, 90);  // inside the list (x 731 .. 861, 960 .. 1040 from the bottom)
  Advance(3000);
  EXPECT_FALSE(c.isHidden());
  pointer = QPoint(100, 600);
  Advance(2100);
  EXPECT_TRUE(c.isHidden());
  EXPECT_FALSE(bar->addToolbar()->isVisible());  // hidden with the strip

  // A forced show keeps it whatever the pointer does.
  bar->onNetWorkStateTips(true);
  QCoreApplication::processEvents();
  EXPECT_TRUE(c.forceShowToolbar());
  EXPECT_FALSE(c.isHidden());
  Advance(5000);
  EXPECT_FALSE(c.isHidden());
  bar->closeAlertView();
  EXPECT_FALSE(c.forceShowToolbar());
  Advance(2100);
  EXPECT_TRUE(c.isHidden());

  c.exitToolbarView();
  EXPECT_FALSE(c.checking());
  EXPECT_FALSE(c.view()->isVisible());
}

TEST_F(ToolbarController, EarlyExtendedScreenSkipsTheTwoFirstShowsAndButtonsToggle) {
  QPoint pointer(100, 600);
  CastingToolbarViewController c;
  c.setPointerSource([&] { return pointer; });
  c.toolBarDidClick("启用扩展屏");
  EXPECT_TRUE(c.isExtendScreenEnabled());
  EXPECT_EQ(c.toolbarView()->extendBarView()->titleTextField()->text(), "关闭扩展屏");
  c.hideShowingToolBar();
  QCoreApplication::processEvents();
  EXPECT_TRUE(c.isHidden());
  Advance(3100);  // the requests at 1 s and 3 s do nothing
  EXPECT_TRUE(c.isHidden());
  EXPECT_EQ(c.postToolBarTimes(), 2);
  c.postShowingToolBar();  // the third one shows
  QCoreApplication::processEvents();
  EXPECT_FALSE(c.isHidden());
  c.setExtendScreenButtonDisable();
  EXPECT_FALSE(c.isExtendScreenEnabled());
  EXPECT_EQ(c.toolbarView()->extendBarView()->titleTextField()->text(), "启用扩展屏");

  c.toolBarDidClick("暂停投屏");
  EXPECT_EQ(c.toolbarView()->pauseBarView()->titleTextField()->text(), "继续投屏");
  EXPECT_FALSE(c.isScreenSharing());
  c.toolBarDidClick("继续投屏");
  EXPECT_EQ(c.toolbarView()->pauseBarView()->titleTextField()->text(), "暂停投屏");
  c.onPauseButtonStateChange(true);
  EXPECT_EQ(c.toolbarView()->pauseBarView()->titleTextField()->text(), "继续投屏");
  c.toolBarDidClick("something else");
  c.receiveSleepNote();  // no controller: the window hides, nothing is sent
  EXPECT_FALSE(c.view()->isVisible());
}

struct RecordingWindowDelegate : CastingWindowControllerDelegate {
  void castingWindowControllerDidClose(int code) override { codes.push_back(code); }
  std::vector<int> codes;
};

using CastingWindow = CastScreens;

TEST_F(CastingWindow, FiveClicksShowTheDiagnosticsAndExtendedScreenEvents) {
  CastingWindowController w({}, false);
  RecordingWindowDelegate d;
  w.setWindowDelegate(&d);
  CastingToolbarViewCloud* bar = w.toolbar()->toolbarView();
  // Where the machine has no sound server the strip's notice says so first and holds the strip
  // shown: waited out, so the strip's own rules below decide.
  Advance(CastingToolbarViewCloud::kReconnectShowMs + 2000);
  w.onTipsChanged("hidden tip");
  for (int i = 0; i < 5; ++i) {
    bar->clickReceiverArea();
    clock.Advance(200);
  }
  ASSERT_TRUE(w.tipsShown());
  EXPECT_EQ(w.tipsPanel()->screenFrame(), QRectF(0, 0, 600, 400));
  EXPECT_EQ(w.tipsTextView()->toPlainText(), "");
  w.onTipsChanged("tip 1");
  w.onTipsChanged("tip 2");
  EXPECT_EQ(w.tipsTextView()->toPlainText(), "tip 2");
  for (int i = 0; i < 4; ++i)
    bar->clickReceiverArea();
  clock.Advance(600);  // a pause breaks the run
  bar->clickReceiverArea();
  EXPECT_TRUE(w.tipsShown());
  for (int i = 0; i < 4; ++i)
    bar->clickReceiverArea();
  EXPECT_FALSE(w.tipsShown());

  // Event 2 hides the strip at once; 1 resets the extended-screen button; others do nothing.
  w.toolbar()->toolBarDidClick("启用扩展屏");
  ::platform::notifycenter::NotificationCenter::Default().Post("PLUGIN_EXTEND_SCREEN_UI", 2);
  QCoreApplication::processEvents();
  EXPECT_TRUE(w.toolbar()->isHidden());
  w.handleExtendScreenUIEvent(1);
  EXPECT_EQ(bar->extendBarView()->titleTextField()->text(), "启用扩展屏");
  w.handleExtendScreenUIEvent(9);

  // A display change re-centres the strip on the new main screen and shows it.
  SetMainScreenForTesting(QRect(0, 0, 1280, 720));
  w.resetWindowFrame();
  QCoreApplication::processEvents();
  EXPECT_FALSE(w.toolbar()->isHidden());
  EXPECT_EQ(w.toolbar()->view()->screenFrame(), QRectF(287, 680, 706, 40));

  w.exitCastView(80021);
  EXPECT_EQ(d.codes, std::vector<int>{80021});
  EXPECT_FALSE(w.toolbar()->view()->isVisible());
  w.forceExit();  // no casting controller: nothing more is sent
  EXPECT_EQ(w.delegateImpl(), nullptr);
}

struct RecordingAddDelegate : AddPinViewControllerDelegate {
  void addCastingClicked(const QString& pin) override { pins.push_back(pin); }
  std::vector<QString> pins;
};

using AddReceiverWindow = CastScreens;

TEST_F(AddReceiverWindow, PinRulesLoadingFailuresAndReopening) {
  AddPinWindowController w;
  RecordingAddDelegate d;
  w.setViewControllerDelegate(&d);
  w.showWindow();
  AddPinViewCloud* v = w.addPinViewController()->addPinView();
  PinValueTextField* pin = v->pinValueTextField();
  pin->setFocus();
  const struct {
    const char* typed;
    bool enabled;
    QRectF frame;
  } rows[] = {{"123", false, {45, 180, 270, 70}},       {"1234", true, {45, 180, 270, 70}},
              {"12 3a4567", true, {45, 185, 270, 62}},  {"12345678", true, {45, 188, 270, 54}},
              {"1234567890", true, {45, 193, 270, 46}}, {"123456", true, {45, 180, 270, 70}}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.typed);
    pin->clear();
    QTest::keyClicks(pin, r.typed);
    EXPECT_EQ(v->confirmBtn()->isEnabled(), r.enabled);
    EXPECT_EQ(v->partFrame(pin), r.frame);
    // The whole code is in sight, its first digit too, whatever face stands in.
    if (!HasFontFamily(QString::fromLatin1(PinValueTextField::kFontFamily))) {
      EXPECT_LE(QFontMetrics(pin->font()).horizontalAdvance(pin->text()), pin->width() - 16);
    }
  }
  QTest::keyClick(pin, Qt::Key_Backspace);
  QTest::keyClick(pin, Qt::Key_Backspace);
  QTest::keyClick(pin, Qt::Key_Backspace);
  EXPECT_FALSE(v->confirmBtn()->isEnabled());  // three digits again
  QTest::keyClick(pin, Qt::Key_Return);        // too short: nothing
  EXPECT_TRUE(d.pins.empty());
  QTest::keyClicks(pin, "45");
  QTest::keyClick(pin, Qt::Key_Return);
  EXPECT_EQ(d.pins, std::vector<QString>{"12345"});
  EXPECT_TRUE(v->isLoading());
  EXPECT_FALSE(v->confirmBtn()->isEnabled());
  QTest::keyClicks(pin, "6789");  // while loading: no move, no re-enable
  EXPECT_EQ(v->partFrame(pin), QRectF(45, 180, 270, 70));
  EXPECT_FALSE(v->confirmBtn()->isEnabled());

  // Two failures 3 s apart: the text stays until 5 s after the second.
  w.onAddCastFailed(2);
  QCoreApplication::processEvents();
  EXPECT_FALSE(v->isLoading());
  EXPECT_TRUE(v->confirmBtn()->isEnabled());
  ASSERT_TRUE(v->alertLabel()->isVisible());
  EXPECT_EQ(v->alertLabel()->text(), "投屏码输入有误，请检查后重新输入");
  EXPECT_EQ(v->partFrame(v->alertLabel()).y(), 148);
  clock.Advance(3000);
  w.onAddCastFailed(13);
  QCoreApplication::processEvents();
  clock.Advance(4999);
  EXPECT_EQ(v->alertLabel()->text(), "pin码输错次数过多，请稍后再试");
  EXPECT_TRUE(v->alertLabel()->isVisible());
  clock.Advance(1);
  EXPECT_FALSE(v->alertLabel()->isVisible());
  EXPECT_EQ(pin->text(), "123456789");  // the typed code stays

  // A network text stays when the field is cleared; another goes.
  w.onAddCastFailed(1);
  QCoreApplication::processEvents();
  pin->selectAll();
  QTest::keyClick(pin, Qt::Key_Backspace);
  EXPECT_TRUE(v->alertLabel()->isVisible());
  w.onAddCastFailed(14);  // no text: no line, the button enabled
  QCoreApplication::processEvents();
  EXPECT_FALSE(v->alertLabel()->isVisible());

  // Closing and reopening: empty field, no error line, confirm disabled.
  QTest::keyClicks(pin, "98765");
  w.onAddCastFailed(2);
  QCoreApplication::processEvents();
  w.hideWindow();
  EXPECT_FALSE(w.window()->isVisible());
  w.showWindow();
  EXPECT_EQ(pin->text(), "");
  EXPECT_FALSE(v->alertLabel()->isVisible());
  EXPECT_FALSE(v->confirmBtn()->isEnabled());
}

TEST_F(AddReceiverWindow, TheCastingWindowOpensItAndASuccessDropsIt) {
  CastingWindowController cw({}, false);
  cw.toolbar()->toolBarDidClick("添加投屏");
  AddPinWindowController* first = cw.addPinWindowController();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->window()->isVisible());
  cw.onAddButtonClicked();
  EXPECT_EQ(cw.addPinWindowController(), first);  // the same window again
  cw.onAddCastFailed(2);
  QCoreApplication::processEvents();
  EXPECT_TRUE(first->addPinViewController()->addPinView()->alertLabel()->isVisible());
  cw.onAddCastSuccess();
  EXPECT_EQ(cw.addPinWindowController(), nullptr);
  ASSERT_NE(cw.toolbar()->toolbarView()->addSuccessView(), nullptr);
  EXPECT_TRUE(cw.toolbar()->toolbarView()->addSuccessView()->isVisible());
  EXPECT_EQ(cw.toolbar()->toolbarView()->addSuccessView()->screenFrame(),
            QRectF(1920 / 2.0 - 100, 1080 - 117, 225, 46));
  clock.Advance(3999);
  EXPECT_TRUE(cw.toolbar()->toolbarView()->addSuccessView()->isVisible());
  clock.Advance(1);  // 2.0 s shown, 2.0 s fade
  EXPECT_FALSE(cw.toolbar()->toolbarView()->addSuccessView()->isVisible());
  cw.onAddButtonClicked();
  ASSERT_NE(cw.addPinWindowController(), nullptr);
  EXPECT_EQ(cw.addPinWindowController()
                ->addPinViewController()
                ->addPinView()
                ->pinValueTextField()
                ->text(),
            "");
}

using CompanyBinding = CastScreens;

TEST_F(CompanyBinding, LayoutsEnableRuleGuardEditsAndTheTimeOut) {
  CorpBindWindowController c(15000);
  c.showWindow();
  CorpBindView* v = c.corpBindView();
  // Bind layout: both fields need four digits.
  EXPECT_EQ(v->partFrame(v->welcomeLabel()), QRectF(30, 330, 300, 45));
  EXPECT_EQ(v->partFrame(v->pinValueTextField()), QRectF(45, 161, 270, 48));
  QTest::keyClicks(v->corpValueTextField(), "123");
  QTest::keyClicks(v->pinValueTextField(), "4567");
  EXPECT_FALSE(v->bindConfirmBtn()->isEnabled());
  QTest::keyClicks(v->corpValueTextField(), "4x");
  EXPECT_TRUE(v->bindConfirmBtn()->isEnabled());
  QTest::keyClicks(v->corpValueTextField(), "56789");  // nine digits
  EXPECT_EQ(v->corpValueTextField()->text(), "123456789");
  EXPECT_EQ(v->partFrame(v->corpValueTextField()), QRectF(45, 259, 270, 34));
  QTest::keyClick(v->corpValueTextField(), Qt::Key_0);  // a tenth is dropped
  EXPECT_EQ(v->corpValueTextField()->text(), "123456789");
  // Join verification: only the cast code counts.
  v->updateVerifyState(true, "示例企业");
  EXPECT_EQ(v->joinVerifyNoteLabel()->text(), "正在绑定到\"示例企业\"");
  EXPECT_TRUE(v->corpValueTextField()->isHidden());
  EXPECT_EQ(v->partFrame(v->pinValueTextField()), QRectF(45, 180, 270, 48));
  v->corpValueTextField()->clear();
  QTest::keyClick(v->pinValueTextField(), Qt::Key_8);
  EXPECT_TRUE(v->bindConfirmBtn()->isEnabled());

  // Confirm: the half-second guard, loading, an edit during the binding.
  v->bindConfirmBtn()->click();
  QCoreApplication::processEvents();
  EXPECT_TRUE(c.confirmButtonDisabled());
  EXPECT_FALSE(v->bindConfirmBtn()->isEnabled());
  ASSERT_NE(v->advLoadingView(), nullptr);
  EXPECT_TRUE(v->advLoadingView()->isVisible());
  QTest::keyClick(v->pinValueTextField(), Qt::Key_Backspace);
  QTest::keyClick(v->pinValueTextField(), Qt::Key_8);
  EXPECT_TRUE(v->bindConfirmBtn()->isEnabled());  // re-evaluated while the spinner runs
  c.corpBindButtonClicked();                      // within 0.5 s: ignored
  clock.Advance(500);
  EXPECT_FALSE(c.confirmButtonDisabled());
  // No answer in 15 s: the network text, the buttons enabled again.
  clock.Advance(14499);
  QCoreApplication::processEvents();
  EXPECT_TRUE(v->alertLabel()->isHidden());
  clock.Advance(1);
  QCoreApplication::processEvents();
  EXPECT_EQ(v->alertLabel()->text(), "网络异常，请检查网络");
  EXPECT_FALSE(v->alertLabel()->isHidden());
  EXPECT_FALSE(v->advLoadingView()->isVisible());
  EXPECT_TRUE(v->bindConfirmBtn()->isEnabled());
  c.showErrorHint("企业码或投屏码输入有误，请检查后重试");  // late: only logged
  QCoreApplication::processEvents();
  EXPECT_EQ(v->alertLabel()->text(), "网络异常，请检查网络");

  // A forced update blocks the binding with its text.
  c.setForceUpdate(true);
  c.corpBindButtonClicked();
  QCoreApplication::processEvents();
  EXPECT_EQ(v->alertLabel()->text(), "请更新版本");
  EXPECT_FALSE(c.confirmButtonDisabled());
  c.setForceUpdate(false);
  // restoreWindow: empty fields, no error line, confirm disabled.
  c.restoreWindow();
  QCoreApplication::processEvents();
  EXPECT_EQ(v->pinValueTextField()->text(), "");
  EXPECT_TRUE(v->alertLabel()->isHidden());
  EXPECT_FALSE(v->bindConfirmBtn()->isEnabled());
  c.setCorpSwitchMode();
  EXPECT_EQ(v->welcomeLabel()->text(), "切换企业");
  EXPECT_FALSE(v->switchCancelBtn()->isHidden());
  EXPECT_TRUE(v->bindConfirmBtn()->isHidden());
}

// Counts the pixels of `field`'s picture near `colour` over its blue background.
int PixelsOf(QWidget* field, QColor want) {
  QImage img(field->size(), QImage::Format_ARGB32);
  img.fill(QColor(0, 116, 246));
  field->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  const QColor bg(0, 116, 246);
  // Over the background, white at 30 % reads as the mix of the two.
  const QColor mix((bg.red() * (255 - want.alpha()) + want.red() * want.alpha()) / 255,
                   (bg.green() * (255 - want.alpha()) + want.green() * want.alpha()) / 255,
                   (bg.blue() * (255 - want.alpha()) + want.blue() * want.alpha()) / 255);
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (std::abs(c.red() - mix.red()) < 12 && std::abs(c.green() - mix.green()) < 12 &&
          std::abs(c.blue() - mix.blue()) < 12)
        ++n;
    }
  return n;
}

TEST_F(CompanyBinding, BothPlaceholdersReadWholeAndStayWhileTheFieldHasTheFocus) {
  CorpBindWindowController c(15000);
  c.showWindow();
  CorpBindView* v = c.corpBindView();
  struct Row {
    PinValueTextField* field;
    const char* text;
  };
  for (const Row& r : {Row{v->corpValueTextField(), "请输入企业码"},
                       Row{v->pinValueTextField(), "请输入投屏码"}}) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(r.field->placeholderText(), QString::fromUtf8(r.text));
    // Size 20, white at 30 %, and the whole text fits the field (no elision).
    EXPECT_EQ(r.field->placeholderFont().pixelSize(), 20);
    EXPECT_EQ(r.field->placeholderColor(), QColor(255, 255, 255, 77));
    EXPECT_LT(
        QFontMetrics(r.field->placeholderFont()).horizontalAdvance(r.field->placeholderText()),
        r.field->width() - 8);
    r.field->clearFocus();
    const int unfocused = PixelsOf(r.field, r.field->placeholderColor());
    EXPECT_GT(unfocused, 40);
    QApplication::setActiveWindow(r.field->window());
    r.field->setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(r.field->hasFocus());
    // A focused empty field still shows it (the caret covers a few of its pixels at most).
    EXPECT_GT(PixelsOf(r.field, r.field->placeholderColor()), unfocused * 8 / 10);
    QTest::keyClicks(r.field, "5");
    EXPECT_LT(PixelsOf(r.field, r.field->placeholderColor()), 10);
    r.field->clear();
  }
}

// Every code field says what goes there; while it is empty and focused, its caret stands at
// the start of that hint, never across it: no opaque caret pixel lies inside the hint's span.
// The main view and the add-receiver window, both shown: the screens with a cast-code field
// and a white cast button.
struct CodeScreens : CastScreens {
  CodeScreens() {
    add.showWindow();
    main_view.show();
  }
  AddPinWindowController add;
  MainCastViewCloud main_view{QRect(0, 0, 360, 400)};
};

TEST_F(CodeScreens, EveryCodeFieldShowsItsHintWithTheCaretAtItsStart) {
  CorpBindWindowController bind(15000);
  bind.showWindow();
  struct Row {
    const char* name;
    PinValueTextField* field;
    const char* hint;
  };
  const Row rows[] = {
      {"main view", main_view.pinValueTextField(), "请输入投屏码"},
      {"add receiver", add.addPinViewController()->addPinView()->pinValueTextField(),
       "请输入投屏码"},
      {"binding, company", bind.corpBindView()->corpValueTextField(), "请输入企业码"},
      {"binding, cast code", bind.corpBindView()->pinValueTextField(), "请输入投屏码"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PinValueTextField* f = r.field;
    f->clear();
    EXPECT_EQ(f->placeholderText(), QString::fromUtf8(r.hint));
    f->window()->raise();
    f->window()->activateWindow();
    QApplication::setActiveWindow(f->window());
    f->setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(f->hasFocus());
    QImage img(f->size(), QImage::Format_ARGB32);
    img.fill(QColor(0, 116, 246));
    f->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    // The hint's pixels (white at 30 % over the blue) and the caret's (opaque white) by column.
    int hint_left = img.width(), hint_right = -1, caret_left = img.width(), caret_right = -1;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        if (c.red() > 240 && c.green() > 240 && c.blue() > 240) {
          caret_left = std::min(caret_left, x);
          caret_right = std::max(caret_right, x);
        } else if (c.red() > 60 && c.red() < 110 && c.blue() > 240) {
          hint_left = std::min(hint_left, x);
          hint_right = std::max(hint_right, x);
        }
      }
    EXPECT_GT(hint_right, hint_left) << "no hint drawn";
    EXPECT_GE(caret_right, caret_left) << "no caret drawn";
    EXPECT_LT(caret_right, hint_left + 2);
    EXPECT_GT(caret_left, hint_left - 12);
    EXPECT_LE(caret_right - caret_left, 3);  // one caret, not the toolkit's as well
    // Once a digit is typed the hint goes and the caret follows the digits.
    QTest::keyClicks(f, "5");
    EXPECT_TRUE(f->placeholderRect().isEmpty());
    f->clear();
  }
}

// While a cast (or an added receiver) is being started the spinner over the white button is
// seen: drawn in the button's blue, not white on white, and turning.
TEST_F(CodeScreens, TheSpinnerOverAWhiteButtonIsSeenAndTurns) {
  struct Row {
    const char* name;
    std::function<void(bool)> load;
    std::function<QLabel*()> spinner;
  };
  AddPinViewCloud* pin_view = add.addPinViewController()->addPinView();
  const Row rows[] = {
      {"main view", [&](bool on) { main_view.enterLoading(on); },
       [&] { return main_view.advLoadingView(); }},
      {"add receiver", [&](bool on) { pin_view->setLoadingState(on); },
       [&] { return pin_view->advLoadingView(); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    r.load(true);
    auto* spinner = dynamic_cast<LoadingSpinner*>(r.spinner());
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isVisible());
    // Over the white button its pixels are the button's blue.
    QImage img(spinner->size(), QImage::Format_ARGB32);
    img.fill(Qt::white);
    spinner->render(&img);
    int blue = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        blue += c.blue() > 200 && c.red() < 120 && c.green() < 160;
      }
    EXPECT_GT(blue, 10);
    const int first = spinner->angle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return spinner->angle() != first; }, 2000));
    r.load(false);
    EXPECT_FALSE(spinner->isVisible());
  }
}

using NetworkDetection = CastScreens;

baseadapter::IpPingTask NdTask(const char* host, const char* name, int ok) {
  baseadapter::IpPingTask t;
  t.host = host;
  t.name = name;
  t.result = ok;
  return t;
}

// The window's marks are drawn pictures, not plain squares: round (the corners stay clear),
// with a white glyph on the disc's own colour, the success and the failure told apart.
TEST_F(NetworkDetection, TheMarksAreDrawnPicturesNotSquares) {
  NetworkDetectWindowController w(15000);
  w.showWindow();
  NetworkDetectViewCloud* v = w.networkDetectViewController()->networkDetectView();
  QLabel* start_icon = nullptr;
  QLabel* result_icon = nullptr;
  for (QLabel* l : v->findChildren<QLabel*>()) {
    if (l->accessibleName() == QStringLiteral("LogoImage"))
      start_icon = l;
    if (l->accessibleName() == QStringLiteral("ResultIconImage"))
      result_icon = l;
  }
  ASSERT_NE(start_icon, nullptr);
  ASSERT_NE(result_icon, nullptr);
  const auto look = [](const QLabel* l) {
    const QImage img = l->pixmap().toImage();
    struct {
      bool corner_clear, white_glyph;
      QColor centre_fill;
    } seen{qAlpha(img.pixel(1, 1)) == 0, false, QColor()};
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        seen.white_glyph |= c.alpha() == 255 && c.red() > 240 && c.green() > 240 && c.blue() > 240;
      }
    seen.centre_fill = img.pixelColor(img.width() / 8 + 2, img.height() / 2);
    return seen;
  };
  const auto start = look(start_icon);
  EXPECT_TRUE(start.corner_clear);
  EXPECT_TRUE(start.white_glyph);
  EXPECT_EQ(start.centre_fill, QColor(0, 116, 246));
  const struct {
    int ok;
    QColor fill;
  } results[] = {{3, QColor(0x2c, 0xa5, 0x5e)}, {0, QColor(0xe0, 0x4f, 0x4f)}};
  for (const auto& r : results) {
    SCOPED_TRACE(r.ok);
    w.OnNetworkDetectFinished({NdTask("a.example.invalid", "配置", r.ok)}, 3, 2000);
    const auto seen = look(result_icon);
    EXPECT_TRUE(seen.corner_clear);
    EXPECT_TRUE(seen.white_glyph);
    EXPECT_EQ(seen.centre_fill, r.fill);
  }
}

TEST_F(NetworkDetection, SummaryTableTheSavedReportAndTheStall) {
  NetworkDetectWindowController w(15000);
  w.showWindow();
  NetworkDetectViewController* c = w.networkDetectViewController();
  NetworkDetectViewCloud* v = c->networkDetectView();
  int asks = 0;
  const int token = ::platform::notifycenter::NotificationCenter::Default().AddObserver(
      "NETWORK_BUTTON_CLICKED", [&](int64_t) { ++asks; });
  const struct {
    const char* name;
    std::vector<baseadapter::IpPingTask> tasks;
    const char* main;
    const char* sub;
    const char* icon;
  } rows[] = {
      {"all reached",
       {NdTask("a.example.invalid", "配置", 3), NdTask("b.example.invalid", "会议", 3),
        NdTask("c.example.invalid", "日志", 1)},
       "网络正常",
       "完成网络检测，当前网络连接正常",
       "popup_icon_success@2x.png"},
      {"one failed",
       {NdTask("a.example.invalid", "配置", 3), NdTask("b.example.invalid", "会议", 0)},
       "网络异常",
       "部分连接失败，请检查网络配置",
       "popup_icon_error@2x.png"},
      {"all failed",
       {NdTask("a.example.invalid", "配置", 0)},
       "网络异常",
       "连接失败，请检查网络是否连接至互联网",
       "popup_icon_error@2x.png"},
      {"empty", {}, "网络正常", "完成网络检测，当前网络连接正常", "popup_icon_success@2x.png"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    v->confirmBtn()->click();
    EXPECT_FALSE(v->confirmBtn()->isEnabled());
    EXPECT_TRUE(v->advLoadingView()->isVisible());
    w.OnNetworkStateUpdate("配置 | a.example.invalid", 1, 3);
    EXPECT_EQ(v->welcomeLabel()->text(), "正在检测(1/3)");
    w.OnNetworkDetectFinished(r.tasks, 3, 2000);
    EXPECT_TRUE(v->detectResultView()->isVisibleTo(v));
    EXPECT_FALSE(v->networkDetectView()->isVisibleTo(v));
    EXPECT_EQ(v->mainResult()->text(), r.main);
    EXPECT_EQ(v->subResult()->text(), r.sub);
    EXPECT_EQ(v->resultIconName(), r.icon);
    ASSERT_EQ(v->rows().size(), r.tasks.size());
    for (size_t i = 0; i < r.tasks.size(); ++i)
      EXPECT_EQ(v->rows()[i]->stateLabel()->text(), r.tasks[i].result > 0 ? "成功" : "失败");
  }
  EXPECT_EQ(asks, 4);

  // The report of a result, saved where the chooser says (replacing a file there).
  w.OnNetworkDetectFinished(
      {NdTask("a.example.invalid", "配置", 3), NdTask("b.example.invalid", "会议", 0)}, 3, 2000);
  const QString path = QString::fromStdString(settings_dir.file("report.txt"));
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older, longer file that the report replaces entirely\n\n\n");
  }
  QString asked_name;
  ::platform::filedialogs::install({[&](QWidget*, const QString&, const QString& name) {
                                      asked_name = name;
                                      return path;
                                    },
                                    {},
                                    {}});
  v->resultExportBtn()->click();
  // Offered in the documents folder (or home), not in the working folder.
  QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (docs.isEmpty() || !QDir(docs).exists())
    docs = QDir::homePath();
  EXPECT_EQ(asked_name, QDir(docs).filePath("NetworkDetectReport.txt"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 7);  // six lines, each ending in a line feed
  EXPECT_EQ(lines[0], QString(62, QLatin1Char('-')));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("网络检测日志 - ")));
  EXPECT_EQ(lines[1].size(), QStringLiteral("网络检测日志 - ").size() + 19);
  EXPECT_EQ(lines[2], QStringLiteral("网络检测设置 - 超时时长 = 2000 ms，检测次数 = 3 次"));
  EXPECT_EQ(lines[3], lines[0]);
  EXPECT_EQ(lines[4], QStringLiteral("a.example.invalid|配置 ··· 成功, 成功次数 3/3"));
  EXPECT_EQ(lines[5], QStringLiteral("b.example.invalid|会议 ··· 失败, 域名连接失败"));
  EXPECT_EQ(lines[6], "");
  // The user is told where the report went, or that it went nowhere.
  const auto notices = [] {
    QStringList texts;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) {
        texts << box->informativeText();
        box->close();
      }
    return texts;
  };
  EXPECT_EQ(notices(), QStringList{QStringLiteral("检测报告已保存到 %1").arg(path)});
  const QString unwritable = QString::fromStdString(settings_dir.path());  // a folder
  ::platform::filedialogs::install(
      {[&](QWidget*, const QString&, const QString&) { return unwritable; }, {}, {}});
  v->resultExportBtn()->click();
  EXPECT_EQ(notices(), QStringList{QStringLiteral("检测报告未能保存：%1").arg(unwritable)});
  // Cancelling writes nothing and says nothing.
  ASSERT_TRUE(QFile::remove(path));
  ::platform::filedialogs::install(
      {[](QWidget*, const QString&, const QString&) { return QString(); }, {}, {}});
  v->resultExportBtn()->click();
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_TRUE(notices().isEmpty());
  ::platform::filedialogs::install({});

  // A detection that stops reporting ends 15 s after its last report, failed for those named.
  v->reDetectBtn()->click();
  EXPECT_FALSE(v->detectResultView()->isVisibleTo(v));
  clock.Advance(10000);
  w.OnNetworkStateUpdate("配置 | a.example.invalid", 1, 2);
  clock.Advance(14999);
  EXPECT_FALSE(v->detectResultView()->isVisibleTo(v));
  clock.Advance(1);
  EXPECT_TRUE(v->detectResultView()->isVisibleTo(v));
  EXPECT_EQ(v->subResult()->text(), "连接失败，请检查网络是否连接至互联网");
  ASSERT_EQ(v->rows().size(), 1u);
  EXPECT_EQ(v->rows()[0]->textLabel()->text(), "a.example.invalid | 配置");
  EXPECT_TRUE(v->confirmBtn()->isEnabled());  // re-detect works again
  ::platform::notifycenter::NotificationCenter::Default().RemoveObserver(token);
}

// A row whose check connected to its server's port names that port, in the list and in the
// report; a row checked by its pings alone shows the host as it is.
TEST_F(NetworkDetection, ARowNamesThePortItsCheckConnectedTo) {
  NetworkDetectWindowController w(15000);
  w.showWindow();
  const struct {
    const char* host;
    uint16_t port;
    int ok;
    const char* row;
    const char* state;
  } rows[] = {
      {"127.0.0.1", 38723, 0, "127.0.0.1:38723 | 媒体接入服务器", "失败"},
      {"127.0.0.1", 39877, 3, "127.0.0.1:39877 | 媒体接入服务器", "成功"},
      {"::1", 443, 3, "[::1]:443 | 媒体接入服务器", "成功"},
      {"198.51.100.7", 0, 2, "198.51.100.7 | 媒体接入服务器", "成功"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.row);
    baseadapter::IpPingTask t = NdTask(r.host, "媒体接入服务器", r.ok);
    t.port = r.port;
    w.OnNetworkDetectFinished({t}, 3, 2000);
    NetworkDetectViewCloud* v = w.networkDetectViewController()->networkDetectView();
    ASSERT_EQ(v->rows().size(), 1u);
    EXPECT_EQ(v->rows()[0]->textLabel()->text().toStdString(), r.row);
    EXPECT_EQ(v->rows()[0]->stateLabel()->text().toStdString(), r.state);
    QString line = QString::fromUtf8(r.row).replace(QStringLiteral(" | "), QStringLiteral("|"));
    EXPECT_TRUE(w.networkDetectViewController()->reportText().contains(line + " ··· "))
        << w.networkDetectViewController()->reportText().toStdString();
  }
}

using BindingNotices = CastScreens;

TEST_F(BindingNotices, WidthsByNameLengthTheTimedEndAndOneAlertWindow) {
  const struct {
    const char* name;
    int length, width, label;
  } rows[] = {{"示例云", 9, 256, 162}, {"十二个字的企业名称示例公司", 16, 382, 288}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    BindSuccessWindowController n(QString::fromUtf8(r.name));
    EXPECT_EQ(n.textLength(), r.length);
    // Centred 200 points above the bottom of the 1920 x 1080 screen.
    EXPECT_EQ(n.dkwWindow()->geometry(), QRect(960 - r.width / 2, 1080 - 200 - 46, r.width, 46));
    EXPECT_EQ(n.bindSuccessView()->successStringLabel()->width(), r.label);
    EXPECT_TRUE(
        n.bindSuccessView()->successStringLabel()->text().startsWith(QStringLiteral("绑定成功‘")));
    EXPECT_TRUE(n.dkwWindow()->isVisible());
    clock.Advance(2999);
    EXPECT_TRUE(n.dkwWindow()->isVisible());
    clock.Advance(1);
    EXPECT_FALSE(n.dkwWindow()->isVisible());
  }
  DKWCorpInfoView info;
  info.showAlertViewWithCorpType(0, "切换绑定的企业", "");
  DKWWindow* first = info.alertWindow();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  EXPECT_FALSE(info.alertView()->cancelButton()->isHidden());
  info.showAlertViewWithCorpType(1, "已绑定", "已经绑定，不需重复绑定");
  EXPECT_EQ(info.alertWindow(), first);  // one window for every company alert
  EXPECT_EQ(info.alertView()->alertTitleLabel()->text(), "已绑定");
  EXPECT_TRUE(info.alertView()->cancelButton()->isHidden());
}

TEST(ExtendScreenLookup, TheMenuBarItemOfThePrimaryScreenWins) {
  using W = DKWExtendScreenUtil::WindowInfo;
  const W beyond{"DisplaysExtra", "SystemUIServer", QRectF(2500, 0, 30, 22)};
  const W item{"DisplaysExtra", "SystemUIServer", QRectF(1500, 0, 30, 22)};
  const W low{"DisplaysExtra", "SystemUIServer", QRectF(1400, 30, 30, 22)};
  const W other{"DisplaysExtra", "Dock", QRectF(900, 0, 30, 22)};
  const struct {
    const char* name;
    std::vector<W> windows;
    QRectF want;
  } cases[] = {
      {"the primary one after one beyond the width", {beyond, item, low}, item.bounds},
      {"only one outside the menu bar", {other, low}, low.bounds},
      {"the last candidate seen", {beyond, low}, low.bounds},
      {"no candidate", {other}, QRectF()},
      {"nothing on screen", {}, QRectF()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DKWExtendScreenUtil::MenuBarAirplayFrame(c.windows, 1920), c.want) << c.name;
  // On this desktop no window carries the item: the zero rectangle.
  EXPECT_EQ(DKWExtendScreenUtil::getMenuBarAirplayFrame(), QRectF());
  EXPECT_FALSE(DKWExtendScreenUtil::isEqualAndLowerThanMacOS10_11Version());
}

TEST(ExtendScreenGuideModes, HelpThenBackPostsOnceAndKeepsModeOne) {
  int posts = 0;
  const int token = ::platform::notifycenter::NotificationCenter::Default().AddObserver(
      "AirplayLogoExist", [&](int64_t) { ++posts; });
  const bool zh = DKWSDKUtil::isChineseLanguage();
  DKWExtendScreenView v(QRectF(0, 0, 474, 545), 1);
  EXPECT_EQ(v.mode(), 1);
  EXPECT_FALSE(v.helpButton()->isHidden());
  EXPECT_EQ(v.partFrame(v.confirmButton()), QRectF(88, 37, 300, 49));
  EXPECT_EQ(v.tipsTextLabel()->text(),
            zh ? QStringLiteral("点击       选择隔空播放至「启用扩展屏」")
               : QStringLiteral("点击       选择AirPlay to「启用扩展屏」"));
  v.helpButton()->click();
  EXPECT_EQ(v.mode(), 2);
  EXPECT_TRUE(v.helpButton()->isHidden());
  EXPECT_TRUE(v.tipsTextLabel()->isHidden());
  // The help page tells what this program does (it makes the display through RandR), with no
  // settings step to follow, no settings link and no picture of another system's pane.
  EXPECT_TRUE(v.systemPreferenceButton()->isHidden());
  EXPECT_TRUE(v.pleaseLabel()->isHidden());
  EXPECT_TRUE(v.tipsBigImageView()->isHidden());
  EXPECT_TRUE(v.guideImageName().isEmpty());
  EXPECT_FALSE(v.menuGuideLabel()->isHidden());
  const QString help = v.menuGuideLabel()->text();
  EXPECT_TRUE(help.contains("RandR")) << help.toStdString();
  EXPECT_TRUE(help.contains(zh ? QStringLiteral("主屏右侧") : QStringLiteral("right of the main")))
      << help.toStdString();
  for (const char* foreign : {"菜单栏", "menu bar", "偏好设置", "Preferences", "AirPlay", "隔空"})
    EXPECT_FALSE(help.contains(QString::fromUtf8(foreign))) << foreign;
  EXPECT_EQ(v.confirmButton()->getDrawText(), "返 回");
  v.confirmButton()->click();
  EXPECT_EQ(v.mode(), 1);
  EXPECT_EQ(v.confirmButton()->getDrawText(), "我知道了");
  EXPECT_FALSE(v.helpButton()->isHidden());
  EXPECT_FALSE(v.tipsTextLabel()->isHidden());
  EXPECT_FALSE(v.tipsBigImageView()->isHidden());
  EXPECT_TRUE(v.menuGuideLabel()->isHidden());
  EXPECT_EQ(posts, 1);
  DKWExtendScreenView normal(QRectF(0, 0, 474, 545), 0);
  EXPECT_TRUE(normal.helpButton()->isHidden());
  EXPECT_EQ(normal.partFrame(normal.confirmButton()), QRectF(88, 57, 300, 49));
  ::platform::notifycenter::NotificationCenter::Default().RemoveObserver(token);
}

using CastingWindowGuide = CastScreens;

TEST_F(CastingWindowGuide, NoBubbleWhereNoExtendedDisplayCanBeMadeAndAFailedStartSaysWhy) {
  CastingWindowController::setExtendedDisplayCheck([] { return false; });
  {
    CastingWindowController w({}, false);
    EXPECT_EQ(w.extendFeatureWindow(), nullptr);
    // The button was pressed, but the plug-in could not make the display: the button reads
    // as before and an alert says why.
    CastingToolbarViewController* bar = w.toolbar();
    bar->toolBarDidClick(QStringLiteral("启用扩展屏"));
    EXPECT_EQ(bar->toolbarView()->extendBarView()->titleTextField()->text(),
              QStringLiteral("关闭扩展屏"));
    w.handleExtendScreenUIEvent(plugin::kExtendScreenCannotBeMade);
    EXPECT_EQ(bar->toolbarView()->extendBarView()->titleTextField()->text(),
              QStringLiteral("启用扩展屏"));
    EXPECT_TRUE(bar->toolbarView()->extendBarView()->clickDisabled());
    ASSERT_NE(w.extendScreenAlert(), nullptr);
    EXPECT_TRUE(w.extendScreenAlert()->isVisible());
    EXPECT_EQ(w.extendScreenAlert()->informativeText(),
              QStringLiteral("无法启用扩展屏：此电脑的显示服务不能再添加一块显示器"));
    EXPECT_FALSE(w.extendScreenWindow() && w.extendScreenWindow()->isVisible());
    w.extendScreenAlert()->close();
  }
  CastingWindowController::setExtendedDisplayCheck({});
  // The bubble was not used up: where the display can be made, it still shows once.
  CastingWindowController::setExtendedDisplayCheck([] { return true; });
  CastingWindowController w({}, false);
  EXPECT_NE(w.extendFeatureWindow(), nullptr);
  CastingWindowController::setExtendedDisplayCheck({});
}

TEST_F(CastingWindowGuide, TheStripSaysOnceWhenNoSoundServerIsThereToCastFrom) {
  const std::string socket_path = settings_dir.file("pulse-native");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  const QByteArray saved = qgetenv("PULSE_SERVER");
  const struct {
    std::string server;
    bool silent;
  } cases[] = {{"unix:" + settings_dir.file("nobody-listens"), true},
               {"unix:" + socket_path, false},
               {socket_path, false},
               {"tcp:127.0.0.1:4713", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    qputenv("PULSE_SERVER", QByteArray::fromStdString(c.server));
    CastingWindowController w({}, false);
    EXPECT_EQ(w.toolbar()->toolbarView()->toolTip(), c.silent ? kNoSoundServerTip : QString());
    // Said at once in the strip's notice, not only in a tooltip.
    ScreenPanel* notice = w.toolbar()->toolbarView()->reconnectNotice();
    EXPECT_EQ(notice && notice->isVisible(), c.silent);
    if (c.silent && notice) {
      auto* text = notice->findChild<QLabel*>(QStringLiteral("ReconnectAlertText"));
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->text(), kNoSoundServerTip);
      // In the look of a warning (the network tip's colour), not the green of a success; a
      // reconnect after it is told in green again.
      const auto background = [&] { return notice->grab().toImage().pixelColor(6, 4); };
      const QColor warning = background();
      EXPECT_GT(warning.red(), warning.green()) << warning.name().toStdString();
      w.toolbar()->toolbarView()->onStreamReconnect();
      const QColor done = background();
      EXPECT_GT(done.green(), done.red()) << done.name().toStdString();
    }
  }
  if (saved.isEmpty())
    qunsetenv("PULSE_SERVER");
  else
    qputenv("PULSE_SERVER", saved);
  ::close(listener);
}

TEST_F(CastingWindowGuide, BubbleOncePerUserAndTheCentredGuide) {
  CastingWindowController::setExtendedDisplayCheck([] { return true; });
  {
    CastingWindowController w({}, false);
    ASSERT_NE(w.extendFeatureWindow(), nullptr);
    EXPECT_TRUE(w.extendFeatureWindow()->isVisible());
    // Under the extended-screen button (369 + 119 / 2 in the strip), 8 points below the strip.
    const QRect want = ScreenRectFromBottomLeft(
        QRectF((1920 - 706) / 2.0 + 369 + 59.5 - 180, 1080 - 142, 387, 94), MainScreenRect());
    EXPECT_EQ(w.extendFeatureWindow()->geometry(), want);
    clock.Advance(5000 + 199);
    ASSERT_NE(w.extendFeatureWindow(), nullptr);
    EXPECT_TRUE(w.extendFeatureWindow()->isVisible());
    clock.Advance(1);
    EXPECT_FALSE(w.extendFeatureWindow() && w.extendFeatureWindow()->isVisible());

    // Event 4: no menu-bar item here (the program made the display itself), so the guide is
    // centred without an arrow and tells what was done, with no menu step and no help page.
    w.handleExtendScreenUIEvent(4);
    ASSERT_NE(w.extendScreenWindow(), nullptr);
    EXPECT_TRUE(w.extendScreenWindow()->isVisible());
    DKWExtendScreenView* guide = w.extendScreenView();
    EXPECT_EQ(guide->mode(), DKWExtendScreenView::kMadeByProgram);
    EXPECT_EQ(guide->bigTitleLabel()->text(), QStringLiteral("扩展屏已启用"));
    EXPECT_EQ(guide->tipsTextLabel()->text(),
              QStringLiteral("扩展屏在主屏的右侧，把窗口拖过屏幕右边即可"));
    EXPECT_TRUE(guide->helpButton()->isHidden());
    EXPECT_EQ(guide->confirmButton()->getDrawText(), "我知道了");
    EXPECT_EQ(w.extendScreenArrowImageView(), nullptr);
    const QPoint off = w.extendScreenWindow()->geometry().center() - MainScreenRect().center();
    EXPECT_LE(off.manhattanLength(), 1);  // centred (to the rounding of an even size)
    w.handleExtendScreenUIEvent(3);
    EXPECT_FALSE(w.extendScreenWindow()->isVisible());
    // The help page's way back rebuilds the guide and shows it again.
    w.extendScreenView()->switchHelpGuideMode();
    w.extendScreenView()->backToNormalMode();
    EXPECT_TRUE(w.extendScreenWindow()->isVisible());
    EXPECT_EQ(w.extendScreenView()->mode(), DKWExtendScreenView::kMadeByProgram);
    w.handleExtendScreenUIEvent(0);
    EXPECT_FALSE(w.extendScreenWindow()->isVisible());
  }
  {
    CastingWindowController again({}, false);  // the same user: no bubble
    EXPECT_EQ(again.extendFeatureWindow(), nullptr);
  }
  // Cleared again (as the application delegate's reset does): the next cast shows it, and
  // event 2 fades it at once.
  ::platform::userdefaults::UserDefaults defaults(settings_dir.file("settings.json"));
  defaults.load();
  defaults.setValue("LumoraNewFeatureShow", false);
  ASSERT_TRUE(defaults.save());
  CastingWindowController third({}, false);
  ASSERT_NE(third.extendFeatureWindow(), nullptr);
  third.handleExtendScreenUIEvent(2);
  clock.Advance(200);
  EXPECT_FALSE(third.extendFeatureWindow() && third.extendFeatureWindow()->isVisible());
  CastingWindowController::setExtendedDisplayCheck({});
}

}  // namespace
}  // namespace lumora::app
