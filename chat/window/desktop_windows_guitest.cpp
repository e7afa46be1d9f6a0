// Desktop windows offscreen: each kind's start frame and style from its
// initial data, the closing keys, the veil over clicks, the about box and the
// main window's close guard, leave time and size cache.
#include "common/constants.h"
#include "generated/l10n.h"
#include "window/about_window.h"
#include "window/desktop_windows.h"
#include "window/main_window_controller.h"
#include "window/veil.h"

#include "manager/global_store.h"
#include "manager/pc_hotkey_manager.h"
#include "network/pb_message_parser.h"
#include "routers_config/route_config.h"
#include "testing/qt_test_support.h"
#include "testing/temp_preferences.h"
#include "testing/widget_app.h"
#include "tools/exit_manager.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/multiple_windows.h"
#include "utils/pc_webview_control.h"
#include "utils/storage_util.h"

#include "platform/async/clock.h"
#include "platform/windows/window_hub.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using platform::windows::FrameKind;
using platform::windows::ScreenInfo;
using platform::windows::WindowGeometry;

class DwShell final : public platform::windows::WindowShell {
 public:
  std::optional<ScreenInfo> current;
  QList<ScreenInfo> all;
  int activations = 0;
  int deactivations = 0;
  int hides = 0;
  bool visible = true;
  std::optional<ScreenInfo> screen() const override { return current; }
  QList<ScreenInfo> screens() const override { return all; }
  std::optional<QRectF> contentRect() const override { return std::nullopt; }
  void setGeometry(const WindowGeometry&) override {}
  void setStyle(const platform::windows::WindowStyle& s) override { currentStyle = s; }
  platform::windows::WindowStyle style() const override { return currentStyle; }
  platform::windows::WindowStyle currentStyle;
  void show() override {}
  void hide() override {
    ++hides;
    visible = false;
  }
  void close() override {}
  void activate() override {
    ++activations;
    visible = true;
  }
  void deactivate() override { ++deactivations; }
  bool isActive() const override { return false; }
  bool isVisible() const override { return visible; }
};

ScreenInfo dwScreen(int id, QRectF frame, QRectF work, double scale = 1) {
  ScreenInfo s;
  s.id = id;
  s.frame = frame;
  s.workArea = work;
  s.scale = scale;
  return s;
}

// The start-up's registration, which the windows' keys come from.
void dwRegisterKeys() {
  auto reg = PCHotKeyManager::instance().registHotkey();
  (void)reg;
}

class DesktopWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::async::Clock::setCurrent(&clock);
    MultipleWindowUtils::resetForTest();
    // In-window keys only: no grab on whatever display the test may see.
    PCHotKeyManager::instance().resetForTest();
    PCHotKeyManager::instance().setServiceForTest(makeDesktopHotKeyService(false));
    shell.all = {dwScreen(0, {0, 0, 1440, 900}, {0, 25, 1440, 875}),
                 dwScreen(1, {1440, 0, 1280, 800}, {1440, 0, 1280, 800}, 2)};
    shell.current = shell.all[0];
  }
  void TearDown() override {
    MultipleWindowUtils::resetForTest();
    PCHotKeyManager::instance().resetForTest();
    platform::async::Clock::setCurrent(nullptr);
  }
  WindowState secondary(const char* cls, QVariantMap data) {
    data.insert("class", cls);
    return chooseWindowState(QVariant(data));
  }
  // The process's one application object (a second one beside it breaks
  // the widget globals that Qt keeps in the first).
  QApplication& app = testing_support::widgetApp();
  platform::async::ManualClock clock;
  DwShell shell;
};

const QVariantMap kDwFrame{{"newWindowOriginX", 10.0},
                           {"newWindowOriginY", 20.5},
                           {"newWindowWidth", 400.0},
                           {"newWindowHeight", 600.0}};

