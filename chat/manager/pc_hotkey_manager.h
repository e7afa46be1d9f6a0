// The client's hot keys: the two configurable system-wide ones (take a screen
// capture; show or hide the main window) and the three fixed in-window keys
// (Ctrl+W, Escape, Enter), each turned into its event.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

struct HotKeyRecord {
  QString keyCode;  // a key name of keyNames(), e.g. "keyA", "escape"
  QStringList modifiers;
  QString identifier;
  QString scope = QStringLiteral("system");  // or "inapp"

  // A missing or unknown "scope" reads as "system"; an unknown key or modifier
  // name, or text that is no JSON object, gives none with `error` set.
  static std::optional<HotKeyRecord> fromJson(const QString& text, QString* error = nullptr);
  QString toJson() const;
  // A record with a new random identifier.
  static HotKeyRecord make(QString keyCode, QStringList modifiers, QString scope);
  static QStringList keyNames();
  // The key name of a Qt key ("" when no record may hold it).
  static QString keyNameOfQtKey(int qtKey);
  // A key's label as the desktop names it: "A", "7", "F1", "Esc", "Return", "PgUp".
  static QString keyLabel(const QString& keyCode);
  // "Ctrl+Alt+Shift+Super+" in that order (an earlier record's "meta" is Ctrl),
  // then the key's label: "Ctrl+Shift+S"; "Alt" while no key is held yet.
  static QString displayText(const QString& keyCode, const QStringList& modifiers);
  QString displayText() const { return displayText(keyCode, modifiers); }
  bool operator==(const HotKeyRecord& o) const {
    return keyCode == o.keyCode && modifiers == o.modifiers && identifier == o.identifier &&
           scope == o.scope;
  }
};

// Where hot keys are registered: system-wide with the display server, or in
// the windows of this process.
class HotKeyService {
 public:
  virtual ~HotKeyService() = default;
  // False (with `error`) when the combination cannot be registered.
  virtual bool registerKey(const HotKeyRecord& record,
                           std::function<void()> onKeyDown,
                           QString* error) = 0;
  virtual void unregisterAll() = 0;
};

class PCHotKeyManager {
 public:
  static PCHotKeyManager& instance();

  // "screen_shot" and "show_or_hide_app": the records in force.
  std::map<QString, HotKeyRecord> hotKeys;

  QCoro::Task<void> registHotkey();
  void resetHotkey();
  QCoro::Task<void> unregistHotkey();

  // A window of this process whose keys the in-window records listen to.
  void attachWindow(QWidget* window);

  // The service (replaced in tests); owned.
  void setServiceForTest(std::unique_ptr<HotKeyService> service);
  void resetForTest();
  HotKeyService& service();

 private:
  PCHotKeyManager() = default;
  std::unique_ptr<HotKeyService> service_;
};

// The service of this process: system-wide keys as X key grabs (only in the
// main window's process, where the key is taken once for the application),
// in-window keys as shortcuts of the attached windows.
std::unique_ptr<HotKeyService> makeDesktopHotKeyService(bool systemWide);
