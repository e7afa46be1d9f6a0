// The hot-key records, what is registered from which preferences, and the
// in-window keys as a user types them.
#include "manager/pc_hotkey_manager.h"

#include "manager/pc_screen_capture_manager.h"
#include "testing/qt_test_support.h"
#include "testing/temp_preferences.h"
#include "testing/widget_app.h"
#include "utils/event_bus.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(HotKeyRecord, ReadsTheStoredFormAndRefusesWhatItCannotKnow) {
  testing_support::widgetApp(testing_support::Display::kEnvironment);
  struct Case {
    const char* text;
    bool readable;
    const char* keyCode;
    QStringList modifiers;
    const char* scope;
  } cases[] = {
      {R"({"keyCode":"keyA","modifiers":["alt"],"identifier":"i1","scope":"system"})",
       true,
       "keyA",
       {"alt"},
       "system"},
      {R"({"keyCode":"keyW","modifiers":["meta","shift"],"identifier":"i2","scope":"inapp"})",
       true,
       "keyW",
       {"meta", "shift"},
       "inapp"},
      {R"({"keyCode":"escape","modifiers":[]})", true, "escape", {}, "system"},
      {R"({"keyCode":"f5","modifiers":["capsLock","fn"],"scope":"elsewhere"})",
       true,
       "f5",
       {"capsLock", "fn"},
       "system"},
      {R"({"keyCode":"digit7"})", true, "digit7", {}, "system"},
      {R"({"keyCode":"keyAA","modifiers":["alt"]})", false, "", {}, ""},
      {R"({"keyCode":"keyA","modifiers":["super"]})", true, "keyA", {"super"}, "system"},
      {R"({"keyCode":"keyA","modifiers":["hyper"]})", false, "", {}, ""},
      {R"({"keyCode":"keyA","modifiers":"alt"})", false, "", {}, ""},
      {R"({"keyCode":65})", false, "", {}, ""},
      {R"({"modifiers":["alt"]})", false, "", {}, ""},
      {R"(["keyA"])", false, "", {}, ""},
      {R"({"keyCode":"keyA",)", false, "", {}, ""},
      {"", false, "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QString error;
    const std::optional<HotKeyRecord> r = HotKeyRecord::fromJson(c.text, &error);
    ASSERT_EQ(r.has_value(), c.readable) << error.toStdString();
    if (!r) {
      EXPECT_FALSE(error.isEmpty());
      continue;
    }
    EXPECT_EQ(r->keyCode, c.keyCode);
    EXPECT_EQ(r->modifiers, c.modifiers);
    EXPECT_EQ(r->scope, c.scope);
    EXPECT_FALSE(r->identifier.isEmpty());
    // Written and read again, it is the same record.
    EXPECT_EQ(HotKeyRecord::fromJson(r->toJson()), r);
  }
  // A record made without an identifier gets a random version-4 UUID.
  const auto a = HotKeyRecord::fromJson(R"({"keyCode":"keyA"})");
  const auto b = HotKeyRecord::fromJson(R"({"keyCode":"keyA"})");
  EXPECT_NE(a->identifier, b->identifier);
  EXPECT_TRUE(
      QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
          .match(a->identifier)
          .hasMatch())
      << a->identifier.toStdString();
}

