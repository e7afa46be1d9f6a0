// The settings panel offscreen on real preferences: the first load, the number fields'
// corrections, auto login, the language choice, the recorded text's clearing, the sections'
// selection and scrolling, and hot-key recording from real key events.
#include "page_pc/setting_component/setting_component.h"
#include "page_pc/setting_component/setting_panel_host.h"

#include "generated/l10n.h"
#include "manager/pc_hotkey_manager.h"
#include "network/pb_message_parser.h"
#include "testing/qt_test_support.h"
#include "testing/recording_services.h"
#include "testing/temp_preferences.h"
#include "testing/widget_app.h"
#include "tools/file_util.h"
#include "utils/event_bus.h"
#include "utils/storage_util.h"
#include "utils/url_utils.h"
#include "widgets/load_image.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QUuid>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

using SctState = SettingComponentState;

class SctHotKeys : public HotKeyService {
 public:
  explicit SctHotKeys(std::vector<HotKeyRecord>* out) : out_(out) {}
  bool registerKey(const HotKeyRecord& r, std::function<void()>, QString*) override {
    out_->push_back(r);
    return true;
  }
  void unregisterAll() override { out_->clear(); }

 private:
  std::vector<HotKeyRecord>* out_;
};

class SettingPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::widgetApp();
    prefs_.signIn(QStringLiteral("alice"));
    PCHotKeyManager::instance().resetForTest();
    PCHotKeyManager::instance().setServiceForTest(std::make_unique<SctHotKeys>(&registered_));
  }
  void TearDown() override {
    host_.close();
    PCHotKeyManager::instance().resetForTest();
  }

  void open() { host_.open(); }
  SctState state() const { return host_.state(); }
  const SettingCtx& ctx() const { return host_.context(); }
  void dispatch(const platform::pages::Action& a) { host_.dispatch(a); }
  template <class W>
  W* child(const QString& name) const {
    return host_.child<W>(name);
  }
  bool waitUntil(const std::function<bool()>& done, int ms = 3000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
      testing_support::settle(10);
    return done();
  }

  testing_support::TempPreferences prefs_;
  std::vector<HotKeyRecord> registered_;
  testing_support::SettingPanelHost host_;
};

TEST_F(SettingPanelTest, TheFirstLoadWritesTheThreeMessageKeysTrue) {
  StorageUtil& p = StorageUtil::_ins();
  for (const char* k :
       {"new_message_with_tune", "new_message_with_prompt", "show_new_message_strongly"})
    ASSERT_FALSE(p.containsKey(QString::fromLatin1(k)));
  open();
  for (const char* k :
       {"new_message_with_tune", "new_message_with_prompt", "show_new_message_strongly"})
    EXPECT_EQ(p.getBool(QString::fromLatin1(k)), true) << k;
  const SctState s = state();
  EXPECT_TRUE(s.newMessageWithTune && s.newMessageWithPrompt && s.showNewMessageStrongly);
  // The stored value of a later load wins over the default.
  p.putBool(QStringLiteral("new_message_with_prompt"), false);
  EventBus::instance().commit(QStringLiteral("REFRESH_SETTING"));
  EXPECT_FALSE(state().newMessageWithPrompt);
  EXPECT_EQ(state().autoReplyFromController->text(), QStringLiteral("0"));
  EXPECT_EQ(state().autoReplyToController->text(), QStringLiteral("24"));
  EXPECT_EQ(state().leaveMinutesController->text(), QStringLiteral("5"));
  EXPECT_EQ(state().leaveMessageController->text(), S::current().pc_auto_reply_hint());
}

struct SctFieldCase {
  const char* field;      // object name
  const char* preset;     // text the field holds first (typed), or null
  const char* presetOf;   // the other field typed first, or null
  const char* otherText;  // what the other field gets
  const char* typed;      // typed after clearing; "" clears only
  bool paste;
  const char* shown;
  const char* key;
  int stored;
};