TEST_F(DesktopWindowsTest, StartFramesOfEachKind) {
  struct Case {
    const char* what;
    const char* cls;
    QVariantMap data;
    bool hasScreen;
    std::optional<QPointF> origin;
    QSizeF size;
  };
  const Case cases[] = {
      {"a card from its four keys",
       "UserCardInfoWindow",
       kDwFrame,
       true,
       QPointF(10, 20.5),
       {400, 600}},
      {"the favourites record from its four keys",
       "CollectionMessageDetailWindow",
       kDwFrame,
       true,
       QPointF(10, 20.5),
       {400, 600}},
      {"the about box centred in the work area",
       "AboutWindowWindow",
       {},
       true,
       QPointF(520, 347.5),
       {400, 230}},
      {"the about box without a screen keeps its position",
       "AboutWindowWindow",
       {},
       false,
       std::nullopt,
       {400, 230}},
      {"the group invitation centred",
       "GroupInvitationWindow",
       {},
       true,
       QPointF(420, 162.5),
       {600, 600}},
      {"the capture covers the screen it names",
       "ScreenCaptureWindow",
       {{"captureScreenId", 1}},
       true,
       QPointF(1440, 0),
       {1280, 800}},
      {"the capture without a screen id",
       "ScreenCaptureWindow",
       {{"captureScreenId", QVariant()}},
       true,
       QPointF(0, 0),
       {500, 300}},
      {"the main window", "", {}, true, std::nullopt, {800, 560}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DwShell s = shell;
    if (!c.hasScreen)
      s.current.reset();
    const WindowState state = *c.cls ? secondary(c.cls, c.data) : WindowState(MainWindowState{});
    QString error;
    const auto g = desktop_windows::startGeometry(state, s, &error);
    ASSERT_TRUE(g.has_value()) << error.toStdString();
    EXPECT_EQ(g->contentOrigin, c.origin);
    EXPECT_EQ(g->contentSize, c.size);
  }
}

// Another client (多开) starts its main window 40 beside where the first one's is now; a first
// client leaves its place to the shell (which may keep it from the last run).
TEST_F(DesktopWindowsTest, AnotherClientsMainWindowStartsBesideTheFirstOne) {
  struct Case {
    const char* what;
    bool anotherClient;
    const char* told;
    bool hasScreen;
    std::optional<QPointF> origin;
  };
  const Case cases[] = {
      {"beside the first window", true, "100,40", true, QPointF(140, 80)},
      {"inside the work area", true, "1000,600", true, QPointF(640, 340)},
      {"beside the centred place when told nothing", true, "", true, QPointF(360, 222.5)},
      {"only its size without a screen", true, "100,40", false, std::nullopt},
      {"a first client", false, "100,40", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Constants::IS_MULTIPLE_OPEN = c.anotherClient;
    qputenv("ZORVI_OPENED_BESIDE", c.told);
    DwShell s = shell;
    if (!c.hasScreen)
      s.current.reset();
    const auto g = desktop_windows::startGeometry(WindowState(MainWindowState{}), s, nullptr);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->contentOrigin, c.origin);
    EXPECT_EQ(g->contentSize, QSizeF(800, 560));
  }
  Constants::IS_MULTIPLE_OPEN = false;
  qunsetenv("ZORVI_OPENED_BESIDE");
}

TEST_F(DesktopWindowsTest, AWindowWhoseDataCannotGiveAFrameDoesNotStart) {
  QVariantMap missing = kDwFrame;
  missing.remove("newWindowHeight");
  QVariantMap mistyped = kDwFrame;
  mistyped.insert("newWindowWidth", 400);  // an integer, not a floating-point number
  QVariantMap text = kDwFrame;
  text.insert("newWindowOriginX", "10");
  struct Case {
    const char* cls;
    QVariantMap data;
    bool hasScreen;
  };
  const Case cases[] = {
      {"PhotoViewWindow", missing, true},
      {"GroupCardInfoWindow", mistyped, true},
      {"UserCardInfoWindow", text, true},
      {"ScreenCaptureWindow", {{"captureScreenId", 1}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    DwShell s = shell;
    if (!c.hasScreen)
      s.current.reset();
    QString error;
    EXPECT_FALSE(desktop_windows::startGeometry(secondary(c.cls, c.data), s, &error).has_value());
    EXPECT_FALSE(error.isEmpty());
    QWidget w;
    EXPECT_FALSE(desktop_windows::initialise(secondary(c.cls, c.data), s, &w));
  }
}

TEST_F(DesktopWindowsTest, StylesOfTheKinds) {
  struct Case {
    const char* cls;
    FrameKind frame;
    bool resizable, minimisable, fullScreen, onTop;
  };
  const Case cases[] = {
      {"", FrameKind::titleless, false, true, true, false},
      {"UserCardInfoWindow", FrameKind::titleless, false, false, false, false},
      {"GroupCardInfoWindow", FrameKind::titleless, false, false, false, false},
      {"CollectionMessageDetailWindow", FrameKind::titleless, false, false, false, false},
      {"PhotoViewWindow", FrameKind::titleless, true, true, true, false},
      {"GroupInvitationWindow", FrameKind::titleless, false, true, true, false},
      {"AboutWindowWindow", FrameKind::titleless, false, false, false, false},
      {"ScreenCaptureWindow", FrameKind::none, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    const auto s = desktop_windows::styleOf(c.cls);
    EXPECT_EQ(s.frame, c.frame);
    EXPECT_EQ(s.resizable, c.resizable);
    EXPECT_EQ(s.minimisable, c.minimisable);
    EXPECT_EQ(s.fullScreen, c.fullScreen);
    EXPECT_EQ(s.alwaysOnTop, c.onTop);
    EXPECT_TRUE(s.closable);
    EXPECT_TRUE(s.maximisable);
    EXPECT_EQ(s.level, c.onTop ? 1001 : 0);
  }
}

TEST_F(DesktopWindowsTest, ClosingKeysCloseACardWindowButOnlyDeactivateTheMainWindow) {
  QWidget card;
  platform::windows::WidgetWindowShell cardShell(&card);
  ASSERT_TRUE(
      desktop_windows::initialise(secondary("UserCardInfoWindow", kDwFrame), cardShell, &card));
  ASSERT_TRUE(card.isVisible());
  dwRegisterKeys();
  QApplication::setActiveWindow(&card);
  EXPECT_EQ(card.geometry(), QRect(10, 21, 400, 600));
  EXPECT_TRUE(card.windowFlags().testFlag(Qt::FramelessWindowHint));
  QTest::keyClick(&card, Qt::Key_Escape);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return !card.isVisible(); }));

  QWidget main;
  DwShell mainShell = shell;
  ASSERT_TRUE(desktop_windows::initialise(WindowState(MainWindowState{}), mainShell, &main));
  EXPECT_EQ(MultipleWindowUtils::windowsOf("MainWindow"), QList<std::int64_t>{1});
  main.show();
  QApplication::setActiveWindow(&main);
  QTest::keyClick(&main, Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(mainShell.deactivations, 1);
  // A close request deactivates it too, and it stays open.
  EXPECT_FALSE(main.close());
  EXPECT_EQ(mainShell.deactivations, 2);
  EXPECT_TRUE(main.isVisible());
  EventBus::instance().commit("escape_key_press");
  EXPECT_EQ(mainShell.deactivations, 3);
  delete MainWindowController::instance();
}

TEST_F(DesktopWindowsTest, TheMainWindowsCloseGuardLastsOneSecond) {
  QWidget main;
  DwShell s = shell;
  MainWindowController controller(s, &main);
  controller.onCloseRequest();
  controller.onCloseRequest();
  EXPECT_EQ(s.deactivations, 1);
  clock.advance(999);
  controller.onCloseRequest();
  EXPECT_EQ(s.deactivations, 1);
  clock.advance(1);
  controller.onCloseRequest();
  EXPECT_EQ(s.deactivations, 2);
}

TEST_F(DesktopWindowsTest, TheShowOrHideKeyTogglesTheWindowAndItsLeaveTime) {
  QWidget main;
  DwShell s = shell;
  MainWindowController controller(s, &main);
  std::vector<QString> seen;
  std::vector<std::pair<QString, EventBus::Handle>> handles;
  for (const char* name : {"ON_APPLICATION_RESUME", "ON_APPLICATION_INACTIVE"})
    handles.push_back({name, EventBus::instance().addEvent(
                                 name, [&seen](const QString& n, const std::any&, const std::any&) {
                                   seen.push_back(n);
                                 })});
  GlobalStore::dispatch(GlobalActionCreator::updateWindowActiveState(true));
  clock.setWallMs(1'800'000'000'000);
  EventBus::instance().commit("window_switch_activate");
  EXPECT_EQ(AutoReplySettings::current().leaveTime, 1'800'000'000'000);
  EXPECT_FALSE(GlobalStore::state().windowActive);
  EXPECT_EQ(s.deactivations, 1);
  EXPECT_EQ(s.hides, 1) << "the key hides the window, lowering alone shows no change";
  EXPECT_FALSE(s.visible);
  EventBus::instance().commit("window_switch_activate");
  EXPECT_EQ(AutoReplySettings::current().leaveTime, 0);
  EXPECT_TRUE(GlobalStore::state().windowActive);
  EXPECT_EQ(s.activations, 1);
  EXPECT_TRUE(s.visible);
  EventBus::instance().commit("SHOW_HIDE_WINDOW", QString("yes"));
  EXPECT_EQ(s.deactivations, 2);
  EXPECT_EQ(s.hides, 1);
  EXPECT_EQ(seen, (std::vector<QString>{"ON_APPLICATION_INACTIVE", "ON_APPLICATION_RESUME",
                                        "ON_APPLICATION_INACTIVE"}));
  for (const auto& [n, h] : handles)
    EventBus::instance().removeEvent(n, h);
}

TEST_F(DesktopWindowsTest, TheSizeCacheWritesOnlyNewPositiveSizes) {
  testing_support::TempPreferences prefs;
  prefs.signIn("dw-user");
  QWidget main;
  DwShell s = shell;
  MainWindowController controller(s, &main);
  struct Case {
    int width, height;
    std::optional<std::int64_t> storedWidth, storedHeight;
  };
  const Case cases[] = {
      {1200, 700, 1200, 700},
      {0, 800, 1200, 700},
      {1300, -1, 1200, 700},
      {1300, 700, 1300, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    testing_support::wait(controller.updateWindowSizeCache(c.width, c.height));
    EXPECT_EQ(StorageUtil::_ins().getInt("main_window_width"), c.storedWidth);
    EXPECT_EQ(StorageUtil::_ins().getInt("main_window_height"), c.storedHeight);
  }
}

// The home is the only size the user gives the main window: the fixed sizes of the start and
// the login are not kept, or the home came back at the login size after a logout.
TEST_F(DesktopWindowsTest, TheSizeCacheKeepsOnlyTheSizesOfTheResizableWindow) {
  testing_support::TempPreferences prefs;
  prefs.signIn("dw-user");
  QWidget main;
  DwShell s = shell;
  MainWindowController controller(s, &main);
  struct Case {
    bool resizable;
    QSize size;
    std::optional<std::int64_t> storedWidth, storedHeight;
  };
  const Case cases[] = {
      {false, {800, 560}, std::nullopt, std::nullopt},
      {true, {1300, 940}, 1300, 940},
      {false, {800, 560}, 1300, 940},
      {true, {1440, 875}, 1440, 875},
  };
  QSize before(640, 480);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size.width());
    s.currentStyle.resizable = c.resizable;
    QResizeEvent resized(c.size, before);
    QApplication::sendEvent(&main, &resized);
    QCoreApplication::processEvents();
    before = c.size;
    EXPECT_EQ(StorageUtil::_ins().getInt("main_window_width"), c.storedWidth);
    EXPECT_EQ(StorageUtil::_ins().getInt("main_window_height"), c.storedHeight);
  }
}

TEST_F(DesktopWindowsTest, TheVeilBlocksClicksWhileItsActionRuns) {
  QWidget window;
  window.resize(200, 100);
  auto* button = new QPushButton("open", &window);
  button->setGeometry(10, 10, 80, 30);
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  window.show();
  Veil::attach(&window);
  bool release = false;
  bool failed = false;
  std::function<QCoro::Task<void>()> action = [&]() -> QCoro::Task<void> {
    while (!release)
      co_await platform::async::sleepFor(10);
    throw std::runtime_error("the opening failed");
  };
  auto run = [&]() -> QCoro::Task<void> {
    try {
      co_await Veil::show<void>(action);
    } catch (const std::runtime_error&) {
      failed = true;
    }
  };
  QCoro::Task<void> task = run();
  EXPECT_EQ(Veil::count(), 1);
  QTest::mouseClick(window.childAt(20, 20), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(clicks, 0);
  release = true;
  clock.advance(10);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return failed; }));
  EXPECT_EQ(Veil::count(), 0);
  QTest::mouseClick(window.childAt(20, 20), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(clicks, 1);
  Veil::attach(nullptr);
}

