#include "page_pc/setting_component/setting_component.h"

#include "generated/l10n.h"
#include "manager/log_reporter_manager.h"
#include "manager/login_complete_manager.h"
#include "manager/pc_hotkey_manager.h"
#include "models/zorvi_base_info.h"
#include "network/pb_message_parser.h"
#include "res/theme_manager.h"
#include "tools/dio_manager.h"
#include "tools/file_util.h"
#include "tools/tray_manager.h"

#include <QSystemTrayIcon>
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/storage_util.h"
#include "utils/toast_utils.h"
#include "utils/url_utils.h"
#include "widgets/cell_image_cache.h"
#include "widgets/load_image.h"

#include "platform/async/spawn.h"
#include "platform/filedialogs/file_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>

using platform::pages::Action;
using platform::pages::makeAction;
using SetcState = SettingComponentState;
namespace SetcA = SettingComponentAction;

namespace {

StorageUtil& scPrefs() {
  return StorageUtil::_ins();
}

bool scBool(const QString& key, bool fallback, bool common = false) {
  try {
    return scPrefs().getBool(key, common).value_or(fallback);
  } catch (const std::exception&) {
    return fallback;
  }
}

std::int64_t scInt(const QString& key, std::int64_t fallback) {
  try {
    return scPrefs().getInt(key).value_or(fallback);
  } catch (const std::exception&) {
    return fallback;
  }
}

QString scString(const QString& key, const QString& fallback, bool common = false) {
  try {
    return scPrefs().getString(key, common).value_or(fallback);
  } catch (const std::exception&) {
    return fallback;
  }
}

int scNumber(const QString& text) {
  bool ok = false;
  const long long n = text.toLongLong(&ok, 10);
  if (!ok)
    return 0;
  return int(std::clamp<long long>(n, -1000000, 1000000));
}

template <class T>
platform::pages::ReducerTable<SetcState>::Reducer scSet(T SetcState::*field) {
  return [field](const SetcState& s, const Action& a) {
    SetcState n = s.clone();
    n.*field = a.as<T>();
    return n;
  };
}

std::map<const void*, EventBus::Handle>& scRefreshHandles() {
  static std::map<const void*, EventBus::Handle> m;
  return m;
}

void scInit(const Action&, const SettingCtx& ctx) {
  const SetcState s = ctx.state();
  const EventBus::Handle h = EventBus::instance().addEvent(
      QStringLiteral("REFRESH_SETTING"),
      [ctx](const QString&, const std::any&, const std::any&) { SettingComponent::load(ctx); });
  scRefreshHandles()[s.scrollController.get()] = h;
  SettingComponent::load(ctx);
}

void scDispose(const Action&, const SettingCtx& ctx) {
  const SetcState s = ctx.state();
  auto it = scRefreshHandles().find(s.scrollController.get());
  if (it != scRefreshHandles().end()) {
    EventBus::instance().removeEvent(QStringLiteral("REFRESH_SETTING"), it->second);
    scRefreshHandles().erase(it);
  }
  s.screenShotFocusNode->listeners.clear();
  s.showOrHideFocusNode->listeners.clear();
}

}  // namespace

int SettingComponent::sectionAt(int offset) {
  return std::min(std::max(0, offset) / kSectionStride, kSections - 1);
}

QString SettingComponent::digitsOnly(const QString& text) {
  QString out;
  for (QChar c : text)
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
      out += c;
  return out;
}

SettingComponent::Clamped SettingComponent::clampFromHour(const QString& text, int toHour) {
  const int n = scNumber(text);
  if (n >= toHour)
    return {toHour - 1, true};
  if (n > 23)
    return {23, true};
  if (n < 1)
    return {0, true};
  return {n, false};
}

SettingComponent::Clamped SettingComponent::clampToHour(const QString& text, int fromHour) {
  const int n = scNumber(text);
  if (n <= fromHour)
    return {fromHour + 1, true};
  if (n < 1)
    return {1, true};
  if (n > 24)
    return {24, true};
  return {n, false};
}