TEST_F(SettingPanelTest, TheHourAndMinuteFieldsCorrectWhatIsTyped) {
  const SctFieldCase cases[] = {
      {"settingAutoReplyTo", nullptr, "settingAutoReplyFrom", "5", "30", false, "24",
       "auto_reply_to", 24},
      {"settingAutoReplyTo", nullptr, "settingAutoReplyFrom", "23", "", false, "24",
       "auto_reply_to", 24},
      {"settingAutoReplyFrom", nullptr, "settingAutoReplyTo", "10", "23", false, "9",
       "auto_reply_from", 9},
      {"settingAutoReplyFrom", nullptr, nullptr, nullptr, "", false, "0", "auto_reply_from", 0},
      {"settingLeaveMinutes", nullptr, nullptr, nullptr, "0", false, "1",
       "leave_computer_beyond_minutes", 1},
      {"settingLeaveMinutes", nullptr, nullptr, nullptr, "5000", false, "1440",
       "leave_computer_beyond_minutes", 1440},
      {"settingLeaveMinutes", "7", nullptr, nullptr, "ab", false, "7",
       "leave_computer_beyond_minutes", 7},
      {"settingLeaveMinutes", nullptr, nullptr, nullptr, "1x2y", true, "12",
       "leave_computer_beyond_minutes", 12},
  };
  open();
  // A whole new text, as the user types it over the selected old one (a field is never empty:
  // its correction comes at once).
  auto retype = [](QLineEdit* f, const char* text) {
    f->setFocus();
    f->selectAll();
    if (*text)
      QTest::keyClicks(f, text);
    else
      QTest::keyClick(f, Qt::Key_Backspace);
  };
  auto put = [](QLineEdit* f, const char* text) {
    f->selectAll();
    f->insert(QString::fromLatin1(text));
  };
  for (const SctFieldCase& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- " + c.typed);
    // Every case starts from the defaults.
    put(child<QLineEdit>(QStringLiteral("settingAutoReplyTo")), "24");
    put(child<QLineEdit>(QStringLiteral("settingAutoReplyFrom")), "0");
    ASSERT_EQ(AutoReplySettings::current().toHour, 24);
    ASSERT_EQ(AutoReplySettings::current().fromHour, 0);
    if (c.presetOf)
      put(child<QLineEdit>(QString::fromLatin1(c.presetOf)), c.otherText);
    auto* f = child<QLineEdit>(QString::fromLatin1(c.field));
    ASSERT_NE(f, nullptr);
    if (c.preset) {
      put(f, c.preset);
      f->setFocus();
      f->end(false);
      QTest::keyClicks(f, c.typed);
    } else if (c.paste) {
      f->setFocus();
      f->selectAll();
      QApplication::clipboard()->setText(QString::fromLatin1(c.typed));
      QTest::keyClick(f, Qt::Key_V, Qt::ControlModifier);
    } else {
      retype(f, c.typed);
    }
    EXPECT_EQ(f->text(), QString::fromLatin1(c.shown));
    EXPECT_EQ(StorageUtil::_ins().getInt(QString::fromLatin1(c.key)), c.stored);
  }
  EXPECT_EQ(AutoReplySettings::current().minutesAway, 12) << "the running settings follow";
}

TEST_F(SettingPanelTest, AutoLoginChangesOnlyTheSignedInUsersRecords) {
  const QString list = QStringLiteral(
      "[{\"account\":\"bob\",\"password\":\"\",\"header\":\"h\",\"rememberPassword\":true,"
      "\"autoLogin\":true},{\"account\":\"alice\",\"password\":\"\",\"header\":\"\","
      "\"rememberPassword\":false,\"autoLogin\":false}]");
  StorageUtil::_ins().putString(QStringLiteral("loginlist"), list, true);
  open();
  auto* row = child<QWidget>(QStringLiteral("settingAutoLogin"));
  ASSERT_NE(row, nullptr);
  dispatch(SettingComponentActionCreator::updateSelIndexOnTap(6));
  ASSERT_TRUE(waitUntil([&] { return row->isVisible() && !row->visibleRegion().isEmpty(); }));
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, row->height() / 2));
  EXPECT_TRUE(state().autoLogin);
  EXPECT_EQ(StorageUtil::_ins().getBool(QStringLiteral("auto_login"), true), true);
  const QJsonArray records =
      QJsonDocument::fromJson(StorageUtil::_ins().getString("loginlist", true)->toUtf8()).array();
  ASSERT_EQ(records.size(), 2);
  EXPECT_EQ(records[0].toObject()["account"].toString(), QStringLiteral("bob"));
  EXPECT_TRUE(records[0].toObject()["autoLogin"].toBool()) << "another account keeps its own";
  EXPECT_EQ(records[0].toObject()["header"].toString(), QStringLiteral("h"));
  EXPECT_TRUE(records[1].toObject()["autoLogin"].toBool());
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, row->height() / 2));
  const QJsonArray after =
      QJsonDocument::fromJson(StorageUtil::_ins().getString("loginlist", true)->toUtf8()).array();
  EXPECT_TRUE(after[0].toObject()["autoLogin"].toBool());
  EXPECT_FALSE(after[1].toObject()["autoLogin"].toBool());
}

