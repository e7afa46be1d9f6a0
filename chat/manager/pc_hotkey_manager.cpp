#include "manager/pc_hotkey_manager.h"

#include "manager/pc_screen_capture_manager.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/storage_util.h"

#include "platform/async/spawn.h"
#include "platform/hotkeys/x11_hot_keys.h"
#include "platform/windows/window_hub.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextEdit>
#include <QUuid>
#include <QWidget>

#include <array>

namespace {

struct HkKey {
  const char* name;
  std::uint32_t keysym;
  int qtKey;
};

// The key names a record may hold, with their X keysym and Qt key.
const std::vector<HkKey>& hkKeys() {
  static const std::vector<HkKey> keys = [] {
    std::vector<HkKey> k;
    static std::array<char[6], 26> letters;
    for (int i = 0; i < 26; ++i) {
      std::snprintf(letters[i], sizeof letters[i], "key%c", 'A' + i);
      k.push_back({letters[i], static_cast<std::uint32_t>('a' + i), Qt::Key_A + i});
    }
    static std::array<char[7], 10> digits;
    for (int i = 0; i < 10; ++i) {
      std::snprintf(digits[i], sizeof digits[i], "digit%d", i);
      k.push_back({digits[i], static_cast<std::uint32_t>('0' + i), Qt::Key_0 + i});
    }
    static std::array<char[4], 12> functions;
    for (int i = 0; i < 12; ++i) {
      std::snprintf(functions[i], sizeof functions[i], "f%d", i + 1);
      k.push_back({functions[i], static_cast<std::uint32_t>(0xffbe + i), Qt::Key_F1 + i});
    }
    const HkKey named[] = {
        {"escape", 0xff1b, Qt::Key_Escape},
        {"enter", 0xff0d, Qt::Key_Return},
        {"space", 0x20, Qt::Key_Space},
        {"tab", 0xff09, Qt::Key_Tab},
        {"backspace", 0xff08, Qt::Key_Backspace},
        {"delete", 0xffff, Qt::Key_Delete},
        {"arrowUp", 0xff52, Qt::Key_Up},
        {"arrowDown", 0xff54, Qt::Key_Down},
        {"arrowLeft", 0xff51, Qt::Key_Left},
        {"arrowRight", 0xff53, Qt::Key_Right},
        {"home", 0xff50, Qt::Key_Home},
        {"end", 0xff57, Qt::Key_End},
        {"pageUp", 0xff55, Qt::Key_PageUp},
        {"pageDown", 0xff56, Qt::Key_PageDown},
        {"minus", '-', Qt::Key_Minus},
        {"equal", '=', Qt::Key_Equal},
        {"comma", ',', Qt::Key_Comma},
        {"period", '.', Qt::Key_Period},
        {"slash", '/', Qt::Key_Slash},
        {"semicolon", ';', Qt::Key_Semicolon},
    };
    for (const HkKey& n : named)
      k.push_back(n);
    return k;
  }();
  return keys;
}

const HkKey* hkKey(const QString& name) {
  for (const HkKey& k : hkKeys())
    if (name == QLatin1String(k.name))
      return &k;
  return nullptr;
}

struct HkModifier {
  const char* name;
  std::uint16_t xMask;
  Qt::KeyboardModifier qt;
};

// "meta" is the settings' Command key, which is Ctrl on this desktop (Ctrl+W
// stands for Command+W), and so it stays for the records written before
// "control" was recorded. "super" is the Super (logo) key. "fn" never reaches the X server
// (the keyboard handles it).
const HkModifier kHkModifiers[] = {
    {"capsLock", platform::hotkeys::kLock, Qt::NoModifier},
    {"shift", platform::hotkeys::kShift, Qt::ShiftModifier},
    {"control", platform::hotkeys::kControl, Qt::ControlModifier},
    {"alt", platform::hotkeys::kMod1, Qt::AltModifier},
    {"meta", platform::hotkeys::kControl, Qt::ControlModifier},
    {"super", platform::hotkeys::kMod4, Qt::MetaModifier},
    {"fn", 0, Qt::NoModifier},
};

const HkModifier* hkModifier(const QString& name) {
  for (const HkModifier& m : kHkModifiers)
    if (name == QLatin1String(m.name))
      return &m;
  return nullptr;
}

QString hkDescribe(const HotKeyRecord& r) {
  return r.toJson();
}

// Whether the focused widget acts on Return itself: a field signs in or
// commits with it, a text editor starts a new line.
bool hkEditorTakesReturn(const QObject* target) {
  if (qobject_cast<const QLineEdit*>(target) || qobject_cast<const QAbstractSpinBox*>(target))
    return true;
  if (const auto* combo = qobject_cast<const QComboBox*>(target))
    return combo->isEditable();
  if (const auto* edit = qobject_cast<const QTextEdit*>(target))
    return !edit->isReadOnly();
  if (const auto* edit = qobject_cast<const QPlainTextEdit*>(target))
    return !edit->isReadOnly();
  return false;
}

// In-window shortcuts are the window's fallback: Return in a focused field
// goes to the field, which the shortcut would otherwise take first.
class HkEditorKeys : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ShortcutOverride || !watched->isWidgetType())
      return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        hkEditorTakesReturn(watched)) {
      event->accept();
      return true;
    }
    return false;
  }
};