SettingComponent::Clamped SettingComponent::clampMinutes(const QString& text) {
  const int n = scNumber(text);
  if (n < 1)
    return {1, true};
  if (n > 1440)
    return {1440, true};
  return {n, false};
}

void SettingComponent::load(const SettingCtx& ctx) {
  StorageUtil& prefs = scPrefs();
  for (const char* key :
       {"new_message_with_tune", "new_message_with_prompt", "show_new_message_strongly"})
    if (!prefs.containsKey(QString::fromLatin1(key)))
      prefs.putBool(QString::fromLatin1(key), true);
  ctx.dispatch(makeAction(SetcA::setNewMessageWithTune,
                          scBool(QStringLiteral("new_message_with_tune"), true)));
  ctx.dispatch(makeAction(SetcA::setNewMessageWithPrompt,
                          scBool(QStringLiteral("new_message_with_prompt"), true)));
  ctx.dispatch(makeAction(SetcA::setShowNewMessageStrongly,
                          scBool(QStringLiteral("show_new_message_strongly"), true)));
  SettingConfig::load();
  const AutoReplySettings& a = AutoReplySettings::current();
  ctx.dispatch(makeAction(SetcA::setEnableAutoReply, a.enabled));
  const SetcState s = ctx.state();
  s.autoReplyFromController->setText(QString::number(a.fromHour));
  s.autoReplyToController->setText(QString::number(a.toHour));
  s.leaveMinutesController->setText(QString::number(a.minutesAway));
  s.leaveMessageController->setText(a.text);
  ctx.dispatch(makeAction(SetcA::setAutoReplyMode, a.mode));
  ctx.dispatch(makeAction(SetcA::setThemeMode,
                          std::optional<ThemeMode>(ThemeManager::getThemeMode() == ThemeMode::dark
                                                       ? ThemeMode::dark
                                                       : ThemeMode::light)));
  ctx.dispatch(makeAction(SetcA::setAutoLogin,
                          scBool(QStringLiteral("auto_login"), false, /*common=*/true)));
  ctx.dispatch(
      makeAction(SetcA::setIsLanguageChinese,
                 std::optional<bool>(scBool(QStringLiteral("is_language_chinese"), true))));
  const bool hotkeys = scBool(QStringLiteral("hotkeys_enable"), true);
  ctx.dispatch(makeAction(SetcA::setEnableHotkeys, hotkeys));
  if (!hotkeys)
    platform::async::spawn(PCHotKeyManager::instance().unregistHotkey());
  const auto& table = PCHotKeyManager::instance().hotKeys;
  auto text = [&table](const char* name) {
    auto it = table.find(QString::fromLatin1(name));
    return it == table.end() ? QString() : it->second.displayText();
  };
  ctx.dispatch(makeAction(SetcA::setScreenShotHotkeys, text("screen_shot")));
  ctx.dispatch(makeAction(SetcA::setShowOrHideHotkeys, text("show_or_hide_app")));
  addFocusListeners(ctx);
  ctx.dispatch(
      makeAction(SetcA::setSendMessageHotkey, int(scInt(QStringLiteral("send_msg_hotkey"), 0))));
  ctx.dispatch(
      makeAction(SetcA::setShowSendButton, scBool(QStringLiteral("show_send_btn"), false)));
  ctx.dispatch(makeAction(SetcA::setUserDirectory, std::optional<QString>(FileUtil::userPath())));
  ctx.dispatch(
      makeAction(SetcA::setFileDirectory, std::optional<QString>(FileUtil::getDownloadFilePath())));
}

void SettingComponent::changeTune(const SettingCtx& ctx, bool v) {
  ctx.dispatch(makeAction(SetcA::setNewMessageWithTune, v));
  scPrefs().putBool(QStringLiteral("new_message_with_tune"), v);
  SettingConfig::load();
}