TEST_F(SettingPanelTest, ChoosingTheLanguageAlreadySetDoesNothing) {
  open();
  ASSERT_EQ(state().isLanguageChinese, std::optional<bool>(true));
  SettingComponent::chooseLanguage(ctx(), true);
  EXPECT_FALSE(StorageUtil::_ins().containsKey(QStringLiteral("is_language_chinese")))
      << "no write";
  SettingComponent::chooseLanguage(ctx(), false);
  EXPECT_EQ(StorageUtil::_ins().getBool(QStringLiteral("is_language_chinese")), false);
  EXPECT_EQ(state().isLanguageChinese, std::optional<bool>(false));
}

TEST_F(SettingPanelTest, EveryOtherActionClearsTheTextBeingRecorded) {
  open();
  namespace A = SettingComponentAction;
  using platform::pages::makeAction;
  const platform::pages::Action others[] = {
      makeAction(A::setSelectedIndex, 1),
      makeAction(A::setNewMessageWithTune, true),
      makeAction(A::setEnableHotkeys, true),
      makeAction(A::setScreenShotHotkeys, QStringLiteral("⌥A")),
      makeAction(A::isScreenShotHotkeyEdit, false),
      makeAction(A::setEnableAutoReply, false),
      makeAction(A::setAutoReplyMode, QStringLiteral("1")),
      makeAction(A::setSendMessageHotkey, 1),
      makeAction(A::setShowSendButton, true),
      makeAction(A::setFileDirectory, std::optional<QString>(QStringLiteral("/tmp"))),
      makeAction(A::setThemeMode, std::optional<ThemeMode>(ThemeMode::dark)),
      makeAction(A::setIsLanguageChinese, std::optional<bool>(true)),
      makeAction(A::setAutoLogin, false),
  };
  for (const auto& a : others) {
    dispatch(makeAction(A::setTempHotkeys, QStringLiteral("⌥")));
    ASSERT_EQ(state().tempHotkeys, QStringLiteral("⌥"));
    dispatch(a);
    EXPECT_EQ(state().tempHotkeys, QString()) << a.type;
  }
}

TEST_F(SettingPanelTest, SectionsFollowTapsAndScrolls) {
  open();
  auto* list = child<QScrollArea>(QStringLiteral("settingList"));
  ASSERT_NE(list, nullptr);
  QScrollBar* bar = list->verticalScrollBar();
  ASSERT_LT(bar->maximum(), 2408) << "the last section cannot scroll to the top";
  // A scroll by hand to 950 marks section 3 once it ends.
  bar->setValue(950);
  ASSERT_TRUE(waitUntil([&] { return state().selectedIndex == 3; }));
  QTest::mouseClick(child<QPushButton>(QStringLiteral("settingSection2")), Qt::LeftButton);
  EXPECT_EQ(state().selectedIndex, 2) << "marked at once";
  EXPECT_EQ(state().scrollController->lastTarget, 602);
  EXPECT_EQ(state().scrollController->lastDuration, 300);
  ASSERT_TRUE(waitUntil([&] { return bar->value() == 602; }));
  testing_support::settle(200);
  EXPECT_EQ(state().selectedIndex, 2);
  // The last section by a tap, although the list stops short of it.
  QTest::mouseClick(child<QPushButton>(QStringLiteral("settingSection8")), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return bar->value() == bar->maximum(); }));
  testing_support::settle(300);
  EXPECT_EQ(state().selectedIndex, 8);
  EXPECT_EQ(SettingComponent::sectionAt(950), 3);
  EXPECT_EQ(SettingComponent::sectionAt(5000), 8);
}

