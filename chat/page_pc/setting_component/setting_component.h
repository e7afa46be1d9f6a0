// The desktop settings panel (the home's slot "setting", rail tab 8): nine sections of preferences
// that act at once, each change stored, applied to the running client's settings and to the
// service it concerns.
#pragma once

#include "res/theme_mode.h"

#include "platform/pages/page.h"

#include <QString>
#include <QStringList>
#include <Qt>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The text of a field, shared by every copy of the state: handlers read and correct it, the view
// shows it. `setText` puts the caret at the end.
class SettingTextController {
 public:
  QString text() const { return text_; }
  void setText(const QString& text) {
    text_ = text;
    if (onSet)
      onSet(text_);
  }
  // The view's edit, without calling back into the view.
  void edited(const QString& text) { text_ = text; }
  std::function<void(const QString&)> onSet;

 private:
  QString text_;
};

// Keyboard focus of a hot-key button; the view binds it to the button.
class SettingFocusNode {
 public:
  bool hasFocus() const { return focus_; }
  void requestFocus() {
    if (onRequest)
      onRequest(true);
    else
      changed(true);
  }
  void unfocus() {
    if (onRequest)
      onRequest(false);
    else
      changed(false);
  }
  // The bound widget's focus changed: every listener runs.
  void changed(bool focus) {
    focus_ = focus;
    const auto copy = listeners;
    for (const auto& l : copy)
      l();
  }
  std::vector<std::function<void()>> listeners;
  std::function<void(bool)> onRequest;

 private:
  bool focus_ = false;
};

// The right-hand list's position. `animateTo` asks the view to scroll; `byTap` marks a scroll
// that a tap on the left list started (read and cleared where the scroll ends).
class SettingScrollController {
 public:
  int offset() const { return offset_; }
  void animateTo(int offset, int ms) {
    lastTarget = offset;
    lastDuration = ms;
    if (onAnimate)
      onAnimate(offset, ms);
  }
  void moved(int offset) { offset_ = offset; }
  std::function<void(int, int)> onAnimate;
  bool byTap = false;
  int lastTarget = -1, lastDuration = 0;

 private:
  int offset_ = 0;
};

// A raw key event of a hot-key button: the key, down or up, and the modifiers still held after it.
struct SettingRawKey {
  bool down = true;
  int qtKey = 0;
  Qt::KeyboardModifiers modifiers;
};

struct SettingComponentState {
  int selectedIndex = 0;
  bool newMessageWithTune = false;
  bool newMessageWithPrompt = false;
  bool showNewMessageStrongly = false;
  bool enableHotkeys = false;
  QString screenShotHotkeys;
  QString showOrHideHotkeys;
  QString tempHotkeys;
  bool isScreenShotHotkeyEdit = false;
  bool isShowOrHideHotkeyEdit = false;
  std::shared_ptr<SettingFocusNode> screenShotFocusNode = std::make_shared<SettingFocusNode>();
  std::shared_ptr<SettingFocusNode> showOrHideFocusNode = std::make_shared<SettingFocusNode>();
  bool enableAutoReply = false;
  QString autoReplyMode = QStringLiteral("0");
  std::optional<QString> userDirectory;
  std::optional<QString> fileDirectory;
  std::optional<ThemeMode> themeMode;
  std::optional<bool> isLanguageChinese;
  bool autoLogin = false;
  std::shared_ptr<SettingTextController> autoReplyFromController =
      std::make_shared<SettingTextController>();
  std::shared_ptr<SettingTextController> autoReplyToController =
      std::make_shared<SettingTextController>();
  std::shared_ptr<SettingTextController> leaveMinutesController =
      std::make_shared<SettingTextController>();
  std::shared_ptr<SettingTextController> leaveMessageController =
      std::make_shared<SettingTextController>();
  std::shared_ptr<SettingTextController> feedbackController =
      std::make_shared<SettingTextController>();
  // Carries the tap mark of the scroll as well (it changes without an action).
  std::shared_ptr<SettingScrollController> scrollController =
      std::make_shared<SettingScrollController>();
  bool showSendButton = false;
  int sendMessageHotkey = 0;          // 0 Return, 1 Ctrl+Return
  std::uint64_t refreshCallback = 0;  // the "REFRESH_SETTING" listener (0: none)

  // Every copy a reducer makes: the text being recorded is left behind.
  SettingComponentState clone() const {
    SettingComponentState n = *this;
    n.tempHotkeys.clear();
    return n;
  }
};