void hkWatchEditors() {
  static QPointer<HkEditorKeys> filter;
  if (!filter && qApp) {
    filter = new HkEditorKeys(qApp);
    qApp->installEventFilter(filter);
  }
}

class DesktopHotKeyService : public HotKeyService {
 public:
  explicit DesktopHotKeyService(bool systemWide) : systemWide_(systemWide) {}

  bool registerKey(const HotKeyRecord& record,
                   std::function<void()> onKeyDown,
                   QString* error) override {
    const HkKey* key = hkKey(record.keyCode);
    if (!key) {
      *error = QStringLiteral("unknown key ") + record.keyCode;
      return false;
    }
    if (record.scope == QLatin1String("inapp"))
      return registerInApp(*key, record, std::move(onKeyDown), error);
    if (!systemWide_) {
      // The main window's process holds the system-wide keys for the whole
      // client; a second grab of the same key would only be refused.
      Log::f(QStringLiteral("system-wide hot key left to the main window: ") + hkDescribe(record));
      return true;
    }
    if (!grabs_) {
      grabs_ = platform::hotkeys::X11HotKeys::open(nullptr, error);
      if (!grabs_)
        return false;
      QObject::connect(grabs_.get(), &platform::hotkeys::X11HotKeys::pressed, grabs_.get(),
                       [this](int id) {
                         if (id >= 0 && id < static_cast<int>(systemHandlers_.size()))
                           systemHandlers_[static_cast<std::size_t>(id)]();
                       });
    }
    std::uint16_t mask = 0;
    for (const QString& m : record.modifiers)
      mask |= hkModifier(m)->xMask;
    const int id = static_cast<int>(systemHandlers_.size());
    if (!grabs_->grab(id, key->keysym, mask, error))
      return false;
    systemHandlers_.push_back(std::move(onKeyDown));
    return true;
  }

  void unregisterAll() override {
    if (grabs_)
      grabs_->ungrabAll();
    systemHandlers_.clear();
    inApp_.clear();
    for (auto& s : shortcuts_)
      delete s.data();
    shortcuts_.clear();
  }

  void attach(QWidget* window) {
    windows_.push_back(window);
    for (const auto& entry : inApp_)
      addShortcut(window, entry);
  }

 private:
  struct InApp {
    QKeySequence sequence;
    std::function<void()> onKeyDown;
  };

  bool registerInApp(const HkKey& key,
                     const HotKeyRecord& record,
                     std::function<void()> onKeyDown,
                     QString*) {
    Qt::KeyboardModifiers mods;
    for (const QString& m : record.modifiers)
      mods |= hkModifier(m)->qt;
    InApp entry{QKeySequence(QKeyCombination(mods, static_cast<Qt::Key>(key.qtKey))),
                std::move(onKeyDown)};
    // Return and the keypad's Enter are one key to the user.
    std::vector<InApp> entries{entry};
    if (key.qtKey == Qt::Key_Return)
      entries.push_back({QKeySequence(QKeyCombination(mods | Qt::KeypadModifier, Qt::Key_Enter)),
                         entry.onKeyDown});
    for (const InApp& e : entries) {
      inApp_.push_back(e);
      for (const QPointer<QWidget>& w : windows_)
        if (w)
          addShortcut(w, e);
    }
    return true;
  }

  void addShortcut(QWidget* window, const InApp& entry) {
    hkWatchEditors();
    auto* shortcut = new QShortcut(entry.sequence, window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, window, entry.onKeyDown);
    shortcuts_.push_back(shortcut);
  }

  bool systemWide_;
  std::unique_ptr<platform::hotkeys::X11HotKeys> grabs_;
  std::vector<std::function<void()>> systemHandlers_;
  std::vector<InApp> inApp_;
  std::vector<QPointer<QWidget>> windows_;
  std::vector<QPointer<QShortcut>> shortcuts_;
};