// The legal notice is in the interface language (the version line keeps its
// own "Version ").
TEST_F(DesktopWindowsTest, TheAboutBoxNoticeFollowsTheInterfaceLanguage) {
  const std::pair<AppLocale, const char*> cases[] = {
      {{"zh", QString("CN")}, "版权所有 © 2024 Zorvi。保留所有权利。"},
      {{"en", std::nullopt}, "Copyright © 2024 Zorvi. All rights reserved."}};
  for (const auto& [locale, notice] : cases) {
    SCOPED_TRACE(locale.toString().toStdString());
    S::load(locale);
    AboutWindowWindow about({});
    auto* line = about.findChild<QLabel*>("aboutNotice");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), QString::fromUtf8(notice));
  }
  S::load({"zh", QString("CN")});
}

TEST_F(DesktopWindowsTest, TheAboutBoxTakesOnlyTextsThatAreNotEmpty) {
  struct Case {
    QVariantMap data;
    const char* name;
    const char* version;
  };
  const Case cases[] = {
      {{}, "Zorvi", "Version 6.1.2(2024081214)"},
      {{{"appname", "Zorvi Pro"}, {"version", ""}, {"buildVersion", "77"}},
       "Zorvi Pro",
       "Version 6.1.2(77)"},
      {{{"version", 7}, {"buildVersion", QVariant()}}, "Zorvi", "Version 6.1.2(2024081214)"},
      {{{"version", "6.2.0"}}, "Zorvi", "Version 6.2.0(2024081214)"},
  };
  for (const Case& c : cases) {
    AboutWindowWindow about(c.data);
    EXPECT_EQ(about.appName(), c.name);
    auto* line = about.findChild<QLabel*>("aboutVersion");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), c.version);
  }
}

}  // namespace