namespace SettingComponentAction {
#define ZV_SETTING_ACTION(name) inline constexpr const char* name = "SettingComponentAction." #name;
ZV_SETTING_ACTION(setSelectedIndex)
ZV_SETTING_ACTION(updateSelectedIndex)
ZV_SETTING_ACTION(updateSelIndexOnTap)
ZV_SETTING_ACTION(setNewMessageWithTune)
ZV_SETTING_ACTION(setNewMessageWithPrompt)
ZV_SETTING_ACTION(setShowNewMessageStrongly)
ZV_SETTING_ACTION(selectTuneFile)
ZV_SETTING_ACTION(setEnableHotkeys)
ZV_SETTING_ACTION(setScreenShotHotkeys)
ZV_SETTING_ACTION(setShowOrHideHotkeys)
ZV_SETTING_ACTION(setTempHotkeys)
ZV_SETTING_ACTION(isScreenShotHotkeyEdit)
ZV_SETTING_ACTION(isShowOrHideHotkeyEdit)
ZV_SETTING_ACTION(handleRawKeyListener)
ZV_SETTING_ACTION(setEnableAutoReply)
ZV_SETTING_ACTION(setAutoReplyMode)
ZV_SETTING_ACTION(setSendMessageHotkey)
ZV_SETTING_ACTION(setShowSendButton)
ZV_SETTING_ACTION(setUserDirectory)
ZV_SETTING_ACTION(setFileDirectory)
ZV_SETTING_ACTION(setThemeMode)
ZV_SETTING_ACTION(setIsLanguageChinese)
ZV_SETTING_ACTION(setAutoLogin)
#undef ZV_SETTING_ACTION
}  // namespace SettingComponentAction

class SettingComponentActionCreator {
 public:
  template <class T>
  static platform::pages::Action make(const char* type, T payload) {
    return platform::pages::makeAction(type, std::move(payload));
  }
  static platform::pages::Action setSelectedIndex(int i) {
    return make(SettingComponentAction::setSelectedIndex, i);
  }
  static platform::pages::Action updateSelectedIndex(int i) {
    return make(SettingComponentAction::updateSelectedIndex, i);
  }
  static platform::pages::Action updateSelIndexOnTap(int i) {
    return make(SettingComponentAction::updateSelIndexOnTap, i);
  }
  static platform::pages::Action selectTuneFile() {
    return platform::pages::makeAction(SettingComponentAction::selectTuneFile);
  }
  static platform::pages::Action handleRawKeyListener(SettingRawKey key) {
    return make(SettingComponentAction::handleRawKeyListener, key);
  }
  static platform::pages::Action setSendMessageHotkey(int v) {
    return make(SettingComponentAction::setSendMessageHotkey, v);
  }
  static platform::pages::Action setShowSendButton(bool v) {
    return make(SettingComponentAction::setShowSendButton, v);
  }
};

using SettingCtx = platform::pages::Context<SettingComponentState>;

class SettingComponent {
 public:
  static std::shared_ptr<platform::pages::Component<SettingComponentState>> create();

  // Section geometry: 300 high, 1-high dividers, so section i starts at i * 301.
  static constexpr int kSectionHeight = 300, kSectionStride = 301, kSections = 9;
  // The section a scroll that ended at `offset` marks.
  static int sectionAt(int offset);

  // The corrections of the three number fields: the value kept and whether the text is replaced.
  struct Clamped {
    int value;
    bool corrected;
  };
  static Clamped clampFromHour(const QString& text, int toHour);
  static Clamped clampToHour(const QString& text, int fromHour);
  static Clamped clampMinutes(const QString& text);
  // Only the digits of a typed or pasted text.
  static QString digitsOnly(const QString& text);

  // The panel's load (initState and "REFRESH_SETTING").
  static void load(const SettingCtx& ctx);

  // The change handlers of the controls.
  static void changeTune(const SettingCtx& ctx, bool v);
  static void changePrompt(const SettingCtx& ctx, bool v);
  static void changeStrongly(const SettingCtx& ctx, bool v);
  static void changeEnableHotkeys(const SettingCtx& ctx, bool v);
  static void changeEnableAutoReply(const SettingCtx& ctx, bool v);
  static void changeAutoReplyMode(const SettingCtx& ctx, const QString& mode);
  static void editFromHour(const SettingCtx& ctx);
  static void editToHour(const SettingCtx& ctx);
  static void editMinutes(const SettingCtx& ctx);
  static void editLeaveMessage(const SettingCtx& ctx);
  static void changeSendKey(const SettingCtx& ctx, int value);
  static void changeShowSendButton(const SettingCtx& ctx, bool v);
  static void openDirectory(const std::optional<QString>& dir, bool userFolder);
  static void changeFileDirectory(const SettingCtx& ctx, QWidget* parent);
  static void changeDarkMode(const SettingCtx& ctx, bool v);
  static void chooseLanguage(const SettingCtx& ctx, bool chinese);
  static void changeAutoLogin(const SettingCtx& ctx, bool v);
  static void clearCache(const SettingCtx& ctx);
  static void clearLogs(const SettingCtx& ctx);
  static void commitFeedback(const SettingCtx& ctx);

  // A hot-key combination from a raw key: its display text and its record when it has a key.
  struct Recorded {
    QString text;
    QString keyCode;  // empty: no key (only modifiers)
    QStringList modifiers;
  };
  static Recorded combination(int qtKey, Qt::KeyboardModifiers held);
  static void handleRawKey(const SettingCtx& ctx, const SettingRawKey& key);
  // Adds the focus listeners of both hot-key buttons (every load adds one more pair).
  static void addFocusListeners(const SettingCtx& ctx);
};

// The panel's screen (its own file).
std::function<platform::pages::View<SettingComponentState>*()> settingComponentView();