// Windows attached before the service exists, or for a test service.
std::vector<QPointer<QWidget>>& hkPendingWindows() {
  static std::vector<QPointer<QWidget>> w;
  return w;
}

HotKeyRecord hkRead(const char* key, const char* defaultKey, const char* name) {
  const QString stored =
      StorageUtil::_ins().getString(QString::fromLatin1(key), true).value_or(QString());
  Log::f(QStringLiteral("hotkey ") + QString::fromLatin1(key) + QStringLiteral(" = ") + stored);
  if (!stored.isEmpty()) {
    QString error;
    if (std::optional<HotKeyRecord> r = HotKeyRecord::fromJson(stored, &error))
      return *r;
    // The other keys must still work: this one falls back to its default.
    Log::w(QStringLiteral("热键记录无法读取 ") + QString::fromLatin1(name) + QStringLiteral(": ") +
           error + QStringLiteral("; the default is used"));
  }
  return HotKeyRecord::make(QString::fromLatin1(defaultKey), {QStringLiteral("alt")},
                            QStringLiteral("system"));
}

QCoro::Task<void> hkCapture() {
  auto capture = PCScreenCaptureManager::instance().capture(nullptr);
  co_await std::move(capture);
}

}  // namespace

std::optional<HotKeyRecord> HotKeyRecord::fromJson(const QString& text, QString* error) {
  const auto fail = [&](const QString& why) -> std::optional<HotKeyRecord> {
    if (error)
      *error = why;
    return std::nullopt;
  };
  QJsonParseError parse;
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parse);
  if (parse.error != QJsonParseError::NoError || !doc.isObject())
    return fail(QStringLiteral("not a JSON object"));
  const QJsonObject o = doc.object();
  HotKeyRecord r;
  const QJsonValue key = o.value(QStringLiteral("keyCode"));
  if (!key.isString() || !hkKey(key.toString()))
    return fail(QStringLiteral("unknown key ") + key.toVariant().toString());
  r.keyCode = key.toString();
  const QJsonValue mods = o.value(QStringLiteral("modifiers"));
  if (!mods.isUndefined() && !mods.isNull() && !mods.isArray())
    return fail(QStringLiteral("modifiers is not a list"));
  for (const QJsonValue& m : mods.toArray()) {
    if (!m.isString() || !hkModifier(m.toString()))
      return fail(QStringLiteral("unknown modifier ") + m.toVariant().toString());
    r.modifiers << m.toString();
  }
  const QJsonValue id = o.value(QStringLiteral("identifier"));
  r.identifier = id.isString() ? id.toString() : QUuid::createUuid().toString(QUuid::WithoutBraces);
  const QString scope = o.value(QStringLiteral("scope")).toString();
  r.scope = scope == QLatin1String("inapp") ? scope : QStringLiteral("system");
  return r;
}