namespace {

TEST_F(DesktopWindowsTest, TheMainWindowsMenuAndItsCastingEntry) {
  testing_support::TempPreferences prefs;
  QWidget main;
  auto* layout = new QVBoxLayout(&main);
  layout->addWidget(new QLabel("content"));
  DwShell s = shell;
  MainWindowController controller(s, &main);
  auto* menu = main.findChild<QMenuBar*>("mainWindowMenu");
  ASSERT_NE(menu, nullptr);
  QStringList titles;
  for (QAction* a : menu->actions())
    titles << a->text();
  EXPECT_EQ(titles, (QStringList{"Zorvi", "编辑", "窗口", "工具", "系统"}));
  auto entry = [&](const char* menuTitle, const char* text) -> QAction* {
    for (QAction* m : main.findChild<QMenuBar*>("mainWindowMenu")->actions())
      if (m->text() == menuTitle)
        for (QAction* a : m->menu()->actions())
          if (a->text() == text)
            return a;
    return nullptr;
  };
  // No entries of another desktop's menu bar; the edit actions have a menu of their own.
  for (const char* foreign : {"Hide Others", "Show All", "复制", "粘贴", "剪切"})
    EXPECT_EQ(entry("Zorvi", foreign), nullptr) << foreign;
  EXPECT_EQ(entry("窗口", "Zoom"), nullptr);
  EXPECT_NE(entry("窗口", "最大化"), nullptr);
  for (const char* text : {"复制", "粘贴", "剪切"}) {
    ASSERT_NE(entry("编辑", text), nullptr) << text;
    EXPECT_FALSE(entry("编辑", text)->isEnabled()) << text;
  }
  // A web view with the keyboard focus gives the edit entries their actions,
  // told as the bridge hands it on: the flag arrives as a QVariant.
  WebviewMac::focusChanged(QVariant(true));
  EXPECT_TRUE(entry("编辑", "复制")->isEnabled());
  WebviewMac::focusChanged(QVariant(false));
  EXPECT_FALSE(entry("编辑", "复制")->isEnabled());
  EventBus::instance().commit("show_hide_window_menu_copy", true);
  EXPECT_TRUE(entry("编辑", "复制")->isEnabled());
  EXPECT_EQ(main.findChildren<QMenuBar*>().size(), 1);

  struct Case {
    std::optional<QString> configured;
    QString shown;
  };
  const Case cases[] = {{std::nullopt, "547392"}, {QString("880011"), "880011"}};
  for (const Case& c : cases) {
    if (c.configured)
      StorageUtil::_ins().putString("cast_enterprise_code", *c.configured, true);
    entry("工具", "投屏")->trigger();
    auto* dialog = main.findChild<QDialog*>("castingDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "即将启动Varnisk云投屏");
    EXPECT_EQ(QApplication::clipboard()->text(), c.shown);
    EXPECT_TRUE(dialog->findChild<QLabel*>("castingText")->text().contains("'" + c.shown + "'"));
    dialog->findChild<QPushButton*>("castingCancel")->click();
    EXPECT_EQ(dialog->result(), 0);
    delete dialog;
  }
}

TEST_F(DesktopWindowsTest, TheMenuBarFollowsTheInterfaceLanguage) {
  testing_support::TempPreferences prefs;
  StorageUtil::_ins().putBool("is_language_chinese", false);
  QWidget main;
  auto* layout = new QVBoxLayout(&main);
  layout->addWidget(new QLabel("content"));
  DwShell s = shell;
  MainWindowController controller(s, &main);
  QStringList shown;
  for (QAction* m : main.findChild<QMenuBar*>("mainWindowMenu")->actions()) {
    QStringList entries;
    for (QAction* a : m->menu()->actions())
      if (!a->isSeparator())
        entries << a->text();
    shown << m->text() + ": " + entries.join(", ");
  }
  EXPECT_EQ(shown, (QStringList{"Zorvi: Hide, Check for Updates, Quit",
                                "Edit: Copy, Paste, Cut, Select all", "Window: Minimize, Maximize",
                                "Tools: Screenshot, Cast Screen, Open Another Client, Send Logs",
                                "System: Settings, About"}));
}

// The edit entries follow the focused field: its selection, whether it takes
// text and whether it holds any; each entry acts on that field.
TEST_F(DesktopWindowsTest, TheEditEntriesFollowTheFocusedField) {
  testing_support::TempPreferences prefs;
  QWidget main;
  auto* layout = new QVBoxLayout(&main);
  auto* field = new QLineEdit(&main);
  auto* notes = new QPlainTextEdit(&main);
  auto* label = new QPushButton("button", &main);
  layout->addWidget(field);
  layout->addWidget(notes);
  layout->addWidget(label);
  DwShell s = shell;
  MainWindowController controller(s, &main);
  main.show();
  main.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
  QMenu* edit = nullptr;
  for (QAction* m : main.findChild<QMenuBar*>("mainWindowMenu")->actions())
    if (m->text() == "编辑")
      edit = m->menu();
  ASSERT_NE(edit, nullptr);
  QStringList order;
  for (QAction* a : edit->actions())
    order << a->text();
  EXPECT_EQ(order, (QStringList{"复制", "粘贴", "剪切", "全选"}));
  // What the menu shows as it opens: the enabled entries, in order.
  const auto enabled = [&] {
    emit edit->aboutToShow();
    QStringList out;
    for (QAction* a : edit->actions())
      if (a->isEnabled())
        out << a->text();
    return out;
  };
  const auto run = [&](const char* text) {
    for (QAction* a : edit->actions())
      if (a->text() == text)
        a->trigger();
  };
  QApplication::clipboard()->clear();
  field->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), field);
  EXPECT_EQ(enabled(), QStringList());
  field->setText("hello world");
  EXPECT_EQ(enabled(), QStringList{"全选"});
  run("全选");
  EXPECT_EQ(field->selectedText(), "hello world");
  EXPECT_EQ(enabled(), (QStringList{"复制", "剪切", "全选"}));
  field->setSelection(6, 5);
  run("复制");
  EXPECT_EQ(QApplication::clipboard()->text(), "world");
  EXPECT_EQ(enabled(), (QStringList{"复制", "粘贴", "剪切", "全选"}));
  run("剪切");
  EXPECT_EQ(field->text(), "hello ");
  run("粘贴");
  EXPECT_EQ(field->text(), "hello world");
  // A read-only field offers copying only; a password field not even that.
  field->selectAll();
  field->setReadOnly(true);
  EXPECT_EQ(enabled(), (QStringList{"复制", "全选"}));
  field->setReadOnly(false);
  field->setEchoMode(QLineEdit::Password);
  EXPECT_EQ(enabled(), (QStringList{"粘贴", "全选"}));
  notes->setFocus();
  notes->setPlainText("notes");
  EXPECT_EQ(enabled(), (QStringList{"粘贴", "全选"}));
  run("全选");
  EXPECT_TRUE(notes->textCursor().hasSelection());
  // Anything else has nothing to edit, unless a web view has the focus.
  label->setFocus();
  EXPECT_EQ(enabled(), QStringList());
  WebviewMac::focusChanged(QVariant(true));
  for (QAction* m : main.findChild<QMenuBar*>("mainWindowMenu")->actions())
    if (m->text() == "编辑")
      edit = m->menu();
  EXPECT_EQ(enabled(), (QStringList{"复制", "粘贴", "剪切", "全选"}));
  WebviewMac::focusChanged(QVariant(false));
}

