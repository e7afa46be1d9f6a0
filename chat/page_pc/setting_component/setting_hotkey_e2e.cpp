// A hot key recorded in the settings panel under the test's X server, with the keys typed through
// XTest (xdotool) into the panel's focused button: the new combination is grabbed from the X
// server and fires the screen capture, and the old one is let go, so another X client can take it.
#include "manager/pc_hotkey_manager.h"
#include "manager/pc_screen_capture_manager.h"
#include "page_pc/setting_component/setting_panel_host.h"
#include "testing/client_process.h"
#include "testing/temp_preferences.h"
#include "testing/widget_app.h"
#include "utils/event_bus.h"
#include "utils/storage_util.h"

#include "platform/hotkeys/x11_hot_keys.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

namespace hk = platform::hotkeys;
using testing_support::runTool;

class SettingHotkeyGrabE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::widgetApp(testing_support::Display::kXServer);
    prefs_.signIn(QStringLiteral("alice"));
    PCHotKeyManager::instance().resetForTest();
    PCHotKeyManager::instance().setServiceForTest(makeDesktopHotKeyService(true));
    // A capture the hot key starts stops at the permission check, counted.
    ScreenCaptureServices cs = PCScreenCaptureManager::defaultServices();
    cs.hasRecordPermission = [this] {
      ++captures_;
      return false;
    };
    PCScreenCaptureManager::instance().setServicesForTest(cs);
  }
  void TearDown() override {
    host_.close();
    testing_support::settle(20);
    PCHotKeyManager::instance().resetForTest();
    PCScreenCaptureManager::instance().resetForTest();
  }
  // Keys typed through XTest into the focused window; xdotool has sent them when it returns.
  static void type(const QString& keys) {
    ASSERT_EQ(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}), 0);
  }
  static QString storedKeyCode() {
    return QJsonDocument::fromJson(StorageUtil::_ins()
                                       .getString(QStringLiteral("hotkeys_screenshot"), true)
                                       .value_or(QString())
                                       .toUtf8())
        .object()
        .value(QStringLiteral("keyCode"))
        .toString();
  }
  // Whether another X client can grab the combination (and lets it go again).
  static bool freeForOthers(std::uint32_t keysym, std::uint16_t mask) {
    auto other = hk::X11HotKeys::open(nullptr);
    EXPECT_TRUE(other);
    if (!other)
      return false;
    QString error;
    const bool free = other->grab(1, keysym, mask, &error);
    other->ungrabAll();
    return free;
  }

  testing_support::TempPreferences prefs_;
  testing_support::SettingPanelHost host_;
  int captures_ = 0;
};

TEST_F(SettingHotkeyGrabE2E, TheRecordedCombinationIsGrabbedAndTheOldOneLetGo) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  platform::async::testing::wait(PCHotKeyManager::instance().registHotkey());
  ASSERT_FALSE(freeForOthers('a', hk::kMod1)) << "the default Alt+A is held";
  ASSERT_TRUE(freeForOthers('s', hk::kControl | hk::kShift));

  host_.open();
  host_.dispatch(SettingComponentActionCreator::updateSelIndexOnTap(1));
  auto* button = host_.child<QPushButton>(QStringLiteral("settingScreenShotHotkey"));
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return !button->visibleRegion().isEmpty(); }));
  runTool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                                      QString::number(host_.widget()->winId())});
  ASSERT_TRUE(testing_support::pumpUntil([&] { return host_.widget()->isActiveWindow(); }));
  // The button taking the focus starts the recording, as a click on it does.
  button->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return host_.state().isScreenShotHotkeyEdit; }));

  type(QStringLiteral("ctrl+shift+s"));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return storedKeyCode() == "keyS"; }));
  EXPECT_EQ(button->text(), QStringLiteral("Ctrl+Shift+S"));
  // The registration runs again: the new combination is held, the old one is free.
  ASSERT_TRUE(testing_support::pumpUntil([&] {
    const auto& keys = PCHotKeyManager::instance().hotKeys;
    auto it = keys.find(QStringLiteral("screen_shot"));
    return it != keys.end() && it->second.keyCode == QLatin1String("keyS");
  }));
  EXPECT_FALSE(freeForOthers('s', hk::kControl | hk::kShift));
  EXPECT_TRUE(freeForOthers('a', hk::kMod1));
  EXPECT_EQ(captures_, 0) << "recording the keys captures nothing";

  // The old keys do nothing any more; the new ones capture. Alt+W (show or hide, still held)
  // comes last on the same connection and marks the end.
  int switches = 0;
  const auto handle = EventBus::instance().addEvent(
      QStringLiteral("window_switch_activate"),
      [&](const QString&, const std::any&, const std::any&) { ++switches; });
  type(QStringLiteral("alt+a"));
  type(QStringLiteral("ctrl+shift+s"));
  type(QStringLiteral("alt+w"));
  EXPECT_TRUE(testing_support::pumpUntil([&] { return switches == 1; }));
  EventBus::instance().removeEvent(QStringLiteral("window_switch_activate"), handle);
  EXPECT_EQ(captures_, 1);
}

}  // namespace