void SettingComponent::changePrompt(const SettingCtx& ctx, bool v) {
  ctx.dispatch(makeAction(SetcA::setNewMessageWithPrompt, v));
  scPrefs().putBool(QStringLiteral("new_message_with_prompt"), v);
  SettingConfig::load();
}

void SettingComponent::changeStrongly(const SettingCtx& ctx, bool v) {
  ctx.dispatch(makeAction(SetcA::setShowNewMessageStrongly, v));
  scPrefs().putBool(QStringLiteral("show_new_message_strongly"), v);
}

void SettingComponent::changeEnableHotkeys(const SettingCtx& ctx, bool v) {
  ctx.dispatch(makeAction(SetcA::setEnableHotkeys, v));
  scPrefs().putBool(QStringLiteral("hotkeys_enable"), v);
  if (v)
    PCHotKeyManager::instance().resetHotkey();
  else
    platform::async::spawn(PCHotKeyManager::instance().unregistHotkey());
}

void SettingComponent::changeEnableAutoReply(const SettingCtx& ctx, bool v) {
  ctx.dispatch(makeAction(SetcA::setEnableAutoReply, v));
  scPrefs().putBool(QStringLiteral("enable_auto_reply"), v);
  SettingConfig::load();
}

void SettingComponent::changeAutoReplyMode(const SettingCtx& ctx, const QString& mode) {
  ctx.dispatch(makeAction(SetcA::setAutoReplyMode, mode));
  scPrefs().putString(QStringLiteral("auto_reply_mode"), mode);
  SettingConfig::load();
}

void SettingComponent::editFromHour(const SettingCtx& ctx) {
  const auto field = ctx.state().autoReplyFromController;
  const Clamped c = clampFromHour(field->text(), AutoReplySettings::current().toHour);
  if (c.corrected)
    field->setText(QString::number(c.value));
  scPrefs().putInt(QStringLiteral("auto_reply_from"), c.value);
  SettingConfig::load();
}

void SettingComponent::editToHour(const SettingCtx& ctx) {
  const auto field = ctx.state().autoReplyToController;
  const Clamped c = clampToHour(field->text(), AutoReplySettings::current().fromHour);
  if (c.corrected)
    field->setText(QString::number(c.value));
  scPrefs().putInt(QStringLiteral("auto_reply_to"), c.value);
  SettingConfig::load();
}

void SettingComponent::editMinutes(const SettingCtx& ctx) {
  const auto field = ctx.state().leaveMinutesController;
  const Clamped c = clampMinutes(field->text());
  if (c.corrected)
    field->setText(QString::number(c.value));
  scPrefs().putInt(QStringLiteral("leave_computer_beyond_minutes"), c.value);
  SettingConfig::load();
}

void SettingComponent::editLeaveMessage(const SettingCtx& ctx) {
  scPrefs().putString(QStringLiteral("leave_office_message"),
                      ctx.state().leaveMessageController->text());
  SettingConfig::load();
}

void SettingComponent::changeSendKey(const SettingCtx& ctx, int value) {
  ctx.dispatch(SettingComponentActionCreator::setSendMessageHotkey(value));
  scPrefs().putInt(QStringLiteral("send_msg_hotkey"), value);
}

void SettingComponent::changeShowSendButton(const SettingCtx& ctx, bool v) {
  // The home's dispatch reaches every component it holds, the composer among them.
  ctx.dispatch(SettingComponentActionCreator::setShowSendButton(v));
  scPrefs().putBool(QStringLiteral("show_send_btn"), v);
}

void SettingComponent::openDirectory(const std::optional<QString>& dir, bool userFolder) {
  // The client's own folder may not be made yet (no download so far): made, it opens.
  if (dir && !dir->isEmpty())
    QDir().mkpath(*dir);
  const QString url = QUrl::fromLocalFile(dir.value_or(QString())).toString();
  QString why;
  if (!UrlUtils::mayLaunch(url, SchemeOrigin::settingsFolderAction, &why)) {
    Log::w(QStringLiteral("文件夹未打开 (") +
           (userFolder ? QStringLiteral("用户目录") : QStringLiteral("下载目录")) +
           QStringLiteral("): ") + why);
    return;
  }
  UrlUtils::launchUri(url, SchemeOrigin::settingsFolderAction);
}