// Clear cache on real folders: only the cache entries and the image cache are emptied (the
// database, keys, emoticon packages, logs and downloads stay), every preference goes, and the
// window signs out to the login page.
TEST_F(SettingPanelTest, ClearCacheEmptiesOnlyTheCachesAndSignsOut) {
  // A temporary folder of its own (the picture cache lies there); it must exist, or the
  // system's is taken.
  const std::optional<QByteArray> tmp =
      qEnvironmentVariableIsSet("TMPDIR") ? std::optional(qgetenv("TMPDIR")) : std::nullopt;
  ASSERT_TRUE(QDir().mkpath(prefs_.folder("tmp")));
  qputenv("TMPDIR", prefs_.folder("tmp").toLocal8Bit());
  EXPECT_EQ(QDir::tempPath(), QFileInfo(prefs_.folder("tmp")).canonicalFilePath());
  testing_support::RecordingServices services;
  services.completed = true;
  SessionServices::install(&services);
  auto put = [](const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  };
  const QString user = FileUtil::localPath();
  const QString support = FileUtil::applicationSupportPath();
  const QString images = DiskImageCache::windowCache().directory();
  struct Entry {
    QString path;
    bool stays;
  } entries[] = {
      {user + "/tempFile/a.txt", false},
      {user + "/zvsave/voice/b.amr", false},
      {user + "/tempimage/c.png", false},
      {QDir::tempPath() + "/temp_image/d.png", false},
      {images + "/0123456789abcdef", false},
      {support + "/db/alice.db", true},
      {FileUtil::downloadPubKeyDir() + "/tempFile/key.pem", true},
      {user + "/emotion/pack/e.gif", true},
      {user + "/log/today.log", true},
      {user + "/download/report.pdf", true},
  };
  for (const Entry& e : entries)
    put(e.path);
  StorageUtil::_ins().putString(QStringLiteral("file_dir"), user + "/download");
  StorageUtil::_ins().putString(QStringLiteral("loginlist"), QStringLiteral("[]"), true);
  open();
  child<QPushButton>(QStringLiteral("settingClearCache"))->click();
  EXPECT_TRUE(waitUntil([&] { return services.calls.contains("closeDB"); }));
  EXPECT_TRUE(waitUntil([&] { return services.calls.contains("showLoginPage"); }))
      << services.calls.join(", ").toStdString();
  for (const Entry& e : entries)
    EXPECT_EQ(QFileInfo::exists(e.path), e.stays) << e.path.toStdString();
  // The cache folders themselves are kept.
  EXPECT_TRUE(QFileInfo(user + "/tempFile").isDir());
  EXPECT_TRUE(QFileInfo(images).isDir());
  EXPECT_FALSE(StorageUtil::_ins().containsKey(QStringLiteral("file_dir")));
  EXPECT_FALSE(StorageUtil::_ins().containsKey(QStringLiteral("new_message_with_tune")));
  EXPECT_FALSE(StorageUtil::_ins().getString(Constants::PARAM_TOKEN(), true).has_value());
  SessionServices::install(nullptr);
  if (tmp)
    qputenv("TMPDIR", *tmp);
  else
    qunsetenv("TMPDIR");
}