TEST(HotKeyRecord, IsShownTheLinuxWayAndAnEarlierRecordKeepsItsMeaning) {
  testing_support::widgetApp(testing_support::Display::kEnvironment);
  const struct {
    const char* keyCode;
    QStringList modifiers;
    const char* shown;
  } cases[] = {
      {"keyA", {"alt"}, "Alt+A"},
      {"keyS", {"shift", "control"}, "Ctrl+Shift+S"},
      // An earlier version stored Ctrl as "meta".
      {"keyS", {"shift", "meta"}, "Ctrl+Shift+S"},
      {"space", {"super", "alt"}, "Alt+Super+Space"},
      {"enter", {"control"}, "Ctrl+Return"},
      {"escape", {}, "Esc"},
      {"f5", {"capsLock", "fn"}, "F5"},
      {"digit4", {"control", "shift"}, "Ctrl+Shift+4"},
      {"pageUp", {"alt"}, "Alt+PgUp"},
      {"", {"alt"}, "Alt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const QString text = HotKeyRecord::displayText(c.keyCode, c.modifiers);
    EXPECT_EQ(text, QString::fromUtf8(c.shown));
    for (const char* mac : {"⌘", "⌥", "⇧", "⌃", "↩", "⎋"})
      EXPECT_FALSE(text.contains(QString::fromUtf8(mac)));
  }
}

struct HkmtRegistered {
  HotKeyRecord record;
  std::function<void()> onKeyDown;
};

class HkmtService : public HotKeyService {
 public:
  explicit HkmtService(std::vector<HkmtRegistered>* out) : out_(out) {}
  bool registerKey(const HotKeyRecord& record, std::function<void()> onKeyDown, QString*) override {
    out_->push_back({record, std::move(onKeyDown)});
    return true;
  }
  void unregisterAll() override {
    ++unregisters;
    out_->clear();
  }
  int unregisters = 0;

 private:
  std::vector<HkmtRegistered>* out_;
};

class PCHotKeyManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::widgetApp(testing_support::Display::kEnvironment);
    auto& m = PCHotKeyManager::instance();
    m.resetForTest();
    auto s = std::make_unique<HkmtService>(&registered);
    service = s.get();
    m.setServiceForTest(std::move(s));
    for (const char* name :
         {"window_switch_activate", "command_w", "escape_key_press", "enter_key_press"}) {
      handles.push_back(
          {name, EventBus::instance().addEvent(name, [this](const QString& n, const std::any&,
                                                            const std::any&) { events << n; })});
    }
    // A capture started by the hot key stops at the permission check.
    ScreenCaptureServices cs = PCScreenCaptureManager::defaultServices();
    cs.hasRecordPermission = [this] {
      ++captures;
      return false;
    };
    PCScreenCaptureManager::instance().setServicesForTest(cs);
  }
  void TearDown() override {
    for (const auto& [name, h] : handles)
      EventBus::instance().removeEvent(name, h);
    PCHotKeyManager::instance().resetForTest();
    PCScreenCaptureManager::instance().resetForTest();
  }
  void regist() { testing_support::wait(PCHotKeyManager::instance().registHotkey()); }
  QStringList summary() const {
    QStringList out;
    for (const auto& r : registered)
      out << r.record.scope + ":" + r.record.modifiers.join("+") + "+" + r.record.keyCode;
    return out;
  }

  testing_support::TempPreferences prefs;
  std::vector<HkmtRegistered> registered;
  HkmtService* service = nullptr;
  std::vector<std::pair<QString, EventBus::Handle>> handles;
  QStringList events;
  int captures = 0;
};

TEST_F(PCHotKeyManagerTest, WhatIsRegisteredFromWhichPreferences) {
  struct Case {
    const char* name;
    std::optional<QString> screenshot, showHide;
    std::optional<bool> enabled;
    QStringList registered;
    const char* shotKey;
  } cases[] = {
      {"no preferences: Alt+A and Alt+W system-wide, the three in-window keys",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"system:alt+keyA", "system:alt+keyW", "inapp:meta+keyW", "inapp:+escape", "inapp:+enter"},
       "keyA"},
      {"empty texts read as absent",
       QString(),
       QString(),
       true,
       {"system:alt+keyA", "system:alt+keyW", "inapp:meta+keyW", "inapp:+escape", "inapp:+enter"},
       "keyA"},
      {"stored records, one without a scope",
       QString(R"({"keyCode":"keyS","modifiers":["control","shift"],"identifier":"x"})"),
       QString(R"({"keyCode":"f9","modifiers":[],"identifier":"y","scope":"inapp"})"),
       true,
       {"system:control+shift+keyS", "inapp:+f9", "inapp:meta+keyW", "inapp:+escape",
        "inapp:+enter"},
       "keyS"},
      {"an unreadable record falls back to its default, the other stays",
       QString(R"({"keyCode":"nope"})"),
       QString(R"({"keyCode":"keyH","modifiers":["alt"]})"),
       std::nullopt,
       {"system:alt+keyA", "system:alt+keyH", "inapp:meta+keyW", "inapp:+escape", "inapp:+enter"},
       "keyA"},
      {"switched off: nothing, but the records are read",
       QString(R"({"keyCode":"keyS","modifiers":["alt"]})"),
       std::nullopt,
       false,
       {},
       "keyS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StorageUtil::_ins().removeValue("hotkeys_screenshot", true);
    StorageUtil::_ins().removeValue("hotkeys_showorhide_window", true);
    StorageUtil::_ins().removeValue("hotkeys_enable");
    if (c.screenshot)
      StorageUtil::_ins().putString("hotkeys_screenshot", *c.screenshot, true);
    if (c.showHide)
      StorageUtil::_ins().putString("hotkeys_showorhide_window", *c.showHide, true);
    if (c.enabled)
      StorageUtil::_ins().putBool("hotkeys_enable", *c.enabled);
    const int before = service->unregisters;
    regist();
    EXPECT_EQ(service->unregisters, before + 1) << "everything goes first";
    EXPECT_EQ(summary(), c.registered);
    EXPECT_EQ(PCHotKeyManager::instance().hotKeys.at("screen_shot").keyCode, c.shotKey);
    EXPECT_EQ(PCHotKeyManager::instance().hotKeys.size(), 2u);
  }
}

