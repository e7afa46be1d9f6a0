// System-wide hot keys on X11: each is a passive grab of a key with its
// modifiers on the root window, also with CapsLock and NumLock held (X treats
// those as modifiers). Events come through a connection of this object's own,
// read on the Qt event loop. A grab another client holds is refused by the
// server and reported.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class QSocketNotifier;
struct xcb_connection_t;

namespace platform::hotkeys {

// X modifier masks.
enum Modifier : std::uint16_t {
  kShift = 1 << 0,
  kLock = 1 << 1,
  kControl = 1 << 2,
  kMod1 = 1 << 3,  // Alt
  kMod4 = 1 << 6,  // Super
};

class X11HotKeys : public QObject {
  Q_OBJECT
 public:
  // Null (with `error`) when the display cannot be reached.
  static std::unique_ptr<X11HotKeys> open(const char* display = nullptr, QString* error = nullptr);
  ~X11HotKeys() override;

  // Grabs `keysym` with `modifiers` (a mask of Modifier) under `id`. False
  // with `error` when the keyboard has no such key or another client holds
  // the combination (nothing of it stays grabbed then).
  bool grab(int id, std::uint32_t keysym, std::uint16_t modifiers, QString* error = nullptr);
  void ungrabAll();
  int grabCount() const { return static_cast<int>(grabs_.size()); }

 signals:
  void pressed(int id);
  void released(int id);

 private:
  struct Grab {
    int id;
    std::uint8_t keycode;
    std::uint16_t modifiers;
  };
  X11HotKeys() = default;
  void readEvents();
  std::uint8_t keycodeOf(std::uint32_t keysym);
  std::vector<std::uint16_t> variants(std::uint16_t modifiers) const;

  xcb_connection_t* connection_ = nullptr;
  std::uint32_t root_ = 0;
  std::uint16_t numLock_ = 0;
  std::uint8_t minKeycode_ = 0;
  std::uint8_t maxKeycode_ = 0;
  int symsPerCode_ = 0;
  std::vector<std::uint32_t> keymap_;
  std::vector<Grab> grabs_;
  std::map<std::uint8_t, int> down_;  // keys pressed as a hot key, until released
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace platform::hotkeys