// The two "打开文件夹" buttons open the user folder and the download folder, made when missing,
// in the file manager; the allowance is for those two folders themselves and the user's click.
TEST_F(SettingPanelTest, TheFolderButtonsOpenTheirTwoFoldersAndNothingElse) {
  QStringList opened;
  UrlUtils::setOpenerForTest([&](const QUrl& u) {
    opened << u.toLocalFile();
    return true;
  });
  const QString downloads = prefs_.folder("downloads");
  StorageUtil::_ins().putString(QStringLiteral("file_dir"), downloads);
  open();
  dispatch(SettingComponentActionCreator::updateSelIndexOnTap(4));
  child<QPushButton>(QStringLiteral("settingOpenUserDirectory"))->click();
  child<QPushButton>(QStringLiteral("settingOpenFileDirectory"))->click();
  EXPECT_EQ(opened, (QStringList{FileUtil::userPath(), downloads}));
  EXPECT_TRUE(QFileInfo(downloads).isDir());

  const QString inside = FileUtil::userPath() + "/db";
  QDir().mkpath(inside);
  QFile(FileUtil::userPath() + "/secret.txt").open(QIODevice::WriteOnly);
  struct Case {
    QString path;
    SchemeOrigin origin;
    bool allowed;
  } cases[] = {
      {FileUtil::userPath(), SchemeOrigin::settingsFolderAction, true},
      {downloads, SchemeOrigin::settingsFolderAction, true},
      {FileUtil::userPath(), SchemeOrigin::userAction, false},
      {FileUtil::userPath(), SchemeOrigin::remote, false},
      {inside, SchemeOrigin::settingsFolderAction, false},
      {FileUtil::userPath() + "/secret.txt", SchemeOrigin::settingsFolderAction, false},
      {FileUtil::userPath() + "/..", SchemeOrigin::settingsFolderAction, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UrlUtils::mayLaunch(QUrl::fromLocalFile(c.path).toString(), c.origin), c.allowed)
        << c.path.toStdString() << " " << int(c.origin);
  UrlUtils::setOpenerForTest(nullptr);
}

class SettingHotkeyTest : public SettingPanelTest {
 protected:
  QPushButton* startRecording(const char* name) {
    dispatch(SettingComponentActionCreator::updateSelIndexOnTap(1));
    auto* b = child<QPushButton>(QString::fromLatin1(name));
    EXPECT_TRUE(waitUntil([&] { return !b->visibleRegion().isEmpty(); }));
    QApplication::setActiveWindow(host_.widget());
    EXPECT_TRUE(QTest::qWaitForWindowActive(host_.widget()));
    QTest::mouseClick(b, Qt::LeftButton);
    return b;
  }
  static QJsonObject stored(const char* key) {
    return QJsonDocument::fromJson(
               StorageUtil::_ins().getString(QString::fromLatin1(key), true).value_or("").toUtf8())
        .object();
  }
};

TEST_F(SettingHotkeyTest, AltThenAStoresTheRecordAndShowsIt) {
  open();
  QPushButton* b = startRecording("settingScreenShotHotkey");
  ASSERT_TRUE(state().isScreenShotHotkeyEdit);
  EXPECT_EQ(b->text(), QStringLiteral("请输入新的快捷键"));
  QTest::keyPress(b, Qt::Key_Alt);
  EXPECT_EQ(b->text(), QStringLiteral("Alt"));
  QTest::keyPress(b, Qt::Key_A, Qt::AltModifier);
  const QJsonObject r = stored("hotkeys_screenshot");
  EXPECT_EQ(r["keyCode"].toString(), QStringLiteral("keyA"));
  EXPECT_EQ(r["modifiers"].toArray(), QJsonArray({QStringLiteral("alt")}));
  EXPECT_EQ(r["scope"].toString(), QStringLiteral("system"));
  EXPECT_FALSE(QUuid::fromString(r["identifier"].toString()).isNull());
  EXPECT_EQ(b->text(), QStringLiteral("Alt+A"));
  EXPECT_FALSE(state().screenShotFocusNode->hasFocus()) << "the focus is removed";
  EXPECT_FALSE(state().isScreenShotHotkeyEdit);
  // The manager registered the new combination again.
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& k : registered_)
      if (k.keyCode == QLatin1String("keyA") && k.modifiers == QStringList{"alt"})
        return true;
    return false;
  }));
  QTest::keyRelease(b, Qt::Key_A, Qt::AltModifier);
  QTest::keyRelease(b, Qt::Key_Alt);
  // A second recording of the same keys gets its own identifier.
  const QString first = r["identifier"].toString();
  b = startRecording("settingScreenShotHotkey");
  QTest::keyPress(b, Qt::Key_Alt);
  QTest::keyPress(b, Qt::Key_A, Qt::AltModifier);
  EXPECT_NE(stored("hotkeys_screenshot")["identifier"].toString(), first);
}