TEST_F(PCHotKeyManagerTest, EachKeyDownDoesItsOwnThing) {
  regist();
  ASSERT_EQ(registered.size(), 5u);
  registered[0].onKeyDown();
  EXPECT_EQ(captures, 1);
  EXPECT_TRUE(events.isEmpty());
  for (std::size_t i = 1; i < registered.size(); ++i)
    registered[i].onKeyDown();
  EXPECT_EQ(events, (QStringList{"window_switch_activate", "command_w", "escape_key_press",
                                 "enter_key_press"}));
  testing_support::wait(PCHotKeyManager::instance().unregistHotkey());
  EXPECT_TRUE(registered.empty());
}

TEST_F(PCHotKeyManagerTest, TheInWindowKeysAreShortcutsOfEveryAttachedWindow) {
  PCHotKeyManager::instance().setServiceForTest(makeDesktopHotKeyService(false));
  QWidget first, second;
  PCHotKeyManager::instance().attachWindow(&first);
  regist();
  PCHotKeyManager::instance().attachWindow(&second);  // attached after the registration
  struct Case {
    QWidget* window;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QStringList events;
  } cases[] = {
      {&first, Qt::Key_Escape, Qt::NoModifier, {"escape_key_press"}},
      {&first, Qt::Key_Return, Qt::NoModifier, {"enter_key_press"}},
      {&second, Qt::Key_Enter, Qt::KeypadModifier, {"enter_key_press"}},
      {&second, Qt::Key_W, Qt::ControlModifier, {"command_w"}},
      {&second, Qt::Key_W, Qt::NoModifier, {}},
      // Alt+A and Alt+W are system-wide: the main window's process grabs them.
      {&first, Qt::Key_W, Qt::AltModifier, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QKeySequence(QKeyCombination(c.modifiers, c.key)).toString().toStdString());
    c.window->show();
    QApplication::setActiveWindow(c.window);
    events.clear();
    QTest::keyClick(c.window, c.key, c.modifiers);
    EXPECT_EQ(events, c.events);
    c.window->hide();
  }
  // Switched off, the same keys do nothing.
  StorageUtil::_ins().putBool("hotkeys_enable", false);
  regist();
  first.show();
  QApplication::setActiveWindow(&first);
  events.clear();
  QTest::keyClick(&first, Qt::Key_Escape);
  QTest::keyClick(&first, Qt::Key_Return);
  QTest::keyClick(&first, Qt::Key_W, Qt::ControlModifier);
  EXPECT_TRUE(events.isEmpty());
}

TEST_F(PCHotKeyManagerTest, ReturnInAFocusedFieldGoesToTheField) {
  PCHotKeyManager::instance().setServiceForTest(makeDesktopHotKeyService(false));
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* password = new QLineEdit;
  auto* notes = new QTextEdit;
  auto* readOnly = new QTextEdit;
  readOnly->setReadOnly(true);
  auto* button = new QPushButton(QStringLiteral("ok"));
  for (QWidget* w : std::initializer_list<QWidget*>{password, notes, readOnly, button})
    column->addWidget(w);
  int returns = 0;
  QObject::connect(password, &QLineEdit::returnPressed, [&returns] { ++returns; });
  PCHotKeyManager::instance().attachWindow(&window);
  regist();
  window.show();
  QApplication::setActiveWindow(&window);
  struct Case {
    const char* name;
    QWidget* focus;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int fieldReturns;
    QStringList events;
  } cases[] = {
      {"Return in the password field signs in", password, Qt::Key_Return, Qt::NoModifier, 1, {}},
      {"keypad Enter there too", password, Qt::Key_Enter, Qt::KeypadModifier, 1, {}},
      {"Escape still reaches the window",
       password,
       Qt::Key_Escape,
       Qt::NoModifier,
       0,
       {"escape_key_press"}},
      {"a text editor keeps its new line", notes, Qt::Key_Return, Qt::NoModifier, 0, {}},
      {"a read-only text is no editor",
       readOnly,
       Qt::Key_Return,
       Qt::NoModifier,
       0,
       {"enter_key_press"}},
      {"a button leaves Return to the window",
       button,
       Qt::Key_Return,
       Qt::NoModifier,
       0,
       {"enter_key_press"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.focus->setFocus();
    events.clear();
    returns = 0;
    QTest::keyClick(c.focus, c.key, c.modifiers);
    EXPECT_EQ(returns, c.fieldReturns);
    EXPECT_EQ(events, c.events);
  }
  EXPECT_EQ(notes->toPlainText(), QStringLiteral("\n"));
}

}  // namespace
