#include "platform/notifications/window_attention.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platform::notifications {

namespace {
constexpr std::uint32_t kUrgencyHint = 1u << 8;  // XUrgencyHint
constexpr std::uint32_t kHintWords = 9;          // the WM_HINTS record

struct X11Window {
  xcb_connection_t* connection = nullptr;
  xcb_window_t id = 0;
};

X11Window x11Of(QWidget* widget) {
  if (!widget || !qGuiApp)
    return {};
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection())
    return {};
  QWidget* top = widget->window();
  if (!top->windowHandle())
    return {};  // never shown: there is nothing to flash
  return {x11->connection(), static_cast<xcb_window_t>(top->winId())};
}

std::array<std::uint32_t, kHintWords> readHints(const X11Window& w) {
  std::array<std::uint32_t, kHintWords> hints{};
  xcb_get_property_cookie_t cookie =
      xcb_get_property(w.connection, 0, w.id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, kHintWords);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(w.connection, cookie, nullptr);
  if (!reply)
    return hints;
  if (reply->format == 32) {
    const int words = xcb_get_property_value_length(reply) / 4;
    const auto n = static_cast<std::size_t>(words < int(kHintWords) ? words : int(kHintWords));
    std::memcpy(hints.data(), xcb_get_property_value(reply), n * 4);
  }
  std::free(reply);
  return hints;
}

bool setUrgency(QWidget* window, bool urgent) {
  const X11Window w = x11Of(window);
  if (!w.connection)
    return false;
  auto hints = readHints(w);
  hints[0] = urgent ? (hints[0] | kUrgencyHint) : (hints[0] & ~kUrgencyHint);
  xcb_change_property(w.connection, XCB_PROP_MODE_REPLACE, w.id, XCB_ATOM_WM_HINTS,
                      XCB_ATOM_WM_HINTS, 32, kHintWords, hints.data());
  xcb_flush(w.connection);
  return true;
}
}  // namespace

bool requestAttention(QWidget* window) {
  return setUrgency(window, true);
}

bool cancelAttention(QWidget* window) {
  return setUrgency(window, false);
}

bool attentionRequested(QWidget* window) {
  const X11Window w = x11Of(window);
  if (!w.connection)
    return false;
  return (readHints(w)[0] & kUrgencyHint) != 0;
}

}  // namespace platform::notifications