TEST_F(SettingHotkeyTest, CtrlShiftAndSuperAreRecordedAndShownTheLinuxWay) {
  open();
  QPushButton* b = startRecording("settingShowOrHideHotkey");
  QTest::keyPress(b, Qt::Key_Shift);
  QTest::keyPress(b, Qt::Key_Control, Qt::ShiftModifier);
  QTest::keyPress(b, Qt::Key_S, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_EQ(stored("hotkeys_showorhide_window")["modifiers"].toArray(),
            QJsonArray({QStringLiteral("shift"), QStringLiteral("control")}));
  EXPECT_EQ(b->text(), QStringLiteral("Ctrl+Shift+S"));
  b = startRecording("settingShowOrHideHotkey");
  QTest::keyPress(b, Qt::Key_Control);
  QTest::keyPress(b, Qt::Key_Shift, Qt::ControlModifier);
  QTest::keyPress(b, Qt::Key_4, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_EQ(b->text(), QStringLiteral("Ctrl+Shift+4"));
  // Super is recorded as itself, after the others.
  b = startRecording("settingShowOrHideHotkey");
  QTest::keyPress(b, Qt::Key_Super_L);
  QTest::keyPress(b, Qt::Key_Alt, Qt::MetaModifier);
  QTest::keyPress(b, Qt::Key_Space, Qt::MetaModifier | Qt::AltModifier);
  EXPECT_EQ(stored("hotkeys_showorhide_window")["modifiers"].toArray(),
            QJsonArray({QStringLiteral("alt"), QStringLiteral("super")}));
  EXPECT_EQ(b->text(), QStringLiteral("Alt+Super+Space"));
}

}  // namespace

namespace {

TEST_F(SettingHotkeyTest, ALoneKeyDoesNothingAReleaseEmptiesTheTextAndFocusEndsIt) {
  open();
  StorageUtil::_ins().putString(QStringLiteral("hotkeys_screenshot"), QStringLiteral("{}"), true);
  QPushButton* b = startRecording("settingScreenShotHotkey");
  ASSERT_TRUE(state().isScreenShotHotkeyEdit);
  // A key without a modifier: nothing recorded, still waiting.
  QTest::keyPress(b, Qt::Key_A);
  QTest::keyRelease(b, Qt::Key_A);
  EXPECT_TRUE(state().isScreenShotHotkeyEdit);
  EXPECT_EQ(stored("hotkeys_screenshot"), QJsonObject());
  EXPECT_EQ(b->text(), QStringLiteral("请输入新的快捷键"));
  // A modifier shows itself, and its release empties the text again.
  QTest::keyPress(b, Qt::Key_Shift);
  EXPECT_EQ(b->text(), QStringLiteral("Shift"));
  QTest::keyRelease(b, Qt::Key_Shift);
  EXPECT_EQ(state().tempHotkeys, QString());
  EXPECT_EQ(b->text(), QStringLiteral("请输入新的快捷键"));
  EXPECT_TRUE(state().isScreenShotHotkeyEdit) << "a release does not end the recording";
  // The focus moving to the other button ends this recording and starts that one.
  QPushButton* other = child<QPushButton>(QStringLiteral("settingShowOrHideHotkey"));
  QTest::mouseClick(other, Qt::LeftButton);
  EXPECT_FALSE(state().isScreenShotHotkeyEdit);
  EXPECT_TRUE(state().isShowOrHideHotkeyEdit);
  EXPECT_FALSE(state().screenShotFocusNode->hasFocus());
  // Keys now go to the other one only.
  QTest::keyPress(other, Qt::Key_Alt);
  QTest::keyPress(other, Qt::Key_B, Qt::AltModifier);
  EXPECT_EQ(stored("hotkeys_showorhide_window")["keyCode"].toString(), QStringLiteral("keyB"));
  EXPECT_EQ(stored("hotkeys_screenshot"), QJsonObject());
  EXPECT_FALSE(state().isShowOrHideHotkeyEdit);
  // The panel goes away while a button records.
  startRecording("settingScreenShotHotkey");
  ASSERT_TRUE(state().isScreenShotHotkeyEdit);
  QTest::keyPress(child<QPushButton>(QStringLiteral("settingScreenShotHotkey")), Qt::Key_Alt);
  host_.close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  testing_support::settle(20);
}

}  // namespace
