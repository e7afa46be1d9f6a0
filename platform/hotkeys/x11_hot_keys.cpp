#include "platform/hotkeys/x11_hot_keys.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>

namespace platform::hotkeys {
namespace {

constexpr std::uint32_t kHkNumLockSym = 0xff7f;
constexpr std::uint16_t kHkMod2 = 1 << 4;

}  // namespace

std::unique_ptr<X11HotKeys> X11HotKeys::open(const char* display, QString* error) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display, &screen);
  if (!c || xcb_connection_has_error(c)) {
    if (c)
      xcb_disconnect(c);
    if (error)
      *error = QStringLiteral("the display cannot be reached");
    return nullptr;
  }
  std::unique_ptr<X11HotKeys> k(new X11HotKeys());
  k->connection_ = c;
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen && it.rem; ++i)
    xcb_screen_next(&it);
  k->root_ = it.data->root;
  k->minKeycode_ = setup->min_keycode;
  k->maxKeycode_ = setup->max_keycode;

  const int count = k->maxKeycode_ - k->minKeycode_ + 1;
  xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, k->minKeycode_, static_cast<std::uint8_t>(count)), nullptr);
  if (map) {
    k->symsPerCode_ = map->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    k->keymap_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map));
    std::free(map);
  }
  // Whichever modifier NumLock sits on (Mod2 nearly everywhere).
  k->numLock_ = kHkMod2;
  if (const std::uint8_t numLockCode = k->keycodeOf(kHkNumLockSym)) {
    xcb_get_modifier_mapping_reply_t* mods =
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (mods) {
      const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods);
      const int per = mods->keycodes_per_modifier;
      for (int m = 0; m < 8; ++m)
        for (int j = 0; j < per; ++j)
          if (codes[m * per + j] == numLockCode)
            k->numLock_ = static_cast<std::uint16_t>(1 << m);
      std::free(mods);
    }
  }
  k->notifier_ = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, k.get());
  connect(k->notifier_, &QSocketNotifier::activated, k.get(),
          [raw = k.get()] { raw->readEvents(); });
  return k;
}

X11HotKeys::~X11HotKeys() {
  if (connection_) {
    ungrabAll();
    xcb_disconnect(connection_);
  }
}

std::uint8_t X11HotKeys::keycodeOf(std::uint32_t keysym) {
  if (symsPerCode_ <= 0)
    return 0;
  for (std::size_t i = 0; i < keymap_.size(); ++i)
    if (keymap_[i] == keysym)
      return static_cast<std::uint8_t>(minKeycode_ + i / static_cast<std::size_t>(symsPerCode_));
  return 0;
}

std::vector<std::uint16_t> X11HotKeys::variants(std::uint16_t modifiers) const {
  return {modifiers, static_cast<std::uint16_t>(modifiers | kLock),
          static_cast<std::uint16_t>(modifiers | numLock_),
          static_cast<std::uint16_t>(modifiers | kLock | numLock_)};
}

bool X11HotKeys::grab(int id, std::uint32_t keysym, std::uint16_t modifiers, QString* error) {
  const std::uint8_t code = keycodeOf(keysym);
  if (!code) {
    if (error)
      *error = QStringLiteral("no key of the keyboard gives keysym 0x%1").arg(keysym, 0, 16);
    return false;
  }
  const std::vector<std::uint16_t> all = variants(modifiers);
  std::vector<xcb_void_cookie_t> cookies;
  for (std::uint16_t m : all)
    cookies.push_back(xcb_grab_key_checked(connection_, 1, root_, m, code, XCB_GRAB_MODE_ASYNC,
                                           XCB_GRAB_MODE_ASYNC));
  bool refused = false;
  for (xcb_void_cookie_t cookie : cookies) {
    if (xcb_generic_error_t* e = xcb_request_check(connection_, cookie)) {
      refused = true;
      std::free(e);
    }
  }
  if (refused) {
    // Half a grab would work only with some lock states: none of it stays.
    for (std::uint16_t m : all)
      xcb_ungrab_key(connection_, code, root_, m);
    xcb_flush(connection_);
    if (error)
      *error = QStringLiteral("another program holds this key combination");
    return false;
  }
  grabs_.push_back({id, code, modifiers});
  return true;
}

void X11HotKeys::ungrabAll() {
  for (const Grab& g : grabs_)
    for (std::uint16_t m : variants(g.modifiers))
      xcb_ungrab_key(connection_, g.keycode, root_, m);
  grabs_.clear();
  down_.clear();
  xcb_flush(connection_);
}

void X11HotKeys::readEvents() {
  while (xcb_generic_event_t* e = xcb_poll_for_event(connection_)) {
    const std::uint8_t type = e->response_type & 0x7f;
    if (type == XCB_KEY_PRESS) {
      const auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
      const std::uint16_t state = k->state & static_cast<std::uint16_t>(~(kLock | numLock_)) & 0xff;
      for (const Grab& g : grabs_) {
        if (g.keycode == k->detail && g.modifiers == state) {
          down_[g.keycode] = g.id;
          emit pressed(g.id);
          break;
        }
      }
    } else if (type == XCB_KEY_RELEASE) {
      // The modifiers may be let go first: the key's own release ends it.
      const auto* k = reinterpret_cast<xcb_key_release_event_t*>(e);
      auto it = down_.find(k->detail);
      if (it != down_.end()) {
        const int id = it->second;
        down_.erase(it);
        emit released(id);
      }
    }
    std::free(e);
  }
}

}  // namespace platform::hotkeys