QString HotKeyRecord::toJson() const {
  QJsonObject o{{"keyCode", keyCode},
                {"modifiers", QJsonArray::fromStringList(modifiers)},
                {"identifier", identifier},
                {"scope", scope}};
  return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

HotKeyRecord HotKeyRecord::make(QString keyCode, QStringList modifiers, QString scope) {
  return HotKeyRecord{std::move(keyCode), std::move(modifiers),
                      QUuid::createUuid().toString(QUuid::WithoutBraces), std::move(scope)};
}

QStringList HotKeyRecord::keyNames() {
  QStringList out;
  for (const HkKey& k : hkKeys())
    out << QString::fromLatin1(k.name);
  return out;
}

QString HotKeyRecord::keyNameOfQtKey(int qtKey) {
  for (const HkKey& k : hkKeys())
    if (k.qtKey == qtKey)
      return QString::fromLatin1(k.name);
  return QString();
}

QString HotKeyRecord::keyLabel(const QString& keyCode) {
  const HkKey* key = hkKey(keyCode);
  if (!key)
    return QString();
  // The desktop's own key names: "Esc", "Return", "Space", "PgUp", "F5", "A".
  return QKeySequence(key->qtKey).toString(QKeySequence::NativeText);
}

QString HotKeyRecord::displayText(const QString& keyCode, const QStringList& modifiers) {
  struct Shown {
    std::initializer_list<const char*> names;
    const char* text;
  };
  static const Shown order[] = {
      {{"control", "meta"}, "Ctrl"}, {{"alt"}, "Alt"}, {{"shift"}, "Shift"}, {{"super"}, "Super"}};
  QStringList parts;
  for (const Shown& s : order)
    for (const char* name : s.names)
      if (modifiers.contains(QLatin1String(name))) {
        parts << QString::fromLatin1(s.text);
        break;
      }
  const QString key = keyLabel(keyCode);
  if (!key.isEmpty())
    parts << key;
  return parts.join(QLatin1Char('+'));
}

std::unique_ptr<HotKeyService> makeDesktopHotKeyService(bool systemWide) {
  return std::make_unique<DesktopHotKeyService>(systemWide);
}

PCHotKeyManager& PCHotKeyManager::instance() {
  static PCHotKeyManager m;
  return m;
}

HotKeyService& PCHotKeyManager::service() {
  if (!service_) {
    // Only the main window's process has the hub; the others are its children.
    auto desktop = std::make_unique<DesktopHotKeyService>(!platform::windows::isHubChild());
    for (const QPointer<QWidget>& w : hkPendingWindows())
      if (w)
        desktop->attach(w);
    service_ = std::move(desktop);
  }
  return *service_;
}

void PCHotKeyManager::attachWindow(QWidget* window) {
  hkPendingWindows().push_back(window);
  if (auto* desktop = dynamic_cast<DesktopHotKeyService*>(service_.get()))
    desktop->attach(window);
}

void PCHotKeyManager::setServiceForTest(std::unique_ptr<HotKeyService> service) {
  service_ = std::move(service);
  if (auto* desktop = dynamic_cast<DesktopHotKeyService*>(service_.get()))
    for (const QPointer<QWidget>& w : hkPendingWindows())
      if (w)
        desktop->attach(w);
}

void PCHotKeyManager::resetForTest() {
  if (service_)
    service_->unregisterAll();
  service_.reset();
  hkPendingWindows().clear();
  hotKeys.clear();
}

QCoro::Task<void> PCHotKeyManager::registHotkey() {
  HotKeyService& keys = service();
  keys.unregisterAll();
  const HotKeyRecord shot = hkRead("hotkeys_screenshot", "keyA", "screen_shot");
  hotKeys[QStringLiteral("screen_shot")] = shot;
  const HotKeyRecord showHide = hkRead("hotkeys_showorhide_window", "keyW", "show_or_hide_app");
  hotKeys[QStringLiteral("show_or_hide_app")] = showHide;
  std::optional<bool> enabled;
  try {
    enabled = StorageUtil::_ins().getBool(QStringLiteral("hotkeys_enable"));
  } catch (const PreferenceTypeError&) {
    Log::w(QStringLiteral("hotkeys_enable is not a bool; hot keys stay on"));
  }
  if (enabled.has_value() && !*enabled)
    co_return;

  struct Entry {
    HotKeyRecord record;
    std::function<void()> onKeyDown;
  };
  const auto commit = [](const char* event, std::any payload) {
    return [name = QString::fromLatin1(event), payload]() {
      EventBus::instance().commit(name, payload);
    };
  };
  const std::vector<Entry> entries = {
      {shot,
       [shot] {
         Log::f(QStringLiteral("hotkey down ") + hkDescribe(shot));
         platform::async::spawn(hkCapture());
       }},
      {showHide,
       [showHide, c = commit("window_switch_activate", QString())] {
         Log::f(QStringLiteral("hotkey down ") + hkDescribe(showHide));
         c();
       }},
      {HotKeyRecord::make(QStringLiteral("keyW"), {QStringLiteral("meta")},
                          QStringLiteral("inapp")),
       [c = commit("command_w", QString())] {
         Log::f(QStringLiteral("hotkey down command_w"));
         c();
       }},
      {HotKeyRecord::make(QStringLiteral("escape"), {}, QStringLiteral("inapp")),
       commit("escape_key_press", QVariantMap())},
      {HotKeyRecord::make(QStringLiteral("enter"), {}, QStringLiteral("inapp")),
       commit("enter_key_press", QVariantMap())},
  };
  for (const Entry& e : entries) {
    QString error;
    if (!keys.registerKey(e.record, e.onKeyDown, &error))
      Log::w(QStringLiteral("热键注册失败 ") + hkDescribe(e.record) + QStringLiteral(": ") + error);
  }
  co_return;
}

void PCHotKeyManager::resetHotkey() {
  platform::async::spawn(registHotkey());
}

QCoro::Task<void> PCHotKeyManager::unregistHotkey() {
  service().unregisterAll();
  co_return;
}