TEST_F(DesktopWindowsTest, QuitFromTheMenuEndsTheClientThroughItsShutdown) {
  testing_support::TempPreferences prefs;
  QWidget main;
  auto* layout = new QVBoxLayout(&main);
  layout->addWidget(new QLabel("content"));
  DwShell s = shell;
  MainWindowController controller(s, &main);
  std::vector<int> quits;
  ExitManager::setQuitForTest([&quits](int code) { quits.push_back(code); });
  auto* quit = main.findChild<QAction*>("menu_quit");
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->text(), QStringLiteral("退出"));
  quit->trigger();
  const bool ended = testing_support::pumpUntil([&] { return !quits.empty(); });
  ExitManager::setQuitForTest(nullptr);
  ASSERT_TRUE(ended) << "the menu's quit reaches the client's shutdown";
  EXPECT_EQ(quits, std::vector<int>{0});
}

}  // namespace

namespace {

TEST_F(DesktopWindowsTest, TheRegistryWithoutAHubOrAParent) {
  // The main window has no parent: a window method answers null without a call.
  MultipleWindowUtils::setLinkForTest(nullptr);
  EXPECT_FALSE(testing_support::wait(MultipleWindowUtils::callWindowMethod("GET_LOGINED_USER_NAME"))
                   .isValid());
  // A window without the hub cannot create windows, and its pending name is dropped.
  MultipleWindowUtils::setHubForTest(nullptr);
  MultipleWindowUtils::addWindowHandle("AboutWindow");
  EXPECT_EQ(MultipleWindowUtils::createWindow(AboutWindowState::toInitData({})), -1);
  EXPECT_TRUE(MultipleWindowUtils::windowsOf("AboutWindow").isEmpty());
  // Recorded windows are forgotten by their name even when closing them fails.
  MultipleWindowUtils::addWindowHandle("PhotoViewWindow", 7);
  MultipleWindowUtils::addWindowHandle("PhotoViewWindow", 8);
  MultipleWindowUtils::addWindowHandle("AboutWindow", 9);
  testing_support::wait(MultipleWindowUtils::closeWindowByHandle("PhotoViewWindow"));
  EXPECT_TRUE(MultipleWindowUtils::windowsOf("PhotoViewWindow").isEmpty());
  EXPECT_EQ(MultipleWindowUtils::windowsOf("AboutWindow"), QList<std::int64_t>{9});
  testing_support::wait(MultipleWindowUtils::closeWindowByHandle("nothing"));
  EXPECT_EQ(MultipleWindowUtils::windowsOf("AboutWindow"), QList<std::int64_t>{9});
}

}  // namespace

namespace {

// A window whose route has no page is not opened: the route table logs the one
// line and the hub is not asked (a hub asked for it would fail to start it and
// say so).
TEST_F(DesktopWindowsTest, AWindowWhoseRouteHasNoPageIsNotOpened) {
  ASSERT_TRUE(RouteConfig::unbuiltRoutes().contains("page/PhotoViewGalleryPage"));
  platform::windows::WindowHub::Options o;
  o.program = QStringLiteral("/nonexistent/zorvi-window");
  platform::windows::WindowHub hub(o);
  MultipleWindowUtils::setHubForTest(&hub);
  QStringList lines;
  const int id = Log::addRecordListener([&](const LogRecord& r) { lines << r.message; });
  EXPECT_EQ(MultipleWindowUtils::createWindow(PhotoViewWindowState::toInitData({})), -1);
  Log::removeRecordListener(id);
  MultipleWindowUtils::resetForTest();
  EXPECT_EQ(lines.filter("route page/PhotoViewGalleryPage").size(), 1)
      << lines.join("|").toStdString();
  EXPECT_TRUE(lines.filter("创建窗口失败").isEmpty()) << lines.join("|").toStdString();
}

}  // namespace