void SettingComponent::changeFileDirectory(const SettingCtx& ctx, QWidget* parent) {
  // The chosen folder is taken whole: this desktop has no "/Users" to cut at.
  const QString path =
      platform::filedialogs::existingFolder(parent, S::current().pc_file_directory());
  if (path.isEmpty())
    return;
  ctx.dispatch(makeAction(SetcA::setFileDirectory, std::optional<QString>(path)));
  scPrefs().putString(QStringLiteral("file_dir"), path);
}

void SettingComponent::changeDarkMode(const SettingCtx& ctx, bool v) {
  const ThemeMode t = v ? ThemeMode::dark : ThemeMode::light;
  ctx.dispatch(makeAction(SetcA::setThemeMode, std::optional<ThemeMode>(t)));
  // The global store carries the mode on to the home and the app root.
  ThemeManager::setThemeMode(t);
  EventBus::instance().commit(QStringLiteral("pc_refresh_main_page"), QString());
}

void SettingComponent::chooseLanguage(const SettingCtx& ctx, bool chinese) {
  const std::optional<bool> current = ctx.state().isLanguageChinese;
  // Absent (before the load) reacts to neither box.
  if (!current || *current == chinese)
    return;
  ctx.dispatch(makeAction(SetcA::setIsLanguageChinese, std::optional<bool>(chinese)));
  scPrefs().putBool(QStringLiteral("is_language_chinese"), chinese);
  EventBus::instance().commit(QStringLiteral("pc_refresh_main_page"), QString());
  ToastUtils::show(S::current().take_effect_after_restart());
}

void SettingComponent::changeAutoLogin(const SettingCtx& ctx, bool v) {
  ctx.dispatch(makeAction(SetcA::setAutoLogin, v));
  const QString list = scString(QStringLiteral("loginlist"), QString(), /*common=*/true);
  if (!list.isEmpty()) {
    const nlohmann::ordered_json records =
        nlohmann::ordered_json::parse(list.toStdString(), nullptr, /*allow_exceptions=*/false);
    if (records.is_array()) {
      nlohmann::ordered_json out = records;
      const std::string user = ZorviBaseInfo::_instance().userName.toStdString();
      for (auto& r : out)
        if (r.is_object() && r.contains("account") && r["account"].is_string() &&
            r["account"].get<std::string>() == user)
          r["autoLogin"] = v;
      scPrefs().putString(QStringLiteral("loginlist"), QString::fromStdString(out.dump()), true);
    } else {
      Log::w("loginlist is no JSON list; left as it is");
    }
  }
  scPrefs().putBool(QStringLiteral("auto_login"), v, /*common=*/true);
  platform::async::spawn(ZorviTrayManager::instance().setContextMenu());
}

void SettingComponent::clearCache(const SettingCtx&) {
  if (FileUtil::localPath().isEmpty())
    return;
  platform::async::spawn([]() -> QCoro::Task<void> {
    DioManager::instance().closeDio();
    scPrefs().clear();
    DiskImageCache::windowCache().clear();
    CellImageCache::instance().clear();
    // Only cache entries go: the database, keys, emoticon packages, logs and downloads stay.
    FileUtil::clearTemporaryDirectoryFiles();
    co_await Log::stopLog();
    co_await ZorviBaseInfo::_instance().logout();
  }());
}

void SettingComponent::clearLogs(const SettingCtx&) {
  platform::async::spawn([]() -> QCoro::Task<void> {
    const QString local = FileUtil::localPath();
    co_await ZorviBaseInfo::_instance().logout();
    if (!local.isEmpty())
      QDir(local + QStringLiteral("/log")).removeRecursively();
  }());
}

namespace {
// Sent, the box is emptied for the next feedback, unless more was typed meanwhile; a failure
// keeps the text for another try.
QCoro::Task<void> scSendFeedback(std::shared_ptr<SettingTextController> box, QString text) {
  const bool sent = co_await LogReporterManager::startUploadLogFile(text);
  if (sent && box->text() == text)
    box->setText(QString());
}
}  // namespace

void SettingComponent::commitFeedback(const SettingCtx& ctx) {
  const std::shared_ptr<SettingTextController> box = ctx.state().feedbackController;
  platform::async::spawn(scSendFeedback(box, box->text()));
}

std::shared_ptr<platform::pages::Component<SetcState>> SettingComponent::create() {
  auto c = std::make_shared<platform::pages::Component<SetcState>>();
  c->reducers.on(SetcA::setSelectedIndex, scSet(&SetcState::selectedIndex))
      .on(SetcA::setNewMessageWithTune, scSet(&SetcState::newMessageWithTune))
      .on(SetcA::setNewMessageWithPrompt, scSet(&SetcState::newMessageWithPrompt))
      .on(SetcA::setShowNewMessageStrongly, scSet(&SetcState::showNewMessageStrongly))
      .on(SetcA::setEnableHotkeys, scSet(&SetcState::enableHotkeys))
      .on(SetcA::setScreenShotHotkeys, scSet(&SetcState::screenShotHotkeys))
      .on(SetcA::setShowOrHideHotkeys, scSet(&SetcState::showOrHideHotkeys))
      .on(SetcA::setTempHotkeys,
          [](const SetcState& s, const Action& a) {
            SetcState n = s.clone();
            n.tempHotkeys = a.as<QString>();
            return n;
          })
      .on(SetcA::isScreenShotHotkeyEdit, scSet(&SetcState::isScreenShotHotkeyEdit))
      .on(SetcA::isShowOrHideHotkeyEdit, scSet(&SetcState::isShowOrHideHotkeyEdit))
      .on(SetcA::setEnableAutoReply, scSet(&SetcState::enableAutoReply))
      .on(SetcA::setAutoReplyMode, scSet(&SetcState::autoReplyMode))
      .on(SetcA::setSendMessageHotkey, scSet(&SetcState::sendMessageHotkey))
      .on(SetcA::setShowSendButton, scSet(&SetcState::showSendButton))
      .on(SetcA::setUserDirectory, scSet(&SetcState::userDirectory))
      .on(SetcA::setFileDirectory, scSet(&SetcState::fileDirectory))
      .on(SetcA::setThemeMode, scSet(&SetcState::themeMode))
      .on(SetcA::setIsLanguageChinese, scSet(&SetcState::isLanguageChinese))
      .on(SetcA::setAutoLogin, scSet(&SetcState::autoLogin));
  c->effects.on(platform::pages::Lifecycle::initState, scInit)
      .on(platform::pages::Lifecycle::dispose, scDispose)
      .on(SetcA::updateSelectedIndex,
          [](const Action& a, const SettingCtx& ctx) {
            ctx.dispatch(SettingComponentActionCreator::setSelectedIndex(a.as<int>()));
          })
      .on(SetcA::updateSelIndexOnTap,
          [](const Action& a, const SettingCtx& ctx) {
            const int i = a.as<int>();
            ctx.state().scrollController->animateTo(i * kSectionStride, 300);
            ctx.dispatch(SettingComponentActionCreator::setSelectedIndex(i));
          })
      .on(SetcA::selectTuneFile,
          [](const Action&, const SettingCtx& ctx) {
            const QString path = QFileDialog::getOpenFileName(
                ctx.widget(), S::current().pc_change_the_tune(), QString(),
                QStringLiteral("Audio (*.aac *.midi *.mp3 *.ogg *.wav)"));
            if (path.isEmpty())
              return;
            scPrefs().putString(QStringLiteral("new_message_tune_file"), path);
            SettingConfig::load();
          })
      .on(SetcA::handleRawKeyListener,
          [](const Action& a, const SettingCtx& ctx) { handleRawKey(ctx, a.as<SettingRawKey>()); });
  c->view = settingComponentView();
  return c;
}
